// CClusterManager: the Windows cluster API without linking to it. "clusapi.dll"
// and "resutils.dll" are loaded by name on first use; every wrapper fails
// softly (null, FALSE, ERROR_INVALID_FUNCTION or the unknown state) on a
// computer without cluster software. Names pass as ANSI text.
// Not thread-safe: the process-wide cluster data is made and freed without a
// lock; store control never calls it from two threads at once.
#pragma once

#include <afx.h>
#include <afxcoll.h>

#include <windows.h>
#include <clusapi.h>

class CClusterManager {
public:
    // The two libraries and the addresses of the entry points, one instance
    // per process (GetClusterData), freed by FreeClusterData.
    class CClusterData {
    public:
        CClusterData();
        virtual ~CClusterData();

        HMODULE m_hClusApi = nullptr;
        decltype(&::OpenCluster) m_pOpenCluster = nullptr;
        decltype(&::CloseCluster) m_pCloseCluster = nullptr;
        decltype(&::GetClusterInformation) m_pGetClusterInformation = nullptr;
        decltype(&::ClusterEnum) m_pClusterEnum = nullptr;
        decltype(&::ClusterOpenEnum) m_pClusterOpenEnum = nullptr;
        decltype(&::ClusterCloseEnum) m_pClusterCloseEnum = nullptr;
        decltype(&::OpenClusterGroup) m_pOpenClusterGroup = nullptr;
        decltype(&::CloseClusterGroup) m_pCloseClusterGroup = nullptr;
        decltype(&::ClusterGroupEnum) m_pClusterGroupEnum = nullptr;
        decltype(&::ClusterGroupOpenEnum) m_pClusterGroupOpenEnum = nullptr;
        decltype(&::ClusterGroupCloseEnum) m_pClusterGroupCloseEnum = nullptr;
        decltype(&::ClusterResourceControl) m_pClusterResourceControl = nullptr;
        decltype(&::OpenClusterResource) m_pOpenClusterResource = nullptr;
        decltype(&::CloseClusterResource) m_pCloseClusterResource = nullptr;
        FARPROC m_pResUtilFindBinaryProperty = nullptr;
        FARPROC m_pResUtilGetBinaryProperty = nullptr;
        DWORD(WINAPI* m_pResUtilFindSzProperty)(const PVOID, DWORD, LPCWSTR, LPWSTR*) = nullptr;
        decltype(&::GetClusterResourceNetworkName) m_pGetClusterResourceNetworkName = nullptr;
        decltype(&::CreateClusterResource) m_pCreateClusterResource = nullptr;
        decltype(&::AddClusterResourceDependency) m_pAddClusterResourceDependency = nullptr;
        decltype(&::RemoveClusterResourceDependency) m_pRemoveClusterResourceDependency = nullptr;
        decltype(&::DeleteClusterResource) m_pDeleteClusterResource = nullptr;
        decltype(&::OpenClusterNode) m_pOpenClusterNode = nullptr;
        decltype(&::CloseClusterNode) m_pCloseClusterNode = nullptr;
        decltype(&::AddClusterResourceNode) m_pAddClusterResourceNode = nullptr;
        decltype(&::RemoveClusterResourceNode) m_pRemoveClusterResourceNode = nullptr;
        decltype(&::OnlineClusterResource) m_pOnlineClusterResource = nullptr;
        decltype(&::OfflineClusterResource) m_pOfflineClusterResource = nullptr;
        decltype(&::MoveClusterGroup) m_pMoveClusterGroup = nullptr;
        decltype(&::GetClusterResourceState) m_pGetClusterResourceState = nullptr;
        decltype(&::ClusterResourceOpenEnum) m_pClusterResourceOpenEnum = nullptr;
        decltype(&::ClusterResourceCloseEnum) m_pClusterResourceCloseEnum = nullptr;
        decltype(&::ClusterResourceEnum) m_pClusterResourceEnum = nullptr;
        HMODULE m_hResUtils = nullptr;

        CClusterData(const CClusterData&) = delete;
        CClusterData& operator=(const CClusterData&) = delete;
    };

    // One value of a property list: syntax, length, data padded to 4 bytes.
    class CValueEntry {
    public:
        CValueEntry(DWORD dwSyntax, LPCWSTR pszText); // a wide string
        CValueEntry(DWORD dwSyntax, DWORD dwValue);   // a 32-bit number
        CValueEntry();                                // the end mark
        virtual ~CValueEntry();

        const BYTE* GetData() const { return m_pData; }
        DWORD GetSize() const { return m_cbData; }

        CValueEntry(const CValueEntry&) = delete;
        CValueEntry& operator=(const CValueEntry&) = delete;

    private:
        void Make(DWORD dwSyntax, const void* pValue, DWORD cbValue);
        BYTE* m_pData = nullptr;
        DWORD m_cbData = 0;
    };

    CClusterManager() = default;
    virtual ~CClusterManager() = default;

    static CClusterData* GetClusterData();
    static void FreeClusterData();

