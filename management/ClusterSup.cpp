// The cluster test (see ClusterSup.h), over the cluster API loaded by name.
#include "ClusterSup.h"

#include "ProcAddress.h"

#include <algorithm>

#include <string>
#include <vector>

namespace {

// Counts wide characters, NUL included, for the name buffers, but bytes for the first control
// buffer in GetResourceProperty.
const DWORD kNameChars = 261;
const DWORD kControlTypeName = 0x0100002D;        // CLUSCTL_RESOURCE_GET_RESOURCE_TYPE
const DWORD kControlPrivateProps = 0x01000081;    // CLUSCTL_RESOURCE_GET_PRIVATE_PROPERTIES

std::wstring Wide(LPCSTR psz)
{
    // The length counts the NUL: "abc" gives n = 4 and a string of 3, and the conversion writes
    // its NUL onto the string's own terminator. A null pointer gives n = 1 and an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, psz ? psz : "", -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, psz, -1, w.data(), n);
    return w;
}

template <class Fn>
bool Resolve(HMODULE h, const char* name, Fn& fn)
{
    fn = GetProcAddressAs<Fn>(h, name);
    return fn != nullptr;
}

}  // namespace

ClusterSup::~ClusterSup()
{
    // The cluster is closed first, because m_pCloseCluster points into the library freed below.
    if (m_hCluster && m_pCloseCluster) m_pCloseCluster(m_hCluster);
    if (m_hResUtils) FreeLibrary(m_hResUtils);
    if (m_hClusApi) FreeLibrary(m_hClusApi);
}

// Has to run before Init and GetRequiredInfo, which do nothing until it has set m_bClusterNode. It
// opens the cluster and keeps the handle for the later queries. Returning 0 alone does not mean a
// cluster was found; *pbClusterNode tells that.
DWORD ClusterSup::CheckCluster(LPCSTR pszComputer, BOOL* pbClusterNode)
{
    if (!pbClusterNode) return ERROR_INVALID_PARAMETER;
    *pbClusterNode = FALSE;
    if (!m_hClusApi) m_hClusApi = LoadLibraryA("clusapi.dll");
    if (!m_hClusApi) {
        DWORD e = GetLastError();
        // A machine without the cluster library is simply no cluster node, so this is success with
        // the flag FALSE.
        return e == ERROR_MOD_NOT_FOUND ? 0 : e;
    }
    if (!Resolve(m_hClusApi, "OpenCluster", m_pOpenCluster) || !Resolve(m_hClusApi, "CloseCluster", m_pCloseCluster))
        return GetLastError();
    // A repeated call drops the earlier handle before opening the next one.
    if (m_hCluster) {
        m_pCloseCluster(m_hCluster);
        m_hCluster = nullptr;
    }
    std::wstring name = Wide(pszComputer);
    m_hCluster = m_pOpenCluster(name.c_str());
    if (!m_hCluster) {
        DWORD e = GetLastError();
        // No cluster service answering also counts as no cluster; other errors are passed on.
        return e == RPC_S_SERVER_UNAVAILABLE ? 0 : e;
    }
    m_bClusterNode = TRUE;
    *pbClusterNode = TRUE;
    if (!m_hResUtils) m_hResUtils = LoadLibraryA("resutils.dll");
    return m_hResUtils ? 0 : GetLastError();
}

