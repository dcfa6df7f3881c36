// Stopping and restarting the information store with its dependent services,
// through the service manager or, on a cluster node, as cluster resources.
// Divided: process-wide state, helpers and the cluster test, the state wait,
// the local stop and start, the cluster stop and start, the C interface.
// One stop or start runs at a time; the cancel flag is the only state that
// another thread touches (AvVersions_CancelOperation), and it is atomic.
#include "StoreControl.h"
#include "StoreControlInternal.h"
#include "ClusterManager.h"
#include "DebugOut.h"
#include "WaitTimes.h"

#include <afxcoll.h>

#include <atomic>
#include <vector>

using namespace storectl;

namespace {

// ------------------------------------------------------------------ process-wide state

CStringList g_stopped;  // services to start again, in start order
// StopCluster fills this list before it moves a resource, and StartCluster adds the missing names
// and empties it when done. StopLocal and StartLocal work on g_stopped instead, so which list
// counts depends on what ClusterTest answered.
CStringList g_cluster;  // the same for resource services on a cluster node
std::atomic<bool> g_bCancel{false};

// The acquire load pairs with the release stores of the cancel functions. The waits ask this
// between sleeps, so a cancel takes effect at the next check, not at once.
bool Cancelled() { return g_bCancel.load(std::memory_order_acquire); }

// Bound of the polls for the body-scan service and the pre-service to stop.
const DWORD kStopPollBoundMs = 120000;

// ------------------------------------------------------------------ helpers

POSITION FindNoCase(const CStringList& list, LPCSTR pszName)
{
    // GetNext moves pos on before the comparison, so the entry's own position has to be kept in a
    // second variable to be returned.
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        POSITION at = pos;
        if (list.GetNext(pos).CompareNoCase(pszName) == 0) return at;
    }
    return nullptr;
}

// Removes the entry and gives its successor (null at the end).
POSITION RemoveGivingNext(CStringList& list, POSITION pos)
{
    // The successor is read before the removal, because RemoveAt frees the node that pos refers
    // to.
    POSITION next = pos;
    list.GetNext(next);
    list.RemoveAt(pos);
    return next;
}

// Each string ends in a NUL and an empty one ends the sequence: "A\0B\0\0" appends A, then B. A
// null pointer appends nothing, and the list is not cleared first.
void FillFromMultiSz(CStringList& list, LPCSTR psz)
{
    for (; psz && *psz; psz += lstrlenA(psz) + 1) list.AddTail(CString(psz));
}

// A failed open of whatever cause, denied access included, gives false. StartLocal answers that
// with AVV_E_NOSERVICE for the three services it insists on and just leaves out kPre.
bool ServiceExists(SC_HANDLE hScm, LPCSTR pszName)
{
    CScHandle h(OpenServiceA(hScm, pszName, SERVICE_QUERY_STATUS));
    return h.m_h != nullptr;
}

// A service that is absent or whose configuration cannot be read counts as not automatic, so
// StartLocal does not add it to the list.
bool IsAutoStart(SC_HANDLE hScm, LPCSTR pszName)
{
    CScHandle h(OpenServiceA(hScm, pszName, SERVICE_QUERY_CONFIG));
    if (!h.m_h) return false;
    DWORD cb = 0;
    // The first call passes no buffer and is meant to fail. It gives the size in cb, which covers
    // the structure and the strings stored behind it.
    QueryServiceConfigA(h, nullptr, 0, &cb);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || cb == 0) return false;
    std::vector<BYTE> buf(cb);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    return QueryServiceConfigA(h, cfg, cb, &cb) && cfg->dwStartType == SERVICE_AUTO_START;
}

// Falls back to the service name when the display name cannot be read, so the progress callback
// gets a name in either case.
CString DisplayName(SC_HANDLE hScm, LPCSTR pszName)
{
    char sz[256 + 1] = {};
    DWORD cch = sizeof sz - 1;
    if (GetServiceDisplayNameA(hScm, pszName, sz, &cch)) return CString(sz);
    return CString(pszName);
}

// The callback is optional; a null pointer means the caller wants no progress.
void Report(AVVERSIONS_PROGRESS pfn, LPCSTR pszName, DWORD dwStopping)
{
    if (pfn) pfn(pszName, dwStopping);
}

