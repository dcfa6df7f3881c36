// The store's Pestscan values and the load of one scan DLL (see ScanDllLoad.h).
#include "ScanDllLoad.h"

#include "../platform/exchange/ExchangeNames.h"

#include <algorithm>
#include <cstdlib>

// Brings the two scan DLLs into a process and takes them out again. The library path from the
// registry gives the folder, both DLLs are loaded from it, and the clients are then initialised
// with that path, the parameters and one engine mutex, so the loads and CreateEngineMutex must
// come before InitClients. Release undoes all of this and copes with a pair that was only partly
// built.
PestscanValues ReadPestscanValues()
{
    PestscanValues v;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return v;
    v.bKeyOpened = true;
    char sz[262] = {};
    // One byte less than the zeroed buffer, so a value stored without its terminating zero still
    // ends in one. A value of 262 bytes or more fails with ERROR_MORE_DATA and library stays
    // empty.
    DWORD cb = 261;
    LONG l = RegQueryValueExA(hKey, exchange::kPestscanLibrary, nullptr, nullptr, reinterpret_cast<BYTE*>(sz), &cb);
    if (l == ERROR_SUCCESS) {
        v.bLibraryRead = true;
        v.library = sz;
    } else {
        v.dwLibraryError = static_cast<DWORD>(l);
    }
    char szParams[262] = {};
    // The first query replaced cb with the size it found, so the limit must be set again.
    cb = 261;
    if (RegQueryValueExA(hKey, exchange::kPestscanParameters, nullptr, nullptr, reinterpret_cast<BYTE*>(szParams),
                         &cb) == ERROR_SUCCESS)
        v.parameters = szParams;
    RegCloseKey(hKey);
    return v;
}

std::string ScanDllFolder(const std::string& library)
{
    char szDrive[_MAX_DRIVE] = {}, szDir[_MAX_DIR] = {};
    // "C:\Scan\lib.dll" gives "C:" and "\Scan\"; the kept backslash lets a file name be appended
    // directly.
    _splitpath(library.c_str(), szDrive, szDir, nullptr, nullptr);
    return std::string(szDrive) + szDir;
}

HRESULT LoadScanDllEntries(const std::string& folder, const char* pszFile, HMODULE& hModule,
                           const char* const* ppszNames, FARPROC* pEntries, int nEntries)
{
    if (hModule) return S_OK;
    const std::string path = folder + pszFile;
    hModule = LoadLibraryA(path.c_str());
    HRESULT hr = hModule ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    for (int i = 0; SUCCEEDED(hr) && i < nEntries; ++i)
        if (!(pEntries[i] = GetProcAddress(hModule, ppszNames[i]))) hr = HRESULT_FROM_WIN32(GetLastError());
    // The error was read into hr before this point, since FreeLibrary may change the thread's last
    // error.
    if (FAILED(hr)) {
        if (hModule) FreeLibrary(hModule);
        hModule = nullptr;
        std::fill(pEntries, pEntries + nEntries, nullptr);
    }
    return hr;
}

namespace {
template <class F> F Entry(FARPROC p) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p)); }
} // namespace

HRESULT BodyScanDll::Load(const std::string& folder, const char* pszFile, bool bAndClean2)
{
    static const char* const names[] = {"DavodIruzInit2", "DavodIruzTerm", "DavodIruzAndClean", "GetBodyScanFlags",
                                        "DavodIruzAndClean2"};
    // Tested here too: LoadScanDllEntries returns S_OK for a loaded module without filling e, and
    // the assignments below would then overwrite good pointers with null.
    if (hModule) return S_OK;
    FARPROC e[5] = {};
    // The optional export stands last in names, so a count of 4 skips it without moving the other
    // indexes.
    HRESULT hr = LoadScanDllEntries(folder, pszFile, hModule, names, e, bAndClean2 ? 5 : 4);
    if (FAILED(hr)) return hr;
    pfnInit2 = Entry<PFN_BsDavodIruzInit2>(e[0]);
    pfnTerm = Entry<PFN_BsDavodIruzTerm>(e[1]);
    pfnAndClean = Entry<PFN_BsDavodIruzAndClean>(e[2]);
    pfnGetBodyScanFlags = Entry<PFN_BsGetBodyScanFlags>(e[3]);
    pfnAndClean2 = Entry<PFN_BsDavodIruzAndClean2>(e[4]);
    return S_OK;
}

HRESULT StoreScanDll::Load(const std::string& folder, const char* pszFile)
{
    static const char* const names[] = {"DavodIruzInit2", "DavodIruzTerm", "DavodIruzAndClean2"};
    if (hModule) return S_OK;
    FARPROC e[3] = {};
    HRESULT hr = LoadScanDllEntries(folder, pszFile, hModule, names, e, 3);
    if (FAILED(hr)) return hr;
    pfnInit2 = Entry<PFN_DavodIruzInit2>(e[0]);
    pfnTerm = Entry<PFN_DavodIruzTerm>(e[1]);
    pfnAndClean2 = Entry<PFN_DavodIruzAndClean2>(e[2]);
    return S_OK;
}

HRESULT ScanDllPair::CreateEngineMutex()
{
    hEngineMutex = CreateMutexA(nullptr, FALSE, nullptr);
    return hEngineMutex ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

HRESULT ScanDllPair::InitClients(const std::string& library, const std::string& parameters,
                                 const DavodIruzSupport& bodyTable, const DavodIruzSupport& storeTable)
{
    // The client gets the address of the member, not of the argument, so the table stays valid as
    // long as the pair.
    bodySupport = bodyTable;
    if (body.pfnInit2(library.c_str(), parameters.c_str(), &bodySupport, hEngineMutex, &pBodyConfig) != 0)
        return E_FAIL;
    // Set only after success: if the store's client then refuses, Release ends this one and skips
    // the other.
    bBodyInit = true;
    storeSupport = storeTable;
    if (store.pfnInit2(library.c_str(), parameters.c_str(), &storeSupport, hEngineMutex, &pStoreConfig) != 0)
        return E_FAIL;
    bStoreInit = true;
    return S_OK;
}

void ScanDllPair::Release(bool bClearClients)
{
    // The clients end first, because pfnTerm points into DLL code that FreeLibrary may unmap; the
    // mutex they were given is closed after both.
    if (bBodyInit && body.pfnTerm) body.pfnTerm(pBodyConfig);
    if (bStoreInit && store.pfnTerm) store.pfnTerm(pStoreConfig);
    if (body.hModule) FreeLibrary(body.hModule);
    if (store.hModule) FreeLibrary(store.hModule);
    if (hEngineMutex) CloseHandle(hEngineMutex);
    body = BodyScanDll{};
    store = StoreScanDll{};
    hEngineMutex = nullptr;
    bodySupport = storeSupport = DavodIruzSupport{};
    bBodyInit = bStoreInit = false;
    if (bClearClients) {
        pBodyConfig = nullptr;
        pStoreConfig = nullptr;
    }
}

bool ScanDllPair::TryLockWhole(int cTries, DWORD dwWait)
{
    // Sleeps after the last failed try too: 3 tries of 100 ms give up after about 300 ms.
    for (int i = 0; i < cTries; ++i) {
        if (m_use.try_lock()) return true;
        Sleep(dwWait);
    }
    return false;
}
