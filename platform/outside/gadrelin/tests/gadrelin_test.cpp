// GadrelinService installed as the installer installs it and driven through
// the service control manager; the program's journal says what it went
// through, and its semaphore tells the test when it wrote a line.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "GadrelinService.h"
#include "OutsideTestKit.h"

namespace {

// Drives an installed service through the service control manager and compares its reported state
// and its journal text with what each control should cause. SetUp installs into a new folder and
// opens the semaphore and the service handles the tests share. Each NextLine call uses up one
// semaphore count and returns the whole journal, so a test must call it once per line written: two
// for a start, one each for pause and continue, two for a normal stop. WaitForState then covers
// the gap between a journal line and the reported state.
class Gadrelin : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = outsidetest::NewFolder("gadrelin");
        ASSERT_EQ(gadrelin::Install(m_folder, outsidetest::BinDir()), 0u);
        m_journal = CreateSemaphoreA(nullptr, 0, 1000, gadrelin::kJournalSemaphore);
        m_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        m_service = OpenServiceA(m_scm, gadrelin::kServiceName, SERVICE_ALL_ACCESS);
        ASSERT_TRUE(m_service);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, so these handles may still be null;
        // the install test leaves m_service null as well.
        if (m_service) CloseServiceHandle(m_service);
        if (m_scm) CloseServiceHandle(m_scm);
        CloseHandle(m_journal);
        // Keeps a hold setting from reaching the next test. Where no test made the key the call
        // just returns an error, which is ignored.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey);
    }

    // Waits for the program's next journal line and answers the journal so far.
    std::string NextLine()
    {
        // The journal may already hold later lines than the one waited for, so its text is
        // compared exactly only after the last line expected at that point.
        EXPECT_EQ(WaitForSingleObject(m_journal, 30000), WAIT_OBJECT_0);
        return outsidetest::ReadWholeFile(m_folder + gadrelin::kJournalName);
    }

    SERVICE_STATUS_PROCESS Status()
    {
        // Zeroed so that a failed query yields state 0, which matches no SERVICE_ state constant.
        SERVICE_STATUS_PROCESS st{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st,
                                         &needed));
        return st;
    }

    // The state the program reports after its journal line may take a moment
    // to reach the service manager.
    DWORD WaitForState(DWORD state)
    {
        testkit::WaitServiceState(m_service, state, 30000);
        // Queries afresh instead of passing on the wait's result, so a failed comparison shows the
        // state the service was really in.
        return Status().dwCurrentState;
    }

    std::string m_folder;
    HANDLE m_journal = nullptr;
    SC_HANDLE m_scm = nullptr;
    SC_HANDLE m_service = nullptr;
};

}  // namespace