// Polls (every 300 ms) until the service is stopped, bounded; a service that
// is not there counts as stopped.
HRESULT PollUntilStopped(SC_HANDLE hService)
{
    // This only watches; the stop has to be requested elsewhere. Time is counted in sleeps, not by
    // the clock: if CvxWaitMs returns its argument unchanged, 120000 / 300 gives 400 sleeps before
    // the time-out.
    DWORD dwWaited = 0;
    const DWORD dwStep = CvxWaitMs(300), dwBound = CvxWaitMs(kStopPollBoundMs);
    for (;;) {
        SERVICE_STATUS st;
        if (!QueryServiceStatus(hService, &st)) return HrFromWin32(GetLastError());
        // The state is tested before the cancel flag, so a service that has stopped counts as
        // success even if a cancel arrived meanwhile.
        if (st.dwCurrentState == SERVICE_STOPPED) return S_OK;
        if (Cancelled() || dwWaited >= dwBound) return AVV_E_TIMEOUT;
        Sleep(dwStep);
        dwWaited += dwStep;
    }
}

// ------------------------------------------------------------------ the state wait

// Waits for the service to reach dwState: rounds of the wait hint or 30 s,
// whichever is longer, in steps of 1 s. More than 10 stalled rounds (nStalled
// is the caller's count, shared by the services of one stop), a falling
// checkpoint or a cancel end the wait.
HRESULT WaitForServiceState(SC_HANDLE hService, DWORD dwState, int& nStalled)
{
    // Both the stop and the start paths wait here after sending their request. The requests
    // themselves may be refused without an error, so the state seen here decides whether the step
    // succeeded.
    SERVICE_STATUS st;
    if (!QueryServiceStatus(hService, &st)) return HrFromWin32(GetLastError());
    DWORD dwLastCheckPoint = st.dwCheckPoint;
    const DWORD dwStep = CvxWaitMs(1000);
    for (;;) {
        if (st.dwCurrentState == dwState) return S_OK;
        // The hint is taken anew from the latest status for each round. A hint of 5000 still gives
        // a round of 30000, while one of 60000 doubles it.
        DWORD dwRound = CvxWaitMs(st.dwWaitHint > 30000 ? st.dwWaitHint : 30000);
        for (DWORD dwWaited = 0; dwWaited < dwRound; dwWaited += dwStep) {
            if (Cancelled()) return AVV_E_TIMEOUT;
            Sleep(dwStep);
            if (!QueryServiceStatus(hService, &st)) return HrFromWin32(GetLastError());
            if (st.dwCurrentState == dwState) return S_OK;
        }
        if (Cancelled()) return AVV_E_TIMEOUT;
        // Progress is judged once a round, by the checkpoint. The eleventh stalled round ends the
        // wait, which is about 330 s with the shortest rounds. A rising checkpoint does not set
        // the counter back.
        if (st.dwCheckPoint == dwLastCheckPoint) {
            if (++nStalled > 10) return AVV_E_TIMEOUT;
        } else if (st.dwCheckPoint < dwLastCheckPoint) {
            // Services usually drop the checkpoint to 0 when a pending operation ends. A drop
            // without the wanted state therefore means the operation failed, and the service's own
            // exit code is the better answer if it has one.
            return st.dwWin32ExitCode ? HrFromWin32(st.dwWin32ExitCode) : AVV_E_TIMEOUT;
        }
        dwLastCheckPoint = st.dwCheckPoint;
    }
}

// Sends the stop control; a refusal counts only when the state cannot be read.
HRESULT SendStop(SC_HANDLE hService)
{
    SERVICE_STATUS st;
    if (ControlService(hService, SERVICE_CONTROL_STOP, &st)) return S_OK;
    // A service that is already stopping or stopped refuses the control as well. The refusal is
    // passed over here, and WaitForServiceState finds out whether the stop comes about.
    return QueryServiceStatus(hService, &st) ? S_OK : E_FAIL;
}

// ------------------------------------------------------------------ local stop and start

