// Restart on failure, which Wine's service control manager does not do (it
// accepts SERVICE_CONFIG_FAILURE_ACTIONS, keeps nothing and never acts):
// ChangeServiceConfig2A and QueryServiceConfig2A keep the failure actions
// where Windows keeps them (ServiceRestart.h); StartServiceCtrlDispatcherA of
// a service process whose actions hold a restart starts the guard
// cvxsvcguard.exe from the system folder, which waits for the process to end
// and, when it ended without reporting SERVICE_STOPPED (the replaced
// SetServiceStatus tells it through an event), carries out the action due.
// Thread-safe: the guard's event is set once, before the dispatcher starts.
#include "ImportReplace.h"
#include "ServiceHandles.h"
#include "ServiceRestart.h"

extern "C" __attribute__((used)) const int cvx_win32_anchor_restart __asm__("cvx_win32_anchor_restart") = 0;

namespace {

using namespace cvxrestart;

HANDLE g_hStopped = nullptr;  // set when this process reports SERVICE_STOPPED

template <class Fn>
Fn Advapi(const char* name)
{
    return CvxSystemFn<Fn>("advapi32.dll", name);
}

LONG WriteActions(const std::string& service, const FailureActions* f)
{
    std::string path = kServicesKey + service;
    HKEY k = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS) return rc;
    if (f) {
        std::string img = ToImage(*f);
        rc = RegSetValueExA(k, kActionsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(img.data()),
                            DWORD(img.size()));
    } else {
        rc = RegDeleteValueA(k, kActionsValue);
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    }
    RegDeleteValueA(k, kFailureValue);
    RegCloseKey(k);
    return rc;
}

// Starts the guard of this process and waits (bounded) until it watches.
void StartGuard(const char* service)
{
    const DWORD pid = GetCurrentProcessId();
    HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, StoppedEventName(pid).c_str());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ReadyEventName(pid).c_str());
    char sys[MAX_PATH] = {};
    GetSystemDirectoryA(sys, MAX_PATH);
    std::string cmd = std::string("\"") + sys + "\\" + kGuardProgram + "\" \"" + service + "\" " + std::to_string(pid);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    bool watching = false;
    if (stopped && ready &&
        CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        // Bounded, but long: on a loaded machine a new process takes its time.
        HANDLE hs[2] = {ready, pi.hProcess};
        watching = WaitForMultipleObjects(2, hs, FALSE, 120000) == WAIT_OBJECT_0;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (!watching) OutputDebugStringA(("cvxwin32: no restart guard for service " + std::string(service)).c_str());
    if (ready) CloseHandle(ready);
    if (watching)
        g_hStopped = stopped;
    else if (stopped)
        CloseHandle(stopped);
}

BOOL WINAPI CvxChangeServiceConfig2A(SC_HANDLE h, DWORD level, LPVOID info)
{
    std::string name;
    DWORD access = 0;
    if (level != SERVICE_CONFIG_FAILURE_ACTIONS || !CvxServiceOfHandle(h, name, access))
        return Advapi<decltype(&ChangeServiceConfig2A)>("ChangeServiceConfig2A")(h, level, info);
    const auto* in = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
    if (!in) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FailureActions f;
    bool had = ReadActions(name, f);
    bool restart = false;
    for (DWORD i = 0; in->lpsaActions && i < in->cActions; ++i) restart |= in->lpsaActions[i].Type == SC_ACTION_RESTART;
    if (!(access & SERVICE_CHANGE_CONFIG) || (restart && !(access & SERVICE_START))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    LONG rc = ERROR_SUCCESS;
    if (!in->lpsaActions) {
        // Only the reset period changes.
        f.resetPeriod = in->dwResetPeriod;
        if (had) rc = WriteActions(name, &f);
    } else if (in->cActions == 0) {
        rc = WriteActions(name, nullptr);
    } else {
        f.resetPeriod = in->dwResetPeriod;
        f.actions.assign(in->lpsaActions, in->lpsaActions + in->cActions);
        rc = WriteActions(name, &f);
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(DWORD(rc));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CvxQueryServiceConfig2A(SC_HANDLE h, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    std::string name;
    DWORD access = 0;
    if (level != SERVICE_CONFIG_FAILURE_ACTIONS || !CvxServiceOfHandle(h, name, access))
        return Advapi<decltype(&QueryServiceConfig2A)>("QueryServiceConfig2A")(h, level, buffer, size, needed);
    if (!(access & SERVICE_QUERY_CONFIG)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    FailureActions f;
    ReadActions(name, f);
    const DWORD want = DWORD(sizeof(SERVICE_FAILURE_ACTIONSA) + f.actions.size() * sizeof(SC_ACTION));
    if (needed) *needed = want;
    if (!buffer || size < want) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer);
    *out = SERVICE_FAILURE_ACTIONSA{};
    out->dwResetPeriod = f.resetPeriod;
    out->cActions = DWORD(f.actions.size());
    if (!f.actions.empty()) {
        out->lpsaActions = reinterpret_cast<SC_ACTION*>(buffer + sizeof(SERVICE_FAILURE_ACTIONSA));
        std::memcpy(out->lpsaActions, f.actions.data(), f.actions.size() * sizeof(SC_ACTION));
    }
    return TRUE;
}

BOOL WINAPI CvxStartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table)
{
    // One service in its own process: its guard restarts it.
    if (table && table[0].lpServiceName && !table[1].lpServiceName && !g_hStopped) {
        FailureActions f;
        if (ReadActions(table[0].lpServiceName, f) && HasRestart(f)) StartGuard(table[0].lpServiceName);
    }
    return Advapi<decltype(&StartServiceCtrlDispatcherA)>("StartServiceCtrlDispatcherA")(table);
}

BOOL WINAPI CvxSetServiceStatus(SERVICE_STATUS_HANDLE h, LPSERVICE_STATUS status)
{
    // Told before the report: once the manager has STOPPED the process may end.
    if (g_hStopped && status && status->dwCurrentState == SERVICE_STOPPED) SetEvent(g_hStopped);
    return Advapi<decltype(&SetServiceStatus)>("SetServiceStatus")(h, status);
}

} // namespace

CVX_REPLACE_IMPORT(ChangeServiceConfig2A, 12, CvxChangeServiceConfig2A)
CVX_REPLACE_IMPORT(QueryServiceConfig2A, 20, CvxQueryServiceConfig2A)
CVX_REPLACE_IMPORT(StartServiceCtrlDispatcherA, 4, CvxStartServiceCtrlDispatcherA)
CVX_REPLACE_IMPORT(SetServiceStatus, 8, CvxSetServiceStatus)
