// Server::StopServices: the step before files are replaced or removed. Stops
// the product's services (and the information store when it must), records
// the services the store took down with it, and renames the engine's DAT
// file and library under the engine-holder lock.
#include "ClusterSupport.h"
#include "CvxSetupApp.h"
#include "MsiSession.h"
#include "ServiceControl.h"
#include "ServiceNames.h"
#include "SetupNames.h"
#include "SetupServer.h"
#include "SharedCounter.h"
#include "StoreControl.h"
#include "WaitTimes.h"
#include "resource.h"

#include <vector>

// Control passes through two phases. The first runs only if at least one of a fixed list of
// services is up; it stops services one by one, then treats the store according to the kind of run
// (removal, patch or other) and the node's place in a cluster. The second, the engine file rename,
// follows in either case. Store control reports through a plain function that carries no object,
// so this global names the Server to report to, set and cleared together with its install handle
// by a scope object. Results of the single stops are traced and not acted on; only an exception
// makes the step fail.
Server* g_pCallbackServer = nullptr;

// Passed as a function pointer to the store control calls. A nonzero dwFlag selects the "stopping"
// text, zero the "starting" text; outside a CallbackScope the global is null and the report is
// dropped.
void ServiceProgressCallback(LPCSTR pszName, DWORD dwFlag)
{
    if (!g_pCallbackServer || !pszName) return;
    CString fmt, s;
    if (!fmt.LoadString(dwFlag ? IDS_SERVICE_STOPPING : IDS_SERVICE_STARTING)) return;
    s.Format(fmt, pszName);
    g_pCallbackServer->DoActionData(s);
}

namespace {

// The same report for the cluster's store control.
void ClusterStopProgress(LPCSTR pszName, DWORD dwFlag) { ServiceProgressCallback(pszName, dwFlag); }

// The arguments are not type-checked, so a CString has to be cast to LPCSTR, as
// RecordStoppedServices does with its list.
void Trace(LPCSTR pszFormat, ...)
{
    CString s;
    va_list ap;
    va_start(ap, pszFormat);
    s.FormatV(pszFormat, ap);
    va_end(ap);
    TraceToInstaller(s);
}

void TraceAnnounced(UINT nId, LPCSTR pszName)
{
    CString fmt, s;
    if (fmt.LoadString(nId)) {
        s.Format(fmt, pszName);
        TraceToInstaller(s);
    }
}

// The services the store stop took down, joined by "|".
void RecordStoppedServices(MSIHANDLE hInstall)
{
    // With a null buffer the first call only asks for the size. A success here leaves buf empty,
    // so the list stays empty, and the property is written all the same.
    DWORD cch = 0;
    HRESULT hr = AvVersions_GetStoppedServices(nullptr, &cch);
    Trace("<Server::::StopServices> GetServiceStopList (1) returned 0x%lx", hr);
    std::vector<char> buf;
    if (hr == HRESULT(0x80028016L) && cch) {
        // Two zeroed characters beyond the reported size keep the list ended by an empty string
        // even if the second call fills all cch characters. The loop also stops at the buffer's
        // end.
        buf.assign(cch + 2, '\0');
        hr = AvVersions_GetStoppedServices(buf.data(), &cch);
        Trace("<Server::::StopServices> GetServiceStopList (2) returned 0x%lx", hr);
    }
    CString list;
    if (SUCCEEDED(hr) && !buf.empty()) {
        // Walks NUL-separated names: "A\0B\0\0" becomes "A|B".
        for (const char* p = buf.data(); p < buf.data() + buf.size() && *p; p += strlen(p) + 1) {
            if (!list.IsEmpty()) list += "|";
            list += p;
        }
    }
    Trace("<Server::::StopServices> Service list to start: %s", (LPCSTR)list);
    UINT r = MsiSetPropertyA(hInstall, CVX_PROP_SERVICES, list);
    Trace("<Server::::StopServices> MsiSetProperty for CVX_PROP_SERVICES returned %d", r);
}

void StopSwapServices()
{
    // A service that is not running is passed over without an announcement, so this may be called
    // whatever state the two are in.
    for (LPCSTR name : {CVX_SWAP_SERVICE_POST, CVX_SWAP_SERVICE_PRE}) {
        if (!IsServiceRunning(nullptr, name)) continue;
        TraceAnnounced(IDS_SERVICE_STOPPING, name);
        StopServiceAndWait(nullptr, name);
    }
}

CString EngineFolder()
{
    CString dir = theApp.m_strInstallDir;
    if (!dir.IsEmpty() && dir[dir.GetLength() - 1] != '\\') dir += "\\";
    return dir + "i386\\";
}

void RenameEngineFile(const CString& folder, LPCSTR pszFile, LPCSTR pszBackup, LPCSTR pszWhat, LPCSTR pszAbsent)
{
    CString from = folder + pszFile, to = folder + pszBackup;
    if (GetFileAttributesA(from) == INVALID_FILE_ATTRIBUTES) {
        TraceToInstaller(pszAbsent);
        return;
    }
    // MoveFileEx cannot replace a read-only target, so an older backup loses its read-only and
    // system attributes first; its other attributes are kept.
    DWORD attr = GetFileAttributesA(to);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM))) {
        SetFileAttributesA(to, attr & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
        TraceToInstaller("<Server::::StopServices> Removed read-only flag for backup dat file.");
    }
    // A failed rename is traced and not reported to the caller, so the step carries on and the
    // second file is still tried.
    BOOL ok = MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
    Trace("<Server::::StopServices> %s %s file.", ok ? "Renamed" : "Failed to rename", pszWhat);
}

