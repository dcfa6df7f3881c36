// The engine's end-of-life check (see EngineEol.h).
#include "EngineEol.h"
#include "ProductKey.h"

namespace {

CString LoadText(HINSTANCE hResources, UINT nId)
{
    char sz[1024];
    // With no module or no such string the text is empty, and the notice is still sent.
    int n = hResources ? LoadStringA(hResources, nId, sz, sizeof sz) : 0;
    return n > 0 ? CString(sz) : CString();
}

} // namespace

HRESULT CheckEngineEndOfLife(DWORD dwInitResult, AVEolBlock& block, UINT nFirstId, HINSTANCE hResources,
                             CEngineEolReceiver& receiver, void* pContext)
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
        DWORD dw, cb = sizeof dw;
        // A missing value, or one longer than four bytes, fails the query and leaves the level the
        // engine reported.
        if (RegQueryValueExA(hKey, "ProductEOL", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) == ERROR_SUCCESS)
            block.wProductLevel = static_cast<WORD>(dw);
        // The first query overwrites cb, so it is set back to the buffer size.
        cb = sizeof dw;
        if (RegQueryValueExA(hKey, "EngineEOL", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) == ERROR_SUCCESS)
            block.wEngineLevel = static_cast<WORD>(dw);
        RegCloseKey(hKey);
    }
    WORD p = block.wProductLevel, e = block.wEngineLevel;
    // Product level 2 takes string nFirstId + 4 and alert 1725; engine level 3 below takes
    // nFirstId + 2 and alert 1726. Level 0 sends nothing.
    if (p >= 1 && p <= 3)
        receiver.ProductNotice(pContext, block, LoadText(hResources, nFirstId + 2 + p), p == 3 ? 1726 : 1725);
    if (e >= 1 && e <= 3)
        receiver.EngineNotice(pContext, block, LoadText(hResources, nFirstId - 1 + e), e == 3 ? 1726 : 1725);
    // Only the low word counts, so 0x0001000C also gives the error.
    return LOWORD(dwInitResult) == 12 ? static_cast<HRESULT>(0x80040804) : S_OK;
}
