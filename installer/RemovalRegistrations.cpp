// The removal of registrations outside the product's key: the scanning
// service's performance counters (the unloader by its absolute path, waited
// for before its key goes), the event-log sources of the product's
// programs, and the agent's directory objects with the maker's container.
// Installer thread only.
#include "UninstSvr.h"

#include "AVSess.h"
#include "ComRunAs.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "ServiceNames.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "UninstallNames.h"
#include "WaitTimes.h"

#include <cvxmfc/ExceptionReport.h>

#include <dapi.h>

#include "Edk.h"

namespace {

// Undoes, on the server the caller names, what the installation registered in places shared with
// other programs. The removal methods here do not call one another; each reports through its
// HRESULT and traces its own failures. The registry methods connect to the server's
// HKEY_LOCAL_MACHINE, while the directory method builds distinguished names and deletes by
// importing a tab-separated record through HrImportDirectoryObject. Recorded state limits what
// goes: m_bNoOtherServers guards the site's container, and the accounts in the record name the
// logon rights to take back.
constexpr char kPerformanceKey[] = "System\\CurrentControlSet\\Services\\" CVX_SCAN_SERVICE "\\Performance";
constexpr char kApplicationLog[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr const char* kEventSources[] = {CVX_SCAN_SERVICE, CVX_UPDATE_SERVICE, "MirloInstall", "AVOnDemand",
                                         "AVMarloConfig",  "CvxVS",            "CvxBS"};
// The unloader is given this long to finish before its key is deleted.
constexpr DWORD kUnloaderWaitMs = 60000;

}  // namespace

// The header names the columns and the data gives one value for each, in the same order. Any
// failure of the import becomes E_FAIL, so the callers' traces show only that code.
HRESULT HrImportDirectoryObject(LPCSTR pszServer, LPCSTR pszBasePoint, LPCSTR pszHeader, LPCSTR pszData)
{
    return SUCCEEDED(AVSess::hrMyEDKImportObject(pszServer, pszBasePoint, pszHeader, pszData)) ? S_OK : E_FAIL;
}

// The result is S_OK once the unloader could be started; a wait that runs out or a key that stays
// is only traced. A failed connection or start gives E_FAIL.
HRESULT CUninstSvr::RemovePerfMons(CString strServer)
{
    HRESULT R = E_FAIL;
    try {
        CDebugOut::Trace("<CUninstSvr::RemovePerfMons> Start");
        HKEY hklm = nullptr;
        if (RegConnectRegistryA(strServer, HKEY_LOCAL_MACHINE, &hklm) != ERROR_SUCCESS) {
            TraceFormatted("<CUninstSvr::RemovePerfMons> Can't RegConnect to %s.", strServer.GetString());
        } else {
            // By its absolute path: a program of that name elsewhere on the
            // search path is never the one started.
            char szSystem[MAX_PATH] = {};
            GetSystemDirectoryA(szSystem, MAX_PATH);
            // The server name is expected without leading backslashes, since two are put before
            // it: SRV1 gives the quoted program path, then \\SRV1, then the service name.
            CString cmd;
            cmd.Format("\"%s\\UNLODCTR.EXE\" \\\\%s " CVX_SCAN_SERVICE, szSystem, strServer.GetString());
            CString program = CString(szSystem) + "\\UNLODCTR.EXE";
            STARTUPINFOA si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESHOWWINDOW;
            si.wShowWindow = SW_HIDE;
            PROCESS_INFORMATION pi{};
            // CreateProcessA takes its command line as a writable buffer, hence GetBuffer. The
            // program is named apart from it, so the command line is not searched for an
            // executable.
            if (CreateProcessA(program, cmd.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                               nullptr, &si, &pi)) {
                // The unloader reads the Performance key: it must be done first.
                if (WaitForSingleObject(pi.hProcess, CvxWaitMs(kUnloaderWaitMs)) != WAIT_OBJECT_0)
                    CDebugOut::Trace("<CUninstSvr::RemovePerfMons> the counter unloader did not end in time");
                CloseHandle(pi.hThread);
                CloseHandle(pi.hProcess);
                R = S_OK;
            } else {
                // After GetBuffer the CString must take its buffer back before it is used as a
                // string again.
                cmd.ReleaseBuffer();
                TraceFormatted("<CUninstSvr::RemovePerfMons> Couldn't execute cmd-line, \"%s\".", cmd.GetString());
            }
            // This also runs when the unloader did not start. RegDeleteKeyA refuses a key that
            // still has subkeys, so the Performance key goes only if it has none.
            if (RegDeleteKeyA(hklm, kPerformanceKey) != ERROR_SUCCESS)
                CDebugOut::Trace("<CUninstSvr::RemovePerfMons> RegDeleteKey failed");
            RegCloseKey(hklm);
        }
        CDebugOut::Trace("<CUninstSvr::RemovePerfMons> End");
        return R;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}

HRESULT CUninstSvr::RemoveEventViewer(CString strServer)
{
    HRESULT R = E_FAIL;
    try {
        CDebugOut::Trace("<CUninstSvr::RemoveEventViewer> Start");
        HKEY hklm = nullptr, app = nullptr;
        if (RegConnectRegistryA(strServer, HKEY_LOCAL_MACHINE, &hklm) != ERROR_SUCCESS) {
            TraceFormatted("<CUninstSvr::RemoveEventViewer> Can't RegConnect to %s.", strServer.GetString());
        } else if (RegOpenKeyExA(hklm, kApplicationLog, 0, KEY_WRITE, &app) != ERROR_SUCCESS) {
            TraceFormatted("<CUninstSvr::RemoveEventViewer> Can't RegOpenKey on %s.", strServer.GetString());
        } else {
            // The results are ignored: a source that is missing is no failure, and the remaining
            // ones are still tried.
            for (LPCSTR source : kEventSources) RegDeleteKeyA(app, source);
            R = S_OK;
            RegCloseKey(app);
        }
        if (hklm) RegCloseKey(hklm);
        CDebugOut::Trace("<CUninstSvr::RemoveEventViewer> End");
        return R;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}

// The agent goes first and the site's container second. pSite is used for both names, so it is
// freed on the way out and not after the first step.
HRESULT CUninstSvr::DeleteZYTContainer(CString strServer)
{
    CDebugOut::Trace("CUninstSvr::DeleteZYTContainer");
    PDAPI_SITE_INFOA pSite = nullptr;
    // DAPI returns null on success and otherwise an event block, which the caller must free with
    // DAPIFreeMemory just like pSite.
    if (PDAPI_EVENTA e = DAPIGetSiteInfoA(0, strServer.GetBuffer(0), &pSite)) {
        CDebugOut::Trace("<CUninstSvr::DeleteZYTContainer> GetSiteInfo failed");
        DAPIFreeMemory(e);
        if (pSite) DAPIFreeMemory(pSite);
        return E_FAIL;
    }
    if (!pSite) return E_FAIL;
    const CString site = pSite->pszSiteDN ? pSite->pszSiteDN : "";
    LPSTR list = nullptr;
    HRESULT hr = HrEnumContainers(strServer, site, TRUE, &list);
    if (FAILED(hr)) {
        TraceFormatted("<CUninstSvr::DeleteZYTContainer> HrEnumContainers failed with error 0x%x", hr);
    } else {
        const CString container = FirstRecipientsContainer(list);
        if (list) GlobalFree(list);
        CString agent;
        // With container /o=Org/ou=East/cn=Recipients, site East and server SRV1 the name is
        // /o=Org/ou=East/cn=Recipients/cn=ZYTEastSRV1. The parts are joined without a separator.
        agent.Format("%s/cn=%s%s%s", container.GetString(), "ZYT", pSite->pszSite ? pSite->pszSite : "",
                     strServer.GetString());
        // An object that is gone already needs no deletion.
        hr = DirectoryObjectExists(strServer, agent)
                 ? HrImportDirectoryObject(strServer, agent, "Obj-Class\tMode\tDirectory Name",
                                           "Mailbox-Agent\tDelete\t" + agent)
                 : S_OK;
        if (FAILED(hr))
            TraceFormatted("<CUninstSvr::DeleteZYTContainer> Failed to Delete container 0x%x on %s", hr,
                           strServer.GetString());
    }
    // The agent's failed listing or deletion stays the result: the removal
    // reports it even when the site's container goes.
    const HRESULT hrAgent = hr;
    if (!m_bNoOtherServers) {
        // Other servers may still use the maker's container of the site.
        CDebugOut::Trace("<CUninstSvr::DeleteZYTContainer> other servers may carry the product; the container stays");
        DAPIFreeMemory(pSite);
        return hrAgent;
    }
    hr = DirectoryObjectExists(strServer, site + "/cn=Torvane")
             ? HrImportDirectoryObject(strServer, site, "Obj-Class\tMode\tObj-Container\tDirectory Name",
                                       "Container\tDelete\t" + site + "\tTorvane")
             : S_OK;
    if (FAILED(hr))
        TraceFormatted("<CUninstSvr::DeleteZYTContainer> Failed to Delete container 0x%x on %s", hr,
                       strServer.GetString());
    DAPIFreeMemory(pSite);
    return FAILED(hrAgent) ? hrAgent : hr;
}

HRESULT CUninstSvr::RemoveCentralManagement(CString strServer)
{
    try {
        CDebugOut::Trace("<CUninstSvr::RemoveCentralManagement> Start");
        CString folder = theApp.m_strInstallDir;
        if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '\\') folder += "\\";
        HRESULT hr = UnregisterPolicyServer(folder + "i386\\");
        for (LPCSTR right : {CVX_UNINST_SERVICE_LOGON, CVX_UNINST_BATCH_LOGON}) {
            const CString account = GetProfileString(CVX_UNINST_RIGHTS, right, "");
            if (account.IsEmpty()) continue;  // the account held it before the installation
            if (!RevokeLogonRight(strServer, account, right)) {
                TraceFormatted("<CUninstSvr::RemoveCentralManagement> %s of %s could not be taken back", right,
                               account.GetString());
                // An earlier failure code is kept; a failed revocation replaces only a success,
                // and the loop goes on to the next right.
                if (SUCCEEDED(hr)) hr = E_FAIL;
            }
        }
        CDebugOut::Trace("<CUninstSvr::RemoveCentralManagement> End");
        return hr;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}
