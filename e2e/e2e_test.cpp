// The main job end to end under Wine: the scenario of the demo, each outcome
// asserted. Nothing is lost (every message reaches the Inbox), a clean
// attachment arrives as sent, and each detection is replaced by its alert
// text with exactly one quarantine case in the work folder.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

int Count(const std::vector<std::string>& files, const char* suffix)
{
    return static_cast<int>(std::count_if(files.begin(), files.end(), [&](const std::string& f) {
        return f.size() >= 4 && _stricmp(f.c_str() + f.size() - 4, suffix) == 0;
    }));
}

TEST(EndToEnd, InfectedAndBlockedAttachmentsAreReplacedAndQuarantinedCleanMailArrivesAsSent)
{
    e2e::Result r = e2e::Run([](const std::string&) {});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.outcomes.size(), 4u);
    for (const auto& o : r.outcomes) {
        SCOPED_TRACE(o.label);
        EXPECT_EQ(o.curlExit, 0);
        EXPECT_EQ(o.reply.substr(0, 3), "250") << o.reply;
        EXPECT_TRUE(o.inMailbox) << r.listing;
        ASSERT_EQ(o.attachments.size(), 1u);
        const e2e::AttachmentSeen& a = o.attachments[0];
        if (o.label == "clean") {
            EXPECT_EQ(a.name, "minutes.txt");
            EXPECT_EQ(a.text, "Nothing to report.");
            EXPECT_TRUE(a.workFiles.empty());
            continue;
        }
        EXPECT_EQ(a.name.rfind("alert_", 0), 0u) << a.name;
        EXPECT_NE(a.text.find(a.sent), std::string::npos) << a.text;
        // One case: its data and one header (".hdr", or ".hdx" before the rename).
        EXPECT_EQ(Count(a.workFiles, ".qtn"), 1) << r.listing;
        EXPECT_EQ(Count(a.workFiles, ".hdr") + Count(a.workFiles, ".hdx"), 1) << r.listing;
    }
    EXPECT_EQ(r.listing.find("EICAR-STANDARD"), std::string::npos) << r.listing;
}

} // namespace
