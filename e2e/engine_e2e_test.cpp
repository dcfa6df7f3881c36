// The engine failing under the installed product. The scanning daemon dies
// between scans (its sessions cut) and in the middle of one, and comes back
// on its port: while it is away every item is handled as not scanned (its
// part replaced by the alert text, filed as a case not scanned, alerted),
// never passed as clean; once it is back, scanning goes on with no restart of the
// product. Items past the daemon's limits (run with "StreamMaxLength 1M"
// and "MaxFiles 10") are handled the same way on both roads.
#include "Scenario.h"

#include "BsCaller.h"
#include "KillKit.h"
#include "OutsideTestKit.h"
#include "StoreTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace killkit;

e2e::Letter Clean(const std::string& subject, const std::string& bytes = "Nothing to report.\r\n")
{
    return {"clean", subject, {{"notes.txt", bytes}}, ""};
}

// A case of an item not scanned: blocked as a scan failure (no scan took
// place), or one the engine denied, filed as infected by "Scan denied".
bool NotScannedCase(const std::string& header)
{
    return HeaderValue(header, "REASON") == "BLOCKED" ||
           (HeaderValue(header, "REASON") == "INFECTED" && HeaderValue(header, "VIRUS") == "Scan denied");
}

// Filed as not scanned: the attachment replaced by the alert text, and each
// case (the attachment's, and the body's when the body could not be scanned
// either) one of an item not scanned, with its alert.
void ExpectNotScanned(const e2e::Outcome& o)
{
    SCOPED_TRACE(o.subject);
    EXPECT_EQ(o.reply.substr(0, 3), "250") << o.reply;
    ASSERT_EQ(o.attachments.size(), 1u);
    EXPECT_EQ(o.attachments[0].name.rfind("alert", 0), 0u) << o.attachments[0].name;
    EXPECT_EQ(o.cases.alerts.size(), o.cases.quarantined.size());
    int attachments = 0;
    for (const e2e::Filed& f : o.cases.quarantined) {
        const std::string header = outsidetest::ReadWholeFile(f.folder + "\\details.hdr");
        EXPECT_TRUE(NotScannedCase(header)) << header;
        attachments += HeaderValue(header, "TYPE") == "ATTACHMENT" && HeaderValue(header, "FILENAME") == o.attachments[0].sent;
    }
    EXPECT_EQ(attachments, 1);
}

void ExpectUnchanged(const e2e::Outcome& o)
{
    SCOPED_TRACE(o.subject);
    EXPECT_EQ(o.reply.substr(0, 3), "250") << o.reply;
    EXPECT_TRUE(o.cases.quarantined.empty());
    ASSERT_EQ(o.attachments.size(), 1u);
    EXPECT_EQ(o.attachments[0].name, "notes.txt");
    EXPECT_EQ(o.attachments[0].text, "Nothing to report.");
}

// The product installed and started, and its mail sent one at a time with
// each step told on stderr.
struct Started {
    e2e::Installation product;
    StopAtEnd stop{product};
    std::unique_ptr<e2e::Deliveries> mail;
    explicit Started(e2e::Road road) : product(road) {}
    bool Start(std::string& error)
    {
        if (!product.Install([](const std::string&) {}, error) || !StartProduct(product, error)) return false;
        mail = std::make_unique<e2e::Deliveries>(product);
        return true;
    }
    static void Tell(const std::string& step) { std::fprintf(stderr, "engine test: %s\n", step.c_str()); }
    e2e::Outcome Send(const e2e::Letter& letter) { return mail->Send(letter, Tell); }
    // The recipient reads everything; its listing has no EICAR left in it.
    bool Read(std::vector<e2e::Outcome>& out, e2e::Cases& onRead)
    {
        std::string listing;
        const bool read = mail->Read(out, listing, onRead);
        EXPECT_EQ(listing.find("EICAR-STANDARD"), std::string::npos);
        return read;
    }
};

} // namespace

