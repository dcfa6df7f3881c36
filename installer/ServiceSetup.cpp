// The installation's service steps: the store's VSAPI registration, the
// store's ESE swap services (around a stop of the store, or as cluster
// resources while the store's resources are offline), the product's three
// services with the update defaults, their start, and the restart of the
// store's services after a patch. Each failure is reported (set-up log,
// system log, result) and the next step still runs.
#include "ServiceSetup.h"

#include "SetupDefaults.h"

#include "ClusterSupport.h"
#include "Conversion.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "SetupHelpers.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "RegScript.h"
#include "ServiceControl.h"
#include "ServiceNames.h"
#include "SetupNames.h"
#include "SetupServer.h"
#include "StoreControl.h"
#include "resource.h"

#include <utility>
#include <vector>

#include <sddl.h>

// InstallServices picks the entries by position and ties extra steps to the first and the third,
// so the order must stay. The literal's own zero follows the written one and closes the dependency
// list; "\0" alone is an empty list. The two start types are for a single server and for a
// cluster, where all three are started on demand and the node does not start them at boot.
const CvxServiceEntry kCvxServices[3] = {
    {CVX_SCAN_SERVICE, "Torvane Corvane for Exchange 5.5", "Mirlo32.exe", CVX_STORE_SERVICE "\0",
     SERVICE_AUTO_START, SERVICE_DEMAND_START},
    {CVX_BODYSCAN_SERVICE, CVX_BODYSCAN_DISPLAY_NAME, CVX_BODYSCAN_PROGRAM, "\0", SERVICE_DEMAND_START,
     SERVICE_DEMAND_START},
    {CVX_UPDATE_SERVICE, "Torvane Corvane On-Line Update", "Freshel.exe", CVX_STORE_SERVICE "\0", SERVICE_AUTO_START,
     SERVICE_DEMAND_START},
};

// Columns: value name, registry type, text, number, and whether the text goes below the program
// folder. For "SourceDir" a folder of "C:\Cvx\" gives "C:\Cvx\Update". A text entry leaves the
// number unused, and a number entry has a null text.
const CvxUpdateDefault kCvxUpdateDefaults[12] = {
    {"DBServer", REG_SZ, CVX_UPDATE_DBSERVER, 0, FALSE},
    {"ScriptLoc", REG_SZ, "/pub/antivirus/datfiles/4.x", 0, FALSE},
    {"Source", REG_SZ, "W", 0, FALSE},
    {"SourceDir", REG_SZ, "Update", 0, TRUE},
    {"Days", REG_DWORD, nullptr, 7, FALSE},
    {"UnitType", REG_SZ, "D", 0, FALSE},
    {"Hours", REG_DWORD, nullptr, 9, FALSE},
    {"SchedType", REG_DWORD, nullptr, 0, FALSE},
    {"Authentication", REG_SZ, "", 0, FALSE},
    {"Useproxy", REG_DWORD, nullptr, 0, FALSE},
    {"Ftpproxy", REG_SZ, "", 0, FALSE},
    {"Ftpport", REG_DWORD, nullptr, 0, FALSE},
};