// Fills the function pointers the query methods call without testing them, so it must succeed
// before they run. The first missing name ends the chain, leaving the later pointers unset.
DWORD ClusterSup::LoadFunctions()
{
    if (!m_hClusApi) return ERROR_INVALID_DATA;
    // These five are looked up only to require that they exist; the pointers are dropped on
    // return.
    decltype(&::ClusterResourceOpenEnum) pResOpenEnum;
    decltype(&::ClusterResourceCloseEnum) pResCloseEnum;
    decltype(&::ClusterResourceEnum) pResEnum;
    decltype(&::OnlineClusterResource) pOnline;
    decltype(&::OfflineClusterResource) pOffline;
    bool ok = Resolve(m_hClusApi, "ClusterOpenEnum", m_pClusterOpenEnum) &&
              Resolve(m_hClusApi, "ClusterCloseEnum", m_pClusterCloseEnum) &&
              Resolve(m_hClusApi, "ClusterEnum", m_pClusterEnum) &&
              Resolve(m_hClusApi, "OpenClusterResource", m_pOpenClusterResource) &&
              Resolve(m_hClusApi, "CloseClusterResource", m_pCloseClusterResource) &&
              Resolve(m_hClusApi, "ClusterResourceControl", m_pClusterResourceControl) &&
              Resolve(m_hClusApi, "GetClusterResourceNetworkName", m_pGetClusterResourceNetworkName) &&
              Resolve(m_hClusApi, "ClusterResourceOpenEnum", pResOpenEnum) &&
              Resolve(m_hClusApi, "ClusterResourceCloseEnum", pResCloseEnum) &&
              Resolve(m_hClusApi, "ClusterResourceEnum", pResEnum) &&
              Resolve(m_hClusApi, "GetClusterResourceState", m_pGetClusterResourceState) &&
              Resolve(m_hClusApi, "OnlineClusterResource", pOnline) &&
              Resolve(m_hClusApi, "OfflineClusterResource", pOffline) &&
              Resolve(m_hResUtils, "ResUtilFindSzProperty", m_pResUtilFindSzProperty);
    return ok ? 0 : GetLastError();
}

// Passive means this machine is a cluster node but does not own the Exchange store resource.
// Outside a cluster m_bPassive stays FALSE.
DWORD ClusterSup::Init()
{
    m_bPassive = FALSE;
    if (!m_bClusterNode) return 0;
    DWORD e = LoadFunctions();
    if (e) return e;
    BOOL bActive = FALSE;
    e = CheckNodeState(&bActive);
    if (e) return e;
    m_bPassive = !bActive;
    return 0;
}

// Expects an open cluster and loaded functions. Without pszProperty the control's whole output is
// taken as the text; with it, the output is a property list to be searched. strOut is changed only
// on success.
DWORD ClusterSup::GetResourceProperty(LPCWSTR pszResource, DWORD dwControl, LPCWSTR pszProperty, CString& strOut)
{
    if (!pszResource || !*pszResource) return ERROR_INVALID_PARAMETER;
    HRESOURCE hRes = m_pOpenClusterResource(m_hCluster, pszResource);
    if (!hRes) return GetLastError();
    std::vector<BYTE> buf(kNameChars);
    DWORD cb = DWORD(buf.size());
    DWORD e = m_pClusterResourceControl(hRes, nullptr, dwControl, nullptr, 0, buf.data(), cb, &cb);
    if (e == ERROR_MORE_DATA) {
        // cb now holds the size needed: for 600 bytes the buffer becomes 602 and the call is
        // repeated with 600.
        buf.assign(cb + 2, 0);
        e = m_pClusterResourceControl(hRes, nullptr, dwControl, nullptr, 0, buf.data(), cb, &cb);
    }
    m_pCloseClusterResource(hRes);
    if (e) return e;
    if (!pszProperty) {
        // The added zero bytes guarantee a wide NUL behind the text before it is read as a string.
        buf.resize(std::max<size_t>(buf.size(), cb) + 2, 0);
        strOut = CString(reinterpret_cast<LPCWSTR>(buf.data()));
        return 0;
    }
    LPWSTR pszValue = nullptr;
    e = m_pResUtilFindSzProperty(buf.data(), cb, pszProperty, &pszValue);
    if (e) return e;
    strOut = CString(pszValue ? pszValue : L"");
    // The property's value is a separate allocation that the caller of ResUtilFindSzProperty must
    // free.
    if (pszValue) LocalFree(pszValue);
    return 0;
}

