// CClusterSupport, second half: the product's services as "Generic Service"
// resources of the Exchange group (network-name dependency, registry
// checkpoint, the store's or directory's resource as the service needs),
// taking a service's or the store's resources offline and online, and
// moving the Exchange group. The store's dependents list is process-wide:
// OfflineStoreResources fills it and OnlineStoreResources reads it.
#include "ClusterSupport.h"

#include "ClusterManager.h"
#include "DebugOut.h"
#include "SetupHelpers.h"
#include "ProductKey.h"
#include "ServiceNames.h"
#include "WaitTimes.h"

namespace {

constexpr DWORD kPendingTimeout = 600000;
// MoveExchangeGroup re-reads the state at most this many times, with a sleep of CvxWaitMs(2000)
// before each read. If that gives 2000 ms, the limit is 500 * 2 s = 1000 s, close to 17 minutes.
constexpr DWORD kStatePolls = 500;

// Holds service names, not resource names; MoveServiceResource looks up the resource for each. A
// service stands before the ones found beneath it, so going offline walks from the tail and coming
// online from the head. The list stays filled after OnlineStoreResources.
CStringList g_StoreDependents;

struct Node {
    HNODE h;
    Node(HCLUSTER hCluster, LPCSTR pszName) : h(CClusterManager::OpenClusterNode(hCluster, pszName)) {}
    ~Node()
    {
        if (h) CClusterManager::CloseClusterNode(h);
    }
};

// Opens the service's resource of the cluster; null when there is none.
HRESOURCE OpenServiceResource(HCLUSTER hCluster, LPCSTR pszService, CString* pstrName = nullptr)
{
    CString name;
    if (!FindServiceResource(hCluster, name, pszService)) return nullptr;
    if (pstrName) *pstrName = name;
    return CClusterManager::OpenClusterResource(hCluster, name);
}

// Takes the resource offline (bOnline FALSE) or online and, with wait,
// polls for the state.
BOOL ChangeState(CClusterResource& res, BOOL bOnline, BOOL bWait)
{
    DWORD r = bOnline ? CClusterManager::OnlineClusterResource(res.m_hResource)
                      : CClusterManager::OfflineClusterResource(res.m_hResource);
    // Without waiting, an immediate ERROR_SUCCESS is what counts. With bWait the returned code is
    // dropped, because a change that takes time answers ERROR_IO_PENDING, and reaching the wanted
    // state decides instead.
    if (!bWait) return r == ERROR_SUCCESS;
    return res.WaitForState(bOnline ? ClusterResourceOnline : ClusterResourceOffline) != 0;
}

// The service's resource through the callback and into the state.
void MoveServiceResource(HCLUSTER hCluster, LPCSTR pszService, CLUSTER_PROGRESS pfn, BOOL bOnline, BOOL bWait)
{
    CString name;
    CClusterResource res(OpenServiceResource(hCluster, pszService, &name));
    if (!res.m_hResource) return;
    // The callback hears the resource's name and 0 for online or 1 for offline before the change
    // begins. The outcome of ChangeState is not passed on, so a resource that fails does not stop
    // the caller's walk.
    if (pfn) pfn(name, bOnline ? 0 : 1);
    ChangeState(res, bOnline, bWait);
}

}  // namespace

// Appends to the list without clearing it: first the direct dependents, then what lies beneath
// each of them. If the store has A and B, and A has C, local is A, B, the recursion on A yields C,
// and the list ends as A, B, C. A service reached by two paths is listed twice. Nothing here
// guards against a loop; the recursion ends because the cluster refuses circular dependencies.
HRESULT CollectDependentServices(HCLUSTER hCluster, LPCSTR pszService, CStringList& list, BOOL bRecurse)
{
    if (!pszService || !*pszService) return E_INVALIDARG;
    CString name;
    if (!FindServiceResource(hCluster, name, pszService)) return E_UNEXPECTED;
    CClusterResource res(CClusterManager::OpenClusterResource(hCluster, name));
    if (!res.m_hResource) return E_FAIL;
    CStringList local;
    res.GetOnlineDependentServices(hCluster, local);
    list.AddTail(&local);
    if (bRecurse) {
        for (POSITION pos = local.GetHeadPosition(); pos;) {
            CStringList deeper;
            if (SUCCEEDED(CollectDependentServices(hCluster, local.GetNext(pos), deeper, TRUE))) list.AddTail(&deeper);
        }
    }
    return S_OK;
}

