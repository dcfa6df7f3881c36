// The removal of the services: the stop of every service that belongs to
// the product or feeds it, the deletion of the product's services with the
// update key and the store's Pestscan values, the ESE swap services around
// a stopped store, and the alert product's service, SNMP agent and keys.
// The order is fixed: a service goes before what registers it. Installer
// thread only.
#include "UninstSvr.h"

#include "ClusterSupport.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "ProductKey.h"
#include "UpdateKey.h"
#include "RegScript.h"
#include "RemovalResource.h"
#include "ServiceControl.h"
#include "ServiceNames.h"
#include "SetupHelpers.h"
#include "StoreControl.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

namespace {

// Stops and deletes the product's services on one server, and clears the registry keys that go
// with them. RemoveServices sends each deletion through one shared step and ends with
// RemoveESEServices, which takes separate paths for a cluster and a single server.
// RemoveAlertService works alone and first finds out whether another product still uses the shared
// alert service. RemoteHklm and Key close their handles on leaving scope; where a handle must go
// sooner, a block or Close ends it. Many registry failures are only traced, so that later keys
// still get their turn.
constexpr char kUpdateKey[] = CVX_UPDATE_KEY;

// r keeps the code of the connection, so a caller can tell an unreachable registry from a missing
// key. The destructor closes only a handle that was obtained.
struct RemoteHklm {
    HKEY h = nullptr;
    LONG r;
    explicit RemoteHklm(LPCSTR pszServer) { r = RegConnectRegistryA(pszServer, HKEY_LOCAL_MACHINE, &h); }
    ~RemoteHklm()
    {
        if (h) RegCloseKey(h);
    }
};

// A null parent gives a null h without a registry call, so a failed connection can be passed down
// and each Key over it just tests as not opened. Test h before calling Empty or HasSubkey. Do not
// copy a Key: both copies would close the same handle.
struct Key {
    HKEY h = nullptr;
    Key() = default;
    Key(HKEY parent, LPCSTR pszPath, REGSAM sam = KEY_ALL_ACCESS)
    {
        if (!parent || RegOpenKeyExA(parent, pszPath, 0, sam, &h) != ERROR_SUCCESS) h = nullptr;
    }
    ~Key() { Close(); }
    void Close()
    {
        if (h) RegCloseKey(h);
        h = nullptr;
    }
    // Only ERROR_NO_MORE_ITEMS for both values and subkeys counts as empty. Any other answer, such
    // as a name too long for the buffer or a refused access, reads as not empty, so a key that
    // could not be examined is kept.
    bool Empty() const
    {
        char name[520];
        DWORD cch = sizeof name;
        if (RegEnumValueA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) return false;
        cch = sizeof name;
        return RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    }
    // Looks at subkeys alone: a key that holds only values answers false here, though Empty would
    // also answer false for it.
    bool HasSubkey() const
    {
        char name[520];
        DWORD cch = sizeof name;
        return RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
};

// The format must take the int code first and the server name second, the order in which they are
// passed on.
void TraceFailure(LPCSTR pszFormat, LONG r, LPCSTR pszServer)
{
    if (r != ERROR_SUCCESS) TraceFormatted(pszFormat, int(r), pszServer);
}

void TraceStopping(LPCSTR pszService)
{
    CString fmt, s;
    fmt.LoadString(IDS_SERVICE_STOPPING);
    s.Format(fmt, pszService);
    CDebugOut::Trace(s);
}

// Stops a running service; its stop's code (S_OK when it was not running).
HRESULT StopIfRunning(LPCSTR pszServer, LPCSTR pszService, LPCSTR pszTrace)
{
    // A service that does not run, or is not installed at all, needs no stop and must not turn the
    // removal into a failure.
    if (!IsServiceRunning(pszServer, pszService)) return S_OK;
    HRESULT hr = StopServiceAndWait(pszServer, pszService);
    TraceFormatted(pszTrace, hr);
    return hr;
}

// Call this before the service itself is stopped, since a cluster takes a stopped service for a
// failed resource and may start it again. The last node disables the resource, an earlier one only
// takes it offline and only while it is the active node; a passive node changes nothing.
void PrepareClusterResource(CClusterSupport& cluster, LPCSTR pszServer, LPCSTR pszService, BOOL bLastNode)
{
    if (!cluster.IsCluster(pszServer)) return;
    if (bLastNode)
        CClusterSupport::DisableClusterResource(pszServer, pszService, FALSE);
    else if (cluster.IsActiveNode(pszServer))
        CClusterSupport::OfflineServiceResource(pszServer, pszService, TRUE);
}

}  // namespace

// Handed as a callback to the store and cluster functions. It needs g_pUninstSvr, so without a
// removal in progress it does nothing; a nonzero dwStopping picks the stopping text, 0 the
// starting one.
void ReportServiceProgress(LPCSTR pszService, DWORD dwStopping)
{
    if (!g_pUninstSvr || !pszService) return;
    CString fmt, s;
    fmt.LoadString(dwStopping ? IDS_SERVICE_STOPPING : IDS_SERVICE_STARTING);
    s.Format(fmt, pszService);
    g_pUninstSvr->SendActionData(s);
}

// Deletes depth first, because RegDeleteKeyA refuses a key that has subkeys. A null name counts as
// nothing to do, and the first subkey that cannot be deleted ends the work and its code goes up
// through each level.
LONG RecursiveRegDeleteKey(HKEY hParent, LPCSTR pszSubkey)
{
    if (!pszSubkey) return ERROR_SUCCESS;
    HKEY h = nullptr;
    LONG r = RegOpenKeyExA(hParent, pszSubkey, 0, KEY_ALL_ACCESS, &h);
    if (r != ERROR_SUCCESS) return r;
    for (;;) {
        char name[520];
        DWORD cch = sizeof name;
        // The index stays 0 because each round deletes the subkey it found and the next one moves
        // up to take its place. Going on after a failed deletion would find the same name for
        // ever.
        r = RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            RegCloseKey(h);
            return ERROR_SUCCESS;
        }
        r = RecursiveRegDeleteKey(h, name);
        if (r != ERROR_SUCCESS) {
            RegCloseKey(h);
            return r;
        }
    }
    // The handle is closed before the deletion, since Windows keeps a deleted key until its last
    // handle is closed.
    RegCloseKey(h);
    return RegDeleteKeyA(hParent, pszSubkey);
}

