// The shim's spine (see EseShim.h): process attach and detach, the binding
// of the real library by its full path in the system folder, the rename of
// both files back to their own names, the "Ese" key, MAPI and the ESE97
// event source.
#include "EseShim.h"
#include "EseLog.h"
#include "MapiInit.h"
#include "RegWrite.h"
#include "SessionRegistry.h"

#include <mbstring.h>

#include <cstdio>
#include <cstring>
#include <string>

// Binds the real library into a store process and puts both files back under their own names.
// DllMain drives it on attach: the host test, the load, the bind, the session registry, the
// renames, then the registry mark. In any other process it stops after the host test with the
// forwarding table untouched. g_shim carries the outcome across, and a non-null hRealEse marks a
// finished bind, which is what detach tests before it undoes anything. The MAPI and event source
// functions stand apart from this sequence and are not called by DllMain.
EseShimState g_shim;

namespace {

// The 93 decorated names in table order, from the export list.
const char* const g_apszEseNames[kEseEntryCount] = {
#include "EseNames.inc"
};

// The result ends in a backslash so that callers can append a file name, or is empty when the
// folder could not be read.
std::string SystemFolder()
{
    char sz[512] = {};
    UINT n = GetSystemDirectoryA(sz, sizeof sz);
    // A buffer that is too small makes the call return the size it needs, so n must be non-zero
    // and also below the buffer size.
    std::string s = n && n < sizeof sz ? sz : "";
    if (!s.empty() && s.back() != '\\')
        s += '\\';
    return s;
}

} // namespace

HRESULT IsStoreHost()
{
    // Cleared first, so that a host that does not match leaves the flag FALSE.
    g_shim.bInStore = FALSE;
    char sz[512] = {};
    GetModuleFileNameA(nullptr, sz, sizeof sz);
    sz[sizeof sz - 1] = 0;
    const char* name = std::strrchr(sz, '\\');
    name = name ? name + 1 : sz;
    if (lstrcmpiA(name, "Store.exe") != 0)
        return E_FAIL;
    g_shim.bInStore = TRUE;
    return S_OK;
}

BOOL BindRealEse(HMODULE hReal)
{
    // Collected locally and copied only when every name resolves, so a failed bind leaves no
    // half-filled table.
    EseProc bound[kEseEntryCount];
    for (int i = 0; i < kEseEntryCount; ++i) {
        bound[i] = reinterpret_cast<EseProc>(GetProcAddress(hReal, g_apszEseNames[i]));
        if (!bound[i])
            return FALSE;
    }
    std::memcpy(g_apfnRealEse, bound, sizeof bound);
    return TRUE;
}

int FindFreeShimNumber(const char* pszFolder)
{
    for (int n = 1; n <= 99; ++n) {
        char sz[600];
        std::snprintf(sz, sizeof sz, "%sQuilse%d.Dll", pszFolder, n);
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(sz, &fd);
        // Any failed search counts as a free number: with Quilse1 and Quilse2 present the result
        // is 3. The folder must already end in a backslash.
        if (h == INVALID_HANDLE_VALUE)
            return n;
        FindClose(h);
    }
    EseTrace("### Global> Quilse1 to Quilse99 all exist in %s", pszFolder);
    return 0;
}

void RenameShimBack(HMODULE hModule)
{
    char szOwn[512] = {};
    GetModuleFileNameA(hModule, szOwn, sizeof szOwn);
    szOwn[sizeof szOwn - 1] = 0;
    if (szOwn[0]) {
        std::string folder(szOwn);
        // Keeps the trailing backslash. Without one, npos + 1 wraps to 0 and the folder becomes
        // empty.
        folder.erase(folder.rfind('\\') + 1);
        char szNew[600];
        std::snprintf(szNew, sizeof szNew, "%sQuilse%d.Dll", folder.c_str(), FindFreeShimNumber(folder.c_str()));
        if (MoveFileA(szOwn, szNew))
            EseTrace("Global> Quilse renamed back to %s", szNew);
        else
            EseTrace("### Global> Failed to rename back %s", szNew);
    }
    std::string sys = SystemFolder();
    // MoveFileA does not replace an existing file, so a shim that holds the name Ese.Dll in this
    // folder has to be moved away first.
    MoveFileA((sys + "RealEse.Dll").c_str(), (sys + "Ese.Dll").c_str());
}