HRESULT StopLocal(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress)
{
    // Stops the active dependents, then the store, and records the names in g_stopped for
    // StartLocal. The steps follow the service manager's rule that a service cannot be stopped
    // while services that depend on it are running.
    HRESULT hr;
    CScHandle scm(OpenManager(pszServer, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE, &hr));
    if (!scm.m_h) return hr;
    CScHandle store(OpenServiceA(scm, kIS, SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                               SERVICE_INTERROGATE));
    if (!store.m_h) return HrFromWin32(GetLastError());

    SERVICE_STATUS st;
    if (!QueryServiceStatus(store, &st)) return HrFromWin32(GetLastError());
    // With the store already stopped there is nothing to do, and g_stopped stays as it is.
    if (st.dwCurrentState == SERVICE_STOPPED) return S_OK;
    // Another party has already asked the store to stop, so no control is sent and the dependents
    // are not enumerated. Only the store is remembered. A cancel or a failed query ends this wait
    // early.
    if (st.dwCurrentState == SERVICE_STOP_PENDING) {
        while (st.dwCurrentState != SERVICE_STOPPED) {
            if (Cancelled()) return AVV_E_TIMEOUT;
            Sleep(CvxWaitMs(1000));
            if (!QueryServiceStatus(store, &st)) return HrFromWin32(GetLastError());
        }
        g_stopped.AddHead(CString(kIS));
        return S_OK;
    }

    hr = S_OK;
    int nStalled = 0;
    // The loop runs once. It lets each failing step break out to the common end, where the
    // remembered list is dropped.
    do {
        DWORD cb = 0, n = 0;
        std::vector<BYTE> buf;
        // Without active dependents this call succeeds at once with n = 0, and the loop below does
        // nothing. Otherwise it fails with ERROR_MORE_DATA and gives the size needed.
        if (!EnumDependentServicesA(store, SERVICE_ACTIVE, nullptr, 0, &cb, &n)) {
            if (GetLastError() != ERROR_MORE_DATA) { hr = HrFromWin32(GetLastError()); break; }
            buf.resize(cb);
            if (!EnumDependentServicesA(store, SERVICE_ACTIVE, reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data()),
                                        cb, &cb, &n)) {
                hr = HrFromWin32(GetLastError());
                break;
            }
        }
        auto* deps = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data());
        // The platform lists dependents in reverse start order, so going forward stops them
        // correctly, while AddHead turns the order round for the restart. If C and then B are
        // returned, the list ends as kIS, B, C. The names point into buf, which must outlive the
        // loop.
        for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i) {
            Report(pfnProgress, deps[i].lpDisplayName, 1);
            // The body-scan service is stopped with the store but never started again.
            if (lstrcmpiA(deps[i].lpServiceName, kGadrelin) != 0) g_stopped.AddHead(CString(deps[i].lpServiceName));
            CScHandle dep(OpenServiceA(scm, deps[i].lpServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
            if (!dep.m_h) { hr = HrFromWin32(GetLastError()); break; }
            hr = SendStop(dep);
            if (SUCCEEDED(hr)) hr = WaitForServiceState(dep, SERVICE_STOPPED, nStalled);
        }
        if (FAILED(hr)) break;

        // No control is sent here, and the handle has query access only. The service gets its stop
        // in the loop above if it was among the active dependents. The store is not asked to stop
        // until this service has stopped.
        CScHandle gadrelin(OpenServiceA(scm, kGadrelin, SERVICE_QUERY_STATUS));
        if (gadrelin.m_h) {
            Report(pfnProgress, DisplayName(scm, kGadrelin), 1);
            hr = PollUntilStopped(gadrelin);
            if (FAILED(hr)) break;
        }

        Report(pfnProgress, DisplayName(scm, kIS), 1);
        hr = SendStop(store);
        if (SUCCEEDED(hr)) hr = WaitForServiceState(store, SERVICE_STOPPED, nStalled);
        if (FAILED(hr)) break;
        // Added after all dependents, so the store stands ahead of them in the list and is started
        // before them.
        g_stopped.AddHead(CString(kIS));

        // This service is waited for but not remembered. StartLocal puts it into the list by
        // itself whenever it is installed.
        CScHandle pre(OpenServiceA(scm, kPre, SERVICE_QUERY_STATUS));
        if (pre.m_h) hr = PollUntilStopped(pre);
    } while (false);
    // A failed or cancelled stop leaves no partial list. A later StartLocal then rebuilds the
    // basic list from the services it requires and those set to automatic start.
    if (FAILED(hr)) g_stopped.RemoveAll();
    return hr;
}

