// A service program for cluster tests: "cluster_test_service.exe NAME
// [RESOURCE]" runs as the service NAME until it is told to stop. With a
// RESOURCE, once running it brings that cluster resource online when it is
// offline or failed (as a service that checks its own resource does),
// stores the call's result as HKLM\SOFTWARE\CvxClusterTest value NAME and
// sets the event "Global\CvxClusterTest.NAME".
#include <windows.h>
#include <clusapi.h>
#include <string>

namespace {

SERVICE_STATUS_HANDLE g_status;
HANDLE g_stop;
std::string g_name, g_resource;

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

template <class F>
F Proc(HMODULE m, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

DWORD BringOwnResourceOnline()
{
    HMODULE clus = LoadLibraryA("clusapi.dll");
    if (!clus) return GetLastError();
    auto open = Proc<decltype(&OpenCluster)>(clus, "OpenCluster");
    auto close = Proc<decltype(&CloseCluster)>(clus, "CloseCluster");
    auto openRes = Proc<decltype(&OpenClusterResource)>(clus, "OpenClusterResource");
    auto closeRes = Proc<decltype(&CloseClusterResource)>(clus, "CloseClusterResource");
    auto state = Proc<decltype(&GetClusterResourceState)>(clus, "GetClusterResourceState");
    auto online = Proc<decltype(&OnlineClusterResource)>(clus, "OnlineClusterResource");
    HCLUSTER c = open(nullptr);
    if (!c) return GetLastError();
    std::wstring res(g_resource.begin(), g_resource.end());
    HRESOURCE r = openRes(c, res.c_str());
    DWORD result = r ? 0 : GetLastError();
    if (r) {
        CLUSTER_RESOURCE_STATE s = state(r, nullptr, nullptr, nullptr, nullptr);
        if (s == ClusterResourceOffline || s == ClusterResourceFailed) result = online(r);
        closeRes(r);
    }
    close(c);
    return result;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_status = RegisterServiceCtrlHandlerExA(g_name.c_str(), Handler, nullptr);
    if (!g_status) return;
    Report(SERVICE_RUNNING);
    if (!g_resource.empty()) {
        DWORD result = BringOwnResourceOnline();
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\CvxClusterTest", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            RegSetValueExA(key, g_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&result), 4);
            RegCloseKey(key);
        }
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, ("Global\\CvxClusterTest." + g_name).c_str());
        if (done) SetEvent(done);
    }
    WaitForSingleObject(g_stop, INFINITE);
    Report(SERVICE_STOPPED);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    g_name = argv[1];
    if (argc > 2) g_resource = argv[2];
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char* name = argv[1];
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