TEST_F(Gadrelin, InstalledAsTheInstallerMakesIt)
{
    std::vector<BYTE> buf(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigA(m_service, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data()), DWORD(buf.size()),
                                    &needed));
    // The text pointers in this structure point into buf, which must therefore outlive their use.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    EXPECT_EQ(config->dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(config->dwErrorControl, DWORD(SERVICE_ERROR_NORMAL));
    EXPECT_STREQ(config->lpDisplayName, "Torvane Corvane Message Body Scanner");
    EXPECT_STREQ(config->lpBinaryPathName, ("\"" + m_folder + "Gadrelin.exe\"").c_str());
    EXPECT_TRUE(!config->lpDependencies || !*config->lpDependencies);
    EXPECT_EQ(Status().dwCurrentState, DWORD(SERVICE_STOPPED));

    EXPECT_EQ(gadrelin::Remove(), 0u);
    // The service manager only marks a service for deletion while a handle to it is open. Without
    // this close the open below could still find it.
    CloseServiceHandle(m_service);
    m_service = OpenServiceA(m_scm, gadrelin::kServiceName, SERVICE_QUERY_STATUS);
    EXPECT_FALSE(m_service);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(Gadrelin, StartsPausesContinuesAndStops)
{
    ASSERT_TRUE(StartServiceA(m_service, 0, nullptr));
    NextLine();
    EXPECT_EQ(NextLine(), "start\r\nrunning\r\n");
    // Fatal on failure, because the service manager refuses a pause sent to a service that is
    // still starting.
    ASSERT_EQ(WaitForState(SERVICE_RUNNING), DWORD(SERVICE_RUNNING));
    EXPECT_EQ(Status().dwControlsAccepted,
              DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN));

    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_PAUSE, &st));
    // The text is dropped, but the call must stay: it takes the count of the "paused" line, so
    // that the two waits after the stop match "stopping" and "stopped".
    NextLine();
    EXPECT_EQ(WaitForState(SERVICE_PAUSED), DWORD(SERVICE_PAUSED));
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_CONTINUE, &st));
    NextLine();
    EXPECT_EQ(WaitForState(SERVICE_RUNNING), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, DWORD(SERVICE_RUNNING));

    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &st));
    NextLine();
    EXPECT_EQ(NextLine(), "start\r\nrunning\r\npaused\r\ncontinued\r\nstopping\r\nstopped\r\n");
    EXPECT_EQ(WaitForState(SERVICE_STOPPED), DWORD(SERVICE_STOPPED));

    // It starts again after a stop, as the scanning service's start sequence needs.
    ASSERT_TRUE(StartServiceA(m_service, 0, nullptr));
    NextLine();
    NextLine();
    EXPECT_EQ(WaitForState(SERVICE_RUNNING), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &st));
    NextLine();
    NextLine();
    EXPECT_EQ(WaitForState(SERVICE_STOPPED), DWORD(SERVICE_STOPPED));
}

TEST_F(Gadrelin, TestHookHoldsStopPendingUntilTheProcessEnds)
{
    // Set before the start, so that the value is there for the whole run.
    ASSERT_TRUE(testkit::SetDword(gadrelin::kParametersKey, gadrelin::kHoldStopPending, 1));

    ASSERT_TRUE(StartServiceA(m_service, 0, nullptr));
    NextLine();
    NextLine();
    ASSERT_EQ(WaitForState(SERVICE_RUNNING), DWORD(SERVICE_RUNNING));
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &st));
    // One wait only: a held stop writes "stopping" and no "stopped", so a second would run into
    // its time-out.
    EXPECT_EQ(NextLine(), "start\r\nrunning\r\nstopping\r\n");
    SERVICE_STATUS_PROCESS first = Status();
    EXPECT_EQ(first.dwCurrentState, DWORD(SERVICE_STOP_PENDING));
    // Still pending, with check-points that move, as a service that is slow to stop.
    SERVICE_STATUS_PROCESS later = Status();
    // The lambda stores each poll in later, so the checks below see the last status polled, even
    // if the check-point never moved.
    testkit::WaitUntil([&] { return (later = Status()).dwCheckPoint != first.dwCheckPoint; }, 5000, 50);
    EXPECT_EQ(later.dwCurrentState, DWORD(SERVICE_STOP_PENDING));
    EXPECT_GT(later.dwCheckPoint, first.dwCheckPoint);

    // Ended by force, it can be started again. (Wine keeps showing the last
    // state it reported, where Windows shows it stopped.)
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, later.dwProcessId);
    ASSERT_TRUE(process);
    TerminateProcess(process, 1);
    // TerminateProcess returns before the process is gone; the restart must wait for its real end.
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);
    // Without this the second run would hold its stop as well, and the final wait for
    // SERVICE_STOPPED would fail.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey);
    ASSERT_TRUE(StartServiceA(m_service, 0, nullptr));
    NextLine();
    // The journal is carried over between runs, so the first run's three lines still stand before
    // the new two.
    EXPECT_EQ(NextLine(), "start\r\nrunning\r\nstopping\r\nstart\r\nrunning\r\n");
    EXPECT_EQ(WaitForState(SERVICE_RUNNING), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &st));
    NextLine();
    NextLine();
    EXPECT_EQ(WaitForState(SERVICE_STOPPED), DWORD(SERVICE_STOPPED));
}