HRESULT StartLocal(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress, DWORD dwMode)
{
    // Completes g_stopped to a full start order, then starts it from head to tail. The list is
    // emptied on each way out, so a second start without a new list begins from the basic
    // services.
    HRESULT hr;
    CScHandle scm(OpenManager(pszServer, SC_MANAGER_CONNECT, &hr));
    if (!scm.m_h) {
        g_stopped.RemoveAll();
        return hr;
    }
    CStringList& list = g_stopped;

    // The Exchange services and the pre-service, in their order ahead of the rest.
    POSITION posSA = FindNoCase(list, kSA);
    // Missing names are inserted one behind the other, and names already present keep their place.
    // From kIS, B, C the result is kSA, kDS, kPre, kIS, B, C if kPre is installed. An empty list
    // becomes kSA, kDS, kPre, kIS.
    if (!posSA) {
        if (!ServiceExists(scm, kSA)) { list.RemoveAll(); return AVV_E_NOSERVICE; }
        posSA = list.AddHead(CString(kSA));
    }
    POSITION posDS = FindNoCase(list, kDS);
    if (!posDS) {
        if (!ServiceExists(scm, kDS)) { list.RemoveAll(); return AVV_E_NOSERVICE; }
        posDS = list.InsertAfter(posSA, CString(kDS));
    }
    POSITION posPre = FindNoCase(list, kPre);
    // This service is optional: if it is not installed, posPre stays null and the store goes
    // directly behind kDS.
    if (!posPre && ServiceExists(scm, kPre)) posPre = list.InsertAfter(posDS, CString(kPre));
    POSITION posIS = FindNoCase(list, kIS);
    if (!posIS) {
        if (!ServiceExists(scm, kIS)) { list.RemoveAll(); return AVV_E_NOSERVICE; }
        posIS = list.InsertAfter(posPre ? posPre : posDS, CString(kIS));
    }

    // The system's own services, around the insertion point.
    POSITION point = posIS;
    // The successor can be null when the removed entry was the last. InsertAfter with a null
    // position appends at the tail, so the point stays usable.
    if (POSITION pos = FindNoCase(list, kPost)) point = RemoveGivingNext(list, pos); // the pre-service starts it
    if (POSITION pos = FindNoCase(list, kMirlo)) {
        point = pos;
        if (dwMode == 1) point = RemoveGivingNext(list, pos);
    } else if (dwMode != 1 && IsAutoStart(scm, kMirlo)) {
        point = list.InsertAfter(point, CString(kMirlo));
    }
    // StopLocal leaves this name out, but a list handed in by the caller may contain it. It is
    // removed here so that it is not started.
    if (POSITION pos = FindNoCase(list, kGadrelin)) point = RemoveGivingNext(list, pos);
    if (POSITION pos = FindNoCase(list, kRodaz)) {
        if (dwMode == 1) {
            POSITION next = RemoveGivingNext(list, pos);
            if (point == pos) point = next;
        }
    } else if (dwMode != 1 && IsAutoStart(scm, kRodaz)) {
        list.InsertAfter(point, CString(kRodaz));
    }

    hr = S_OK;
    // The first failure ends the start, and the services behind it are not tried. A cancel is
    // noticed inside WaitForServiceState, while a service has not reached the running state.
    for (POSITION pos = list.GetHeadPosition(); pos && SUCCEEDED(hr);) {
        CString strName = list.GetNext(pos);
        Report(pfnProgress, DisplayName(scm, strName), 0);
        CScHandle svc(OpenServiceA(scm, strName, SERVICE_START | SERVICE_QUERY_STATUS));
        if (!svc.m_h) { hr = HrFromWin32(GetLastError()); break; }
        StartServiceA(svc, 0, nullptr); // a refusal is fine: it may run already
        SERVICE_STATUS st;
        if (!QueryServiceStatus(svc, &st)) { hr = HrFromWin32(GetLastError()); break; }
        // Each service gets a fresh count here, unlike in StopLocal, where one count covers the
        // whole stop.
        int nStalled = 0;
        hr = WaitForServiceState(svc, SERVICE_RUNNING, nStalled);
    }
    list.RemoveAll();
    return hr;
}