// Needs the Exchange group with both the store's and the directory's resource in it, otherwise
// nothing is created. TRUE means that the service has a resource, not that each checkpoint and
// dependency was accepted.
BOOL CClusterSupport::CreateServiceResource(LPCSTR pszServer, LPCSTR pszService, LPCSTR pszDisplay, BOOL)
{
    CClusterHandle cluster(pszServer);
    CString group, storeName, dsName;
    if (!cluster.h || !FindExchangeGroup(group, cluster.h)) return FALSE;
    CClusterGroup hGroup(CClusterManager::OpenClusterGroup(cluster.h, group));
    if (!hGroup.m_hGroup || !FindServiceResourceInGroup(hGroup.m_hGroup, cluster.h, storeName, CVX_STORE_SERVICE) ||
        !FindServiceResourceInGroup(hGroup.m_hGroup, cluster.h, dsName, "MSExchangeDS"))
        return FALSE;
    CClusterResource store(CClusterManager::OpenClusterResource(cluster.h, storeName));
    CClusterResource ds(CClusterManager::OpenClusterResource(cluster.h, dsName));

    CString name;
    // An existing resource may carry a name other than pszDisplay, so the create call gets its own
    // name. The flag later tells a resource that was already there from a real failure when no
    // handle comes back.
    const BOOL bExisting = FindServiceResourceInGroup(hGroup.m_hGroup, cluster.h, name, pszService);
    if (!bExisting) name = pszDisplay;
    CClusterResource res(CClusterManager::CreateGenericServiceResource(cluster.h, nullptr, group, name, pszService, "",
                                                                       kPendingTimeout));
    // The service's existing resource is left as it is; any other failure
    // (the name taken by another resource, the cluster refusing) leaves the
    // service without one.
    if (!res.m_hResource) {
        if (bExisting) return TRUE;
        TraceFormatted("<CClusterSupport::CreateServiceResource>### Failed to create cluster resource %s for service %s, "
                       "error = %lu",
                       name.GetString(), pszService, GetLastError());
        return FALSE;
    }

    CString netName;
    FindResourceOfTypeInGroup(hGroup.m_hGroup, cluster.h, "Network Name", netName);
    CClusterResource net(CClusterManager::OpenClusterResource(cluster.h, netName));
    CString checkpoint;
    // The path is relative to HKEY_LOCAL_MACHINE. A checkpoint makes the cluster carry the
    // service's key over to the node that next hosts the resource; for a service named Abc it
    // covers SYSTEM\CurrentControlSet\Services\Abc.
    checkpoint.Format("SYSTEM\\CurrentControlSet\\Services\\%s", pszService);
    res.AddRegistryCheckpoint(checkpoint);
    if (net.m_hResource) CClusterManager::AddClusterResourceDependency(res.m_hResource, net.m_hResource);
    // A generic service can run under the virtual server's network name only when it depends on a
    // network name resource, so this follows the dependency above.
    CClusterManager::SetResourceDwordProperty(res.m_hResource, nullptr, "UseNetworkName", 1, 1,
                                              CLUSPROP_SYNTAX_LIST_VALUE_DWORD);
    const CString service = pszService;
    // Depending on the store makes the cluster start it before these services and stop it after
    // them. The match is case-sensitive, and a service on neither branch keeps just the network
    // name dependency.
    if (service == CVX_SCAN_SERVICE || service == CVX_UPDATE_SERVICE || service == CVX_SWAP_SERVICE_POST) {
        CClusterManager::AddClusterResourceDependency(res.m_hResource, store.m_hResource);
    } else if (service == CVX_SWAP_SERVICE_PRE) {
        res.AddRegistryCheckpoint(CVX_PRODUCT_KEY);
        CClusterManager::AddClusterResourceDependency(res.m_hResource, ds.m_hResource);
        // Here the order is turned round: directory first, then this service, then the store. An
        // earlier link from the store is removed before it is added, since the cluster refuses to
        // add a dependency that exists already.
        CClusterManager::RemoveClusterResourceDependency(store.m_hResource, res.m_hResource);
        CClusterManager::AddClusterResourceDependency(store.m_hResource, res.m_hResource);
    }
    Sleep(CvxWaitMs(500));
    return TRUE;
}

