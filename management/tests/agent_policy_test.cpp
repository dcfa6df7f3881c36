// The plug-in CvxPlug.dll loaded by the agent stand-in under Wine, against
// the policy server and the running scanning service: get-properties fills
// the agent's store section by section from the server, enforce-policy
// changes the server's configuration (subject blocking, quarantine folder,
// update settings with an encoded password), the scanning service publishes
// the new settings, and a second get-properties reads them back.
#include "AgentPolicy.h"
#include "CredentialKey.h"
#include "CyclicXorCodec.h"
#include "MarloTestKit.h"
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "UpdateKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using marlotest::AgentStore;

// The plug-in's trace files of the agent's runs, for a failure's message.
std::string TraceText(const std::string& folder)
{
    std::string text;
    for (const std::string& f : testkit::FilesIn(folder, "*")) text += testkit::ReadWholeFile(folder + f);
    return text;
}

}  // namespace

TEST(AgentPlugin, GetPropertiesThenEnforcePolicyChangesTheServerAndTheServiceRepublishes)
{
    ASSERT_TRUE(marlotest::RegisterPolicyServer());
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeIS"));
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ProductVersion", "4.52.0.0"));
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", "C:\\Corvane"));
    ASSERT_TRUE(marlotest::StartScanningService());  // also sets "Mode" 2, which this policy keeps
    ASSERT_FALSE(marlotest::AgentFolder().empty());
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* block = static_cast<const VSCONFIG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(VSCONFIG)));
    ASSERT_TRUE(block);

    // The server's settings, section by section.
    const std::string folder = testkit::NewFolder("store");
    const std::string before = folder + "before.ini";
    ASSERT_TRUE(testkit::WriteWholeFile(before, ""));
    const std::string traces = testkit::NewFolder("traces");
    testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 1);
    testkit::SetString(CVX_PRODUCT_KEY, "DebugPath", traces);
    auto run = marlotest::RunAgent("get-properties \"" + before + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output << TraceText(traces);
    AgentStore got = marlotest::ReadAgentStore(before);
    for (const char* section : {"General", "Administration", "Notification", "OnAccess", "OnDemand", "Updating",
                                "Encryption", "Logging", "Alerting", "Version"})
        EXPECT_FALSE(got[section].empty()) << section;
    EXPECT_EQ(got["General"]["szProductVer"], "4.52.0.0");
    EXPECT_EQ(got["General"]["szInstallDir"], "C:\\Corvane");
    EXPECT_EQ(got["Version"]["szDATVersion"].rfind("4.0.", 0), 0u) << got["Version"]["szDATVersion"];
    EXPECT_EQ(got["OnDemand"]["szODSOScanningMethod"], "Microsoft Messaging API (MAPI)");
    EXPECT_EQ(got["OnAccess"]["fOAMSBlockMessages"], "#0");
    // The size probe: a string is asked with room for one byte first.
    EXPECT_NE(testkit::ReadWholeFile(before + ".calls").find("set\tGeneral\tszInstallDir\t"), std::string::npos);

    // A policy: subject blocking on with a new subject, a new quarantine
    // folder, update settings with the download password encoded by the agent.
    AgentStore policy;
    for (const agentpolicy::Entry& e : agentpolicy::kPolicy) policy[e.section][e.key] = e.value;
    const std::string quarantine = folder + "Quarantine2";
    policy["Administration"]["fQuarantineToDatabase"] = "#0";
    policy["Administration"]["fQuarantineToDirectory"] = "#1";
    policy["Administration"]["szDirectoryName"] = quarantine;
    policy["Administration"]["szMailboxes"] = "Alice Example";
    policy["OnAccess_SO"]["nOASOScanningMethod"] = "#0";  // with the message method 0: "Mode" stays 2
    policy["OnAccess_MS"]["nOAMSScanningMethod"] = "#0";
    policy["OnAccess_MS"]["fOAMSBlockMessages"] = "#1";
    policy["OnAccess_MS"]["szOAMSSubjectLines"] = "Win a prize";
    policy["OnDemand_MB"]["szFolders"] = "";
    policy["OnDemand_MB"]["szMailboxes"] = "Alice Example";
    policy["Encryption"]["szSelectedMailboxes"] = "";
    policy["Updating"]["szInternetServer"] = "ftp.policy.example";
    policy["Updating"]["szInternetUser"] = "anonymous";
    policy["Updating"]["szInternetPwd"] = "enc:s3cret";
    const std::string policyFile = folder + "policy.ini";
    ASSERT_TRUE(marlotest::WriteAgentStore(policyFile, policy));
    const DWORD republished = block->SubjectFlags;
    run = marlotest::RunAgent("enforce-policy \"" + policyFile + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output << TraceText(traces);

    // The scanning service publishes the new settings.
    // (The block is written field by field: wait until all of them are there.)
    EXPECT_EQ(republished & VSSUBJ_BLOCK, 0u);
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            return std::string(block->QuarantineLocation).find("Quarantine2") != std::string::npos &&
                   std::string(block->Subjects) == "Win a prize" && (block->SubjectFlags & VSSUBJ_BLOCK) != 0;
        },
        30000, 50))
        << block->QuarantineLocation << " / " << block->Subjects << " / " << block->SubjectFlags;
    // The update settings, the password as the agent library decoded it, scrambled.
    EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, "DBServer"), "ftp.policy.example");
    EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, "asf"), "anonymous");
    char password[128] = "";
    CCyclicXorCodec(CVX_CREDENTIAL_KEY).DecodeBase64(testkit::GetString(CVX_UPDATE_KEY, "bsf").c_str(), password,
                                                     sizeof password);
    EXPECT_STREQ(password, "s3cret");
    EXPECT_EQ(testkit::GetDword(CVX_PRODUCT_KEY, "EngineTimeout"), 300000u);

    // Read back through the agent.
    const std::string after = folder + "after.ini";
    ASSERT_TRUE(testkit::WriteWholeFile(after, ""));
    run = marlotest::RunAgent("get-properties \"" + after + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    got = marlotest::ReadAgentStore(after);
    EXPECT_EQ(got["OnAccess"]["fOAMSBlockMessages"], "#1");
    EXPECT_EQ(got["OnAccess"]["szOAMSSubjectLines"], "Win a prize");
    EXPECT_NE(got["Administration"]["szDirectoryName"].find("Quarantine2"), std::string::npos);
    EXPECT_EQ(got["Administration"]["szMailboxes"], "Alice Example");
    EXPECT_EQ(got["Updating"]["szInternetServer"], "ftp.policy.example");
    EXPECT_EQ(got["Updating"].count("szInternetPwd"), 0u);

    // A policy the agent holds only in part changes nothing, registry included.
    policy["OnAccess_MS"]["szOAMSSubjectLines"] = "Other subject";
    policy["Administration"]["nScanningTimeout"] = "#9";
    policy["Updating"]["szInternetServer"] = "ftp.other.example";
    policy["Alerting"].erase("fEnableAlarion");
    ASSERT_TRUE(marlotest::WriteAgentStore(policyFile, policy));
    run = marlotest::RunAgent("enforce-policy \"" + policyFile + "\"");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    run = marlotest::RunAgent("get-properties \"" + after + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(marlotest::ReadAgentStore(after)["OnAccess"]["szOAMSSubjectLines"], "Win a prize");
    EXPECT_EQ(testkit::GetDword(CVX_PRODUCT_KEY, "EngineTimeout"), 300000u);
    EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, "DBServer"), "ftp.policy.example");

    // While an outbreak is handled the policy is not applied, and that is traced.
    HANDLE outbreak = CreateEventA(nullptr, TRUE, TRUE, "Torvane_Outbreak_Inprogress");
    ASSERT_TRUE(outbreak);
    const std::string gated = folder + "gated.ini";
    ASSERT_TRUE(marlotest::WriteAgentStore(gated, policy));
    run = marlotest::RunAgent("enforce-policy \"" + gated + "\"");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(testkit::ReadWholeFile(gated + ".calls"), "");  // nothing was read
    CloseHandle(outbreak);
    const std::string trace = TraceText(traces);
    EXPECT_NE(trace.find("<MRPLUGIN_EnforcePolicy> an outbreak is in progress: the policy is not applied"), std::string::npos);
    // The download password never reaches the trace, plain or encoded.
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
    EXPECT_EQ(trace.find("D696C6D7C0D1"), std::string::npos);

    UnmapViewOfFile(block);
    CloseHandle(map);
    EXPECT_TRUE(testkit::StopAndWait("Mirlo32Service"));
}