namespace {

// The format must hold exactly one conversion for a 32-bit number, as the failure texts of the
// steps do.
CString Formatted(LPCSTR pszFormat, HRESULT hr)
{
    CString s;
    s.Format(pszFormat, hr);
    return s;
}

// Passes the cluster's progress to the same callback that the store's stop and start use on a
// single server.
void ClusterProgress(LPCSTR pszName, DWORD dwOffline) { ServiceProgressCallback(pszName, dwOffline); }

// The Update key holds the download credentials: readable by the
// administrators, the local system and the services' account alone (the
// account only when its name resolves), not inherited from above.
void ProtectUpdateKey(HKEY hKey, LPCSTR pszServer, LPCSTR pszAccount)
{
    // "P" blocks entries inherited from above, and "OICI" hands these on to subkeys. BA are the
    // administrators, SY is the local system, KA is full access to the key.
    CString sddl = "D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)";
    BYTE sid[SECURITY_MAX_SID_SIZE];
    char domain[256];
    DWORD cbSid = sizeof sid, cchDomain = sizeof domain;
    SID_NAME_USE use;
    LPSTR pszSid = nullptr;
    if (pszAccount && *pszAccount && LookupAccountNameA(pszServer, pszAccount, sid, &cbSid, domain, &cchDomain, &use) &&
        ConvertSidToStringSidA(sid, &pszSid)) {
        // Without this entry a service under an ordinary account could not read its own settings.
        sddl += CString("(A;OICI;KA;;;") + pszSid + ")";
        LocalFree(pszSid);
    } else {
        TraceFormatted("<Server::InstallServices> the account <%s> has no SID; the Update key is for the administrators and the system", pszAccount ? pszAccount : "");
    }
    PSECURITY_DESCRIPTOR pSd = nullptr;
    // The conversion's error is read before LocalFree can change it. A failure is only traced: the
    // key keeps its former access list and the defaults are still written.
    LONG r = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &pSd, nullptr)
                 ? RegSetKeySecurity(hKey, DACL_SECURITY_INFORMATION, pSd)
                 : LONG(GetLastError());
    if (pSd) LocalFree(pSd);
    if (r != ERROR_SUCCESS) TraceFormatted("<Server::InstallServices> the Update key's access list was not set <%d>", int(r));
}

// Writes all twelve defaults over any values already there. One value that fails is traced and the
// rest still follow; the caller gets no result.
void WriteUpdateDefaults(LPCSTR pszServer, LPCSTR pszProgramFolder, LPCSTR pszAccount)
{
    HKEY hRoot = nullptr, hKey = nullptr;
    CString machine = pszServer && *pszServer ? CString("\\\\") + pszServer : CString();
    if (RegConnectRegistryA(machine.IsEmpty() ? nullptr : machine.GetString(), HKEY_LOCAL_MACHINE, &hRoot) !=
            ERROR_SUCCESS ||
        RegCreateKeyExA(hRoot, CVX_UPDATE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr) !=
            ERROR_SUCCESS) {
        CDebugOut::Trace("<Server::InstallServices> Failed to create Online-Update registry key.");
        // The key is opened last, so on this path only the root can be open.
        if (hRoot) RegCloseKey(hRoot);
        return;
    }
    // Protection comes before the values, so nothing is written while the key still has its
    // inherited access list.
    ProtectUpdateKey(hKey, pszServer, pszAccount);
    for (const CvxUpdateDefault& d : kCvxUpdateDefaults) {
        LONG r;
        if (d.type == REG_SZ) {
            CString text = d.inProgramFolder ? CString(pszProgramFolder) + d.text : CString(d.text);
            // The size of a text value includes its final zero.
            r = RegSetValueExA(hKey, d.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                               DWORD(text.GetLength() + 1));
        } else {
            r = RegSetValueExA(hKey, d.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d.value), sizeof(DWORD));
        }
        if (r != ERROR_SUCCESS) TraceFormatted("<Server::InstallServices> SetRegValue <%s> failed - error<%d>", d.name, int(r));
    }
    RegCloseKey(hKey);
    RegCloseKey(hRoot);
}

}  // namespace

// Fills the store's scan registration with the library, the vendor and a new version, but leaves
// it switched off. The program folder must end in a backslash, since the library name is appended
// directly.
HRESULT Server::SetServiceReg(LPCSTR pszServer, LPCSTR pszProgramFolder)
{
    try {
        CDebugOut::Trace("Server::SetServiceReg START");
        VsapiRegistration reg(pszServer);
        LONG r = reg.Read();
        // The old number is the starting value because ComputeScanVersion returns 0 without
        // setting one when there is no DAT file. It also feeds the counter, the ninth digit:
        // 416041273 with the same engine and DAT set becomes 416041274, and a final 9 turns to 0.
        DWORD dwVersion = reg.Version;
        // A DAT file that cannot be read leaves the registration as it is,
        // and the step has failed (a positive code would read as done).
        if (int n = ComputeScanVersion(pszProgramFolder, &dwVersion, reg.Version)) {
            TraceFormatted("Server::SetServiceReg the DAT file cannot be read <%d>", n);
            return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
        }
        CString library = CString(pszProgramFolder) + "cvxvs.dll";
        lstrcpynA(reg.Library, library, sizeof(reg.Library));
        reg.Enabled = FALSE;
        lstrcpynA(reg.Vendor, "ZYT", sizeof(reg.Vendor));
        reg.Version = dwVersion;
        r = reg.Write();
        if (r) {
            HRESULT hr = HRESULT_FROM_WIN32(r);
            if (FAILED(hr)) return hr;
        }
        CDebugOut::Trace("Server::SetServiceReg END");
        return S_OK;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "ServiceSetup", __LINE__));
        return E_FAIL;
    }
}