    static HCLUSTER OpenCluster(LPCSTR pszName);
    static BOOL CloseCluster(HCLUSTER hCluster);
    static bool CanOpenCluster(LPCSTR pszName);
    static HCLUSENUM ClusterOpenEnum(HCLUSTER hCluster, DWORD dwType);
    static DWORD ClusterCloseEnum(HCLUSENUM hEnum);
    static DWORD ClusterEnum(HCLUSENUM hEnum, DWORD dwIndex, LPDWORD pdwType, CString& strName);
    static HGROUP OpenClusterGroup(HCLUSTER hCluster, LPCSTR pszName);
    static BOOL CloseClusterGroup(HGROUP hGroup);
    static HGROUPENUM ClusterGroupOpenEnum(HGROUP hGroup, DWORD dwType);
    static DWORD ClusterGroupCloseEnum(HGROUPENUM hEnum);
    static DWORD ClusterGroupEnum(HGROUPENUM hEnum, DWORD dwIndex, LPDWORD pdwType, CString& strName);
    static DWORD ClusterResourceControl(HRESOURCE hResource, HNODE hHostNode, DWORD dwControlCode, LPVOID pIn,
                                        DWORD cbIn, LPVOID pOut, DWORD cbOut, LPDWORD pcbReturned);
    static HRESOURCE OpenClusterResource(HCLUSTER hCluster, LPCSTR pszName);
    static BOOL CloseClusterResource(HRESOURCE hResource);
    static HRESENUM ClusterResourceOpenEnum(HRESOURCE hResource, DWORD dwType);
    static DWORD ClusterResourceCloseEnum(HRESENUM hEnum);
    static DWORD ClusterResourceEnum(HRESENUM hEnum, DWORD dwIndex, LPDWORD pdwType, CString& strName);
    static BOOL GetClusterResourceNetworkName(HRESOURCE hResource, CString& strName);
    static HRESOURCE CreateClusterResource(HGROUP hGroup, LPCSTR pszName, LPCSTR pszType, DWORD dwFlags);
    static DWORD AddClusterResourceDependency(HRESOURCE hResource, HRESOURCE hDependsOn);
    static DWORD RemoveClusterResourceDependency(HRESOURCE hResource, HRESOURCE hDependsOn);
    static DWORD DeleteClusterResource(HRESOURCE hResource);
    static HNODE OpenClusterNode(HCLUSTER hCluster, LPCSTR pszName);
    static BOOL CloseClusterNode(HNODE hNode);
    static DWORD OnlineClusterResource(HRESOURCE hResource);
    static DWORD OfflineClusterResource(HRESOURCE hResource);
    static DWORD MoveClusterGroup(HGROUP hGroup, HNODE hDestination);
    static CLUSTER_RESOURCE_STATE GetClusterResourceState(HRESOURCE hResource, CString* pstrNode, CString* pstrGroup);

    // TRUE with the private string property's value; the error stays the
    // thread's last error.
    static BOOL GetResourcePropertyValue(HRESOURCE hResource, LPCSTR pszProperty, CString& strValue);
    // nPrivate 0: common properties, 1: private properties.
    static DWORD SetResourceDwordProperty(HRESOURCE hResource, HNODE hHostNode, LPCSTR pszProperty, DWORD dwValue,
                                          int nPrivate, DWORD dwSyntax);
    static DWORD SetResourceStringProperty(HRESOURCE hResource, HNODE hHostNode, LPCSTR pszProperty, LPCSTR pszValue,
                                           int nPrivate, DWORD dwSyntax);
    static HRESOURCE CreateGenericServiceResource(HCLUSTER hCluster, HNODE hHostNode, LPCSTR pszGroup,
                                                  LPCSTR pszResource, LPCSTR pszService, LPCSTR pszParameters,
                                                  DWORD dwPendingTimeout);
    // 1 with the name of the "Generic Service" resource of the service, else 0.
    static int FindServiceResource(HCLUSTER hCluster, CString& strResource, LPCSTR pszService);

private:
    static CClusterData* s_pData;
};

// Handle holders: each closes its handle when it leaves scope.
class CClusterResource {
public:
    explicit CClusterResource(HRESOURCE hResource = nullptr) : m_hResource(hResource) {}
    virtual ~CClusterResource();

    // Appends the services of the online resources that depend on this one.
    void GetOnlineDependentServices(HCLUSTER hCluster, CStringList& services);
    // 1 when the resource reaches the state, polling every 2000 ms at most 500 times; else 0.
    int WaitForState(CLUSTER_RESOURCE_STATE state);
    BOOL AddRegistryCheckpoint(LPCSTR pszKey);
    BOOL DeleteRegistryCheckpoint(LPCSTR pszKey);
    // 1 when at least one drive name ("X:") of a disk resource was added.
    static int GetDriveLetters(HRESOURCE hResource, CStringArray& drives);

    HRESOURCE m_hResource;

    CClusterResource(const CClusterResource&) = delete;
    CClusterResource& operator=(const CClusterResource&) = delete;
};

class CClusterGroup {
public:
    explicit CClusterGroup(HGROUP hGroup = nullptr) : m_hGroup(hGroup) {}
    virtual ~CClusterGroup();
    HGROUP m_hGroup;

    CClusterGroup(const CClusterGroup&) = delete;
    CClusterGroup& operator=(const CClusterGroup&) = delete;
};

class CClusterEnum {
public:
    explicit CClusterEnum(HCLUSENUM hEnum = nullptr) : m_hEnum(hEnum) {}
    virtual ~CClusterEnum();
    HCLUSENUM m_hEnum;

    CClusterEnum(const CClusterEnum&) = delete;
    CClusterEnum& operator=(const CClusterEnum&) = delete;
};
