// Gadrelin.exe: the body-scan service "GadrelinService" as far as its
// controllers rely on it: it starts, runs, pauses, continues and stops through
// the service control manager, reporting each state, and journals them for
// tests (GadrelinService.h). Store monitor workers are driven by the
// controller code of MonitorController.h.
// The control handler runs on the dispatcher's thread, the rest on the
// service thread; they meet through one event and the status under a lock.
#include <windows.h>

#include <mutex>
#include <string>

#include "GadrelinService.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_st{};
std::mutex g_lock;
HANDLE g_control = nullptr;  // auto-reset: a control is waiting in g_pending
DWORD g_pending = 0;
std::string g_journal;

void Journal(const char* line)
{
    HANDLE f = CreateFileA(g_journal.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        std::string text = std::string(line) + "\r\n";
        DWORD put = 0;
        WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
        CloseHandle(f);
    }
    if (HANDLE s = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, gadrelin::kJournalSemaphore)) {
        ReleaseSemaphore(s, 1, nullptr);
        CloseHandle(s);
    }
}

void Report(DWORD state, DWORD waitHint = 0)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_st.dwCurrentState = state;
    g_st.dwWin32ExitCode = NO_ERROR;
    g_st.dwControlsAccepted = 0;
    if (state == SERVICE_RUNNING || state == SERVICE_PAUSED)
        g_st.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    g_st.dwCheckPoint = pending ? g_st.dwCheckPoint + 1 : 0;
    g_st.dwWaitHint = waitHint;
    SetServiceStatus(g_status, &g_st);
}

DWORD Parameter(const char* name)
{
    DWORD value = 0, size = sizeof value;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
            value = 0;
        RegCloseKey(key);
    }
    return value;
}

// A test hook: stay pending, with moving check-points, until the process is ended.
[[noreturn]] void HoldPending(DWORD state)
{
    for (;;) {
        Report(state, 2000);
        WaitForSingleObject(g_control, 1000);
    }
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: {
        std::lock_guard<std::mutex> lock(g_lock);
        g_pending = control;
        SetEvent(g_control);
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE: {
        std::lock_guard<std::mutex> lock(g_lock);
        SetServiceStatus(g_status, &g_st);
        return NO_ERROR;
    }
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_status = RegisterServiceCtrlHandlerExA(gadrelin::kServiceName, Handler, nullptr);
    if (!g_status) return;
    Report(SERVICE_START_PENDING, 3000);
    Journal("start");
    if (Parameter(gadrelin::kHoldStartPending)) HoldPending(SERVICE_START_PENDING);
    Report(SERVICE_RUNNING);
    Journal("running");
    for (;;) {
        WaitForSingleObject(g_control, INFINITE);
        DWORD control;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            control = g_pending;
        }
        if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) break;
        if (control == SERVICE_CONTROL_PAUSE && g_st.dwCurrentState == SERVICE_RUNNING) {
            Report(SERVICE_PAUSE_PENDING, 2000);
            Report(SERVICE_PAUSED);
            Journal("paused");
        } else if (control == SERVICE_CONTROL_CONTINUE && g_st.dwCurrentState == SERVICE_PAUSED) {
            Report(SERVICE_CONTINUE_PENDING, 2000);
            Report(SERVICE_RUNNING);
            Journal("continued");
        }
    }
    Report(SERVICE_STOP_PENDING, 3000);
    Journal("stopping");
    if (Parameter(gadrelin::kHoldStopPending)) HoldPending(SERVICE_STOP_PENDING);
    Journal("stopped");
    Report(SERVICE_STOPPED);
}

}  // namespace

int main()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, n);
    g_journal = self.substr(0, self.rfind('\\') + 1) + gadrelin::kJournalName;
    g_control = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    char name[] = "GadrelinService";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