// A failure is logged and shown here, with the display name, so InstallServices only takes over
// the result and does not report it again.
HRESULT Server::CreateClusterResource(LPCSTR pszServer, LPCSTR pszService, LPCSTR pszDisplay)
{
    if (m_Cluster.CreateServiceResource(pszServer, pszService, pszDisplay, TRUE)) return S_OK;
    // (The cluster's own error is in the trace.)
    const HRESULT hr = E_FAIL;
    CString s;
    s.Format("Failed to create the cluster resource %s, error code = 0X%08lX", pszDisplay, hr);
    m_InstallLog.Write(s);
    DoError(IDS_CLUSTER_RESOURCE_FAILED, hr, pszDisplay, pszServer);
    return hr;
}

HRESULT Server::InstallESEServices(LPCSTR pszServer, LPCSTR /*pszProgramFolder*/)
{
    // The starting value is the result when the store of a single server cannot be stopped, as
    // nothing is installed then.
    HRESULT hr = E_FAIL;
    try {
        CDebugOut::Trace("Server::InstallESEServices START");
        if (m_Cluster.IsCluster(pszServer)) {
            hr = AvVersions_InstallEseControlServices(pszServer);
            TraceFormatted("<Server::InstallESEServices> ::InstallESEServices returned 0x%lx", hr);
            // The services are installed on each node this runs for, but the resources belong to
            // the cluster as a whole and are made only from the active node.
            if (SUCCEEDED(hr) && m_Cluster.IsActiveNode(pszServer)) {
                CClusterSupport::OfflineStoreResources(pszServer, ClusterProgress, TRUE);
                // A failed resource does not end the loop: the second is still tried and the
                // store's resources are brought online again afterwards.
                for (auto [service, display] : {std::pair{CVX_SWAP_SERVICE_PRE, "Torvane Corvane Store Pre"},
                                                std::pair{CVX_SWAP_SERVICE_POST, "Torvane Corvane Store Post"}})
                    if (FAILED(CreateClusterResource(pszServer, service, display))) hr = E_FAIL;
                CClusterSupport::OnlineStoreResources(pszServer, ClusterProgress, TRUE, FALSE);
            }
        } else {
            HRESULT hrStop = AvVersions_StopStoreService(pszServer, ServiceProgressCallback);
            TraceFormatted("<Server::InstallESEServices> StopMSStore returned 0x%lx", hrStop);
            for (LPCSTR name : {CVX_SWAP_SERVICE_POST, CVX_SWAP_SERVICE_PRE}) {
                // A swap service still running is stopped before the installation below; one that
                // is stopped or missing is passed over without a trace line.
                if (!IsServiceRunning(pszServer, name)) continue;
                CString fmt, s;
                fmt.LoadString(IDS_SERVICE_STOPPING);
                s.Format(fmt, name);
                CDebugOut::Trace(s);
                StopServiceAndWait(pszServer, name);
            }
            // Installed only while the store is down; after a failed stop the services stay as
            // they were.
            if (SUCCEEDED(hrStop)) {
                hr = AvVersions_InstallEseControlServices(pszServer);
                TraceFormatted("<Server::InstallESEServices> InstallESEServices returned 0x%lx", hr);
            }
            // The start of the store is an argument of this trace call, so removing the trace
            // would leave the store stopped. It runs whatever happened above, and its result does
            // not change hr.
            TraceFormatted("<Server::InstallESEServices> StartMSStore returned 0x%lx",
                   AvVersions_StartStoreService(pszServer, ServiceProgressCallback, 1, nullptr));
        }
        CDebugOut::Trace("Server::InstallESEServices END");
        return hr;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "ServiceSetup", __LINE__));
        return E_FAIL;
    }
}

