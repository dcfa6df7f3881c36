// Installing and removing "GadrelinService" (see GadrelinService.h).
#include "GadrelinService.h"

namespace gadrelin {

namespace {

// Waits, within bounds, for the service to leave the service manager's list
// (a deleted service goes once its last handle is closed).
void StopAndWait(SC_HANDLE service)
{
    SERVICE_STATUS st{};
    ControlService(service, SERVICE_CONTROL_STOP, &st);
    for (int i = 0; i < 200 && QueryServiceStatus(service, &st) && st.dwCurrentState != SERVICE_STOPPED; ++i) Sleep(50);
}

}  // namespace

DWORD Remove()
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return GetLastError();
    SC_HANDLE service = OpenServiceA(scm, kServiceName, SERVICE_ALL_ACCESS);
    DWORD rc = 0;
    if (!service) {
        rc = GetLastError();
    } else {
        StopAndWait(service);
        if (!DeleteService(service)) rc = GetLastError();
        CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
    return rc;
}

DWORD Install(const std::string& programFolder, const std::string& fromFolder)
{
    DWORD rc = Remove();
    if (rc && rc != ERROR_SERVICE_DOES_NOT_EXIST) return rc;
    CreateDirectoryA(programFolder.c_str(), nullptr);
    const std::string program = programFolder + kProgramName;
    if (!CopyFileA((fromFolder + kProgramName).c_str(), program.c_str(), FALSE)) return GetLastError();
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return GetLastError();
    const std::string command = "\"" + program + "\"";
    SC_HANDLE service = nullptr;
    // A service deleted just now may linger until its last handle goes.
    for (int i = 0; i < 100; ++i) {
        service = CreateServiceA(scm, kServiceName, kDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                 "\0", nullptr, nullptr);
        if (service || GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) break;
        Sleep(100);
    }
    rc = service ? 0 : GetLastError();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return rc;
}

}  // namespace gadrelin
