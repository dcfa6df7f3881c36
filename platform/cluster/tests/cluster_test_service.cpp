// A service program for cluster tests: "cluster_test_service.exe NAME" runs
// as the service NAME until it is told to stop.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE g_status;
HANDLE g_stop;

void Report(DWORD state)
{
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_status, &st);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD argc, LPSTR* argv)
{
    g_status = RegisterServiceCtrlHandlerExA(argc ? argv[0] : "", Handler, nullptr);
    if (!g_status) return;
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    Report(SERVICE_STOPPED);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char* name = argv[1];
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
