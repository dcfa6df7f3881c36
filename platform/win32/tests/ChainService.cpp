// A tiny service for the dependency tests: "ChainService.exe NAME LOGFILE"
// runs as the service NAME, appends "NAME\r\n" to LOGFILE when it starts
// and reports START_PENDING, RUNNING, STOP_PENDING and STOPPED properly.
#include <windows.h>

#include <string>

namespace {

// main stores both arguments in globals and creates the stop event before it enters the
// dispatcher, because ServiceMain and Handler read them from there. ServiceMain registers Handler,
// logs the name, reports running and then waits on the event. A stop request makes Handler set the
// event, and ServiceMain wakes to report the end.
std::string g_name;
std::string g_log;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
SERVICE_STATUS g_st{};

void Report(DWORD state, DWORD checkPoint, DWORD waitHint)
{
    g_st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_st.dwCurrentState = state;
    // In the pending states the mask is 0, so the service manager sends no stop before RUNNING is
    // reported.
    g_st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    g_st.dwWin32ExitCode = NO_ERROR;
    g_st.dwCheckPoint = checkPoint;
    g_st.dwWaitHint = waitHint;
    SetServiceStatus(g_status, &g_st);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP) {
        // Reported before the event is set; otherwise ServiceMain could report STOPPED first and
        // this call would follow it.
        Report(SERVICE_STOP_PENDING, 1, 5000);
        SetEvent(g_stop);
    } else if (control == SERVICE_CONTROL_INTERROGATE) {
        SetServiceStatus(g_status, &g_st);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_status = RegisterServiceCtrlHandlerExA(g_name.c_str(), Handler, nullptr);
    if (!g_status) return;
    Report(SERVICE_START_PENDING, 1, 5000);
    // Append access puts the line at the end of the file, after those of services started earlier.
    HANDLE log = CreateFileA(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, 0, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        std::string line = g_name + "\r\n";
        DWORD written = 0;
        WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr);
        CloseHandle(log);
    }
    Report(SERVICE_RUNNING, 0, 0);
    WaitForSingleObject(g_stop, INFINITE);
    Report(SERVICE_STOPPED, 0, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    g_name = argv[1];
    g_log = argv[2];
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYA table[] = {{g_name.data(), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