// ------------------------------------------------------------------ cluster stop and start

// Appends the services of the online resources that depend on the service's
// resource, then theirs, recursively; each name once.
HRESULT EnumDependentRecursiv(HCLUSTER hCluster, LPCSTR pszService, CStringList& list)
{
    // The list serves both as result and as record of names already seen, so services that depend
    // on each other or share a dependent do not cause endless recursion. If kIS has A and B, and
    // both have C, the list becomes kIS, A, B, C.
    CString strResource;
    if (!CClusterManager::FindServiceResource(hCluster, strResource, pszService)) {
        CString strTrace;
        strTrace.Format("###<AvVersions_EnumDependentRecursiv> Cannot find cluster resource for '%s'", pszService);
        CDebugOut::Trace(strTrace);
        return AVV_E_CLUSTER_RESOURCE;
    }
    CClusterResource res(CClusterManager::OpenClusterResource(hCluster, strResource));
    if (!res.m_hResource) return AVV_E_CLUSTER_RESOURCE;
    CStringList deps;
    res.GetOnlineDependentServices(hCluster, deps);
    // Holds just the names that are new at this level. The direct dependents all go into the list
    // before the descent, and names found earlier are not expanded twice.
    CStringList added;
    for (POSITION pos = deps.GetHeadPosition(); pos;) {
        const CString& strDep = deps.GetNext(pos);
        if (FindNoCase(list, strDep)) continue;
        list.AddTail(strDep);
        added.AddTail(strDep);
    }
    for (POSITION pos = added.GetHeadPosition(); pos;)
        EnumDependentRecursiv(hCluster, added.GetNext(pos), list); // a branch without resource is skipped
    return S_OK;
}

// Finds, reports and moves one service's resource to the wanted state.
HRESULT MoveResource(HCLUSTER hCluster, LPCSTR pszService, AVVERSIONS_PROGRESS pfnProgress, bool bOnline)
{
    // The callback gets the resource's name here, not a service's display name. Each failure gives
    // the same code, whether the resource was not found, not opened, refused the request or missed
    // its state.
    CString strResource;
    if (!CClusterManager::FindServiceResource(hCluster, strResource, pszService)) return AVV_E_CLUSTER_RESOURCE;
    CClusterResource res(CClusterManager::OpenClusterResource(hCluster, strResource));
    if (!res.m_hResource) return AVV_E_CLUSTER_RESOURCE;
    Report(pfnProgress, strResource, bOnline ? 0 : 1);
    DWORD dwErr = bOnline ? CClusterManager::OnlineClusterResource(res.m_hResource)
                          : CClusterManager::OfflineClusterResource(res.m_hResource);
    // ERROR_IO_PENDING means that the cluster accepted the request and is still working on it.
    // WaitForState then decides about success.
    if (dwErr != ERROR_SUCCESS && dwErr != ERROR_IO_PENDING) return AVV_E_CLUSTER_RESOURCE;
    if (!res.WaitForState(bOnline ? ClusterResourceOnline : ClusterResourceOffline)) return AVV_E_CLUSTER_RESOURCE;
    return S_OK;
}