// On a single server the ESE services come first, then the account's logon right, then the three
// services in table order. Later steps run after a failure, and the result is that of the last one
// that failed. On a cluster the ESE services are left to StartServices.
HRESULT Server::InstallServices(LPCSTR pszServer, LPCSTR pszProgramFolder, DWORD dwMode)
{
    HRESULT result = S_OK;
    try {
        CDebugOut::Trace("<Server::InstallServices> START");
        const BOOL bCluster = m_Cluster.IsCluster(pszServer);
        if (!bCluster && (dwMode & CVX_MODE_ESE)) {
            DoProgress(IDS_INSTALLING_ESE_SERVICES, 0, pszServer, nullptr);
            HRESULT hr = InstallESEServices(pszServer, pszProgramFolder);
            TraceFormatted("<Server::InstallServices> InstallESEServices returned <%x>", hr);
            if (FAILED(hr)) {
                m_InstallLog.Write(Formatted("Failed to install ESE hooking services, error code = 0X%08lX", hr));
                DoError(IDS_ESE_SERVICES_FAILED, hr, pszServer, nullptr);
                result = hr;
            }
        }
        // A patch keeps the installed services with their account and settings, so only the ESE
        // step applies to it.
        if (IsPatching()) return result;
        // Must precede the services: ReplaceService starts the automatic ones at once, and Windows
        // refuses the start when the account lacks the right to log on as a service.
        if (!GrantServiceLogonRight(pszServer, Account)) {
            CString fmt, s;
            fmt.LoadString(IDS_LOGON_RIGHT_FAILED);
            s.Format(fmt, Account.GetString(), pszServer);
            if (g_MsgBox) g_MsgBox->Show(s, MB_ICONHAND, IDOK, 101);
            result = E_UNEXPECTED;
        }
        // The cluster shares its resources among the nodes, so they are created once, from the
        // first node and only while it is active.
        const BOOL bResources = bCluster && m_Cluster.IsActiveNode(pszServer) && m_Cluster.IsFirstNodeInCluster(pszServer);
        struct Step {
            // A reference, not a copy: the loop recognises the scanning and update services by
            // their address in kCvxServices, which a copy would not have.
            const CvxServiceEntry& service;
            LPCSTR trace, failure;
            UINT error;
            // Null for the body scanner, which gets no cluster resource.
            LPCSTR resource;
        } steps[] = {
            {kCvxServices[0], "<Server::InstallServices> Create CVX service returned <%x>",
             "Failed to install Torvane Corvane Exchange service, error code = 0X%08lX", IDS_SCAN_SERVICE_FAILED,
             CVX_SCAN_RESOURCE},
            {kCvxServices[1], "<Server::InstallServices> Create BodyScanning service returned <%x>",
             "Failed to install Torvane Corvane Message Body Scanner service, error code = 0X%08lX",
             IDS_BODYSCAN_SERVICE_FAILED, nullptr},
            {kCvxServices[2], "<Server::InstallServices> Create Online-Update service returned <%x>",
             "Failed to install Torvane Corvane Update service, error code = 0X%08lX", IDS_UPDATE_SERVICE_FAILED,
             CVX_UPDATE_RESOURCE},
        };
        for (const Step& step : steps) {
            // Written before the update service is created, because on a single server its
            // creation also starts it and it would otherwise start without its settings.
            if (&step.service == &kCvxServices[2]) WriteUpdateDefaults(pszServer, pszProgramFolder, Account);
            const CvxServiceEntry& e = step.service;
            HRESULT hr = ReplaceService(pszServer, e.name, e.display, pszProgramFolder, e.program, e.dependencies,
                                        Account, theApp.m_strServicePassword,
                                        bCluster ? e.clusterStartType : e.startType);
            // A crashed scanning service is started again by the manager.
            // Created but not started, it still gets them.
            if ((SUCCEEDED(hr) || hr == kAutoStartFailed) && &e == &kCvxServices[0]) {
                const HRESULT hrRestart = SetScanServiceRestart(pszServer, e.name);
                // Success leaves hr alone, so a kAutoStartFailed from the creation is still
                // reported below; a failure here takes its place.
                if (FAILED(hrRestart)) hr = hrRestart;
            }
            TraceFormatted(step.trace, hr);
            if (FAILED(hr)) {
                m_InstallLog.Write(Formatted(step.failure, hr));
                DoError(step.error, hr, pszServer, nullptr);
                result = hr;
            } else if (step.resource && bResources) {
                // Reached only when the service itself was created without error, so no resource
                // is made for a service that failed.
                hr = CreateClusterResource(pszServer, e.name, step.resource);
                if (FAILED(hr)) result = hr;
            }
        }
        CDebugOut::Trace("<Server::InstallServices> END");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "ServiceSetup", __LINE__));
    }
    return result;
}

