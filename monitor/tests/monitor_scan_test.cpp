// The store monitor worker scanning on arrival: Tendo32.exe started by its
// controller from a product folder of its own (ScanKit.h), mail delivered
// over SMTP, and what the recipient then finds: replaced attachments and
// bodies, handed-over work files, clean mail untouched, and a burst over
// four queues each scanned once.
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
};

bool Send(const std::string& mime) { return SendSmtp("carol@outside.example", {kAliceAddress}, mime); }

TEST_F(MonitorScan, ReplacesInfectedMailHandsOverItsWorkFilesAndScansABurstOnce)
{
    bool installed = false;
    const std::string folder = InstallProduct(installed);
    ASSERT_TRUE(installed);
    OnAccess onAccess;
    ASSERT_TRUE(onAccess.Ok());
    ASSERT_EQ(S_OK, SaveMapiScanConfig());
    LogWatch log;
    gadrelin::MonitorWorker worker;
    ASSERT_TRUE(StartWorker(worker, folder));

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

}  // namespace