HRESULT StopCluster(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress)
{
    // Builds one list in start order, with the store ahead of its dependents, and takes the
    // resources offline from its tail. The same list is kept for StartCluster.
    CString strName = BareName(pszServer);
    HCLUSTER hCluster = CClusterManager::OpenCluster(strName.IsEmpty() ? nullptr : static_cast<LPCSTR>(strName));
    if (!hCluster) return AVV_E_CLUSTER_OPEN;
    CStringList list;
    list.AddTail(CString(kIS));
    HRESULT hr = EnumDependentRecursiv(hCluster, kIS, list);
    if (SUCCEEDED(hr)) {
        // Brings kPost directly behind the store and kPre to the head, even if kPre was not found
        // as a dependent. From kIS, A, kPost the list becomes kPre, kIS, kPost, A, so the stop
        // order is A, kPost, kIS, kPre.
        if (POSITION pos = FindNoCase(list, kPost)) {
            list.RemoveAt(pos);
            list.InsertAfter(FindNoCase(list, kIS), CString(kPost));
            if (POSITION pre = FindNoCase(list, kPre)) list.RemoveAt(pre);
            list.AddHead(CString(kPre));
        }
        // The list is stored before the first resource is moved. Unlike in StopLocal, it therefore
        // survives a failure or cancel, and a start can bring back what had already gone offline.
        g_cluster.RemoveAll();
        g_cluster.AddTail(&list);
        if (Cancelled()) hr = AVV_E_TIMEOUT;
        for (POSITION pos = list.GetTailPosition(); pos && SUCCEEDED(hr);) {
            CString strService = list.GetPrev(pos);
            hr = MoveResource(hCluster, strService, pfnProgress, false);
            // The flag is also read after the last resource, so a late cancel gives AVV_E_TIMEOUT
            // although everything is offline.
            if (SUCCEEDED(hr) && Cancelled()) hr = AVV_E_TIMEOUT;
        }
    }
    CClusterManager::CloseCluster(hCluster);
    return hr;
}

HRESULT StartCluster(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress, DWORD dwMode)
{
    // Works directly on the remembered list. An empty one becomes kPre, kIS, kPost, kMirlo,
    // kRodaz, or just the first three with dwMode 1. Names are added without a check, so one that
    // has no resource ends the start in MoveResource.
    CStringList& list = g_cluster;
    POSITION posPre = FindNoCase(list, kPre);
    if (!posPre) posPre = list.AddHead(CString(kPre));
    POSITION posIS = FindNoCase(list, kIS);
    if (!posIS) posIS = list.InsertAfter(posPre, CString(kIS));
    POSITION posPost = FindNoCase(list, kPost);
    if (!posPost) posPost = list.InsertAfter(posIS, CString(kPost));
    POSITION posMirlo = FindNoCase(list, kMirlo);
    if (dwMode == 1) {
        if (posMirlo) list.RemoveAt(posMirlo);
        posMirlo = nullptr;
    } else if (!posMirlo) {
        posMirlo = list.InsertAfter(posPost, CString(kMirlo));
    }
    POSITION posRodaz = FindNoCase(list, kRodaz);
    if (dwMode == 1) {
        if (posRodaz) list.RemoveAt(posRodaz);
    } else if (!posRodaz) {
        // posMirlo is set here: this branch is reached only when dwMode is not 1, and then the
        // entry was either found or inserted above.
        list.InsertAfter(posMirlo, CString(kRodaz));
    }

    CString strName = BareName(pszServer);
    HCLUSTER hCluster = CClusterManager::OpenCluster(strName.IsEmpty() ? nullptr : static_cast<LPCSTR>(strName));
    if (!hCluster) {
        list.RemoveAll();
        return AVV_E_CLUSTER_OPEN;
    }
    // A cancel flag left over from an earlier stop ends the start before the first resource.
    // AvVersions_ResetCancel has to be called first.
    HRESULT hr = Cancelled() ? AVV_E_TIMEOUT : S_OK;
    for (POSITION pos = list.GetHeadPosition(); pos && SUCCEEDED(hr);) {
        CString strService = list.GetNext(pos);
        hr = MoveResource(hCluster, strService, pfnProgress, true);
        if (SUCCEEDED(hr) && Cancelled()) hr = AVV_E_TIMEOUT;
    }
    CClusterManager::CloseCluster(hCluster);
    list.RemoveAll();
    return hr;
}

} // namespace

// ------------------------------------------------------------------ shared helpers

SC_HANDLE storectl::OpenManager(LPCSTR pszServer, DWORD dwAccess, HRESULT* phr)
{
    // The service manager expects the name with leading backslashes, and null for the local
    // computer. phr must not be null. The caller owns the handle and closes it, here by way of
    // CScHandle.
    CString strUnc = UncName(pszServer);
    SC_HANDLE h = OpenSCManagerA(strUnc.IsEmpty() ? nullptr : static_cast<LPCSTR>(strUnc), nullptr, dwAccess);
    *phr = h ? S_OK : HrFromWin32(GetLastError());
    return h;
}

