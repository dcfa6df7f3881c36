// cvxsvcguard.exe "SERVICE" PID: the guard that a service process with a
// restart among its failure actions starts (ServiceRestart.cpp). It waits
// for the process to end; when the process had not reported
// SERVICE_STOPPED, it counts the failure (the count starts again after the
// reset period), takes the action due (the last one once the count passes
// the list) and, for a restart, starts the service again after the
// action's delay, once the manager has seen the process end.
#include "ServiceRestart.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

using namespace cvxrestart;

namespace {

// The right to report a service's state (the status handle's right; the
// toolchain's headers do not name it).
constexpr DWORD kSetStatusRight = 0x8000;

DWORD CountFailure(const std::string& service, DWORD resetPeriod)
{
    std::string path = kServicesKey + service;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k) != ERROR_SUCCESS)
        return 1;
    DWORD state[2] = {0, 0}, size = sizeof state, type = 0;
    if (RegQueryValueExA(k, kFailureValue, nullptr, &type, reinterpret_cast<BYTE*>(state), &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof state)
        state[0] = state[1] = 0;
    const DWORD now = DWORD(std::time(nullptr));
    if (resetPeriod != INFINITE && now - state[1] > resetPeriod) state[0] = 0;
    state[0] += 1;
    state[1] = now;
    RegSetValueExA(k, kFailureValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(state), sizeof state);
    RegCloseKey(k);
    return state[0];
}

// Wine's manager goes on reporting the state the dead process last set:
// the guard reports it stopped in the process's place (as Windows' manager
// does itself), then waits (bounded) until the manager says so.
bool Restart(const std::string& service, DWORD pid)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return false;
    SC_HANDLE h = OpenServiceA(scm, service.c_str(), SERVICE_START | SERVICE_QUERY_STATUS | kSetStatusRight);
    SERVICE_STATUS_PROCESS sp{};
    DWORD got = 0;
    if (h && QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp, &got) &&
        sp.dwCurrentState != SERVICE_STOPPED && sp.dwProcessId == pid) {
        SERVICE_STATUS st{sp.dwServiceType, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0};
        SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(h), &st);
    }
    bool started = false;
    for (DWORD waited = 0; h && !started && waited < 30000; waited += 50) {
        SERVICE_STATUS st{};
        if (QueryServiceStatus(h, &st) && st.dwCurrentState == SERVICE_STOPPED)
            started = StartServiceA(h, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
        if (!started) Sleep(50);
    }
    if (h) CloseServiceHandle(h);
    CloseServiceHandle(scm);
    return started;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string service = argv[1];
    const DWORD pid = std::strtoul(argv[2], nullptr, 10);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    HANDLE stopped = OpenEventA(SYNCHRONIZE, FALSE, StoppedEventName(pid).c_str());
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ReadyEventName(pid).c_str());
    if (!process || !stopped || !ready) return 1;
    SetEvent(ready);
    CloseHandle(ready);
    WaitForSingleObject(process, INFINITE);
    if (WaitForSingleObject(stopped, 0) == WAIT_OBJECT_0) return 0;
    FailureActions f;
    if (!ReadActions(service, f) || f.actions.empty()) return 0;
    const DWORD n = CountFailure(service, f.resetPeriod);
    const SC_ACTION& a = f.actions[std::min<size_t>(n, f.actions.size()) - 1];
    if (a.Type != SC_ACTION_RESTART) return 0;
    Sleep(a.Delay);
    return Restart(service, pid) ? 0 : 3;
}
