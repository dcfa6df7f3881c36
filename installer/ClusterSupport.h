// CClusterSupport: the set-up's knowledge of clusters over the late-bound
// cluster API (ClusterManager.h): the node's role and the Exchange group,
// the product's cluster database ("Cluster" key and the marker files in the
// shared cluster folder) and the cluster resources of the product's
// services and of the store. Names are computer names as the set-up knows
// them; computer, resource-type and node names compare exactly, service
// names without case. The process-wide binding and the store's dependents
// list are unguarded: one thread (the installer's) at a time.
#pragma once

#include <afx.h>
#include <afxcoll.h>

#include <windows.h>
#include <clusapi.h>

#include "ProductKey.h"

#define CVX_CLUSTER_DB_KEY CVX_PRODUCT_KEY "\\Cluster"
#define CVX_CLUSTER_NODE_VALUE "ClusterNode"
#define CVX_CLUSTER_MARKER_FOLDER "Cluster"

// Progress of the store's resources: (resource name, 1 going offline, 0 online).
typedef void (*CLUSTER_PROGRESS)(LPCSTR pszResource, DWORD dwOffline);

class CClusterSupport {
public:
    CClusterSupport() = default;
    // Lets go of the process-wide cluster API binding (counted: the binding
    // is freed when the last object goes).
    virtual ~CClusterSupport();

    // Node role and names.
    BOOL IsCluster(LPCSTR pszServer);
    BOOL IsActiveNode(LPCSTR pszNode);
    CString GetExchangeVirtualServer(LPCSTR pszNode);
    static BOOL GetExchangeOwnerNode(LPCSTR pszNode, CString& strOwner);
    static BOOL IsExchangeVirtualServer(LPCSTR pszName);
    static BOOL IsConfigForVirtualServer(LPCSTR pszConfigFile);
    CString GetExchangeGroupDrive(LPCSTR pszServer);
    BOOL IsOnExchangeGroupDisk(LPCSTR pszServer, LPCSTR pszPath);

    // The product's cluster database and marker files.
    BOOL IsFirstNodeInCluster(LPCSTR pszNode);
    BOOL IsFullInstallNode(LPCSTR pszNode);
    BOOL IsLastNodeInClusterDir(LPCSTR pszNode);
    CString GetClusterDBInstallPath(LPCSTR pszServer);
    void AddNodeToClusterDB(LPCSTR pszNode, LPCSTR pszFolder);
    void RemoveNodeFromClusterDB(LPCSTR pszNode);
    BOOL IsCVXOnCluster(LPCSTR pszServer, CString& strLocation);
    BOOL GetInstallPathFromActiveNode(LPCSTR pszNode, CString& strPath);

    // Service resources, the store's resources and the Exchange group.
    BOOL CreateServiceResource(LPCSTR pszServer, LPCSTR pszService, LPCSTR pszDisplay, BOOL bFlag);
    static void DisableClusterResource(LPCSTR pszServer, LPCSTR pszService, BOOL bForce);
    static BOOL OfflineServiceResource(LPCSTR pszServer, LPCSTR pszService, BOOL bWait);
    BOOL OnlineServiceResource(LPCSTR pszServer, LPCSTR pszService, BOOL bWait);
    static BOOL OfflineStoreResources(LPCSTR pszServer, CLUSTER_PROGRESS pfnProgress, BOOL bWait);
    static BOOL OnlineStoreResources(LPCSTR pszServer, CLUSTER_PROGRESS pfnProgress, BOOL bWait, BOOL bStoreOnly);
    static BOOL MoveExchangeGroup(LPCSTR pszNode);

    CClusterSupport(const CClusterSupport&) = delete;
    CClusterSupport& operator=(const CClusterSupport&) = delete;

private:
    BOOL m_bActiveNode = FALSE;
    BOOL m_bCluster = FALSE;
    CString m_strClusterServer;
    CString m_strActiveNode;
    struct BindingRef {
        BindingRef();
        ~BindingRef();
    } m_binding;
};

// The cluster of a name (null or empty: the local one), closed with the holder.
struct CClusterHandle {
    HCLUSTER h;
    explicit CClusterHandle(LPCSTR pszName);
    ~CClusterHandle();
    CClusterHandle(const CClusterHandle&) = delete;
    CClusterHandle& operator=(const CClusterHandle&) = delete;
};

// File-level lookups over an open cluster.
BOOL FindExchangeGroup(CString& strGroup, HCLUSTER hCluster);
BOOL FindServiceResource(HCLUSTER hCluster, CString& strResource, LPCSTR pszService);
BOOL FindServiceResourceInGroup(HGROUP hGroup, HCLUSTER hCluster, CString& strResource, LPCSTR pszService);
BOOL IsServiceResource(HCLUSTER hCluster, LPCSTR pszResource, LPCSTR pszService);
BOOL FindResourceOfTypeInGroup(HGROUP hGroup, HCLUSTER hCluster, LPCSTR pszType, CString& strResource);
BOOL FindDrives(HCLUSTER hCluster, LPCSTR pszGroup, CStringArray& drives);
HRESULT CollectDependentServices(HCLUSTER hCluster, LPCSTR pszService, CStringList& list, BOOL bRecurse);
// The marker folder "\\V\X$\dir\Cluster" of a virtual server and a shared folder.
CString ClusterMarkerFolder(LPCSTR pszVirtualServer, LPCSTR pszSharedFolder);
