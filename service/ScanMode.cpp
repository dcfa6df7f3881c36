// The store's scan registration (EnsureVsapiRegistryValues), the store's
// "Enabled" value, the body-scan service and the ESE-mode fallback.
#include "ScanMode.h"

#include "ExchangeNames.h"
#include "Mirlo32.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "RegWrite.h"
#include "StoreControl.h"
#include "WaitTimes.h"

// Registers the scan library under the store's registry key, derives the store's Enabled value
// from the product's Mode, and starts or stops the body-scan service. Mode is the shared state:
// SetStoreScanEnabled reads it from the registry and CheckEseModeFallback rewrites it there, so
// the fallback must run first if Enabled is to follow the new mode. The service functions open
// their own handles through CServiceHandles; ControlBodyScanService asks once,
// StartBodyScanService repeats a refused start, and SetBodyScanServiceState waits for the state to
// be reached. The performance counter library is loaded and freed here too.
DWORD ReadProductMode()
{
    HKEY h = nullptr;
    DWORD dw = 0, cb = sizeof dw;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
    // A value longer than a DWORD fails with ERROR_MORE_DATA and so counts as mode 0, like a
    // missing one.
    if (RegQueryValueExA(h, CVX_MODE_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS)
        dw = 0;
    RegCloseKey(h);
    return dw;
}

// The folder and the file name are joined directly, so pszProgramFolder must end in a backslash.
CString VsapiLibraryPath(LPCSTR pszProgramFolder)
{
    CString path;
    path.Format("%sCVXVS2.DLL", pszProgramFolder);
    WIN32_FIND_DATAA fd{};
    HANDLE hFind = FindFirstFileA(path, &fd);
    if (hFind != INVALID_HANDLE_VALUE) {
        FindClose(hFind);
        // A directory of that name does not count as the library; the older name is then used.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
    }
    path.Format("%sCVXVS.DLL", pszProgramFolder);
    return path;
}

// Decides how much the helper writes. A key just created, or one whose Vendor is unreadable or not
// "ZYT", gets all values; a key already marked "ZYT" keeps the Version it has.
BOOL CMirlo32App::EnsureVsapiRegistryValues()
{
    HKEY hKey = nullptr;
    DWORD dwDisp = 0;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, &hKey, &dwDisp);
    ServiceTrace("<CMirlo32App::EnsureVsapiRegistryValues> RegCreateKeyEx returned %#x, %#x, %#x", r,
                 static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hKey)), dwDisp);
    if (r != ERROR_SUCCESS) return FALSE;
    BOOL bAll = TRUE;
    if (dwDisp != REG_CREATED_NEW_KEY) {
        char szVendor[256] = {};
        // One byte is held back because registry text may lack its terminator; the zeroed buffer
        // then still ends the string. A vendor longer than 255 bytes fails the query and counts as
        // foreign.
        DWORD cb = sizeof szVendor - 1, type = 0;
        r = RegQueryValueExA(hKey, exchange::kPestscanVendor, nullptr, &type, reinterpret_cast<BYTE*>(szVendor), &cb);
        ServiceTrace("<CMirlo32App::EnsureVsapiRegistryValues> RegCreateKeyEx returned %#x, %s, %#x", r, szVendor, cb);
        bAll = r != ERROR_SUCCESS || lstrcmpA(szVendor, "ZYT") != 0;
    }
    BOOL b = EnsureVsapiRegistryValuesHelper(hKey, bAll);
    RegCloseKey(hKey);
    return b;
}

// Tries each write even after an earlier one failed, and answers TRUE only when all succeeded.
// Parameters and Library are written on every call, so Library follows a changed program folder or
// a newly present CVXVS2.DLL.
BOOL CMirlo32App::EnsureVsapiRegistryValuesHelper(HKEY hKey, BOOL bAll)
{
    BOOL bWritten = TRUE;
    auto traced = [&bWritten](LPCSTR pszWhat, LONG r) {
        ServiceTrace("<CMirlo32App::EnsureVsapiRegistryValuesHelper> RegSetValueEx<%s> returned %#x", pszWhat, r);
        if (r != ERROR_SUCCESS) bWritten = FALSE;
    };
    if (bAll) {
        traced("Vendor", CvxRegSetText(hKey, exchange::kPestscanVendor, "ZYT"));
        traced("Version", CvxRegSetDword(hKey, exchange::kPestscanVersion, MIRLO_VSAPI_VERSION));
    }
    traced("Parameters", CvxRegSetText(hKey, exchange::kPestscanParameters, ""));
    traced("Library", CvxRegSetText(hKey, exchange::kPestscanLibrary, VsapiLibraryPath(m_szProgramFolder)));
    return bWritten;
}