// Starts the scanning and update services; the body scanner is not started here. On a cluster the
// ESE services are installed first, since that step takes the store's resources offline and online
// again. One failed start does not prevent the next.
HRESULT Server::StartServices(LPCSTR pszServer, LPCSTR pszProgramFolder)
{
    HRESULT result = S_OK;
    try {
        CDebugOut::Trace("<Server::StartServices> START");
        const BOOL bCluster = m_Cluster.IsCluster(pszServer);
        if (!IsPatching() && bCluster) {
            DoProgress(IDS_INSTALLING_ESE_SERVICES, 0, pszServer, nullptr);
            HRESULT hr = InstallESEServices(pszServer, pszProgramFolder);
            if (FAILED(hr)) {
                m_InstallLog.Write(Formatted("Failed to install ESE hooking services, error code = 0X%08lX", hr));
                DoError(IDS_ESE_SERVICES_FAILED, hr, pszServer, nullptr);
                result = E_FAIL;
            }
        }
        const struct {
            LPCSTR service;
            UINT text;
            int ticks;
        } starts[] = {{CVX_SCAN_SERVICE, IDS_STARTING_SCAN_SERVICE, 1000000},
                      {CVX_UPDATE_SERVICE, IDS_STARTING_UPDATE_SERVICE, 1500000}};
        for (const auto& s : starts) {
            // A passive node starts nothing, as the services run where the resources are; the
            // progress still moves by the ticks of the skipped start.
            if (bCluster && !m_Cluster.IsActiveNode(pszServer)) {
                IncrementProgress(s.ticks);
                continue;
            }
            DoProgress(s.text, 0, pszServer, nullptr);
            // Started already (an automatic service is at its creation) counts as started.
            const BOOL bStarted = bCluster ? m_Cluster.OnlineServiceResource(pszServer, s.service, TRUE)
                                           : SUCCEEDED(StartServiceOnServer(pszServer, s.service)) ||
                                                 IsServiceRunning(pszServer, s.service);
            if (!bStarted) {
                CString strText;
                strText.Format("<Server::StartServices> the start of <%s> failed", s.service);
                CDebugOut::Trace(strText);
                // Both ways of starting give only yes or no here, so the log shows the general
                // E_FAIL; the result is E_FAIL as well.
                strText.Format("Failed to start %s, error code = 0X%08lX", s.service, E_FAIL);
                m_InstallLog.Write(strText);
                result = E_FAIL;
            }
        }
        CDebugOut::Trace("<Server::StartServices> END");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "ServiceSetup", __LINE__));
    }
    return result;
}

// Starts the store's services named in the installer property, where they are separated by "|".
// Without the property there is nothing to start and the step counts as done.
HRESULT Server::PatchStartExchange()
{
    CString list;
    if (GetMsiProperty(m_hInstall, CVX_PROP_SERVICES, list, 1024) != ERROR_SUCCESS) return S_OK;
    TraceFormatted("<Server::PatchStartExchange> List of services to start: %s", list.GetString());
    // Two bytes more than the text leave the double zero that ends the list: "A|B" becomes A,
    // zero, B, zero, zero in five bytes.
    std::vector<char> multi(list.GetLength() + 2, '\0');
    for (int i = 0; i < list.GetLength(); ++i) multi[i] = list[i] == '|' ? '\0' : list[i];
    HRESULT hr = AvVersions_StartStoreService(theApp.m_strComputerName, ServiceProgressCallback, 1, multi.data());
    TraceFormatted("<Server::PatchStartExchange> StartMSStore with list returned: 0x%08lx", hr);
    return hr;
}