void SetEseValue(DWORD dwValue)
{
    if (!dwValue) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kEseValueKey);
        return;
    }
    HKEY hKey;
    // A volatile key is gone after a restart, so the mark cannot outlive a shutdown that skipped
    // the detach.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEseValueKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &hKey,
                        nullptr) == ERROR_SUCCESS) {
        const LONG r = CvxRegSetDword(hKey, CVX_ESE_VALUE, dwValue);
        RegCloseKey(hKey);
        if (r != ERROR_SUCCESS)
            EseTrace("### Global> the shim's active value not written: %ld", static_cast<long>(r));
    }
}

void InitMapiOnce()
{
    if (g_shim.bMapi)
        return;
    // The flag is set on success only, so a failed start is tried again at the next call.
    if (SUCCEEDED(CvxMapiInitialize(CVX_MAPI_MULTITHREAD_NOTIFICATIONS | CVX_MAPI_NT_SERVICE)))
        g_shim.bMapi = TRUE;
}

void TermMapi()
{
    if (!g_shim.bMapi)
        return;
    CvxMapiUninitialize();
    g_shim.bMapi = FALSE;
}

void RepointEseEventSource()
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEse97Key, 0, 0x2001F, &hKey) != ERROR_SUCCESS)
        return;
    for (const char* pszValue : {"CategoryMessageFile", "EventMessageFile"}) {
        char sz[261] = {};
        // One byte less than the buffer, because registry text may come without its terminator.
        DWORD cb = 260, type = 0;
        if (RegQueryValueExA(hKey, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb) != ERROR_SUCCESS ||
            type != REG_EXPAND_SZ)
            continue;
        sz[260] = 0;
        // Upper case lets strstr match any spelling, and the upper-cased path is what gets written
        // back: "C:\Dir\RealEse.dll" becomes "C:\DIR\Ese.Dll".
        _mbsupr(reinterpret_cast<unsigned char*>(sz));
        char* at = std::strstr(sz, "REALESE.DLL");
        if (!at)
            continue;
        std::memcpy(at, "Ese.Dll", sizeof "Ese.Dll");
        if (const LONG r = CvxRegSetText(hKey, pszValue, sz, REG_EXPAND_SZ); r != ERROR_SUCCESS)
            EseTrace("### Global> %s not repointed: %ld", pszValue, static_cast<long>(r));
    }
    RegCloseKey(hKey);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInst, DWORD dwReason, void*)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_shim.hModule = hInst;
        if (IsStoreHost() != S_OK)
            return TRUE;  // inert: nothing bound, every export answers an error
        // By full path: the search order could find another "RealEse.Dll".
        HMODULE hReal = LoadLibraryA((SystemFolder() + "RealEse.Dll").c_str());
        if (!hReal)
            return FALSE;
        if (!BindRealEse(hReal)) {
            FreeLibrary(hReal);
            return FALSE;
        }
        // Set only after a full bind, so the detach that follows a failed attach finds null and
        // does nothing.
        g_shim.hRealEse = hReal;
        InitSessionRegistry();
        g_shim.bRenamed = TRUE;
        RenameShimBack(hInst);
        SetEseValue(1);
    } else if (dwReason == DLL_PROCESS_DETACH && g_shim.hRealEse) {
        FreeLibrary(g_shim.hRealEse);
        g_shim.hRealEse = nullptr;
        if (g_shim.bRenamed)
            SetEseValue(0);
        RemoveAllSessions();
    }
    return TRUE;
}
