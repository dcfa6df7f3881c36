// MAPIInitialize and MAPIUninitialize through mapi32.dll, looked up once.
#include "MapiInit.h"

#include <mutex>

namespace {

struct MapiInitBlock {
    ULONG ulVersion;
    ULONG ulFlags;
};
typedef HRESULT(WINAPI* InitFn)(LPVOID);
typedef void(WINAPI* UninitFn)();

InitFn g_init = nullptr;
UninitFn g_uninit = nullptr;

void Bind() {
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE h = LoadLibraryA("mapi32.dll");
        if (!h) return;
        g_init = reinterpret_cast<InitFn>(reinterpret_cast<void (*)()>(GetProcAddress(h, "MAPIInitialize")));
        g_uninit = reinterpret_cast<UninitFn>(reinterpret_cast<void (*)()>(GetProcAddress(h, "MAPIUninitialize")));
    });
}

}  // namespace

HRESULT CvxMapiInitialize(ULONG ulFlags) {
    Bind();
    if (!g_init || !g_uninit) return E_FAIL;
    MapiInitBlock block{0, ulFlags};
    return g_init(&block);
}

void CvxMapiUninitialize() {
    Bind();
    if (g_uninit) g_uninit();
}
