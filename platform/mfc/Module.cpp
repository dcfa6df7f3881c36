// Module handles: this library is linked into each module (program or DLL),
// so the module that holds this code is the module the caller belongs to.
#include "cvxmfc/String.h"
#include "cvxmfc/WinAppState.h"

#include <atomic>

namespace {

// Only its address matters: it lies inside this module's image, which lets the system find the
// module from it.
char g_anchor;
std::atomic<HINSTANCE> g_hResource{nullptr};
std::atomic<HWND (*)()> g_pfnOwner{nullptr};
std::atomic<LPCSTR> g_pszTitle{nullptr};
AFX_MODULE_STATE g_state;

} // namespace

HINSTANCE AFXAPI AfxGetInstanceHandle() {
    static const HINSTANCE h = [] {
        HMODULE m = nullptr;
        // The reference count is left alone, so no FreeLibrary call has to match this lookup. The
        // static local makes it run once.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           &g_anchor, &m);
        return static_cast<HINSTANCE>(m);
    }();
    return h;
}

HINSTANCE AFXAPI AfxGetResourceHandle() {
    HINSTANCE h = g_hResource.load();
    // Setting a null resource handle therefore returns to the module's own resources.
    return h ? h : AfxGetInstanceHandle();
}

void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource) { g_hResource.store(hInstResource); }

void CvxSetMessageBoxOwnerHook(HWND (*pfnOwner)()) { g_pfnOwner.store(pfnOwner); }

HWND CvxMessageBoxOwner() {
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // hook.
    auto pfn = g_pfnOwner.load();
    return pfn ? pfn() : nullptr;
}

LPCSTR CvxAppTitle() {
    LPCSTR p = g_pszTitle.load();
    return p ? p : "";
}

// Only the pointer is kept, so the text must outlive its use as the title.
void CvxSetAppTitle(LPCSTR pszTitle) { g_pszTitle.store(pszTitle); }

AFX_MODULE_STATE* AFXAPI AfxGetModuleState() {
    // Both handles are refreshed on each call; a saved pointer shows later changes only after
    // another call.
    g_state.m_hCurrentInstanceHandle = AfxGetInstanceHandle();
    g_state.m_hCurrentResourceHandle = AfxGetResourceHandle();
    return &g_state;
}

AFX_MODULE_STATE* AFXAPI AfxGetStaticModuleState() { return AfxGetModuleState(); }
AFX_MODULE_STATE* AFXAPI AfxGetAppModuleState() { return AfxGetModuleState(); }
