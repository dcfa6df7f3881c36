// ClusterSup: the cluster test of the policy server's wrappers. Loads
// "clusapi.dll" and "resutils.dll" by name (a computer without them is no
// cluster), tells a cluster node from a stand-alone server, whether the
// local node is passive (does not own the store's resource), and the network
// name of the store's resource. One instance on the stack of each caller;
// results are Win32 error codes.
#pragma once

#include <windows.h>

#include <clusapi.h>

#include <afx.h>

class ClusterSup {
public:
    ClusterSup() = default;
    ~ClusterSup();
    ClusterSup(const ClusterSup&) = delete;
    ClusterSup& operator=(const ClusterSup&) = delete;

    DWORD CheckCluster(LPCSTR pszComputer, BOOL* pbClusterNode);
    DWORD Init();
    BOOL IsPassiveNode() const { return m_bPassive; }
    DWORD GetRequiredInfo(CString& strName);

private:
    DWORD LoadFunctions();
    DWORD CheckNodeState(BOOL* pbActive);
    DWORD FindServiceResource(LPCSTR pszService, CString& strResource);
    DWORD GetResourceProperty(LPCWSTR pszResource, DWORD dwControl, LPCWSTR pszProperty, CString& strOut);

    HMODULE m_hClusApi = nullptr;
    HMODULE m_hResUtils = nullptr;
    HCLUSTER m_hCluster = nullptr;
    BOOL m_bClusterNode = FALSE;
    BOOL m_bPassive = FALSE;

    decltype(&::OpenCluster) m_pOpenCluster = nullptr;
    decltype(&::CloseCluster) m_pCloseCluster = nullptr;
    decltype(&::ClusterOpenEnum) m_pClusterOpenEnum = nullptr;
    decltype(&::ClusterCloseEnum) m_pClusterCloseEnum = nullptr;
    decltype(&::ClusterEnum) m_pClusterEnum = nullptr;
    decltype(&::OpenClusterResource) m_pOpenClusterResource = nullptr;
    decltype(&::CloseClusterResource) m_pCloseClusterResource = nullptr;
    decltype(&::ClusterResourceControl) m_pClusterResourceControl = nullptr;
    decltype(&::GetClusterResourceNetworkName) m_pGetClusterResourceNetworkName = nullptr;
    decltype(&::GetClusterResourceState) m_pGetClusterResourceState = nullptr;
    DWORD(WINAPI* m_pResUtilFindSzProperty)(const void*, DWORD, LPCWSTR, LPWSTR*) = nullptr;
};