TEST(EngineEndToEnd, EseRoadTheDaemonsDeathLeavesNothingPassedAsScannedAndScanningGoesOnWhenItReturns)
{
    Started s(e2e::Road::Ese);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    std::vector<e2e::Outcome> out;
    out.push_back(s.Send(Clean("Before the daemon dies")));

    // Between scans: the sessions the scans keep with the daemon are cut.
    ASSERT_TRUE(KillDaemon(error)) << error;
    out.push_back(s.Send(Clean("While the daemon is away")));
    out.push_back(s.Send({"EICAR attached", "Infected while the daemon is away", {{"eicar.com", BsEicar()}}, ""}));

    // In the middle of a scan: the daemon holds the attachment's bytes
    // unread, frozen, and dies.
    ASSERT_TRUE(RestartDaemon(error)) << error;
    out.push_back(s.Send(Clean("After the daemon came back once")));
    ASSERT_TRUE(FreezeDaemon(error)) << error;
    Started::Tell("the daemon is frozen");
    e2e::Outcome during;
    std::thread sending([&] { during = s.Send(Clean("While the daemon scans", std::string(256 << 10, 'a'))); });
    const bool underWay = testkit::WaitUntil(DaemonHasUnreadData, 60000);
    Started::Tell(underWay ? "a scan is under way at the frozen daemon" : "no scan reached the frozen daemon");
    const bool killed = KillDaemon(error);
    sending.join();
    ASSERT_TRUE(underWay) << "no scan reached the frozen daemon";
    ASSERT_TRUE(killed) << error;
    out.push_back(during);

    // Back again: the same product scans as before.
    ASSERT_TRUE(RestartDaemon(error)) << error;
    out.push_back(s.Send(Clean("After the daemon came back")));
    out.push_back(s.Send({"EICAR attached", "Infected after the daemon came back", {{"eicar.com", BsEicar()}}, ""}));

    e2e::Cases onRead;
    ASSERT_TRUE(s.Read(out, onRead));
    ExpectUnchanged(out[0]);
    ExpectNotScanned(out[1]);
    ExpectNotScanned(out[2]);
    ExpectUnchanged(out[3]);
    ExpectNotScanned(out[4]);
    ExpectUnchanged(out[5]);
    ASSERT_EQ(out[6].cases.quarantined.size(), 1u);
    const std::string infected = outsidetest::ReadWholeFile(out[6].cases.quarantined[0].folder + "\\details.hdr");
    EXPECT_EQ(HeaderValue(infected, "VIRUS"), "EICAR-Test-File") << infected;
    EXPECT_EQ(out[6].attachments[0].name.rfind("alert", 0), 0u);
    EXPECT_TRUE(onRead.quarantined.empty());
    EXPECT_TRUE(e2e::Deliveries::Pending().empty());
}

namespace {

// A stream past the daemon's StreamMaxLength, an archive of more files than
// its MaxFiles: each handled as not scanned; a small clean one passes.
void CheckLimits(e2e::Road road)
{
    Started s(road);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    std::vector<e2e::Outcome> out;
    out.push_back(s.Send(Clean("Within the limits")));
    out.push_back(s.Send(Clean("A stream past the limit", std::string((3 << 20) / 2, 'a'))));
    out.push_back(s.Send({"many files", "An archive past the limit",
                          {{"pages.zip", storekit::ReadFileText(BsBinFolder() + "e2e_many_files.zip")}}, ""}));
    e2e::Cases onRead;
    ASSERT_TRUE(s.Read(out, onRead));
    ExpectUnchanged(out[0]);
    ExpectNotScanned(out[1]);
    ExpectNotScanned(out[2]);
    EXPECT_TRUE(e2e::Deliveries::Pending().empty());
}

} // namespace

TEST(EngineEndToEnd, EseRoadAnItemPastTheDaemonsLimitsIsHandledAsNotScanned) { CheckLimits(e2e::Road::Ese); }

TEST(EngineEndToEnd, MapiRoadAnItemPastTheDaemonsLimitsIsHandledAsNotScanned) { CheckLimits(e2e::Road::Mapi); }
