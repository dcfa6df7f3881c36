// The Exchange version from the server's directory object, and the store
// hot-fix check of seven files' versions, locally or on a named server
// (remote registry, administrative shares, the directory). Nothing is traced
// or shown: every failure is a result code. No state; any thread.
#include "StoreControl.h"
#include "StoreControlInternal.h"
#include "ProcAddress.h"
#include "VersionParse.h"

#include <ExchangeNames.h>

#include <dapi.h>

#include <cstring>
#include <vector>

using namespace storectl;

namespace {

// Answers two questions about an Exchange server: which version its directory object reports, and
// whether a fixed set of its files is at least as new as required. The first goes through
// Dapi.dll, loaded for each call, and turns to the registry when the directory is unavailable. The
// second finds the system and Exchange folders, expands each table pattern into a path and
// compares file versions as two DWORDs, high half first. Without a server name both work on this
// computer.
struct HotfixFile {
    LPCSTR pszPattern;
    DWORD dwMS, dwLS;
};

// One V fills both dwMS and dwLS, in the layout of VS_FIXEDFILEINFO: V(5, 5, 2653, 22) gives
// 0x00050005 and 0x0A5D0016.
#define V(a, b, c, d) (DWORD(a) << 16 | DWORD(b)), (DWORD(c) << 16 | DWORD(d))
const HotfixFile kHotfixSet1[] = {
    {"<SYSTEM>\\Escprint.dll", V(5, 5, 2651, 0)},
    {"<Exchange>\\Bin\\IsInteg.exe", V(5, 5, 2652, 86)},
    {"<SYSTEM>\\Mapi32.dll", V(5, 5, 2652, 93)},
    {"<Exchange>\\Res\\MdbMsg.dll", V(5, 5, 2652, 42)},
    {"<Exchange>\\Bin\\Mdbrest.dll", V(5, 5, 2651, 73)},
    {"<Exchange>\\Bin\\Netif.dll", V(5, 5, 2652, 21)},
    {"<Exchange>\\Bin\\Store.exe", V(5, 5, 2653, 22)},
};
#undef V

// Closes its key when it goes out of scope, which covers the early returns. It must not be copied,
// since both copies would close the same handle.
class CRegKey {
public:
    ~CRegKey() { if (m_h) RegCloseKey(m_h); }
    HKEY m_h = nullptr;
};

// exchange::kSetupAdminDestVersion present: the server carries only the administration program.
HRESULT AdministrationOnlyTest(LPCSTR pszServer)
{
    // remote is declared first and so closed last, after the key opened through it.
    CRegKey remote, key;
    HKEY hRoot = HKEY_LOCAL_MACHINE;
    if (!IsLocal(pszServer)) {
        CString strUnc = UncName(pszServer);
        LONG r = RegConnectRegistryA(strUnc, HKEY_LOCAL_MACHINE, &remote.m_h);
        if (r == ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
        if (r != ERROR_SUCCESS) return AVV_E_UNREACHABLE;
        hRoot = remote.m_h;
    }
    LONG r = RegOpenKeyExA(hRoot, exchange::kSetupKey, 0, KEY_QUERY_VALUE, &key.m_h);
    if (r == ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
    if (r == ERROR_SUCCESS) {
        // With no buffers passed, this only tests that the value exists.
        r = RegQueryValueExA(key.m_h, exchange::kSetupAdminDestVersion, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_SUCCESS) return AVV_E_TOOOLD;
        if (r == ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
    }
    // No path returns S_OK: the directory has already failed the caller, and this test only picks
    // the error to report.
    return AVV_E_UNREACHABLE;
}

using PfnStart = PDAPI_EVENTA(WINAPI*)(LPDAPI_HANDLE, PDAPI_PARMSA);
using PfnRead = PDAPI_EVENTA(WINAPI*)(DAPI_HANDLE, DWORD, LPSTR, PDAPI_ENTRY, PDAPI_ENTRY*, PDAPI_ENTRY*);
using PfnEnd = void(WINAPI*)(LPDAPI_HANDLE);
using PfnFree = void(WINAPI*)(LPVOID);


// Ignoring case lets "<Exchange>" in the table match the "<EXCHANGE>" asked for later.
bool StartsNoCase(LPCSTR psz, LPCSTR pszPrefix)
{
    size_t n = strlen(pszPrefix);
    return strlen(psz) >= n && _strnicmp(psz, pszPrefix, n) == 0;
}

// "Services" of the Setup key, the Exchange folder (hRoot: the local or the
// connected remote HKEY_LOCAL_MACHINE).
HRESULT ReadExchangeFolder(HKEY hRoot, CString& strFolder)
{
    CRegKey key;
    LONG r = RegOpenKeyExA(hRoot, exchange::kSetupKey, 0, KEY_QUERY_VALUE, &key.m_h);
    if (r == ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
    if (r != ERROR_SUCCESS) return E_FAIL;
    char sz[MAX_PATH + 1] = {};
    // One byte less than the zero-filled buffer, so a value stored without a terminator still
    // ends. A longer value fails the query.
    DWORD cb = MAX_PATH, dwType = 0;
    if (RegQueryValueExA(key.m_h, exchange::kSetupServices, nullptr, &dwType, reinterpret_cast<BYTE*>(sz), &cb) !=
            ERROR_SUCCESS ||
        (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return E_FAIL;
    strFolder = sz;
    return S_OK;
}

} // namespace

// The file's fixed version; 0x800401EA without version information.
HRESULT storectl::ReadFileVersion(LPCSTR pszPath, DWORD& dwMS, DWORD& dwLS, DWORD* pdwError)
{
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeA(pszPath, &dwHandle);
    if (cb == 0) {
        // Read at once, before another call can change it. pdwError is written on this path only,
        // so it means something only with AVV_E_NOVERSION.
        if (pdwError) *pdwError = GetLastError();
        return AVV_E_NOVERSION;
    }
    std::vector<BYTE> block;
    try {
        block.resize(cb);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT cbInfo = 0;
    if (!GetFileVersionInfoA(pszPath, 0, cb, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&pInfo), &cbInfo) || !pInfo ||
        cbInfo < sizeof(VS_FIXEDFILEINFO))
        return E_FAIL;
    // pInfo points into block, so the numbers are copied out before block is freed.
    dwMS = pInfo->dwFileVersionMS;
    dwLS = pInfo->dwFileVersionLS;
    return S_OK;
}

// pdwVersion must point to two DWORDs, low half first: [0] takes build and revision, [1] major and
// minor. They and the service pack are written only on success.
extern "C" HRESULT AvVersions_GetExchangeVersion(LPCSTR pszServer, DWORD* pdwVersion, DWORD* pdwServicePack)
{
    if (!pdwVersion || !pdwServicePack) return E_INVALIDARG;
    CString strServer = BareName(pszServer);
    if (strServer.IsEmpty()) {
        char sz[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD cch = sizeof sz;
        if (!GetComputerNameA(sz, &cch)) return HrFromWin32(GetLastError());
        strServer = sz;
    }
    // Keeps the server's own name for opening the session, while strServer may become the
    // cluster's name for the object path.
    CString strDsa = strServer;

    // On a cluster node the directory knows the store by its network name.
    HRESULT hr = ClusterTest(IsLocal(pszServer) ? nullptr : pszServer);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
        char sz[MAX_PATH] = {};
        // sz goes in with the server's name and comes back with the cluster's.
        lstrcpynA(sz, strServer, sizeof sz);
        hr = AvVersions_GetClusterName(sz, sizeof sz);
        if (FAILED(hr)) return hr;
        strServer = sz;
    }

    HMODULE hDapi = LoadLibraryA("Dapi.dll");
    if (!hDapi) return AVV_E_NODAPI;
    // The number after @ is the argument bytes of a 32-bit __stdcall export, so the function types
    // must agree with it: DAPIReadA takes six arguments of 4 bytes, 24 in all.
    auto pfnStart = GetProcAddressAs<PfnStart>(hDapi, "DAPIStartA@8");
    auto pfnRead = GetProcAddressAs<PfnRead>(hDapi, "DAPIReadA@24");
    auto pfnEnd = GetProcAddressAs<PfnEnd>(hDapi, "DAPIEnd@4");
    auto pfnFree = GetProcAddressAs<PfnFree>(hDapi, "DAPIFreeMemory@4");
    if (!pfnStart || !pfnRead || !pfnEnd || !pfnFree) {
        FreeLibrary(hDapi);
        return AVV_E_NODAPI;
    }

    // An error event: code 0 is success, "directory unavailable" asks the registry.
    auto eventResult = [&](PDAPI_EVENTA pEvent) -> HRESULT {
        if (!pEvent) return S_OK;
        // The code is copied out before the event that holds it is freed.
        DWORD dwCode = pEvent->dwDAPIError;
        pfnFree(pEvent);
        if (dwCode == 0) return S_OK;
        if (dwCode == 0xC00000B5) return AdministrationOnlyTest(IsLocal(pszServer) ? nullptr : pszServer);
        return E_FAIL;
    };

    DAPI_HANDLE hSession = nullptr;
    DAPI_PARMSA params = {};
    params.dwDAPISignature = 0x46414400;
    params.dwFlags = 0x00100024;
    // The structure takes a writable pointer into strDsa, which ReleaseBuffer gives up again, so
    // the session must be started between the two.
    params.pszDSAName = strDsa.GetBuffer(strDsa.GetLength());
    hr = eventResult(pfnStart(&hSession, &params));
    strDsa.ReleaseBuffer();

    PDAPI_ENTRY pValues = nullptr, pNames = nullptr;
    if (SUCCEEDED(hr)) {
        char szClass[] = "Object-Class", szSerial[] = "Serial-Number";
        ATT_VALUE names[2] = {};
        names[0].DapiType = DAPI_STRING8;
        names[0].Value.pszA = szClass;
        names[0].size = sizeof szClass - 1;
        // Sizes leave out the terminator: 12 for "Object-Class", 13 for "Serial-Number".
        names[1].DapiType = DAPI_STRING8;
        names[1].Value.pszA = szSerial;
        names[1].size = sizeof szSerial - 1;
        DAPI_ENTRY request = {2, VALUE_ARRAY, names};
        CString strObject;
        strObject.Format("%s/cn=%s", "/cn=Configuration/cn=Servers", static_cast<LPCSTR>(strServer));
        hr = eventResult(
            pfnRead(hSession, 0, strObject.GetBuffer(strObject.GetLength()), &request, &pValues, &pNames));
        strObject.ReleaseBuffer();
    }
    if (SUCCEEDED(hr)) {
        // The serial number's value: the one named "Serial-Number", else the second asked for.
        LPCSTR pszSerial = nullptr;
        if (pValues && pValues->rgEntryValues && pValues->unAttributes >= 2) {
            UINT index = 1;
            // Names are used only when there are as many as values, so an index found among them
            // is valid in the value array too.
            if (pNames && pNames->rgEntryValues && pNames->unAttributes == pValues->unAttributes)
                for (UINT i = 0; i < pNames->unAttributes; ++i)
                    if (pNames->rgEntryValues[i].DapiType == DAPI_STRING8 && pNames->rgEntryValues[i].Value.pszA &&
                        lstrcmpiA(pNames->rgEntryValues[i].Value.pszA, "Serial-Number") == 0)
                        index = i;
            const ATT_VALUE& v = pValues->rgEntryValues[index];
            if (v.DapiType == DAPI_STRING8 && v.Value.pszA) pszSerial = v.Value.pszA;
        }
        CvxExchangeVersion version;
        // pszSerial points into pValues, so it must be parsed before the release below.
        if (!pszSerial || !CvxParseSerialNumber(pszSerial, version)) {
            hr = E_FAIL;
        } else {
            pdwVersion[0] = (DWORD(version.wBuild) << 16) | version.wRevision;
            pdwVersion[1] = (DWORD(version.wMajor) << 16) | version.wMinor;
            *pdwServicePack = version.dwServicePack;
            hr = S_OK;
        }
    }
    // Failed calls come through here too, hence the null tests. The library goes last because the
    // release functions live in it.
    if (pValues) pfnFree(pValues);
    if (pNames) pfnFree(pNames);
    if (hSession) pfnEnd(&hSession);
    FreeLibrary(hDapi);
    return hr;
}

// Returns 0 when all the files match exactly and 1 when none is older and at least one is newer.
// The first file that is older or cannot be read ends the check with a failure.
extern "C" HRESULT AvVersions_CheckHotfixFiles(LPCSTR pszServer, DWORD dwSet)
{
    if (dwSet != 1) return E_INVALIDARG;
    CString strSystem, strExchange;
    CString strBare = BareName(pszServer);
    if (strBare.IsEmpty()) {
        char sz[MAX_PATH + 1] = {};
        if (!GetSystemDirectoryA(sz, MAX_PATH)) return HrFromWin32(GetLastError());
        strSystem = sz;
        HRESULT hr = ReadExchangeFolder(HKEY_LOCAL_MACHINE, strExchange);
        if (FAILED(hr)) return hr;
    } else {
        CRegKey remote;
        LONG r = RegConnectRegistryA(CString("\\\\") + strBare, HKEY_LOCAL_MACHINE, &remote.m_h);
        if (r == ERROR_ACCESS_DENIED) return E_ACCESSDENIED;
        if (r != ERROR_SUCCESS) return AVV_E_UNREACHABLE;
        CString strValue;
        HRESULT hr = ReadExchangeFolder(remote.m_h, strValue);
        if (FAILED(hr)) return hr;
        // "C:\exchsrvr" becomes the server's share "C$" with the folder.
        if (strValue.GetLength() < 2 || strValue[1] != ':') return E_FAIL;
        // The remote system folder is reached by the ADMIN$ share, which stands for the Windows
        // folder, so no registry value is needed for it.
        strSystem = "\\\\" + strBare + "\\ADMIN$\\SYSTEM32";
        // On a server SRV, "C:\exchsrvr" becomes "\\SRV\C$\exchsrvr".
        strExchange = "\\\\" + strBare + "\\" + strValue.Left(1) + "$" + strValue.Mid(2);
    }
    // The patterns go on with a backslash after the placeholder, so one at the folder's end would
    // be doubled.
    strSystem.TrimRight('\\');
    strExchange.TrimRight('\\');

    bool bNewer = false;
    for (const HotfixFile& f : kHotfixSet1) {
        CString strPath;
        if (StartsNoCase(f.pszPattern, "<SYSTEM>"))
            strPath = strSystem + (f.pszPattern + strlen("<SYSTEM>"));
        else if (StartsNoCase(f.pszPattern, "<EXCHANGE>"))
            strPath = strExchange + (f.pszPattern + strlen("<EXCHANGE>"));
        else if (strBare.IsEmpty())
            strPath = f.pszPattern;
        else {
            CString strFull(f.pszPattern);
            // A pattern with a full path, such as "C:\Dir\a.dll", becomes "C$\Dir\a.dll" and then
            // gets the server's name in front.
            strFull.Replace(':', '$');
            strPath = "\\\\" + strBare + "\\" + strFull;
        }
        DWORD dwMS = 0, dwLS = 0;
        HRESULT hr = ReadFileVersion(strPath, dwMS, dwLS, nullptr);
        if (FAILED(hr)) return hr;
        if (dwMS == f.dwMS && dwLS == f.dwLS) continue;
        // The low half counts only when the high halves are equal. For Store.exe, 5.5.2654.0 has
        // dwLS 0x0A5E0000, above 0x0A5D0016, and is newer; 5.5.2652.99 has 0x0A5C0063 and is too
        // old.
        if (dwMS > f.dwMS || (dwMS == f.dwMS && dwLS > f.dwLS)) {
            // Only noted, since a later file may still prove too old and that outranks a newer
            // one.
            bNewer = true;
            continue;
        }
        return AVV_E_TOOOLD;
    }
    return bNewer ? 1 : 0;
}