// dwFallback counts only when the product key can be neither opened nor created. A key without a
// readable Mode gives mode 0 and therefore Enabled 0, whatever the fallback says. For example,
// mode 3 contains the CVX_MODE_VSAPI bit and gives 1, while mode 1 gives 0.
BOOL SetStoreScanEnabled(DWORD dwFallback)
{
    DWORD dwEnabled = dwFallback;
    HKEY h = nullptr;
    DWORD disp = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_READ, nullptr, &h, &disp) ==
        ERROR_SUCCESS) {
        DWORD dwMode = 0, cb = sizeof dwMode;
        if (RegQueryValueExA(h, CVX_MODE_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwMode), &cb) !=
            ERROR_SUCCESS)
            dwMode = 0;
        dwEnabled = (dwMode & CVX_MODE_VSAPI) ? 1 : 0;
        RegCloseKey(h);
    }
    HKEY hStore = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &hStore, &disp) != ERROR_SUCCESS)
        return FALSE;
    const LONG r = CvxRegSetDword(hStore, exchange::kPestscanEnabled, dwEnabled);
    RegCloseKey(hStore);
    if (r != ERROR_SUCCESS) ServiceTrace("<SetStoreScanEnabled> RegSetValueEx<Enabled> failed <%#x>", r);
    return r == ERROR_SUCCESS;
}

namespace {

// Holds the service manager and body-scan service handles for one scope. A null m_hService tells
// the caller that one of the two opens failed. Objects must not be copied, since each copy would
// close the same handles.
class CServiceHandles {
public:
    CServiceHandles()
    {
        m_hScm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!m_hScm) {
            m_dwError = GetLastError();
            return;
        }
        m_hService = OpenServiceA(m_hScm, MIRLO_BODYSCAN_SERVICE,
                                  SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP | SERVICE_INTERROGATE);
        if (!m_hService) m_dwError = GetLastError();
    }
    ~CServiceHandles()
    {
        if (m_hService) CloseServiceHandle(m_hService);
        if (m_hScm) CloseServiceHandle(m_hScm);
    }
    SC_HANDLE m_hScm = nullptr;
    SC_HANDLE m_hService = nullptr;
    // Meaningful only while m_hService is null: the error of whichever open failed.
    DWORD m_dwError = 0;
};

}  // namespace

// Sends at most one request and does not wait for its effect. A service that is stopping, pausing
// or paused counts as halted, so a stop request answers TRUE without touching it, whereas a start
// request gets whatever StartServiceA answers.
BOOL ControlBodyScanService(BOOL bRun)
{
    CServiceHandles h;
    if (!h.m_hService) return FALSE;
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h.m_hService, &st)) return FALSE;
    switch (st.dwCurrentState) {
    case SERVICE_STOPPED:
    case SERVICE_STOP_PENDING:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_PAUSED:
        return bRun ? StartServiceA(h.m_hService, 0, nullptr) : TRUE;
    case SERVICE_START_PENDING:
    case SERVICE_RUNNING:
    case SERVICE_CONTINUE_PENDING:
        return bRun ? TRUE : ControlService(h.m_hService, SERVICE_CONTROL_STOP, &st);
    default:
        return FALSE;
    }
}

