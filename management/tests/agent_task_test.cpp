// The agent stand-in's tasks through CvxPlug.dll and the policy server under
// Wine: an on-demand scan task runs the scanner on a mailbox to its end and
// reports running and ended; a held scan task is stopped and its cookie
// freed; a DAT update task writes the Update key and runs the update
// program; a task type in the wrong case is refused.
#include "MarloTestKit.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "UpdateKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using marlotest::AgentStore;
using marlotest::WindowsFile;

// The value after "name=" in the agent's output.
std::string Printed(const std::string& output, const std::string& name)
{
    // Takes the first match of "name=" anywhere in the output and cuts at the next CR or LF. When
    // the value ends the output, find_first_of gives npos, the length becomes very large and
    // substr stops at the end of the text. A missing name gives an empty string.
    const size_t at = output.find(name + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 1;
    return output.substr(start, output.find_first_of("\r\n", start) - start);
}

// The tests share one store file, so each writes its own task into it before it starts the agent.
// The cookie printed by one agent run is the only link to the later status, stop and free runs.
class AgentTasks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(marlotest::RegisterPolicyServer());
        ASSERT_FALSE(marlotest::AgentFolder().empty());
        const std::string programs = marlotest::TaskPrograms();
        ASSERT_FALSE(programs.empty());
        s_store = programs + "task.ini";
    }

    // Builds a whole scan task with only the mailbox left open. Numbers are written with a leading
    // '#', texts without it, so "#0" is a number and "" an empty text.
    static AgentStore ScanTask(const std::string& mailbox)
    {
        AgentStore s;
        s["Task"]["TaskType"] = "OnDemandScan";
        s["ScheduleOnDemand_MB"] = {{"nScanMBType", "#1"},      {"fSendODReport", "#0"}, {"szODTaskNotify", "Administrator"},
                                    {"szFolders", ""},          {"szMailboxes", mailbox}};
        s["ScheduleOnDemand_SO"] = {{"fODFileHeuristics", "#1"}, {"fODFindAllMacros", "#0"}, {"fODMacroHeuristics", "#0"},
                                    {"fODDeleteAllMacros", "#0"}, {"fODExpandArchives", "#1"}, {"fODExpandCompressed", "#1"},
                                    {"fODScanMalicious", "#1"},  {"fODIgnoreJokes", "#0"},   {"nODScanFilesType", "#0"},
                                    {"nODScanAction", "#0"},     {"szODExtensions", ""}};
        s["ScheduleOnDemand_MS"] = {{"fODMSBlockMessages", "#0"}, {"fODMSQuarantineMessages", "#0"},
                                    {"fODMSScanMessageBodies", "#1"}, {"nODMSScanAction", "#0"}, {"szODMSSubjectLines", ""}};
        return s;
    }

    // Each call is a new agent run. If "status=" is not printed, stoul gets an empty string and
    // throws, which fails the test. The end code 0xFFFFFFFF is 4294967295, just within a 32-bit
    // unsigned long.
    static DWORD Status(const std::string& cookie)
    {
        return DWORD(std::stoul(Printed(marlotest::RunAgent("status " + cookie).output, "status")));
    }

    static std::string s_store;
};

std::string AgentTasks::s_store;

}  // namespace

