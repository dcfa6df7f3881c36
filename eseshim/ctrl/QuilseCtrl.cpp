// QuilseCtrl.exe: the swap services "QuilseSvcPre" and "QuilseSvcPost" in
// one process, and their installation ("-install") and removal ("-remove").
// The two service objects live for the process; the pre service's object
// is made first, since its constructor creates the event the post service
// watches.
#include "StoreControl.h"
#include "SwapServices.h"

#include <cstdio>

namespace {

CPreService g_preService;
CPostService g_postService;

void WINAPI PreHandler(DWORD dwOpcode) { g_preService.Handler(dwOpcode); }
void WINAPI PostHandler(DWORD dwOpcode) { g_postService.Handler(dwOpcode); }
void WINAPI PreServiceMain(DWORD, LPSTR*) { g_preService.ServiceMain(PreHandler); }
void WINAPI PostServiceMain(DWORD, LPSTR*) { g_postService.ServiceMain(PostHandler); }

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && lstrcmpiA(argv[1], "-install") == 0) {
        HRESULT hr = AvVersions_InstallEseControlServices(nullptr);
        if (hr == S_OK)
            std::printf("Pre/Post registered\n");
        else
            std::printf("Pre/Post failed to register. Error %08xd\n", static_cast<unsigned>(hr));
        return static_cast<int>(g_preService.Win32ExitCode());
    }
    if (argc > 1 && lstrcmpiA(argv[1], "-remove") == 0) {
        HRESULT hr = AvVersions_RemoveEseControlServices();
        if (hr == S_OK)
            std::printf("Pre/Post unregistered\n");
        else
            std::printf("Could not unregister Pre/Post. Error %d\n", static_cast<int>(hr));
        return static_cast<int>(g_preService.Win32ExitCode());
    }
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>(g_preService.Name()), PreServiceMain},
                                    {const_cast<LPSTR>(g_postService.Name()), PostServiceMain},
                                    {nullptr, nullptr}};
    StartServiceCtrlDispatcherA(table);
    return static_cast<int>(g_preService.Win32ExitCode());
}