// Each pass reads the state afresh and then returns or waits half a second. For example, a first
// pass that finds STOP_PENDING notes error 1056 and waits; a second that finds STOPPED starts the
// service and returns 0. That 0 does not mean the service has reached RUNNING.
DWORD StartBodyScanService(HANDLE hStopEvent)
{
    const DWORD dwStart = GetTickCount();
    const DWORD dwLimit = CvxWaitMs(MIRLO_BODYSCAN_START_WAIT);
    DWORD dwError = 0;
    for (int nAttempt = 1;; ++nAttempt) {
        {
            // The inner scope closes these handles before the wait, so none are held between
            // attempts.
            CServiceHandles h;
            if (!h.m_hService) return h.m_dwError ? h.m_dwError : ERROR_INVALID_HANDLE;
            SERVICE_STATUS st{};
            if (!QueryServiceStatus(h.m_hService, &st)) return GetLastError();
            switch (st.dwCurrentState) {
            case SERVICE_START_PENDING:
            case SERVICE_RUNNING:
            case SERVICE_CONTINUE_PENDING:
                return 0;
            case SERVICE_STOP_PENDING:
                dwError = ERROR_SERVICE_ALREADY_RUNNING;  // what a start would get now
                break;
            default:
                if (StartServiceA(h.m_hService, 0, nullptr)) return 0;
                dwError = GetLastError();
                // Only a start refused while the last stop ends is worth asking again.
                if (dwError != ERROR_SERVICE_ALREADY_RUNNING || st.dwCurrentState != SERVICE_STOPPED) return dwError;
                break;
            }
            ServiceTrace("<StartBodyScanService> GadrelinService in state %d, attempt %d <%d>; trying again",
                         st.dwCurrentState, nAttempt, dwError);
        }
        // Checked after the attempt, so at least one is made however short the limit. The unsigned
        // subtraction stays right when the tick count wraps.
        if (GetTickCount() - dwStart >= dwLimit) return dwError;
        if (!hStopEvent) Sleep(CvxWaitMs(500));
        else if (WaitForSingleObject(hStopEvent, CvxWaitMs(500)) == WAIT_OBJECT_0) return ERROR_CANCELLED;
    }
}

// Works in three steps: wait out a pending change, send the request, wait for the wanted state.
// S_OK means only that these steps were gone through; after a timeout, a stop request or a refused
// start the service may be in another state.
HRESULT SetBodyScanServiceState(BOOL bRunning, HANDLE hStopEvent)
{
    const DWORD dwWanted = bRunning ? SERVICE_RUNNING : SERVICE_STOPPED;
    if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_BODYSCAN_ASK)) return E_FAIL;
    CServiceHandles h;
    if (!h.m_hService) {
        LONG e = static_cast<LONG>(h.m_dwError);
        // Builds the HRESULT of a Win32 error, for example 5 becomes 0x80070005.
        return e <= 0 ? static_cast<HRESULT>(e) : static_cast<HRESULT>(0x80070000u | (h.m_dwError & 0xFFFF));
    }
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h.m_hService, &st)) return E_FAIL;
    // The service may never get there: each of the two waits is bounded, and
    // a stop request ends them at once.
    auto waitWhile = [&](auto cond) {
        const DWORD dwStart = GetTickCount();
        const DWORD dwLimit = CvxWaitMs(MIRLO_BODYSCAN_WAIT);
        // The conditions read st by reference, and the query at the end of each pass refreshes it;
        // without that query the loop would run to its limit.
        while (cond()) {
            if (GetTickCount() - dwStart >= dwLimit) {
                ServiceTrace("<SetBodyScanServiceState> GadrelinService still in state %d after %d ms; going on",
                             st.dwCurrentState, dwLimit);
                return;
            }
            if (hStopEvent && WaitForSingleObject(hStopEvent, CvxWaitMs(500)) == WAIT_OBJECT_0) return;
            if (!hStopEvent) Sleep(CvxWaitMs(500));
            // Reporting on each pass keeps the service manager from taking the long start for a
            // hung one.
            if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_BODYSCAN_POLL) ||
                !QueryServiceStatus(h.m_hService, &st))
                return;
        }
    };
    // The requests below are sent only from STOPPED or RUNNING, so a change under way has to
    // settle first.
    waitWhile([&] { return st.dwCurrentState == SERVICE_START_PENDING || st.dwCurrentState == SERVICE_STOP_PENDING; });
    if (dwWanted == SERVICE_RUNNING && st.dwCurrentState == SERVICE_STOPPED) {
        StartServiceA(h.m_hService, 0, nullptr);
        // StartServiceA returns no status, so st is read again for the second wait; ControlService
        // fills st itself.
        QueryServiceStatus(h.m_hService, &st);
    } else if (dwWanted == SERVICE_STOPPED && st.dwCurrentState == SERVICE_RUNNING) {
        ControlService(h.m_hService, SERVICE_CONTROL_STOP, &st);
    }
    waitWhile([&] { return st.dwCurrentState != dwWanted; });
    return S_OK;
}

