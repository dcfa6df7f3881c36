// A service program for the store-control tests:
//   store_test_service.exe NAME LOGFILE [--starts SVC] [--stops-with SVC] [--slow-stop] [--pausable]
// runs as the service NAME and appends "NAME\r\n" to LOGFILE when it runs.
// --starts SVC: once running, starts SVC (as the pre-service starts the
// post-service). --stops-with SVC: stops by itself when SVC stops. Every
// stop sets the event "Global\CvxStoreTest.Stopped.NAME". --slow-stop: a stop
// stays pending until the event "Global\CvxStoreTest.Release.NAME" is set.
// --pausable: accepts pause and continue.
#include <windows.h>

#include <string>

namespace {

std::string g_name, g_log, g_starts, g_stopsWith;
bool g_slowStop = false, g_pausable = false;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
SERVICE_STATUS g_st{};
// Guards g_st and its hand-over to the service manager: control requests arrive on the
// dispatcher's thread while ServiceMain reports from its own.
CRITICAL_SECTION g_lock;

// Pending and stopped states accept no controls, so a stop sent while the service is starting or
// already stopping is refused by the service manager.
void Report(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0)
{
    EnterCriticalSection(&g_lock);
    g_st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_st.dwCurrentState = state;
    g_st.dwControlsAccepted = 0;
    if (state == SERVICE_RUNNING || state == SERVICE_PAUSED)
        g_st.dwControlsAccepted = SERVICE_ACCEPT_STOP | (g_pausable ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
    g_st.dwWin32ExitCode = NO_ERROR;
    g_st.dwCheckPoint = checkPoint;
    g_st.dwWaitHint = waitHint;
    SetServiceStatus(g_status, &g_st);
    LeaveCriticalSection(&g_lock);
}

// Creates the event or opens the existing one, so either side may come first. It is manual-reset
// and stays set until somebody resets it; "Global\" makes it visible across sessions.
HANDLE NamedEvent(const std::string& prefix, const std::string& name)
{
    return CreateEventA(nullptr, TRUE, FALSE, ("Global\\CvxStoreTest." + prefix + "." + name).c_str());
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        // Reported before g_stop is set: ServiceMain wakes on that event and may report STOPPED,
        // which a late STOP_PENDING would overwrite.
        Report(SERVICE_STOP_PENDING, 1, 2000);
        SetEvent(g_stop);
        break;
    case SERVICE_CONTROL_PAUSE:
        if (g_pausable) Report(SERVICE_PAUSED);
        break;
    case SERVICE_CONTROL_CONTINUE:
        if (g_pausable) Report(SERVICE_RUNNING);
        break;
    case SERVICE_CONTROL_INTERROGATE:
        EnterCriticalSection(&g_lock);
        SetServiceStatus(g_status, &g_st);
        LeaveCriticalSection(&g_lock);
        break;
    }
    return NO_ERROR;
}

void AppendLog()
{
    // Append access puts each write at the end of the file, and shared writing lets several
    // services use one log. If it can't be opened, the service runs on without a line.
    HANDLE log = CreateFileA(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    std::string line = g_name + "\r\n";
    DWORD written = 0;
    WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(log);
}

void StartOther()
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = scm ? OpenServiceA(scm, g_starts.c_str(), SERVICE_START) : nullptr;
    if (svc) {
        StartServiceA(svc, 0, nullptr);
        CloseServiceHandle(svc);
    }
    if (scm) CloseServiceHandle(scm);
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_status = RegisterServiceCtrlHandlerExA(g_name.c_str(), Handler, nullptr);
    if (!g_status) return;
    Report(SERVICE_START_PENDING, 1, 3000);
    HANDLE partner = g_stopsWith.empty() ? nullptr : NamedEvent("Stopped", g_stopsWith);
    // Clears a stop left over from the partner's earlier run, which would end this service at
    // once. It must come before StartOther, so that a stop of the newly started partner isn't
    // lost.
    if (partner) ResetEvent(partner);
    // Written before RUNNING is reported, so whoever waits for that state finds the line.
    AppendLog();
    Report(SERVICE_RUNNING);
    if (!g_starts.empty()) StartOther();
    HANDLE waits[2] = {g_stop, partner};
    DWORD w = WaitForMultipleObjects(partner ? 2 : 1, waits, FALSE, INFINITE);
    // Index 1 is the partner's stop. No control came through Handler in that case, so the pending
    // state is reported here.
    if (w == WAIT_OBJECT_0 + 1) Report(SERVICE_STOP_PENDING, 1, 2000);
    if (g_slowStop) {
        HANDLE release = NamedEvent("Release", g_name);
        while (WaitForSingleObject(release, 200) == WAIT_TIMEOUT) Report(SERVICE_STOP_PENDING, 1, 2000);
        // Reset so that the next slow stop waits for a new release.
        ResetEvent(release);
        CloseHandle(release);
    }
    HANDLE stopped = NamedEvent("Stopped", g_name);
    // STOPPED comes before the event, so a partner woken by it finds this service already stopped.
    Report(SERVICE_STOPPED);
    SetEvent(stopped);
}

} // namespace

// Exits with 2 for missing arguments and 1 if the dispatcher can't connect, as when started from a
// console. An option without its value is ignored.
int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    g_name = argv[1];
    g_log = argv[2];
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--starts" && i + 1 < argc) g_starts = argv[++i];
        else if (a == "--stops-with" && i + 1 < argc) g_stopsWith = argv[++i];
        else if (a == "--slow-stop") g_slowStop = true;
        else if (a == "--pausable") g_pausable = true;
    }
    // The lock and g_stop must exist before the dispatcher starts, since ServiceMain and Handler
    // use them from then on.
    InitializeCriticalSection(&g_lock);
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYA table[] = {{g_name.data(), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