HRESULT storectl::ClusterTest(LPCSTR pszServer)
{
    // Decides between the local and the cluster path for stop and start. Callers must tell the
    // answer 1 from a failure code, since both differ from S_OK.
    HRESULT hr;
    CScHandle scm(OpenManager(pszServer, SC_MANAGER_CONNECT, &hr));
    if (!scm.m_h) return hr;
    CScHandle svc(OpenServiceA(scm, kClusSvc, SERVICE_QUERY_STATUS));
    if (!svc.m_h) {
        DWORD dwErr = GetLastError();
        // Only a missing cluster service proves that the server is no node. Other errors, such as
        // denied access, leave the question open and are returned as failures.
        return dwErr == ERROR_SERVICE_DOES_NOT_EXIST ? 1 : HrFromWin32(dwErr);
    }
    CString strName = BareName(pszServer);
    // An installed cluster service is not enough, because the cluster may not answer. That case
    // gets its own code, so that no store on a node is stopped as if it were local.
    bool bOpen = CClusterManager::CanOpenCluster(strName.IsEmpty() ? nullptr : static_cast<LPCSTR>(strName));
    CClusterManager::FreeClusterData();
    return bOpen ? S_OK : AVV_E_CLUSTER_UNAVAILABLE;
}

// ------------------------------------------------------------------ the C interface

extern "C" BOOL AvVersions_IsClusterNode() { return ClusterTest(nullptr) == S_OK; }

extern "C" HRESULT AvVersions_GetClusterName(LPSTR pszServer, DWORD cchServer)
{
    // The buffer is both input and output: it names the server to ask and receives the network
    // name.
    if (!pszServer || cchServer == 0) return E_INVALIDARG;
    CString strName = BareName(pszServer);
    HRESULT hr = S_OK;
    HCLUSTER hCluster = CClusterManager::OpenCluster(strName.IsEmpty() ? nullptr : static_cast<LPCSTR>(strName));
    if (!hCluster) {
        hr = E_FAIL;
    } else {
        CString strResource;
        if (!CClusterManager::FindServiceResource(hCluster, strResource, kIS)) {
            CDebugOut::Trace("###<AvVersions_GetClusterName> Cannot find cluster resource for 'MSExchangeIS'");
            hr = AVV_E_CLUSTER_RESOURCE;
        } else {
            CClusterResource res(CClusterManager::OpenClusterResource(hCluster, strResource));
            CString strNetName;
            // If the resource cannot be opened or has no network name, the buffer keeps the
            // caller's text and the result stays S_OK.
            if (res.m_hResource && CClusterManager::GetClusterResourceNetworkName(res.m_hResource, strNetName) &&
                !strNetName.IsEmpty()) {
                // The terminator needs room too: a name of 6 characters fits a buffer of 7 but not
                // one of 6. Nothing is written if it does not fit.
                if (static_cast<DWORD>(strNetName.GetLength()) + 1 > cchServer)
                    hr = TYPE_E_BUFFERTOOSMALL;
                else
                    lstrcpynA(pszServer, strNetName, static_cast<int>(cchServer));
            }
        }
        CClusterManager::CloseCluster(hCluster);
    }
    CClusterManager::FreeClusterData();
    return hr;
}

extern "C" HRESULT AvVersions_GetClusterResourceName(LPCSTR pszService, LPSTR pszResource, DWORD cchResource)
{
    // The size is not checked here. A cchResource of 0 ends as TYPE_E_BUFFERTOOSMALL below, since
    // even an empty name needs one character.
    if (!pszService || !pszResource) return E_INVALIDARG;
    HRESULT hr = S_OK;
    // This function takes no server name and asks the cluster of the local computer.
    HCLUSTER hCluster = CClusterManager::OpenCluster(nullptr);
    if (!hCluster) {
        hr = AVV_E_CLUSTER_UNAVAILABLE;
    } else {
        CString strResource;
        if (!CClusterManager::FindServiceResource(hCluster, strResource, pszService))
            hr = E_FAIL;
        else if (static_cast<DWORD>(strResource.GetLength()) + 1 > cchResource)
            hr = TYPE_E_BUFFERTOOSMALL;
        else
            lstrcpynA(pszResource, strResource, static_cast<int>(cchResource));
        CClusterManager::CloseCluster(hCluster);
    }
    CClusterManager::FreeClusterData();
    return hr;
}