// Takes major and minor from the high and low words. With 0x00050005 (5.5), service pack 4 passes,
// 3 passes only if hrHotfix is a success code, and 2 fails; 0x00050006 passes with whatever
// service pack.
BOOL VsapiScanningPossible(HRESULT hrVersion, DWORD dwMajorMinor, DWORD dwServicePack, HRESULT hrHotfix)
{
    if (FAILED(hrVersion)) return FALSE;
    DWORD dwMajor = HIWORD(dwMajorMinor), dwMinor = LOWORD(dwMajorMinor);
    if (dwMajor != 5) return FALSE;
    if (dwMinor > 5) return TRUE;
    if (dwMinor != 5) return FALSE;
    if (dwServicePack > 3) return TRUE;
    return dwServicePack == 3 && hrHotfix >= 0;
}

// Acts only when the ESE bit is set and the shim's registry value is zero, missing or unreadable.
// It then replaces the whole mode, dropping other bits, first in *pdwMode and then in the
// registry.
void CheckEseModeFallback(DWORD* pdwMode, CConfigObject& cfg, BOOL bConfigLoaded)
{
    if (!(*pdwMode & CVX_MODE_ESE)) return;
    DWORD dwEse = 0;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_ESE_KEY, 0, KEY_READ, &h) == ERROR_SUCCESS) {
        DWORD cb = sizeof dwEse;
        if (RegQueryValueExA(h, CVX_ESE_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwEse), &cb) != ERROR_SUCCESS)
            dwEse = 0;
        RegCloseKey(h);
    }
    if (dwEse) return;
    DWORD adwVersion[2] = {}, dwSp = 0;
    HRESULT hrVer = AvVersions_GetExchangeVersion(nullptr, adwVersion, &dwSp);
    // Starts as a failure and is replaced only for 5.5 service pack 3, the one case where
    // VsapiScanningPossible looks at it.
    HRESULT hrHotfix = -1;
    if (SUCCEEDED(hrVer) && HIWORD(adwVersion[1]) == 5 && LOWORD(adwVersion[1]) == 5 && dwSp == 3)
        hrHotfix = AvVersions_CheckHotfixFiles(nullptr, 1);
    const BOOL bVsapi = VsapiScanningPossible(hrVer, adwVersion[1], dwSp, hrHotfix);
    ServiceTrace("<CheckEseModeFallback> ESE shim not active: version %#x (%#x) sp %d, mode becomes %d", adwVersion[1],
                 hrVer, dwSp, bVsapi ? 3 : 1);
    *pdwMode = bVsapi ? (CVX_MODE_BODYSCAN | CVX_MODE_VSAPI) : CVX_MODE_BODYSCAN;
    // If saving fails, the caller still goes on with the new *pdwMode, but the registry keeps the
    // ESE bit and the next check repeats the fallback.
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_WRITE, &h);
    if (r == ERROR_SUCCESS) {
        r = CvxRegSetDword(h, CVX_MODE_VALUE, *pdwMode);
        RegCloseKey(h);
    }
    if (r != ERROR_SUCCESS) ServiceTrace("<CheckEseModeFallback> the mode %d was not saved <%#x>", *pdwMode, r);
    if (!bConfigLoaded) {
        // Saved, it would be an empty configuration over the directory's.
        ServiceTrace("<CheckEseModeFallback> no configuration loaded: the scan methods are not saved");
        return;
    }
    cfg.SetProperty(PR_OA_MSG_SCANOPT, ULONG(3));
    cfg.SetProperty(PR_OA_ATT_SCANOPT, ULONG(bVsapi ? 1 : 3));
    cfg.SaveConfig();
}

// A missing library or export is only traced. With the export missing m_lpIncCounter is null, so
// callers must test it before counting.
void CMirlo32App::LoadPerfCounters()
{
    ServiceTrace("LoadPerfCounters - BEGIN");
    m_hPerfDll = LoadLibraryA("vnapperf.dll");
    if (!m_hPerfDll) {
        ServiceTrace("Load Perf Counter Library failed\n");
    } else {
        m_lpIncCounter = GetProcAddressAs<PFN_IncCounter>(m_hPerfDll, "IncCounter");
        if (!m_lpIncCounter) ServiceTrace("m_lpIncCounter is NULL\n");
    }
    ServiceTrace("LoadPerfCounters - END");
}

// m_lpIncCounter points into the library, so no thread may be calling through it while this runs.
// Clearing both members makes a second call harmless.
void CMirlo32App::UnLoadPerfCounters()
{
    ServiceTrace("UnLoadPerfCounters - BEGIN");
    if (m_hPerfDll) FreeLibrary(m_hPerfDll);
    m_hPerfDll = nullptr;
    m_lpIncCounter = nullptr;
    ServiceTrace("UnLoadPerfCounters - END");
}