// Each service is tried even when an earlier stop failed, and the last failing code is the result.
// The update and scan services are first prepared in the cluster; the other two have no such step.
HRESULT CUninstSvr::StopServices(CString strServer, BOOL bLastNode)
{
    HRESULT R = S_OK;
    try {
        CClusterSupport cluster;
        HRESULT rc = StopIfRunning(strServer, CVX_OUTBREAK_SERVICE, "<Server::StopServices> Stop Flarewatch service returned <%x>");
        if (FAILED(rc)) R = rc;
        SendActionData(IDS_RM_AD_STOP_UPDATE);
        PrepareClusterResource(cluster, strServer, CVX_UPDATE_SERVICE, bLastNode);
        rc = StopIfRunning(strServer, CVX_UPDATE_SERVICE, "<Server::StopServices> Stop Online-Update service returned <%x>");
        if (FAILED(rc)) R = rc;
        SendActionData(IDS_RM_AD_STOP_BODYSCAN);
        rc = StopIfRunning(strServer, CVX_BODYSCAN_SERVICE, "<Server::StopServices> Stop BodyScanning service returned <%x>");
        if (FAILED(rc)) R = rc;
        SendActionData(IDS_RM_AD_STOP_SCAN);
        PrepareClusterResource(cluster, strServer, CVX_SCAN_SERVICE, bLastNode);
        rc = StopIfRunning(strServer, CVX_SCAN_SERVICE, "<Server::StopServices> Stop CVX service returned <%x>");
        if (FAILED(rc)) R = rc;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return R;
}

HRESULT CUninstSvr::RemoveServices(CString strServer, BOOL bLastNode)
{
    HRESULT R = S_OK;
    try {
        // One removal: the call's trace, then the failure
        // (message, box, result) or what follows a success and its message.
        auto step = [&](UINT nFailed, UINT nOk, LPCSTR pszTrace, HRESULT hr, auto&& after) {
            // The deletion has already run by now: it is an argument of step and is evaluated
            // before the call. What depends on the service being gone belongs in after, which runs
            // only on success.
            TraceFormatted(pszTrace, hr);
            if (FAILED(hr)) {
                MessageCode(nFailed, hr);
                ErrorBox(nFailed, hr);
                // A failure is reported and remembered, but step returns nothing, so the next
                // service is still tried. With several failures the last code is the result.
                R = hr;
                return;
            }
            after();
            Message(nOk);
        };
        Message(IDS_RM_UPDATE_SERVICE, strServer);
        step(IDS_RM_UPDATE_SERVICE_FAILED, IDS_RM_UPDATE_SERVICE_OK,
             "<Server::RemoveServices> Delete Online-Update service returned <%x>",
             DeleteServiceAndWait(strServer, CVX_UPDATE_SERVICE), [&] {
                 // A missing key is gone already; one that cannot go is passed
                 // over and logged, and the other services are still removed.
                 RemoteHklm hklm(strServer);
                 // A failed connection takes the place of the deletion's code, so both kinds of
                 // failure reach the one test and message below.
                 const LONG r = hklm.r == ERROR_SUCCESS ? RegDeleteKeyA(hklm.h, kUpdateKey) : hklm.r;
                 if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
                     CString s;
                     s.Format("<Server::RemoveServices> RegDeleteKey failed - error<%d> on server %s", int(r),
                              strServer.GetString());
                     CDebugOut::Trace(s);
                     Log(s);
                 }
             });
        Message(IDS_RM_BODYSCAN_SERVICE, strServer);
        step(IDS_RM_BODYSCAN_SERVICE_FAILED, IDS_RM_BODYSCAN_SERVICE_OK,
             "<Server::RemoveServices> Delete BdyScanning service returned <%x>",
             DeleteServiceAndWait(strServer, CVX_BODYSCAN_SERVICE), [] {});
        Message(IDS_RM_SCAN_SERVICE, strServer);
        step(IDS_RM_SCAN_SERVICE_FAILED, IDS_RM_SCAN_SERVICE_OK,
             "<Server::RemoveServices> Delete CVX service returned <%x>", DeleteServiceAndWait(strServer, CVX_SCAN_SERVICE),
             [&] {
                 // This registration is touched only once the scan service is deleted, and a
                 // failure here is traced without changing R.
                 VsapiRegistration reg(strServer);
                 if (reg.Delete() != ERROR_SUCCESS)
                     CDebugOut::Trace("<CUninstSvr::RemoveServices> Failed to delete davodiruz service registry key");
             });
        SendActionData(IDS_RM_AD_ESE);
        Message(IDS_RM_ESE, strServer);
        step(IDS_RM_ESE_FAILED, IDS_RM_ESE_OK, "<Server::RemoveServices> Delete ESE services returned <%x>",
             RemoveESEServices(strServer, bLastNode), [] {});
    } CVX_REMOVAL_CATCH("UninstSvr")
    return R;
}

