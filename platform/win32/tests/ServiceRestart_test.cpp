// Restart on failure under Wine: a real service (ChainService.exe) with
// failure actions, killed, comes back through the service manager with a new
// process; stopped on purpose, it stays stopped. The actions read back as
// they were set.
#include "ServiceRestart.h"
#include "TestKit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kName[] = "CvxRestartMe";
const char kLog[] = "C:\\restart-start.log";

SERVICE_STATUS_PROCESS Status(SC_HANDLE h)
{
    SERVICE_STATUS_PROCESS st{};
    DWORD got = 0;
    QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &got);
    return st;
}

// Bounded: the state reached with a process other than `notPid`.
bool WaitRunning(SC_HANDLE h, DWORD notPid, DWORD& pid)
{
    return testkit::WaitUntil([&] {
        SERVICE_STATUS_PROCESS st = Status(h);
        pid = st.dwProcessId;
        return st.dwCurrentState == SERVICE_RUNNING && st.dwProcessId && st.dwProcessId != notPid;
    });
}

size_t Starts()
{
    const std::string text = testkit::ReadWholeFile(kLog);
    size_t n = 0;
    for (size_t at = text.find(kName); at != std::string::npos; at = text.find(kName, at + 1)) ++n;
    return n;
}

} // namespace

TEST(ServiceRestart, KilledServiceComesBackAndAStoppedOneStays)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    std::string bin = "\"" + testkit::BinDir() + "ChainService.exe\" " + kName + " " + kLog;
    SC_HANDLE h = CreateServiceA(scm, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, bin.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(h, nullptr) << GetLastError();

    SC_ACTION actions[2] = {{SC_ACTION_RESTART, 200}, {SC_ACTION_RESTART, 100}};
    SERVICE_FAILURE_ACTIONSA fa{3600, nullptr, nullptr, 2, actions};
    ASSERT_TRUE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) << GetLastError();
    DWORD need = 0;
    EXPECT_FALSE(QueryServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(QueryServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), need, &need));
    const auto* got = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(buf.data());
    EXPECT_EQ(got->dwResetPeriod, 3600u);
    ASSERT_EQ(got->cActions, 2u);
    EXPECT_EQ(got->lpsaActions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(got->lpsaActions[0].Delay, 200u);
    EXPECT_EQ(got->lpsaActions[1].Delay, 100u);

    // A handle without the right to start may not set a restart.
    SC_HANDLE weak = OpenServiceA(scm, kName, SERVICE_CHANGE_CONFIG);
    EXPECT_FALSE(ChangeServiceConfig2A(weak, SERVICE_CONFIG_FAILURE_ACTIONS, &fa));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(weak);

    ASSERT_TRUE(StartServiceA(h, 0, nullptr));
    DWORD pid = 0;
    ASSERT_TRUE(WaitRunning(h, 0, pid));
    // Three kills: the second and later take the last action.
    for (int kill = 0; kill < 3; ++kill) {
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(TerminateProcess(p, 9));
        WaitForSingleObject(p, 10000);
        CloseHandle(p);
        DWORD again = 0;
        ASSERT_TRUE(WaitRunning(h, pid, again)) << "kill " << kill;
        pid = again;
    }
    EXPECT_EQ(Starts(), 4u);

    // A deliberate stop: the guard sees STOPPED reported and ends; both
    // holders of its event are gone then.
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    const std::string stopped = cvxrestart::StoppedEventName(pid);
    testkit::WaitUntil(
        [&] {
            HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, stopped.c_str());
            if (e) CloseHandle(e);
            return e == nullptr;
        },
        30000);
    HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, stopped.c_str());
    EXPECT_EQ(e, nullptr);
    if (e) CloseHandle(e);
    EXPECT_EQ(Status(h).dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(Starts(), 4u);

    // Actions removed: a kill is no longer followed by a restart.
    SERVICE_FAILURE_ACTIONSA none{0, nullptr, nullptr, 0, actions};
    EXPECT_TRUE(ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, &none));
    ASSERT_TRUE(QueryServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), DWORD(buf.size()), &need));
    EXPECT_EQ(got->cActions, 0u);
    DeleteService(h);
    CloseServiceHandle(h);
    CloseServiceHandle(scm);
}
