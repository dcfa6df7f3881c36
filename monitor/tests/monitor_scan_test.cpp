// The store monitor worker scanning on arrival: Tendo32.exe started by its
// controller from a product folder of its own (ScanKit.h), mail delivered
// over SMTP, and what the recipient then finds: replaced attachments and
// bodies, handed-over work files, clean mail untouched, a burst over four
// queues each scanned once, and forwarded messages scanned inside.
#include <winsock2.h>
#include <windows.h>

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "SmtpTestClient.h"
#include "StoreTestKit.h"

#include <mapix.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace scankit;

namespace {

class MonitorScan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetProductValue("TestWaitDivisor", 10);
        SetProductValue("MaxScans", 4);
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceDS).Start());
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceIS).Start());
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    }
    static void TearDownTestSuite() { MAPIUninitialize(); }

    // The product installed, scanning by MAPI configured, the worker running for alice.
    void StartScanning() { StartScanning(worker); }
    void StartScanning(gadrelin::MonitorWorker& w)
    {
        bool installed = false;
        folder = InstallProduct(installed);
        ASSERT_TRUE(installed);
        ASSERT_TRUE(onAccess.Ok());
        ASSERT_EQ(S_OK, SaveMapiScanConfig());
        ASSERT_TRUE(StartWorker(w, folder));
    }

    std::string folder;
    OnAccess onAccess;
    LogWatch log;
    gadrelin::MonitorWorker worker;
};

bool Send(const std::string& mime) { return SendSmtp("carol@outside.example", {kAliceAddress}, mime); }

TEST_F(MonitorScan, ReplacesInfectedMailHandsOverItsWorkFilesAndScansABurstOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartScanning());

    ASSERT_TRUE(Send(storekit::MimeWithAttachments(kAliceAddress, "Clean notes", {{"notes.txt", "Nothing to see.\r\n"}})));
    ASSERT_TRUE(Send(storekit::MimeWithAttachments(kAliceAddress, "Tool attached", {{"eicar.com", BsEicar()}})));
    ASSERT_TRUE(Send(TextMail("Infected body", "Look: " + BsEicar())));
    ASSERT_TRUE(log.WaitFor(kFinished, 3, 120000));

    std::map<std::string, Seen> inbox = ReadInbox();
    ASSERT_EQ(1u, inbox["Clean notes"].attachments.size());
    EXPECT_EQ("notes.txt", inbox["Clean notes"].attachments[0].first);
    EXPECT_EQ("Nothing to see.\r\n", inbox["Clean notes"].attachments[0].second);

    ASSERT_EQ(1u, inbox["Tool attached"].attachments.size());
    EXPECT_EQ("alert.txt", inbox["Tool attached"].attachments[0].first);
    EXPECT_EQ(std::string::npos, inbox["Tool attached"].attachments[0].second.find("EICAR-STANDARD"));
    EXPECT_FALSE(inbox["Tool attached"].attachments[0].second.empty());

    // The plain-text body a client reads is the replacement too.
    ASSERT_FALSE(inbox["Infected body"].body.empty());
    EXPECT_EQ(std::string::npos, inbox["Infected body"].body.find("EICAR-STANDARD"));

    // Each detection's header got the message's names and was handed over.
    const std::vector<std::string> ready = WorkFileTexts(folder, ".hdr");
    EXPECT_EQ(0u, WorkFileTexts(folder, ".hdx").size());
    EXPECT_EQ(1, CountWith(ready, "SUBJECT=Tool attached\n"));
    EXPECT_EQ(1, CountWith(ready, "SUBJECT=Infected body\n"));
    EXPECT_EQ(1, CountWith(ready, "SENDER=Alice Sender\tSMTP\talice@example.org\n"));
    EXPECT_EQ(1, CountWith(ready, "SENDER=Carol Outside\tSMTP\tcarol@outside.example\n"));
    EXPECT_EQ(0, CountWith(ready, "SUBJECT=Clean notes\n"));

    // A burst over the four queues: every message scanned, none twice.
    const int kBurst = 200;
    for (int i = 0; i < kBurst; ++i) {
        char subject[32];
        std::snprintf(subject, sizeof subject, "Burst %03d", i);
        ASSERT_TRUE(Send(TextMail(subject, "Just text.")));
    }
    ASSERT_TRUE(log.WaitFor(kFinished, 3 + kBurst, 600000));
    for (int i = 0; i < kBurst; ++i) {
        char subject[48];
        std::snprintf(subject, sizeof subject, " subject <Burst %03d>", i);
        int taken = 0;
        for (int q = 0; q < 4; ++q) taken += log.Count("Got Message from queue " + std::to_string(q) + subject);
        EXPECT_EQ(1, taken) << subject;
    }
    for (int q = 0; q < 4; ++q) EXPECT_GT(log.Count("Got Message from queue " + std::to_string(q) + " "), 0) << q;
    EXPECT_EQ(3 + kBurst, log.Count(kFinished));
    ASSERT_TRUE(worker.Stop(120000));
}