// The result is that of AvVersions_RemoveEseControlServices alone; the codes of stopping and
// starting the store and the swap services do not change it. It stays E_FAIL if an exception comes
// before that call.
HRESULT CUninstSvr::RemoveESEServices(CString strServer, BOOL bLastNode)
{
    HRESULT result = E_FAIL;
    try {
        CClusterSupport cluster;
        if (cluster.IsCluster(theApp.m_strComputerName)) {
            result = AvVersions_RemoveEseControlServices();
            TraceFormatted("<CUninstSvr::RemoveESEServices> UninstallESEServices returned 0x%lx", result);
            // Read once and used for both taking the store offline and bringing it back, so that
            // the two stay paired even if the active node changes meanwhile.
            const BOOL bActive = cluster.IsActiveNode(strServer);
            if (bActive) CClusterSupport::OfflineStoreResources(strServer, ReportServiceProgress, TRUE);
            Sleep(2000);
            for (LPCSTR name : {CVX_SWAP_SERVICE_PRE, CVX_SWAP_SERVICE_POST}) {
                // The last node disables both swap resources whether it is active or not;
                // otherwise only the active node takes them offline.
                if (bLastNode)
                    CClusterSupport::DisableClusterResource(strServer, name, FALSE);
                else if (bActive)
                    CClusterSupport::OfflineServiceResource(strServer, name, TRUE);
            }
            for (LPCSTR name : {CVX_SWAP_SERVICE_POST, CVX_SWAP_SERVICE_PRE})
                if (IsServiceRunning(strServer, name)) {
                    TraceStopping(name);
                    StopServiceAndWait(strServer, name);
                }
            // Brings back what was taken offline above. It does not depend on result, so the store
            // returns even when the removal of the control services failed.
            if (bActive) CClusterSupport::OnlineStoreResources(strServer, ReportServiceProgress, FALSE, FALSE);
            return result;
        }
        const HRESULT code = AvVersions_CheckEseControlActive();
        TraceFormatted("<CUninstSvr::RemoveESEServices> NeedStopOnExchangeIfUninstall returned 0x%lx", code);
        // Only S_OK asks for a stop. Another success code such as S_FALSE leaves the store
        // running, which is why SUCCEEDED would be the wrong test.
        const bool bStop = code == S_OK;
        // The stop itself runs as an argument of the trace, and so does the start below; taking
        // out either trace would take out the action.
        if (bStop)
            TraceFormatted("<CUninstSvr::RemoveESEServices> StopMSStore returned 0x%lx",
                           AvVersions_StopStoreService(strServer, ReportServiceProgress));
        for (LPCSTR name : {CVX_SWAP_SERVICE_POST, CVX_SWAP_SERVICE_PRE})
            if (IsServiceRunning(strServer, name)) {
                TraceStopping(name);
                StopServiceAndWait(strServer, name);
            }
        // The control services are removed only after the swap services were told to stop and,
        // where needed, the store as well.
        result = AvVersions_RemoveEseControlServices();
        TraceFormatted("<CUninstSvr::RemoveESEServices> UninstallESEServices returned 0x%lx", result);
        // The store is started again only if it was stopped here, and whatever result says.
        if (bStop)
            TraceFormatted("<CUninstSvr::RemoveESEServices> StartMSStore returned 0x%lx",
                           AvVersions_StartStoreService(strServer, ReportServiceProgress, 0, nullptr));
    } CVX_REMOVAL_CATCH("UninstSvr")
    return result;
}