void RenameEngineFiles()
{
    TraceToInstaller("<Server::::StopServices> Requesting access to engine files.");
    CSharedCounter counter;
    if (!counter.OpenShare(CVX_SCANCOUNT_NAME)) {
        TraceToInstaller("<Server::::StopServices> Engine shared counter not available.");
        return;
    }
    // The lock is taken before the first look at the count and held until after both renames, so
    // the wait, the test and the renames belong to one hold.
    HANDLE hLock = counter.GlobalLock();
    bool free = counter.IsZero();
    // The count is looked at once and then up to 30 times more, with a nominal second (as
    // CvxWaitMs gives it) before each. If it never reaches zero, both files keep their names and
    // only the lock is released.
    for (int i = 0; !free && i < 30; ++i) {
        Sleep(CvxWaitMs(1000));
        free = counter.IsZero();
    }
    // A maintenance run renames them only when the core goes.
    if (free && (!IsInstalled() || IsCoreRemoved())) {
        const CString folder = EngineFolder();
        RenameEngineFile(folder, "SCAN.DAT", "SCAN.BAK", "dat",
                         "<Server::::StopServices> Dat file not present. No rename necessary");
        RenameEngineFile(folder, "TORSCAN32.DLL", "TORSCAN32.BAK", "engine",
                         "<Server::::StopServices> Engine file not present. No rename necessary");
    }
    counter.GlobalUnlock(hLock);
}

bool AnyProductServiceRuns()
{
    for (LPCSTR name : {CVX_UPDATE_SERVICE, CVX_BODYSCAN_SERVICE, CVX_SCAN_SERVICE, CVX_SWAP_SERVICE_PRE,
                        CVX_SWAP_SERVICE_POST, CVX_ALERT_SERVICE, CVX_OUTBREAK_SERVICE, CVX_STORE_SERVICE})
        if (IsServiceRunning(nullptr, name)) return true;
    return false;
}

// Ties the install handle and the callback target to one block, also when an exception leaves it.
// The destructor sets both to null and does not restore earlier values, so scopes must not be
// nested.
struct CallbackScope {
    Server* server;
    explicit CallbackScope(Server* s, MSIHANDLE h) : server(s)
    {
        server->m_hInstall = h;
        g_pCallbackServer = s;
    }
    ~CallbackScope()
    {
        server->m_hInstall = 0;
        g_pCallbackServer = nullptr;
    }
};

}  // namespace

