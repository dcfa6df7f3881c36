// Test support: see DirectoryTestUtil.h.
#include "DirectoryTestUtil.h"

#include <windows.h>

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

namespace {
bool WaitState(SC_HANDLE svc, DWORD state) {
    for (int i = 0; i < 600; ++i) {
        SERVICE_STATUS s{};
        if (!QueryServiceStatus(svc, &s)) return false;
        if (s.dwCurrentState == state) return true;
        Sleep(50);
    }
    return false;
}
}  // namespace

bool TestService(const char* name, bool start) {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = scm ? OpenServiceA(scm, name, SERVICE_ALL_ACCESS) : nullptr;
    bool ok = false;
    if (svc) {
        SERVICE_STATUS s{};
        QueryServiceStatus(svc, &s);
        if (start)
            ok = s.dwCurrentState == SERVICE_RUNNING ||
                 ((StartServiceA(svc, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) &&
                  WaitState(svc, SERVICE_RUNNING));
        else
            ok = s.dwCurrentState == SERVICE_STOPPED ||
                 (ControlService(svc, SERVICE_CONTROL_STOP, &s) && WaitState(svc, SERVICE_STOPPED));
        CloseServiceHandle(svc);
    }
    if (scm) CloseServiceHandle(scm);
    return ok;
}