namespace {

// Waits (bounded) until the service reports stopped, then until it is gone.
void WaitServiceState(SC_HANDLE scm, SC_HANDLE svc, bool bGone)
{
    // At most 200 rounds of 100 ms, about 20 seconds, then a trace and one more second. Running
    // out is not reported to the caller, which goes on.
    for (int i = 0; i < 200; ++i) {
        if (bGone) {
            // Being gone is seen by the service no longer opening, so svc is not used in this mode
            // and may be null.
            SC_HANDLE h = OpenServiceA(scm, CVX_ALERT_SERVICE, SERVICE_QUERY_STATUS);
            if (!h) return;
            CloseServiceHandle(h);
        } else {
            SERVICE_STATUS st{};
            // A query that fails also ends the wait, as there is no state left to wait for.
            if (!QueryServiceStatus(svc, &st) || st.dwCurrentState == SERVICE_STOPPED) return;
        }
        Sleep(100);
    }
    CDebugOut::Trace(bGone ? "<Server::RemoveAlertService> Deleted service is taking a long time to go"
                           : "<Server::RemoveAlertService> Stopping service is taking a long time");
    Sleep(1000);
}

// A chain of levels: at each, open the key and delete the value or subkey;
// go up while the level just emptied holds nothing more.
struct Level {
    // Opened only to see that it exists and, with value set, to delete from; when it does not open
    // the walk ends.
    LPCSTR open;
    LPCSTR value;    // a value of the opened key, or
    // A full path from the root, not a name relative to open. Exactly one of value and subkey is
    // set in an entry.
    LPCSTR subkey;   // a key deleted below the root
    LPCSTR trace;
    LPCSTR emptied;  // the key that must be empty to go on (none: last)
};

void WalkLevels(HKEY root, const Level* levels, size_t n, LPCSTR pszServer)
{
    for (size_t i = 0; i < n; ++i) {
        const Level& l = levels[i];
        Key k(root, l.open);
        if (!k.h) return;
        // A failed deletion does not end the walk by itself. If the value was missing already, the
        // key may still be empty and go; a subkey that stays makes its parent not empty and so
        // ends the walk below.
        LONG r = l.value ? RegDeleteValueA(k.h, l.value) : RegDeleteKeyA(root, l.subkey);
        if (r != ERROR_SUCCESS) TraceFormatted(l.trace, int(r), pszServer);
        k.Close();
        if (!l.emptied) return;
        // Read access is enough for this test, and k was closed before it so that only e is open.
        Key e(root, l.emptied, KEY_READ);
        if (!e.h || !e.Empty()) return;
    }
}

}  // namespace