// Takes the service's resource offline and waits, then deletes it when forced or when no other
// node has a marker. Otherwise the resource stays in the cluster, offline. The offline step comes
// first because the cluster does not delete a resource that is online.
void CClusterSupport::DisableClusterResource(LPCSTR pszServer, LPCSTR pszService, BOOL bForce)
{
    CDebugOut::Trace("<CClusterSupport::DisableClusterResource> START");
    TraceFormatted("<CClusterSupport::DisableClusterResource> Server = %s", pszServer ? pszServer : "");
    try {
        CClusterHandle cluster(pszServer);
        if (!cluster.h) {
            CDebugOut::Trace("<CClusterSupport::DisableClusterResource>### Failed to open cluster handle.");
            return;
        }
        CString name;
        if (!FindServiceResource(cluster.h, name, pszService)) {
            TraceFormatted("<CClusterSupport::DisableClusterResource>### Could not find cluster resource for service %s",
                   pszService);
            return;
        }
        CClusterResource res(CClusterManager::OpenClusterResource(cluster.h, name));
        if (!res.m_hResource) {
            TraceFormatted("<CClusterSupport::DisableClusterResource>### Failed to open cluster resource %s", name.GetString());
            return;
        }
        if (!ChangeState(res, FALSE, TRUE)) {
            TraceFormatted("<CClusterSupport::DisableClusterResource>### Failed to take cluster resource %s offline, error = %d",
                   name.GetString(), ERROR_IO_PENDING);
            return;
        }
        TraceFormatted("<CClusterSupport::DisableClusterResource> Took cluster resource %s offline.", name.GetString());
        CClusterSupport fresh;
        if (bForce || fresh.IsLastNodeInClusterDir(pszServer)) {
            CString group, storeName;
            // CreateServiceResource made the store depend on this service, and the cluster refuses
            // to delete a resource that others depend on, so that link goes first.
            if (CString(pszService) == CVX_SWAP_SERVICE_PRE && FindExchangeGroup(group, cluster.h)) {
                CClusterGroup g(CClusterManager::OpenClusterGroup(cluster.h, group));
                if (g.m_hGroup && FindServiceResourceInGroup(g.m_hGroup, cluster.h, storeName, CVX_STORE_SERVICE)) {
                    CClusterResource store(CClusterManager::OpenClusterResource(cluster.h, storeName));
                    DWORD r = CClusterManager::RemoveClusterResourceDependency(store.m_hResource, res.m_hResource);
                    TraceFormatted("<CClusterSupport::DisableClusterResource> Remove resource dependency from IS returned %d.",
                           int(r));
                }
            }
            TraceFormatted("<CClusterSupport::DisableClusterResource> About to delete cluster resource %s.", name.GetString());
            CClusterManager::DeleteClusterResource(res.m_hResource);
        }
    } catch (...) {
        CDebugOut::Trace("<CClusterSupport::DisableClusterResource> Exception caught.");
    }
    Sleep(CvxWaitMs(500));
    CDebugOut::Trace("<CClusterSupport::DisableClusterResource> END");
}

BOOL CClusterSupport::OfflineServiceResource(LPCSTR pszServer, LPCSTR pszService, BOOL bWait)
{
    CClusterHandle cluster(pszServer);
    if (!cluster.h) return FALSE;
    CClusterResource res(OpenServiceResource(cluster.h, pszService));
    return res.m_hResource && ChangeState(res, FALSE, bWait);
}

BOOL CClusterSupport::OnlineServiceResource(LPCSTR pszServer, LPCSTR pszService, BOOL bWait)
{
    CClusterHandle cluster(pszServer);
    if (!cluster.h) return FALSE;
    CClusterResource res(OpenServiceResource(cluster.h, pszService));
    return res.m_hResource && ChangeState(res, TRUE, bWait);
}

BOOL CClusterSupport::OfflineStoreResources(LPCSTR pszServer, CLUSTER_PROGRESS pfnProgress, BOOL bWait)
{
    CClusterHandle cluster(pszServer);
    if (!cluster.h) return FALSE;
    // The dependents are recorded before anything goes offline, so that OnlineStoreResources can
    // bring the same services back. A failed lookup of the store returns with the list already
    // emptied.
    g_StoreDependents.RemoveAll();
    if (FAILED(CollectDependentServices(cluster.h, CVX_STORE_SERVICE, g_StoreDependents, TRUE))) return FALSE;
    for (POSITION pos = g_StoreDependents.GetTailPosition(); pos;)
        MoveServiceResource(cluster.h, g_StoreDependents.GetPrev(pos), pfnProgress, FALSE, bWait);
    CString pre;
    // Where the pre service has a resource, the store depends on it, and the cluster takes
    // dependents offline with the resource they need. Without one the store's own resource is
    // moved.
    MoveServiceResource(cluster.h, FindServiceResource(cluster.h, pre, CVX_SWAP_SERVICE_PRE) ? CVX_SWAP_SERVICE_PRE
                                                                                               : CVX_STORE_SERVICE,
                        pfnProgress, FALSE, bWait);
    return TRUE;
}

