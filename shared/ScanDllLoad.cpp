// The store's Pestscan values and the load of one scan DLL (see ScanDllLoad.h).
#include "ScanDllLoad.h"

#include "../platform/exchange/ExchangeNames.h"

#include <algorithm>
#include <cstdlib>

PestscanValues ReadPestscanValues()
{
    PestscanValues v;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return v;
    v.bKeyOpened = true;
    char sz[262] = {};
    DWORD cb = 261;
    LONG l = RegQueryValueExA(hKey, exchange::kPestscanLibrary, nullptr, nullptr, reinterpret_cast<BYTE*>(sz), &cb);
    if (l == ERROR_SUCCESS) {
        v.bLibraryRead = true;
        v.library = sz;
    } else {
        v.dwLibraryError = static_cast<DWORD>(l);
    }
    char szParams[262] = {};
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
    if (FAILED(hr)) {
        if (hModule) FreeLibrary(hModule);
        hModule = nullptr;
        std::fill(pEntries, pEntries + nEntries, nullptr);
    }
    return hr;
}