TEST_F(MonitorScan, ReplacesAnInfectedAttachmentInsideAForwardedMessage)
{
    const int finished = log.Count(kFinished);
    ASSERT_NO_FATAL_FAILURE(StartScanning());

    const std::string clean = "Nothing to see.\r\n";
    const std::string notesMail = storekit::MimeWithAttachments(kAliceAddress, "Notes inside", {{"notes.txt", clean}});
    ASSERT_TRUE(Send(storekit::MimeForwarding(
        kAliceAddress, "Fwd: Tool inside", storekit::MimeWithAttachments(kAliceAddress, "Tool inside", {{"eicar.com", BsEicar()}}))));
    ASSERT_TRUE(Send(storekit::MimeForwarding(kAliceAddress, "Fwd: Notes inside", notesMail)));
    ASSERT_TRUE(log.WaitFor(kFinished, finished + 2, 120000));

    std::map<std::string, Seen> inbox = ReadInbox();
    const Seen& infected = inbox["Fwd: Tool inside"];
    EXPECT_EQ("Forwarded below.", infected.body);
    ASSERT_EQ(1u, infected.attachments.size());
    EXPECT_EQ("Tool inside", infected.attachments[0].first);
    ASSERT_EQ(1u, infected.embedded.size());
    const Seen& inner = infected.embedded[0];
    EXPECT_EQ("Tool inside", inner.subject);
    EXPECT_EQ("Hello,\r\nthe files are attached.", inner.body);
    ASSERT_EQ(1u, inner.attachments.size());
    EXPECT_EQ("alert.txt", inner.attachments[0].first);
    EXPECT_FALSE(inner.attachments[0].second.empty());
    // Neither the alert nor the attachment's data that holds the inner message has the virus.
    for (const std::string& text : {infected.body, infected.attachments[0].second, inner.body, inner.attachments[0].second})
        EXPECT_EQ(std::string::npos, text.find("EICAR-STANDARD")) << text;
    EXPECT_EQ(1, CountWith(WorkFileTexts(folder, ".hdr"), "SUBJECT=Tool inside\n"));

    const Seen& notes = inbox["Fwd: Notes inside"];
    ASSERT_EQ(1u, notes.embedded.size());
    EXPECT_EQ("Notes inside", notes.embedded[0].subject);
    EXPECT_EQ("Hello,\r\nthe files are attached.", notes.embedded[0].body);
    ASSERT_EQ(1u, notes.embedded[0].attachments.size());
    EXPECT_EQ("notes.txt", notes.embedded[0].attachments[0].first);
    EXPECT_EQ(clean, notes.embedded[0].attachments[0].second);
    ASSERT_TRUE(worker.Stop(120000));

    // The same message delivered with no worker running: the scanned one is
    // byte for byte what the store delivered.
    ASSERT_TRUE(Send(storekit::MimeForwarding(kAliceAddress, "Fwd: Notes unscanned", notesMail)));
    inbox = ReadInbox();
    ASSERT_EQ(1u, inbox["Fwd: Notes unscanned"].attachments.size());
    EXPECT_EQ(inbox["Fwd: Notes unscanned"].attachments[0].second, inbox["Fwd: Notes inside"].attachments[0].second);
}

// Mail that came while no worker listened is scanned by the next worker's
// catch-up at its start; a start after that queues nothing again (the mark
// holds what was scanned).
TEST_F(MonitorScan, CatchesUpAtItsStartWhatCameWhileNoWorkerListened)
{
    {
        // Each worker in turn: one pipe of the name at a time.
        gadrelin::MonitorWorker first;
        ASSERT_NO_FATAL_FAILURE(StartScanning(first));
        ASSERT_TRUE(Send(TextMail("Heard while listening", "Just text.")));
        ASSERT_TRUE(log.WaitFor("subject <Heard while listening>", 1, 120000));
        ASSERT_TRUE(first.Stop(120000));
    }

    ASSERT_TRUE(Send(storekit::MimeWithAttachments(kAliceAddress, "Came while away", {{"eicar.com", BsEicar()}})));
    const int marks = log.Count("queued (after its mark)");
    {
        gadrelin::MonitorWorker second;
        ASSERT_TRUE(StartWorker(second, folder));
        ASSERT_TRUE(log.WaitFor("subject <Came while away>", 1, 120000));
        ASSERT_TRUE(log.WaitFor(": 1 of ", 1, 120000));
        ASSERT_TRUE(second.Stop(120000));
    }
    std::map<std::string, Seen> inbox = ReadInbox();
    ASSERT_EQ(1u, inbox["Came while away"].attachments.size());
    EXPECT_EQ("alert.txt", inbox["Came while away"].attachments[0].first);
    EXPECT_EQ(1, CountWith(WorkFileTexts(folder, ".hdr"), "SUBJECT=Came while away\n"));

    const int nothing = log.Count(": 0 of ");
    gadrelin::MonitorWorker third;
    ASSERT_TRUE(StartWorker(third, folder));
    ASSERT_TRUE(log.WaitFor("queued (after its mark)", marks + 2, 120000));
    EXPECT_EQ(nothing + 1, log.Count(": 0 of ")) << "the third start queues nothing";
    ASSERT_TRUE(third.Stop(120000));
}

}  // namespace