HRESULT Server::StopServices(MSIHANDLE hInstall)
{
    try {
        TraceToInstaller("Server::StopServices");
        if (AnyProductServiceRuns()) {
            CallbackScope scope(this, hInstall);
            if (m_hInstall) {
                PMSIHANDLE rec = MsiCreateRecord(3);
                CString a, b;
                a.LoadString(IDS_STOP_ACTION);
                b.LoadString(IDS_STOP_ACTION_TEXT);
                MsiRecordSetStringA(rec, 1, a);
                MsiRecordSetStringA(rec, 2, b);
                // The third field is the template for the action data messages that follow: "[1]"
                // shows the first field of each.
                MsiRecordSetStringA(rec, 3, "[1]");
                MsiProcessMessage(m_hInstall, INSTALLMESSAGE_ACTIONSTART, rec);
            }
            // The stop itself is an argument of the trace call, here and in the blocks below;
            // taking out a trace would take out the stop.
            if (IsServiceRunning(nullptr, CVX_OUTBREAK_SERVICE))
                Trace("<Server::StopServices> Stop Flarewatch service returned <%x>",
                      StopServiceAndWait(nullptr, CVX_OUTBREAK_SERVICE));
            // On the node that owns the store the cluster would restart a
            // stopped service: its resource goes offline first.
            const CString computer = theApp.m_strComputerName;
            const BOOL bCluster = m_Cluster.IsCluster(computer);
            // False outside a cluster as well, so bActive alone is enough to guard the resource
            // calls below.
            const BOOL bActive = bCluster && m_Cluster.IsActiveNode(computer);
            if (IsServiceRunning(nullptr, CVX_UPDATE_SERVICE)) {
                DoActionDataId(IDS_STOP_UPDATE);
                if (bActive) CClusterSupport::OfflineServiceResource(computer, CVX_UPDATE_SERVICE, TRUE);
                Trace("<Server::StopServices> Stop Online-Update service returned <%x>",
                      StopServiceAndWait(nullptr, CVX_UPDATE_SERVICE));
            }
            if (IsServiceRunning(nullptr, CVX_BODYSCAN_SERVICE)) {
                DoActionDataId(IDS_STOP_BODYSCAN);
                Trace("<Server::StopServices> Stop BodyScanning service returned <%x>",
                      StopServiceAndWait(nullptr, CVX_BODYSCAN_SERVICE));
            }
            if (IsServiceRunning(nullptr, CVX_SCAN_SERVICE)) {
                DoActionDataId(IDS_STOP_SCAN);
                if (bActive) CClusterSupport::OfflineServiceResource(computer, CVX_SCAN_SERVICE, TRUE);
                Trace("<Server::StopServices> Stop CVX service returned <%x>",
                      StopServiceAndWait(nullptr, CVX_SCAN_SERVICE));
            }
            // A removal leaves the store alone at this point. A patch stops it and does not start
            // it again here, while the other runs take it down only if needed and bring it back
            // themselves.
            if (!IsRemoving()) {
                if (IsPatching()) {
                    // A passive node leaves the store to the node that owns it.
                    if (!bCluster || bActive) {
                        Trace("<Server::::StopServices> StopMSStore returned 0x%lx",
                              AvVersions_StopStoreService(nullptr, ServiceProgressCallback));
                        if (m_hInstall) RecordStoppedServices(m_hInstall);
                    }
                } else {
                    // Only an exact S_OK asks for the store to go down; any other result, a
                    // failure included, leaves it running.
                    HRESULT hrActive = AvVersions_CheckEseControlActive();
                    Trace("<Server::::StopServices> NeedStopOnExchangeIfUninstall returned 0x%lx", hrActive);
                    const bool bMustStop = hrActive == S_OK;
                    if (!bCluster) {
                        if (bMustStop)
                            Trace("<Server::::StopServices> StopMSStore returned 0x%lx",
                                  AvVersions_StopStoreService(nullptr, ServiceProgressCallback));
                        // Outside a cluster the order is store down, swap services stopped,
                        // control services removed, store up. The last step has the same condition
                        // as the first, so a store that was not stopped here is not started.
                        StopSwapServices();
                        Trace("<Server::::StopServices> UninstallESEServices returned 0x%lx",
                              AvVersions_RemoveEseControlServices());
                        if (bMustStop)
                            Trace("<Server::::StopServices> StartMSStore returned 0x%lx",
                                  AvVersions_StartStoreService(nullptr, ServiceProgressCallback, 0, nullptr));
                    } else {
                        Trace("<Server::::StopServices> UninstallESEServices returned 0x%lx",
                              AvVersions_RemoveEseControlServices());
                        // Only the active node touches the store. On a passive node with bMustStop
                        // true this is false: the control services are still removed and the swap
                        // services stopped, but no cluster resource changes state.
                        const bool bStoreDown = bMustStop && bActive;
                        if (bStoreDown) {
                            CClusterSupport::OfflineStoreResources(computer, ClusterStopProgress, TRUE);
                            Sleep(CvxWaitMs(2000));
                            // Both swap resources are disabled before StopSwapServices runs, since
                            // the cluster could otherwise bring the services back.
                            CClusterSupport::DisableClusterResource(computer, CVX_SWAP_SERVICE_PRE, TRUE);
                            CClusterSupport::DisableClusterResource(computer, CVX_SWAP_SERVICE_POST, TRUE);
                        }
                        StopSwapServices();
                        if (bStoreDown) CClusterSupport::OnlineStoreResources(computer, ClusterStopProgress, TRUE, TRUE);
                    }
                }
            }
            if (ShouldStopAlarionService(m_nCvx40XUpgradeChoice == 6)) {
                if (IsServiceRunning(nullptr, CVX_ALERT_SERVICE)) {
                    DoActionDataId(IDS_STOP_ALERT);
                    StopServiceAndWait(nullptr, CVX_ALERT_SERVICE);
                }
                // The flag and the properties are set only if this service was found running, so
                // one that was already down leaves no trace of a stop.
                if (IsServiceRunning(nullptr, CVX_ONACCESS_SERVICE)) {
                    DoActionDataId(IDS_STOP_ONACCESS);
                    StopServiceAndWait(nullptr, CVX_ONACCESS_SERVICE);
                    g_strServiceActionFlags = CVX_ONACCESS_SERVICE;
                    SetServiceActionProperties();
                }
                TraceToInstaller("ShouldStopAlarionService = TRUE");
            } else {
                TraceToInstaller("ShouldStopAlarionService = FALSE");
            }
        }
        // Outside the service block, so it also runs when nothing had to be stopped; by now the
        // scope has cleared the install handle.
        RenameEngineFiles();
        return S_OK;
    } catch (...) {
        m_hInstall = 0;
        g_pCallbackServer = nullptr;
        TraceToInstaller("<Server::StopServices> exception caught");
        return E_FAIL;
    }
}
