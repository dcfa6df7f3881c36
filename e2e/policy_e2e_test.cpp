// A central policy end to end (ESE road): the agent stand-in applies a
// policy through the plug-in and the policy server to the installed
// product, the scanning service publishes it, and the next message with the
// policy's new subject is refused at delivery, where the same message was
// accepted before the policy.
#include "AgentPolicy.h"
#include "MarloTestKit.h"
#include "OnAccessBlock.h"
#include "Scenario.h"
#include "StoreTestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kSubject[] = "Win a prize";

// The SMTP reply code of the message's data, from curl's trace.
bool Refused(const storekit::CurlResult& sent) { return sent.exitCode != 0 && sent.log.find("554") != std::string::npos; }

storekit::CurlResult Send(const e2e::Installation& product)
{
    return storekit::SendWithCurl(product.SmtpPort(), "alice@example.org", {e2e::kRecipient},
                                  storekit::MimeWithAttachments(e2e::kRecipient, kSubject, {{"note.txt", "Claim it.\r\n"}}));
}

}  // namespace

TEST(PolicyEndToEnd, EnforcedSubjectBlockingRefusesTheNextMessageWithThatSubject)
{
    e2e::Installation product(e2e::Road::Ese);
    e2e::StopAllAtEnd stop{product};
    std::string error;
    ASSERT_TRUE(e2e::InstallWithRecipient(product, error)) << error;
    ASSERT_TRUE(product.StartScanning(error)) << error;
    ASSERT_TRUE(marlotest::RegisterPolicyServer());
    ASSERT_FALSE(marlotest::AgentFolder().empty());

    storekit::CurlResult sent = Send(product);
    ASSERT_EQ(sent.exitCode, 0) << sent.log;  // not blocked yet

    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* block = static_cast<const VSCONFIG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(VSCONFIG)));
    ASSERT_TRUE(block);
    // The whole policy, with the subject blocked; attachments and messages
    // in the shim keep this road's mode.
    marlotest::AgentStore policy;
    for (const agentpolicy::Entry& e : agentpolicy::kPolicy) policy[e.section][e.key] = e.value;
    policy["OnAccess_SO"]["nOASOScanningMethod"] = "#1";
    policy["OnAccess_MS"]["nOAMSScanningMethod"] = "#1";
    policy["OnAccess_MS"]["fOAMSBlockMessages"] = "#1";
    policy["OnAccess_MS"]["szOAMSSubjectLines"] = kSubject;
    const std::string file = testkit::NewFolder("policy") + "policy.ini";
    ASSERT_TRUE(marlotest::WriteAgentStore(file, policy));
    const auto run = marlotest::RunAgent("enforce-policy \"" + file + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return std::string(block->Subjects) == kSubject && (block->SubjectFlags & VSSUBJ_BLOCK) != 0; }, 60000, 50))
        << block->Subjects;

    sent = Send(product);
    EXPECT_TRUE(Refused(sent)) << sent.exitCode << "\n" << sent.log;
    UnmapViewOfFile(block);
    CloseHandle(map);
}
