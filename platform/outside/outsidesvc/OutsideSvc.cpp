// outsidesvc.exe: plays an outside service the set-up stops, starts or
// checks (the alert product's "Alarion", the maker's on-access scanner
// "Torguard", the SNMP service, ...). Registered as an own-process service
// with its name as the first argument; it reports running until it is told
// to stop. Each start and stop is appended as one line "<name> started" /
// "<name> stopped" to the file named by the second argument, when given.
#include <windows.h>

#include <string>

namespace {

std::string g_name;
std::string g_journal;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void Journal(const char* what)
{
    if (g_journal.empty()) return;
    HANDLE h = CreateFileA(g_journal.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::string line = g_name + " " + what + "\r\n";
    DWORD written = 0;
    WriteFile(h, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(h);
}

void Report(DWORD state)
{
    SERVICE_STATUS s = {};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetServiceStatus(g_status, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_status = RegisterServiceCtrlHandlerExA(g_name.c_str(), Control, nullptr);
    if (!g_status) return;
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Journal("started");
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    Journal("stopped");
    Report(SERVICE_STOPPED);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    g_name = argv[1];
    if (argc > 2) g_journal = argv[2];
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(g_name.c_str()), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
