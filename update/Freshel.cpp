// Freshel.exe, the update service "RODAZService": the entry, the command
// line ("-INSTALL", "-REMOVE", "-AUTOSTART", "-u", "-p", "/NC", "/!NC") and
// the service run.
#include "UpdServer.h"

#include "DebugOut.h"
#include "TraceLib.h"
#include "TraceToDB.h"

#include <objbase.h>

#include <cstdio>

namespace {

// Sets up COM and logging, then either carries out a command line request or runs as the service.
// When ProcessCommandLine returns true the process ends there; otherwise Dispatch runs the service
// and Shutdown follows it. The logger pointer is shared because Main creates it and main deletes
// it.
TraceDestination* g_pDbLogger = nullptr;

int Main()
{
    CString strPath, strVersion;
    GetAppVersion(strPath, strVersion);
    CreateLogContextA(strPath, strVersion);
    g_pDbLogger = CreateADBLoggerA("");
    ServiceTraceF("<Freshel>Main");
    SC_HANDLE hManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!hManager) {
        printf("<Freshel::Main>OpenSCManager Failed %d\r\n", static_cast<int>(GetLastError()));
        if (!(GetVersion() & 0x80000000u)) {
            printf("<Freshel::Main>Not NT\r\n");
            return 1;
        }
    }
    printf("<Freshel::Main>Processing Command line\r\n");
    fflush(stdout);
    CUpdServer& server = TheUpdServer();
    if (server.ProcessCommandLine(GetCommandLineA(), hManager)) {
        if (hManager) CloseServiceHandle(hManager);
        return 0;
    }
    if (hManager) CloseServiceHandle(hManager);
    server.Dispatch();
    server.Shutdown();
    return 0;
}

}  // namespace

int main()
{
    CoInitialize(nullptr);
    int r = Main();
    // Main has several returns, so the clean-up stands here, where each of them passes, in the
    // reverse order of the set-up.
    DeleteDBLogger(g_pDbLogger);
    DeleteLogContext();
    CoUninitialize();
    return r;
}