// Works in two parts. The shared alert service, its SNMP agent and its keys go only when no other
// product is listed; the product's own keys are tried in every case that gets that far. E_FAIL
// comes from the service manager, the service's deletion or an exception, while failed key
// deletions are traced and still end in S_OK.
HRESULT CUninstSvr::RemoveAlertService(CString strServer)
{
    try {
        CDebugOut::Trace("CUninstSvr::RemoveAlertService");
        RemoteHklm hklm(strServer);
        if (hklm.r != ERROR_SUCCESS) {
            TraceFormatted("<CUninstSvr::RemoveAlertService> Failed to regconnect %d on %s", int(hklm.r),
                           strServer.GetString());
            // With a null root no Key below opens, so bOthers stays true and the rest passes
            // without touching anything.
            hklm.h = nullptr;
        }
        const HKEY root = hklm.h;
        // Starts as true so that an unreadable or missing Products key keeps the shared service;
        // only a list that was opened and found without subkeys clears it.
        bool bOthers = true;
        {
            // The block closes this handle before the Products key is itself deleted further down.
            // The product's own entries go first, so that what is left belongs to others.
            Key products(root, CVX_SHARED_COMPONENTS_KEY "\\Alarion\\SNMP\\Products");
            if (products.h) {
                TraceFailure("<CUninstSvr::RemoveAlertService> Failed to delete ALARIONVN key %d on %s",
                             RegDeleteKeyA(products.h, "VNExchnge"), strServer);
                RegDeleteKeyA(products.h, "Corvane Exchange");
                bOthers = products.HasSubkey();
            }
        }
        if (!bOthers) {
            SC_HANDLE scm = OpenSCManagerA(strServer, nullptr, SC_MANAGER_ALL_ACCESS);
            if (!scm) {
                CString s;
                s.LoadString(IDS_RM_NO_SCMANAGER);
                // The box is optional, as g_MsgBox may be null; the trace and the result are given
                // either way.
                if (g_MsgBox) g_MsgBox->Show(s, MB_ICONERROR, IDNO, 101);
                CDebugOut::Trace("<Server::RemoveAlertService> Couldnt open scmanager returned");
                return E_FAIL;
            }
            // A service that cannot be opened is passed over and the key removal goes on, so a
            // second run after a partial removal can still finish.
            if (SC_HANDLE svc = OpenServiceA(scm, CVX_ALERT_SERVICE, SERVICE_ALL_ACCESS)) {
                SERVICE_STATUS st{};
                if (QueryServiceStatus(svc, &st) && st.dwCurrentState != SERVICE_STOPPED)
                    ControlService(svc, SERVICE_CONTROL_STOP, &st);
                WaitServiceState(scm, svc, false);
                // DeleteService only marks the service, so it is stopped first. If the mark fails,
                // the method ends here and leaves the SNMP entries and the product's keys in
                // place.
                if (!DeleteService(svc)) {
                    CDebugOut::Trace("<Server::RemoveAlertService> Couldnt delete service");
                    CloseServiceHandle(svc);
                    CloseServiceHandle(scm);
                    return E_FAIL;
                }
                // The handle must be closed before the next wait: a marked service disappears only
                // when its last handle is closed, and this one would hold it for the whole wait.
                CloseServiceHandle(svc);
                WaitServiceState(scm, nullptr, true);
            }
            CloseServiceHandle(scm);

            // If TorALSNMP is the only value in ExtensionAgents, the first entry deletes it and
            // the second deletes the emptied key. If Parameters still holds another value or key,
            // the walk ends there and Parameters and SNMP stay. Agents of other programs are kept
            // in the same way.
            const Level snmp[] = {
                {"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents", "TorALSNMP", nullptr,
                 "<CUninstSvr::RemoveAlertService> Failed to delete AR_SNMPEXTENSION_VALUENAME value %d on %s",
                 "System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents"},
                {"System\\CurrentControlSet\\Services\\SNMP\\Parameters", nullptr,
                 "System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents",
                 "<CUninstSvr::RemoveAlertService> Failed to delete AR_SNMPEXTENSION_KEY %d on %s",
                 "System\\CurrentControlSet\\Services\\SNMP\\Parameters"},
                {"System\\CurrentControlSet\\Services\\SNMP", nullptr, "System\\CurrentControlSet\\Services\\SNMP\\Parameters",
                 "<CUninstSvr::RemoveAlertService> Failed to delete AR_SNMPPARAMETERS_KEY %d on %s",
                 "System\\CurrentControlSet\\Services\\SNMP"},
                {"System\\CurrentControlSet\\Services", nullptr, "System\\CurrentControlSet\\Services\\SNMP",
                 "<CUninstSvr::RemoveAlertService> Failed to delete AR_SNMP_KEY %d on %s", nullptr},
            };
            WalkLevels(root, snmp, std::size(snmp), strServer);
            const Level agent[] = {
                {"Software\\Quellant\\TorALSNMP\\CurrentVersion", "Pathname", nullptr,
                 "<CUninstSvr::RemoveAlertService> Failed to delete AR_TORALSNMPPATH_VALUENAME value %d on %s",
                 "Software\\Quellant\\TorALSNMP\\CurrentVersion"},
                {"Software\\Quellant\\TorALSNMP", nullptr, "Software\\Quellant\\TorALSNMP\\CurrentVersion",
                 "<CUninstSvr::RemoveAlertService> Failed to delete AR_TORALSNMPPATH_KEY %d on %s",
                 "Software\\Quellant\\TorALSNMP"},
                {"SOFTWARE\\Torvane", nullptr, "Software\\Quellant\\TorALSNMP",
                 "<CUninstSvr::RemoveAlertService> Failed to delete AR_TORALSNMP_KEY %d on %s", nullptr},
            };
            WalkLevels(root, agent, std::size(agent), strServer);

            // The SNMP service loads its extension agents when it starts, so the restart follows
            // the removal of the agent's entries. A nonzero code is only traced.
            const DWORD dw = RestartServiceAndWait(strServer, "SNMP", TRUE);
            if (dw) TraceFormatted("<CUninstSvr::RemoveAlertService> Could not restart SNMP service. <%d>", int(dw));

            // Children stand before their parents, as RegDeleteKeyA refuses a key with subkeys:
            // AntiVirus must go before TrapDefs. Keep that order when adding an entry.
            const struct {
                LPCSTR parent, subkey, name;
            } alarion[] = {
                {CVX_SHARED_COMPONENTS_KEY "\\Alarion\\SNMP\\TrapDefs", "AntiVirus", "ALARIONTDAV"},
                {CVX_SHARED_COMPONENTS_KEY "\\Alarion\\SNMP", "TrapParams", "ALARIONTRAPPAR"},
                {CVX_SHARED_COMPONENTS_KEY "\\Alarion\\SNMP", "TrapDefs", "ALARIONTRAPDEF"},
                {CVX_SHARED_COMPONENTS_KEY "\\Alarion\\SNMP", "Products", "ALARIONPROD"},
                {"SOFTWARE\\Quellant\\Alarion", "LocalComputerName", "ALARIONLCN"},
                {"SOFTWARE\\Quellant\\Alarion", "SNMP", "ALARIONSNMP"},
                {"SOFTWARE\\Quellant\\Alarion", "CurrentVersion", "ALARIONCV"},
            };
            for (const auto& a : alarion) {
                Key k(root, a.parent);
                if (!k.h) continue;
                const LONG r = RegDeleteKeyA(k.h, a.subkey);
                if (r != ERROR_SUCCESS)
                    TraceFormatted(CString("<CUninstSvr::RemoveAlertService> Failed to delete ") + a.name +
                                       " key %d on %s",
                                   int(r), strServer.GetString());
            }
            {
                // The recursive deletion takes whatever lies below Alarion. The block closes this
                // full-access handle before the key is opened again for reading.
                Key brand(root, "SOFTWARE\\Torvane");
                if (brand.h)
                    TraceFailure("<CUninstSvr::RemoveAlertService> Failed to recursively delete ALARIONGONLY key %d on %s",
                                 RecursiveRegDeleteKey(brand.h, "Alarion"), strServer);
            }
            Key brand(root, "SOFTWARE\\Torvane", KEY_READ);
            // Only subkeys keep this key; values left in it go with it. The handle is closed
            // before the deletion so that the key can disappear at once.
            if (brand.h && !brand.HasSubkey()) {
                brand.Close();
                TraceFailure("<CUninstSvr::RemoveAlertService> Failed to delete TORVANE key %d on %s",
                             RegDeleteKeyA(root, "SOFTWARE\\Torvane"), strServer);
            }
        }

        // The product's alert and older-scanner keys, in every case.
        {
            Key messages(root, CVX_PRODUCT_KEY "\\Alerts\\Messages");
            if (messages.h) {
                // A subkey that cannot go (it has subkeys) is passed over.
                DWORD index = 0;
                // index moves on only past a key that stays. With A undeletable and B and C free,
                // A raises it to 1, B is deleted there, C moves up to 1 and is deleted, and the
                // next call finds nothing and ends the loop.
                for (;;) {
                    char name[520];
                    DWORD cch = sizeof name;
                    if (RegEnumKeyExA(messages.h, index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                        break;
                    const LONG r = RegDeleteKeyA(messages.h, name);
                    if (r != ERROR_SUCCESS) {
                        TraceFormatted("<CUninstSvr::RemoveAlertService> Failed to delete szKey key %d on %s", int(r),
                                       strServer.GetString());
                        ++index;
                    }
                }
            }
        }
        // The order again puts children first: CurrentVersion and Messages before Alerts,
        // CurrentVersion and DefaultOptions before Torguard. A message key that stayed above makes
        // the deletion of Messages fail, and then that of Alerts, each with its own trace.
        const struct {
            LPCSTR parent, subkey, trace;
        } own[] = {
            {CVX_PRODUCT_KEY "\\Alerts", "CurrentVersion", "<CUninstSvr::RemoveAlertService> Failed to delete ALERTSCV key %d on %s"},
            {CVX_PRODUCT_KEY "\\Alerts", "Messages", "<CUninstSvr::RemoveAlertService> Failed to delete MESSAGES key %d on %s"},
            {CVX_PRODUCT_KEY "\\Torguard", "CurrentVersion", "<CUninstSvr::RemoveAlertService> Failed to delete CV key %d on %s"},
            {CVX_PRODUCT_KEY "\\Torguard", "DefaultOptions", "<CUninstSvr::RemoveAlertService> Failed to delete DEFOPT key %d on %s"},
            {CVX_PRODUCT_KEY, "Alerts", "<CUninstSvr::RemoveAlertService> Failed to delete ZYTALERTS key %d on %s"},
            {CVX_PRODUCT_KEY, "Torscan", "<CUninstSvr::RemoveAlertService> Failed to delete TORSCAN key %d on %s"},
            {CVX_PRODUCT_KEY, "Torguard", "<CUninstSvr::RemoveAlertService> Failed to delete TORGUARD key %d on %s"},
        };
        for (const auto& o : own) {
            Key k(root, o.parent);
            if (k.h) TraceFailure(o.trace, RegDeleteKeyA(k.h, o.subkey), strServer);
        }
        return S_OK;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}