TEST_F(AgentTasks, ScanTaskRunsTheScannerOnAMailboxToItsEndAndIsFreed)
{
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeIS"));
    // Created before the task starts and with a count of 0, so each wait below needs a release of
    // its own. Releases made before the test gets to its wait stay counted.
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\BrelmRan");
    ASSERT_TRUE(ran);
    // The checks below search this file for text, so lines left by an earlier run could satisfy
    // them.
    DeleteFileA(WindowsFile("Brelm.runs").c_str());
    ASSERT_TRUE(marlotest::WriteAgentStore(s_store, ScanTask("Alice Example")));
    auto run = marlotest::RunAgent("task \"" + s_store + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string cookie = Printed(run.output, "cookie");
    ASSERT_NE(cookie, "0");
    // "ran", the scan's totals, "exit": the scanner ends by itself.
    for (int line = 0; line < 3; ++line) ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0) << line;
    const std::string runs = testkit::ReadWholeFile(WindowsFile("Brelm.runs"));
    EXPECT_NE(runs.find("/WHAT=SEL /LIST=\"Alice Example\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("scan\tmessages="), std::string::npos) << runs;
    EXPECT_NE(runs.find("exit\ttask done"), std::string::npos) << runs;
    // The "exit" line can come before the status changes, so the status is polled.
    EXPECT_TRUE(testkit::WaitUntil([&] { return Status(cookie) == 0xFFFFFFFFu; }, 30000, 100));
    EXPECT_EQ(Printed(marlotest::RunAgent("free " + cookie).output, "result"), "1");
    // The agent was asked for the task type, then for the task's settings.
    const std::string calls = testkit::ReadWholeFile(s_store + ".calls");
    // The position 0 makes this the first call of all. The probe has room for one byte, and
    // "OnDemandScan" needs 12 characters and the terminating null, 13.
    EXPECT_EQ(calls.rfind("get\tTask\tTaskType\tstring\tcapacity=1\tneeded=13\tprobe", 0), 0u) << calls;
    // After its probe the mailbox is read with the exact size: "Alice Example" is 13 characters
    // plus the null, 14.
    EXPECT_NE(calls.find("get\tScheduleOnDemand_MB\tszMailboxes\tstring\tcapacity=14\tneeded=14\tAlice Example"),
              std::string::npos) << calls;
    CloseHandle(ran);
}

TEST_F(AgentTasks, HeldScanTaskRunsUntilStoppedAndUpdateTaskRunsTheUpdateProgram)
{
    // Must be set before the task starts. It keeps the scanner from finishing, so that status 0
    // can be seen and the stop has something to end.
    ASSERT_TRUE(testkit::SetDword("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart", 1));
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\BrelmRan");
    ASSERT_TRUE(ran);
    ASSERT_TRUE(marlotest::WriteAgentStore(s_store, ScanTask("Alice Example")));
    auto run = marlotest::RunAgent("task \"" + s_store + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string scan = Printed(run.output, "cookie");
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(Status(scan), 0u);
    EXPECT_EQ(Printed(marlotest::RunAgent("stop " + scan).output, "result"), "1");
    // Checked without polling: the task must have ended by the time the stop run returns.
    EXPECT_EQ(Status(scan), 0xFFFFFFFFu);
    EXPECT_EQ(Printed(marlotest::RunAgent("free " + scan).output, "result"), "1");
    EXPECT_EQ(Printed(marlotest::RunAgent("stop " + scan).output, "result"), "0");  // no longer the server's task

    // The DAT update: settings to the Update key, then the update program.
    HANDLE vomex = CreateSemaphoreA(nullptr, 0, 100, "Local\\Vomex32Ran");
    // Manual-reset and never signalled by this test; it must exist before the task starts.
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, "Local\\Vomex32Hold");
    ASSERT_TRUE(vomex && hold);
    AgentStore update;
    update["Task"]["TaskType"] = "AutoUpdate";
    update["ScheduleDATUpdate"] = {{"nUpdateMethodType", "#0"}, {"szInternetServer", "ftp.task.example"},
                                   {"szInternetPath", "/dats"}, {"szInternetUser", "anon"},
                                   {"szInternetPwd", "enc:pw"}, {"szRemoteDirectory", "\\\\srv\\dats"}};
    ASSERT_TRUE(marlotest::WriteAgentStore(s_store, update));
    run = marlotest::RunAgent("task \"" + s_store + "\"");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string dat = Printed(run.output, "cookie");
    ASSERT_EQ(WaitForSingleObject(vomex, testkit::kWaitMs), WAIT_OBJECT_0);
    // Update method 0 is stored as the letter "W".
    EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, "Source"), "W");
    EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, "DBServer"), "ftp.task.example");
    EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, "SourceDir"), "\\\\srv\\dats");
    // The task's settings hold no such key, so the value 1 comes from the code that starts the
    // update.
    EXPECT_EQ(testkit::GetDword(CVX_UPDATE_KEY, "Silent"), 1u);
    EXPECT_EQ(Status(dat), 0u);
    EXPECT_EQ(Printed(marlotest::RunAgent("stop " + dat).output, "result"), "1");
    EXPECT_EQ(Printed(marlotest::RunAgent("free " + dat).output, "result"), "1");

    // The task type is compared as it is written.
    update["Task"]["TaskType"] = "autoupdate";
    ASSERT_TRUE(marlotest::WriteAgentStore(s_store, update));
    run = marlotest::RunAgent("task \"" + s_store + "\"");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // A refused task prints cookie 0, the value the scan test rules out for a started one.
    EXPECT_EQ(Printed(run.output, "cookie"), "0");
    CloseHandle(hold);
    CloseHandle(vomex);
    CloseHandle(ran);
    testkit::DeleteValue("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart");
}
