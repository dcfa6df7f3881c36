// The main job end to end under Wine: the scenario of the demo, each outcome
// asserted. Nothing is lost (every message reaches the Inbox or is refused
// at delivery), a clean attachment arrives as sent, each detection is
// replaced by its alert text with exactly one quarantine case in the work
// folder, and a blocked subject is refused with one header.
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

TEST(EndToEnd, InfectedAndBlockedAttachmentsAreReplacedAndQuarantinedABlockedSubjectIsRefusedCleanMailArrivesAsSent)
{
    e2e::Result r = e2e::Run([](const std::string&) {});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.outcomes.size(), 5u);
    for (const auto& o : r.outcomes) {
        SCOPED_TRACE(o.label);
        ASSERT_EQ(o.attachments.size(), 1u);
        const e2e::AttachmentSeen& a = o.attachments[0];
        std::vector<std::string> work = o.workFiles;
        work.insert(work.end(), a.workFiles.begin(), a.workFiles.end());
        if (o.label == "blocked subject") {
            // Refused whole, nothing stored; its case is one header.
            EXPECT_NE(o.curlExit, 0);
            EXPECT_EQ(o.reply.substr(0, 3), "554") << o.reply;
            EXPECT_FALSE(o.inMailbox) << r.listing;
            EXPECT_EQ(Count(work, ".hdr") + Count(work, ".hdx"), 1);
            continue;
        }
        EXPECT_EQ(o.curlExit, 0);
        EXPECT_EQ(o.reply.substr(0, 3), "250") << o.reply;
        EXPECT_TRUE(o.inMailbox) << r.listing;
        if (o.label == "clean") {
            EXPECT_EQ(a.name, "minutes.txt");
            EXPECT_EQ(a.text, "Nothing to report.");
            EXPECT_TRUE(work.empty());
            continue;
        }
        EXPECT_EQ(a.name.rfind("alert", 0), 0u) << a.name;
        EXPECT_NE(a.text.find("The attachment " + a.sent + " was"), std::string::npos) << a.text;
        // One case: its data and one header (".hdr", or ".hdx" before the hand-over).
        EXPECT_EQ(Count(work, ".qtn"), 1);
        EXPECT_EQ(Count(work, ".hdr") + Count(work, ".hdx"), 1);
    }
    EXPECT_NE(r.listing.find(", 4 message(s)"), std::string::npos) << r.listing;
    EXPECT_EQ(r.listing.find("EICAR-STANDARD"), std::string::npos) << r.listing;
}

} // namespace