extern "C" HRESULT AvVersions_CheckStoreService(LPCSTR pszServer)
{
    HRESULT hr = ClusterTest(pszServer);
    // On a cluster node the answer is given without looking at the store service itself.
    if (hr == S_OK) return S_OK;
    if (FAILED(hr)) return hr;
    CScHandle scm(OpenManager(pszServer, SC_MANAGER_CONNECT, &hr));
    if (!scm.m_h) return hr;
    // Asks for a right that StopLocal needs as well, so a caller without it learns this before a
    // stop is begun.
    CScHandle store(OpenServiceA(scm, kIS, SERVICE_ENUMERATE_DEPENDENTS));
    return store.m_h ? S_OK : HrFromWin32(GetLastError());
}

extern "C" HRESULT AvVersions_StopStoreService(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress)
{
    // Clears a flag left from an earlier operation. A cancel sent before this line is therefore
    // lost.
    g_bCancel.store(false, std::memory_order_release);
    // A failure code from the test is returned unchanged, and nothing is stopped.
    HRESULT hr = ClusterTest(pszServer);
    if (hr == S_OK)
        hr = StopCluster(pszServer, pfnProgress);
    else if (hr == 1)
        hr = StopLocal(pszServer, pfnProgress);
    CClusterManager::FreeClusterData();
    return hr;
}

extern "C" HRESULT AvVersions_StartStoreService(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress, DWORD dwMode,
                                                LPCSTR pszServices)
{
    // The cancel flag is not cleared here, so after a cancelled stop the caller has to call
    // AvVersions_ResetCancel before starting again.
    HRESULT hr = ClusterTest(pszServer);
    if (hr == S_OK) {
        // Both lists are emptied so that names from an earlier stop on the other path do not
        // remain. Null keeps the remembered list, while an empty multi-string replaces it by
        // nothing. If the cluster test failed, neither list is touched.
        if (pszServices) {
            g_stopped.RemoveAll();
            g_cluster.RemoveAll();
            FillFromMultiSz(g_cluster, pszServices);
        }
        hr = StartCluster(pszServer, pfnProgress, dwMode);
    } else if (hr == 1) {
        if (pszServices) {
            g_stopped.RemoveAll();
            g_cluster.RemoveAll();
            FillFromMultiSz(g_stopped, pszServices);
        }
        hr = StartLocal(pszServer, pfnProgress, dwMode);
    }
    CClusterManager::FreeClusterData();
    return hr;
}

extern "C" HRESULT AvVersions_GetStoppedServices(LPSTR pszBuffer, DWORD* pcch)
{
    if (!pcch) return E_INVALIDARG;
    // The local list goes first; the cluster list is given only when the local one is empty.
    const CStringList& list = g_stopped.IsEmpty() ? g_cluster : g_stopped;
    if (list.IsEmpty()) {
        *pcch = 0;
        return 1;
    }
    // The 1 is for the NUL that ends the whole sequence. For "AB" and "C" the sum is 1 + 3 + 2 = 6
    // characters.
    DWORD cchNeeded = 1;
    for (POSITION pos = list.GetHeadPosition(); pos;) cchNeeded += list.GetNext(pos).GetLength() + 1;
    // A null buffer is the way to ask for the size. The caller then allocates *pcch characters and
    // calls again.
    if (!pszBuffer || *pcch < cchNeeded) {
        *pcch = cchNeeded;
        return TYPE_E_BUFFERTOOSMALL;
    }
    LPSTR p = pszBuffer;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const CString& s = list.GetNext(pos);
        // The extra character copies each string's own terminator, which separates it from the
        // next name.
        memcpy(p, static_cast<LPCSTR>(s), s.GetLength() + 1);
        p += s.GetLength() + 1;
    }
    *p = '\0';
    *pcch = cchNeeded;
    return S_OK;
}

// Sets the flag and returns without waiting; the running operation ends by itself with
// AVV_E_TIMEOUT once it reads the flag.
extern "C" void AvVersions_CancelOperation() { g_bCancel.store(true, std::memory_order_release); }

extern "C" void AvVersions_ResetCancel() { g_bCancel.store(false, std::memory_order_release); }