BOOL CClusterSupport::OnlineStoreResources(LPCSTR pszServer, CLUSTER_PROGRESS pfnProgress, BOOL bWait,
                                           BOOL bStoreOnly)
{
    CClusterHandle cluster(pszServer);
    CString storeName;
    if (!cluster.h || !FindServiceResource(cluster.h, storeName, CVX_STORE_SERVICE)) return FALSE;
    if (bStoreOnly) {
        CClusterResource store(CClusterManager::OpenClusterResource(cluster.h, storeName));
        if (store.m_hResource) ChangeState(store, TRUE, bWait);
    } else {
        CString post;
        // The post service depends on the store, so bringing it online makes the cluster start the
        // store first.
        MoveServiceResource(cluster.h, FindServiceResource(cluster.h, post, CVX_SWAP_SERVICE_POST)
                                           ? CVX_SWAP_SERVICE_POST
                                           : CVX_STORE_SERVICE,
                            pfnProgress, TRUE, bWait);
    }
    for (POSITION pos = g_StoreDependents.GetHeadPosition(); pos;) {
        CString name = g_StoreDependents.GetNext(pos);
        // A store-only start passes over these four services, while the other recorded dependents
        // still come back.
        if (bStoreOnly && (!name.CompareNoCase(CVX_SCAN_SERVICE) || !name.CompareNoCase(CVX_BODYSCAN_SERVICE) ||
                           !name.CompareNoCase(CVX_UPDATE_SERVICE) || !name.CompareNoCase(CVX_SWAP_SERVICE_POST)))
            continue;
        MoveServiceResource(cluster.h, name, pfnProgress, TRUE, bWait);
    }
    return TRUE;
}

BOOL CClusterSupport::MoveExchangeGroup(LPCSTR pszNode)
{
    CClusterHandle cluster(pszNode);
    CDebugOut::Trace("MoveExchangeGroup - START");
    // Without a cluster there is nothing to move, which counts as success.
    if (!cluster.h) return TRUE;
    CString group;
    if (!FindExchangeGroup(group, cluster.h)) {
        CDebugOut::Trace("MoveExchangeGroup - END");
        return FALSE;
    }
    CClusterGroup g(CClusterManager::OpenClusterGroup(cluster.h, group));
    Node node(cluster.h, pszNode);
    DWORD r = CClusterManager::MoveClusterGroup(g.m_hGroup, node.h);
    // ERROR_IO_PENDING means that the move has begun; the polling below finds out how it ends.
    if (r != ERROR_SUCCESS && r != ERROR_IO_PENDING) {
        TraceFormatted("MoveClusterGroup returned %d", int(r));
        CDebugOut::Trace("MoveExchangeGroup - END");
        return FALSE;
    }
    CClusterResource store(OpenServiceResource(cluster.h, CVX_STORE_SERVICE));
    CDebugOut::Trace("Waiting for exchange to change\n");
    CString owner, groupName;
    auto Read = [&] {
        Sleep(CvxWaitMs(2000));
        return CClusterManager::GetClusterResourceState(store.m_hResource, &owner, &groupName);
    };
    // The first look comes at once: a group already there needs no wait.
    CLUSTER_RESOURCE_STATE state = CClusterManager::GetClusterResourceState(store.m_hResource, &owner, &groupName);
    // Both conditions are needed: at first the store can still be online on the old node, and
    // later the new node can own it while it is still starting. Node names are compared with case.
    for (DWORD round = 0; !(state == ClusterResourceOnline && owner.Compare(pszNode) == 0) && round < kStatePolls;
         ++round) {
        TraceFormatted(" Node = %s, State = %d\n", owner.GetString(), int(state));
        state = Read();
    }
    TraceFormatted(" Node = %s, State = %d\n", owner.GetString(), int(state));
    CDebugOut::Trace("MoveExchangeGroup - END");
    return state == ClusterResourceOnline && owner.Compare(pszNode) == 0;
}