// Walks the cluster's resources and returns the first generic service whose ServiceName begins
// with pszService. With no match it gives ERROR_NOT_FOUND and leaves strResource alone.
DWORD ClusterSup::FindServiceResource(LPCSTR pszService, CString& strResource)
{
    if (!pszService || !*pszService) return ERROR_INVALID_PARAMETER;
    if (!m_hCluster) return ERROR_INVALID_DATA;
    HCLUSENUM hEnum = m_pClusterOpenEnum(m_hCluster, CLUSTER_ENUM_RESOURCE);
    if (!hEnum) return GetLastError();
    const size_t cchService = strlen(pszService);
    DWORD result = ERROR_NOT_FOUND;
    for (DWORD i = 0;; ++i) {
        wchar_t szName[kNameChars];
        DWORD cch = kNameChars, type = 0;
        DWORD e = m_pClusterEnum(hEnum, i, &type, szName, &cch);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e) continue;
        CString strType;
        e = GetResourceProperty(szName, kControlTypeName, nullptr, strType);
        // A resource that cannot be queried ends the search with its error, so a failure is not
        // mistaken for a missing service.
        if (e) {
            result = e;
            break;
        }
        // Tested first because only generic service resources are asked for a ServiceName.
        if (strType.CompareNoCase("Generic Service") != 0) continue;
        CString strServiceName;
        e = GetResourceProperty(szName, kControlPrivateProps, L"ServiceName", strServiceName);
        if (e) {
            result = e;
            break;
        }
        // Compares just the first cchService characters, ignoring case: "MSExchangeIS" has 12, so
        // a longer name starting with them matches too.
        if (size_t(strServiceName.GetLength()) >= cchService &&
            _strnicmp(strServiceName, pszService, cchService) == 0) {
            strResource = CString(szName);
            result = 0;
            break;
        }
    }
    // The loop is left only by break, so the enumeration is closed here on each of those paths.
    m_pClusterCloseEnum(hEnum);
    return result;
}

// Active means that the node owning the store resource has this computer's name, ignoring case.
DWORD ClusterSup::CheckNodeState(BOOL* pbActive)
{
    if (!pbActive) return ERROR_INVALID_PARAMETER;
    *pbActive = FALSE;
    if (!m_hCluster) return ERROR_INVALID_DATA;
    CString strResource;
    DWORD e = FindServiceResource("MSExchangeIS", strResource);
    if (e) return e;
    std::wstring resource = Wide(strResource);
    HRESOURCE hRes = m_pOpenClusterResource(m_hCluster, resource.c_str());
    if (!hRes) return GetLastError();
    std::vector<wchar_t> node(kNameChars);
    DWORD cch = kNameChars;
    CLUSTER_RESOURCE_STATE state = m_pGetClusterResourceState(hRes, node.data(), &cch, nullptr, nullptr);
    // The name may not have fitted. cch then holds its length without the NUL, so the second try
    // gets one element more.
    if (state == ClusterResourceStateUnknown && cch != 0) {
        node.assign(cch + 1, L'\0');
        cch += 1;
        state = m_pGetClusterResourceState(hRes, node.data(), &cch, nullptr, nullptr);
        if (state == ClusterResourceStateUnknown) e = GetLastError();
    }
    // Closed before e is tested, so the failed second try releases the resource as well.
    m_pCloseClusterResource(hRes);
    if (e) return e;
    // Ends the owner's name within the buffer before it is read as a string.
    node.back() = 0;
    CString strOwner(node.data());
    char szComputer[17] = "";
    DWORD cbComputer = sizeof szComputer;
    GetComputerNameA(szComputer, &cbComputer);
    *pbActive = strOwner.CompareNoCase(szComputer) == 0;
    return 0;
}

// Gives the network name of the store's resource. On a machine that is no cluster node it returns
// 0 and leaves strName as it was, so callers must not take 0 as proof of a name.
DWORD ClusterSup::GetRequiredInfo(CString& strName)
{
    if (!m_bClusterNode) return 0;
    // A null pointer shows that Init has not loaded the functions yet, so they are loaded here.
    if (!m_pGetClusterResourceNetworkName) {
        DWORD e = LoadFunctions();
        if (e) return e;
    }
    CString strResource;
    DWORD e = FindServiceResource("MSExchangeIS", strResource);
    if (e) return e;
    std::wstring resource = Wide(strResource);
    HRESOURCE hRes = m_pOpenClusterResource(m_hCluster, resource.c_str());
    if (!hRes) return GetLastError();
    wchar_t szName[kNameChars] = L"";
    DWORD cch = kNameChars;
    BOOL ok = m_pGetClusterResourceNetworkName(hRes, szName, &cch);
    m_pCloseClusterResource(hRes);
    if (!ok) return ERROR_NOT_FOUND;
    strName = CString(szName);
    return 0;
}
