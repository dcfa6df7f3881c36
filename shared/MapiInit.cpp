// MAPI entry points looked up once in mapi32.dll.
#include "MapiInit.h"

#include <mutex>

namespace {

// Forwards MAPI calls through function pointers looked up by name in mapi32.dll. The first call to
// a wrapper loads the DLL and fills one shared table, which later calls reuse. Each wrapper checks
// its table entry before calling through it; a missing entry becomes an error code or, in the
// release functions, no action.
struct MapiInitBlock {
    ULONG ulVersion;
    ULONG ulFlags;
};

struct Entries {
    HRESULT(WINAPI* init)(LPVOID) = nullptr;
    void(WINAPI* uninit)() = nullptr;
    HRESULT(WINAPI* adminProfiles)(ULONG, LPPROFADMIN*) = nullptr;
    HRESULT(WINAPI* logonEx)(ULONG_PTR, LPSTR, LPSTR, ULONG, LPMAPISESSION*) = nullptr;
    HRESULT(WINAPI* queryAllRows)(LPMAPITABLE, LPSPropTagArray, LPSRestriction, LPSSortOrderSet, LONG,
                                  LPSRowSet*) = nullptr;
    void(WINAPI* freeProws)(LPSRowSet) = nullptr;
    ULONG(WINAPI* freeBuffer)(LPVOID) = nullptr;
    SCODE(WINAPI* allocateBuffer)(ULONG, LPVOID*) = nullptr;
    SCODE(WINAPI* allocateMore)(ULONG, LPVOID, LPVOID*) = nullptr;
    HRESULT(WINAPI* getOneProp)(LPMAPIPROP, ULONG, LPSPropValue*) = nullptr;
};

// F is deduced from the table field, so nothing checks that the field's signature matches the
// export; a wrong parameter list there would still compile. A name that is not found stores null.
template <class F>
void Bind(HMODULE h, F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(h, name)));
}

// Concurrent first callers wait in call_once until the table is full. A failed load also counts as
// done, so it is not retried. The module is not freed, which keeps the pointers valid.
const Entries& Mapi() {
    static Entries e;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE h = LoadLibraryA("mapi32.dll");
        if (!h) return;
        Bind(h, e.init, "MAPIInitialize");
        Bind(h, e.uninit, "MAPIUninitialize");
        Bind(h, e.adminProfiles, "MAPIAdminProfiles");
        Bind(h, e.logonEx, "MAPILogonEx");
        Bind(h, e.queryAllRows, "HrQueryAllRows");
        Bind(h, e.freeProws, "FreeProws");
        Bind(h, e.freeBuffer, "MAPIFreeBuffer");
        Bind(h, e.allocateBuffer, "MAPIAllocateBuffer");
        Bind(h, e.allocateMore, "MAPIAllocateMore");
        Bind(h, e.getOneProp, "HrGetOneProp");
    });
    return e;
}

}  // namespace

HRESULT CvxMapiInitialize(ULONG ulFlags) {
    const Entries& m = Mapi();
    // Both entries are required, so a successful initialise can be matched by an uninitialise.
    if (!m.init || !m.uninit) return E_FAIL;
    MapiInitBlock block{0, ulFlags};
    return m.init(&block);
}

void CvxMapiUninitialize() {
    if (Mapi().uninit) Mapi().uninit();
}

HRESULT CvxMAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* ppProfAdmin) {
    return Mapi().adminProfiles ? Mapi().adminProfiles(ulFlags, ppProfAdmin) : MAPI_E_CALL_FAILED;
}

HRESULT CvxMAPILogonEx(ULONG_PTR ulUIParam, LPSTR pszProfile, LPSTR pszPassword, ULONG ulFlags,
                       LPMAPISESSION* ppSession) {
    return Mapi().logonEx ? Mapi().logonEx(ulUIParam, pszProfile, pszPassword, ulFlags, ppSession)
                          : MAPI_E_CALL_FAILED;
}

HRESULT CvxHrQueryAllRows(LPMAPITABLE pTable, LPSPropTagArray pTags, LPSRowSet* ppRows) {
    // No restriction, no sort order and a row limit of 0, which means all rows.
    return Mapi().queryAllRows ? Mapi().queryAllRows(pTable, pTags, nullptr, nullptr, 0, ppRows) : MAPI_E_CALL_FAILED;
}

void CvxFreeProws(LPSRowSet pRows) {
    if (pRows && Mapi().freeProws) Mapi().freeProws(pRows);
}

void CvxMAPIFreeBuffer(LPVOID p) {
    if (p && Mapi().freeBuffer) Mapi().freeBuffer(p);
}

SCODE CvxMAPIAllocateBuffer(ULONG cb, LPVOID* pp) {
    // Cleared first, so the caller's pointer is null even when the entry is missing.
    if (pp) *pp = nullptr;
    return Mapi().allocateBuffer ? Mapi().allocateBuffer(cb, pp) : MAPI_E_CALL_FAILED;
}

// The new block belongs to pObject and is released with it, not by a separate free.
SCODE CvxMAPIAllocateMore(ULONG cb, LPVOID pObject, LPVOID* pp) {
    if (pp) *pp = nullptr;
    return Mapi().allocateMore ? Mapi().allocateMore(cb, pObject, pp) : MAPI_E_CALL_FAILED;
}

HRESULT CvxHrGetOneProp(LPMAPIPROP pObj, ULONG ulPropTag, LPSPropValue* ppProp) {
    if (ppProp) *ppProp = nullptr;
    return Mapi().getOneProp ? Mapi().getOneProp(pObj, ulPropTag, ppProp) : MAPI_E_CALL_FAILED;
}
