// The main job end to end under Wine: the scenario of the demo on each road,
// each outcome asserted. Nothing is lost (every message but the one of a
// blocked subject reaches the Inbox), a clean attachment arrives as sent,
// each detection is replaced by its alert text and has exactly one item in
// the quarantine and one alert mail in the administrator's Inbox, both under
// the ticket the alert text names (an attachment's item holds it by its name
// as sent, a body's the whole message), and a message of a blocked subject
// never reaches the recipient and has one item (its details only) and one
// alert.
#include "OutsideTestKit.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// The ticket an alert text names ("... under ticket OB0_..._VM_1.", "Ticket OB2_...").
std::string TicketIn(const std::string& text)
{
    size_t at = text.find("icket ");
    if (at == std::string::npos) return "";
    at += 6;
    size_t end = at;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    return text.substr(at, end - at);
}

std::string Leaf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// The last "TYPE=" of a filed case's details.
std::string FiledType(const e2e::Filed& item)
{
    std::string type = "<missing>";
    std::istringstream in(outsidetest::ReadWholeFile(item.folder + "\\details.hdr"));
    for (std::string l; std::getline(in, l);)
        if (l.rfind("TYPE=", 0) == 0) type = l.substr(5);
    return type;
}

// The filing's informational records in the application log whose message
// names the subject ("... Subject: S." or "A subject was blocked: S.").
int CaseRecords(const std::string& appLog, const std::string& subject)
{
    int n = 0;
    std::istringstream in(appLog);
    for (std::string l; std::getline(in, l);)
        n += l.find("\tkind=1\t") != std::string::npos && l.find("\tclass=103\t") != std::string::npos &&
             l.find(": " + subject + ". ") != std::string::npos;
    return n;
}

void CheckScenario(e2e::Road road)
{
    e2e::Result r = e2e::Run(road, [](const std::string&) {});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.outcomes.size(), 7u);
    for (const auto& o : r.outcomes) {
        SCOPED_TRACE(o.label);
        const e2e::Cases& c = o.cases;
        if (o.label == "clean") {
            EXPECT_EQ(o.curlExit, 0);
            EXPECT_EQ(o.reply.substr(0, 3), "250") << o.reply;
            EXPECT_TRUE(o.inMailbox) << r.listing;
            ASSERT_EQ(o.attachments.size(), 1u);
            EXPECT_EQ(o.attachments[0].name, "minutes.txt");
            EXPECT_EQ(o.attachments[0].text, "Nothing to report.");
            EXPECT_TRUE(c.quarantined.empty());
            EXPECT_TRUE(c.alerts.empty());
            EXPECT_EQ(CaseRecords(r.appLog, o.subject), 0);
            continue;
        }
        // Each case leaves its record in the log database.
        EXPECT_EQ(CaseRecords(r.appLog, o.subject), 1);
        // One case: one item folder with the case's details, one alert mail.
        ASSERT_EQ(c.quarantined.size(), 1u);
        ASSERT_EQ(c.alerts.size(), 1u);
        const e2e::Filed& item = c.quarantined[0];
        const std::string ticket = Leaf(item.folder);
        EXPECT_EQ(c.alerts[0], "Virus alert: item " + ticket);
        EXPECT_NE(std::find(item.files.begin(), item.files.end(), "details.hdr"), item.files.end());
        if (o.label == "blocked subject") {
            // The shim refuses it whole; the worker deletes it once stored.
            // Either way the recipient never finds it and no data is kept.
            if (road == e2e::Road::Ese) {
                EXPECT_NE(o.curlExit, 0);
                EXPECT_EQ(o.reply.substr(0, 3), "554") << o.reply;
            } else {
                EXPECT_EQ(o.curlExit, 0);
                EXPECT_EQ(o.reply.substr(0, 3), "250") << o.reply;
            }
            EXPECT_FALSE(o.inMailbox) << r.listing;
            EXPECT_EQ(item.files, std::vector<std::string>{"details.hdr"});
            continue;
        }
        EXPECT_EQ(o.curlExit, 0);
        EXPECT_EQ(o.reply.substr(0, 3), "250") << o.reply;
        EXPECT_TRUE(o.inMailbox) << r.listing;
        // What was caught is kept beside its details.
        EXPECT_EQ(item.files.size(), 2u);
        // Plain-text bodies, kept by the store as RTF: the engine reads their text.
        if (o.label == "EICAR in the body" || o.label == "signature text in the body") {
            // The whole message is kept as a message file.
            EXPECT_NE(std::find(item.files.begin(), item.files.end(), "Infected.msg"), item.files.end());
            EXPECT_EQ(FiledType(item), "MESSAGE");
            EXPECT_TRUE(o.attachments.empty());
            EXPECT_EQ(o.body.find("EICAR-STANDARD"), std::string::npos) << o.body;
            EXPECT_EQ(o.body.find("TORSCAN-TEXT-TEST"), std::string::npos) << o.body;
            EXPECT_EQ(TicketIn(o.body), ticket) << o.body;
            continue;
        }
        ASSERT_EQ(o.attachments.size(), 1u);
        const e2e::AttachmentSeen& a = o.attachments[0];
        EXPECT_EQ(a.name.rfind("alert", 0), 0u) << a.name;
        EXPECT_NE(a.text.find("The attachment " + a.sent + " was"), std::string::npos) << a.text;
        EXPECT_EQ(TicketIn(a.text), ticket) << a.text;
        // Restoring the case gives the attachment back by its name, as it
        // was sent; the details say the data is an attachment.
        EXPECT_NE(std::find(item.files.begin(), item.files.end(), a.sent), item.files.end()) << item.folder;
        EXPECT_TRUE(outsidetest::ReadWholeFile(item.folder + "\\" + a.sent) == a.bytes) << a.sent;
        EXPECT_EQ(FiledType(item), "ATTACHMENT");
    }
    // Reading the mailbox finds nothing new; the service took up every case.
    EXPECT_TRUE(r.onRead.quarantined.empty());
    EXPECT_TRUE(r.onRead.alerts.empty());
    EXPECT_TRUE(r.leftInWork.empty()) << r.leftInWork[0];
    EXPECT_NE(r.listing.find(", 6 message(s)"), std::string::npos) << r.listing;
    EXPECT_EQ(r.listing.find("EICAR-STANDARD"), std::string::npos) << r.listing;
    EXPECT_EQ(r.listing.find("TORSCAN-TEXT-TEST"), std::string::npos) << r.listing;
    EXPECT_NE(r.adminListing.find(", 6 message(s)"), std::string::npos) << r.adminListing;
}

// Bodies and subjects in the ESE shim, attachments through the store's scan
// interface, each as the store writes the message.
TEST(EndToEnd, EseRoadEachDetectionIsReplacedQuarantinedOnceAndAlertedOnceABlockedSubjectIsRefused)
{
    CheckScenario(e2e::Road::Ese);
}

// Attachments and bodies by the store monitor worker after delivery, the
// worker started by the body-scan service for the recipient's mailbox.
TEST(EndToEnd, MapiRoadEachDetectionIsReplacedQuarantinedOnceAndAlertedOnceABlockedSubjectIsDeleted)
{
    CheckScenario(e2e::Road::Mapi);
}

} // namespace
