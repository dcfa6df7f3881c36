// CClusterManager and its handle holders: the cluster API loaded by name,
// wrappers that fail softly without it, and the few operations built on them
// (properties, "Generic Service" resources, dependents, states, disk drives).
// Divided: the loaded data, the wrappers, the operations, the holders.
#include "ClusterManager.h"
#include "DebugOut.h"
#include "ProcAddress.h"
#include "WaitTimes.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A syntax word opens each value of a property list. Make writes it in front of the length, and
// GetDriveLetters reads it back to tell partition values from the rest. kSyntaxPartitionInfo is
// only compared, while the other three are only written.
const DWORD kSyntaxPropertyName = 0x00040003;
const DWORD kSyntaxString = 0x00010003;
const DWORD kSyntaxDword = 0x00010002;
const DWORD kSyntaxPartitionInfo = 0x00080001;
// Control codes go to ClusterResourceControl unchanged. The Get codes are sent without input and
// answer into a buffer. The Set and checkpoint codes carry input and expect no answer.
const DWORD kCtlGetResourceType = 0x0100002D;
const DWORD kCtlGetClassInfo = 0x0100000D;
const DWORD kCtlGetPrivateProperties = 0x01000081;
const DWORD kCtlSetCommonProperties = 0x0140005E;
const DWORD kCtlSetPrivateProperties = 0x01400086;
const DWORD kCtlAddRegistryCheckpoint = 0x014000A2;
const DWORD kCtlDeleteRegistryCheckpoint = 0x014000A6;
const DWORD kCtlStorageGetDiskInfo = 0x01000191;
// Both sizes count wide characters, not bytes. kNameBuffer is the first buffer size tried for a
// name. kNameLimit is the point where growth stops for the callers that apply it, so an odd length
// from the platform cannot demand a huge buffer.
const DWORD kNameBuffer = 270;
const DWORD kNameLimit = 2000;

// Null and "" both become an empty string, so a caller that must keep them apart needs WideOrNull
// as well. Passing -1 as the length makes the platform count the terminator: "abc" gives n = 4,
// and the last resize cuts the string to 3 so that size() is the text length alone.
std::wstring Wide(LPCSTR psz)
{
    if (!psz || !*psz) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, psz, -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// The returned pointer belongs to w, which must outlive the call it is passed to. The original psz
// decides: null stays null, while "" becomes a pointer to an empty wide string.
LPCWSTR WideOrNull(const std::wstring& w, LPCSTR psz) { return psz ? w.c_str() : nullptr; }

// Enumeration with a name buffer that grows to the size the platform asks
// for while it answers ERROR_MORE_DATA (bounded by cchLimit when given).
template <class H, class F>
DWORD EnumName(F pfn, H hEnum, DWORD dwIndex, LPDWORD pdwType, CString& strName, DWORD cchLimit)
{
    // A null entry point means the library or the function could not be loaded. Every enumeration
    // wrapper relies on this test, since none of them checks the pointer itself.
    if (!pfn) return ERROR_INVALID_FUNCTION;
    std::vector<WCHAR> buf(kNameBuffer);
    DWORD dwType = 0;
    for (;;) {
        // The length is set again on each pass because the call replaces the buffer size with the
        // length of the name.
        DWORD cch = static_cast<DWORD>(buf.size());
        DWORD dwErr = pfn(hEnum, dwIndex, &dwType, buf.data(), &cch);
        // The length that comes back leaves out the terminator, hence cch + 1. With 270 characters
        // of room, a name of 270 asks for 271 and causes another pass. The test for real growth
        // also ends the loop: an ERROR_MORE_DATA that asks for nothing larger is returned instead
        // of being repeated forever. With a limit of 2000, a length of 1999 still grows the buffer
        // and 2000 does not.
        if (dwErr == ERROR_MORE_DATA && cch + 1 > buf.size() && (cchLimit == 0 || cch < cchLimit)) {
            buf.assign(cch + 1, L'\0');
            continue;
        }
        if (dwErr == ERROR_SUCCESS) {
            // The last character is forced to zero so that building the CString cannot run past
            // the buffer. strName and *pdwType change only on success.
            buf.back() = L'\0';
            strName = CString(buf.data());
            if (pdwType) *pdwType = dwType;
        }
        return dwErr;
    }
}

// A resource control answered into a buffer that starts at cbFirst bytes and
// grows to the size asked for on ERROR_MORE_DATA.
DWORD ControlInto(HRESOURCE hResource, DWORD dwCode, DWORD cbFirst, std::vector<BYTE>& out)
{
    // At most two calls are made. With cbFirst = 10 and an answer of 120 bytes, the first call
    // returns ERROR_MORE_DATA and sets cb to 120, then the second fills a buffer of exactly that
    // size. If the answer has grown in between, the second error goes back to the caller.
    out.assign(cbFirst, 0);
    DWORD cb = 0;
    DWORD dwErr = CClusterManager::ClusterResourceControl(hResource, nullptr, dwCode, nullptr, 0, out.data(),
                                                          static_cast<DWORD>(out.size()), &cb);
    if (dwErr == ERROR_MORE_DATA) {
        out.assign(cb, 0);
        dwErr = CClusterManager::ClusterResourceControl(hResource, nullptr, dwCode, nullptr, 0, out.data(),
                                                        static_cast<DWORD>(out.size()), &cb);
    }
    // Trimming to the bytes written lets callers use out.size() as the length of the answer.
    // GetDriveLetters depends on it as the bound of its walk. After a failure the contents have no
    // meaning.
    if (dwErr == ERROR_SUCCESS && cb <= out.size()) out.resize(cb);
    return dwErr;
}

// The wide text of a buffer, ended at its terminator or at the buffer's end.
CString TextOfBuffer(const std::vector<BYTE>& b)
{
    // The bytes are copied rather than cast, so their alignment does not matter. An odd last byte
    // is dropped: 7 bytes give 3 characters. An empty buffer gives an empty string.
    std::wstring w(b.size() / sizeof(WCHAR), L'\0');
    if (!w.empty()) std::memcpy(w.data(), b.data(), w.size() * sizeof(WCHAR));
    size_t end = w.find(L'\0');
    if (end != std::wstring::npos) w.resize(end);
    return CString(w.c_str());
}

// Sends a list holding one property: a 4-byte count, the name entry, the value entry and the end
// mark, in that order. For "PendingTimeout" with a number this is 4 + 40 + 12 + 4 = 60 bytes, the
// name being 15 characters with its terminator, 30 bytes, padded to 32 behind an 8-byte header.
DWORD SendProperty(HRESOURCE hResource, HNODE hHostNode, LPCSTR pszProperty, const CClusterManager::CValueEntry& value,
                   int nPrivate)
{
    std::wstring name = Wide(pszProperty);
    CClusterManager::CValueEntry entryName(kSyntaxPropertyName, name.c_str());
    CClusterManager::CValueEntry endMark;
    std::vector<BYTE> list(4);
    // The count is the number of properties, not of entries, so it stays 1 although three entries
    // follow.
    DWORD dwCount = 1;
    std::memcpy(list.data(), &dwCount, 4);
    const CClusterManager::CValueEntry* parts[] = {&entryName, &value, &endMark};
    for (const CClusterManager::CValueEntry* p : parts)
        list.insert(list.end(), p->GetData(), p->GetData() + p->GetSize());
    DWORD cbRet = 0;
    // Only nPrivate == 1 selects the private properties; any other value goes to the common ones.
    return CClusterManager::ClusterResourceControl(hResource, hHostNode,
                                                   nPrivate == 1 ? kCtlSetPrivateProperties : kCtlSetCommonProperties,
                                                   list.data(), static_cast<DWORD>(list.size()), nullptr, 0, &cbRet);
}

// F is deduced from the member that receives the address, so each pointer keeps its own signature
// and the call sites need no casts.
template <class F>
void Bind(HMODULE hModule, F& pfn, const char* pszName)
{
    pfn = GetProcAddressAs<F>(hModule, pszName);
}

} // namespace

// ------------------------------------------------------------------ data

CClusterManager::CClusterData* CClusterManager::s_pData = nullptr;

CClusterManager::CClusterData::CClusterData()
{
    m_hClusApi = LoadLibraryA("clusapi.dll");
    // Without the cluster library the object still exists, with every pointer left at its null
    // initializer. That is what makes the wrappers fail softly, and it also means loading is not
    // tried again until FreeClusterData has run.
    if (!m_hClusApi) return;
    m_hResUtils = LoadLibraryA("resutils.dll");
    HMODULE c = m_hClusApi;
    Bind(c, m_pOpenCluster, "OpenCluster");
    Bind(c, m_pCloseCluster, "CloseCluster");
    Bind(c, m_pGetClusterInformation, "GetClusterInformation");
    Bind(c, m_pClusterEnum, "ClusterEnum");
    Bind(c, m_pClusterOpenEnum, "ClusterOpenEnum");
    Bind(c, m_pClusterCloseEnum, "ClusterCloseEnum");
    Bind(c, m_pOpenClusterGroup, "OpenClusterGroup");
    Bind(c, m_pCloseClusterGroup, "CloseClusterGroup");
    Bind(c, m_pClusterGroupEnum, "ClusterGroupEnum");
    Bind(c, m_pClusterGroupOpenEnum, "ClusterGroupOpenEnum");
    Bind(c, m_pClusterGroupCloseEnum, "ClusterGroupCloseEnum");
    Bind(c, m_pClusterResourceControl, "ClusterResourceControl");
    Bind(c, m_pOpenClusterResource, "OpenClusterResource");
    Bind(c, m_pCloseClusterResource, "CloseClusterResource");
    // resutils.dll is optional. Without it these three pointers stay null and the cluster wrappers
    // still work, but GetResourcePropertyValue fails, and with it the searches that read
    // "ServiceName".
    if (m_hResUtils) {
        Bind(m_hResUtils, m_pResUtilFindBinaryProperty, "ResUtilFindBinaryProperty");
        Bind(m_hResUtils, m_pResUtilGetBinaryProperty, "ResUtilGetBinaryProperty");
        Bind(m_hResUtils, m_pResUtilFindSzProperty, "ResUtilFindSzProperty");
    }
    Bind(c, m_pGetClusterResourceNetworkName, "GetClusterResourceNetworkName");
    Bind(c, m_pCreateClusterResource, "CreateClusterResource");
    Bind(c, m_pAddClusterResourceDependency, "AddClusterResourceDependency");
    Bind(c, m_pRemoveClusterResourceDependency, "RemoveClusterResourceDependency");
    Bind(c, m_pDeleteClusterResource, "DeleteClusterResource");
    Bind(c, m_pOpenClusterNode, "OpenClusterNode");
    Bind(c, m_pCloseClusterNode, "CloseClusterNode");
    Bind(c, m_pAddClusterResourceNode, "AddClusterResourceNode");
    Bind(c, m_pRemoveClusterResourceNode, "RemoveClusterResourceNode");
    Bind(c, m_pOnlineClusterResource, "OnlineClusterResource");
    Bind(c, m_pOfflineClusterResource, "OfflineClusterResource");
    Bind(c, m_pMoveClusterGroup, "MoveClusterGroup");
    Bind(c, m_pGetClusterResourceState, "GetClusterResourceState");
    Bind(c, m_pClusterResourceOpenEnum, "ClusterResourceOpenEnum");
    Bind(c, m_pClusterResourceCloseEnum, "ClusterResourceCloseEnum");
    Bind(c, m_pClusterResourceEnum, "ClusterResourceEnum");
}

// Once the libraries are released, an entry point address copied from this object must no longer
// be called.
CClusterManager::CClusterData::~CClusterData()
{
    if (m_hResUtils) FreeLibrary(m_hResUtils);
    if (m_hClusApi) FreeLibrary(m_hClusApi);
}

// Every wrapper comes through here, so the first cluster call of the process, whichever it is,
// loads the libraries. The result is never null, which is why callers read its members without a
// test.
CClusterManager::CClusterData* CClusterManager::GetClusterData()
{
    if (!s_pData) s_pData = new CClusterData;
    return s_pData;
}

// Resetting the pointer matters as much as the delete: the next wrapper call, even one that only
// closes a handle, finds null and loads the libraries again. Calling this twice is harmless
// because deleting null does nothing.
void CClusterManager::FreeClusterData()
{
    delete s_pData;
    s_pData = nullptr;
}

// ------------------------------------------------------------------ property values

void CClusterManager::CValueEntry::Make(DWORD dwSyntax, const void* pValue, DWORD cbValue)
{
    // Rounds up to a multiple of 4: 30 becomes 32, and 4 stays 4. Make is meant to run once per
    // object, from a constructor, because it sets m_pData without freeing an earlier buffer.
    DWORD cbPadded = (cbValue + 3) & ~3u;
    m_cbData = 8 + cbPadded;
    // The parentheses zero the buffer, so the padding bytes are sent as zeros and not as leftover
    // memory.
    m_pData = new BYTE[m_cbData]();
    std::memcpy(m_pData, &dwSyntax, 4);
    // The length stored is the unpadded one. A reader has to round it up itself to find the next
    // value, as GetDriveLetters does.
    std::memcpy(m_pData + 4, &cbValue, 4);
    if (cbValue) std::memcpy(m_pData + 8, pValue, cbValue);
}

// Null text is sent as an empty string. The terminator counts in the length, so even empty text
// has 2 bytes of data and fills 8 + 4 = 12 bytes.
CClusterManager::CValueEntry::CValueEntry(DWORD dwSyntax, LPCWSTR pszText)
{
    LPCWSTR p = pszText ? pszText : L"";
    Make(dwSyntax, p, static_cast<DWORD>((wcslen(p) + 1) * sizeof(WCHAR)));
}

CClusterManager::CValueEntry::CValueEntry(DWORD dwSyntax, DWORD dwValue) { Make(dwSyntax, &dwValue, 4); }

// The end mark is a bare zero syntax word with no length behind it, so it is built here and not by
// Make, which would add a length field.
CClusterManager::CValueEntry::CValueEntry()
{
    m_cbData = 4;
    m_pData = new BYTE[4]();
}

// Copying is deleted in the class, so exactly one object frees each buffer.
CClusterManager::CValueEntry::~CValueEntry() { delete[] m_pData; }

// ------------------------------------------------------------------ wrappers

HCLUSTER CClusterManager::OpenCluster(LPCSTR pszName)
{
    // Here null and "" both reach the platform as null, which stands for the cluster the local
    // computer belongs to. The group, resource and node wrappers differ: they pass "" on as an
    // empty name.
    auto pfn = GetClusterData()->m_pOpenCluster;
    if (!pfn) return nullptr;
    std::wstring w = Wide(pszName);
    return pfn(pszName && *pszName ? w.c_str() : nullptr);
}

BOOL CClusterManager::CloseCluster(HCLUSTER hCluster)
{
    auto pfn = GetClusterData()->m_pCloseCluster;
    return pfn ? pfn(hCluster) : FALSE;
}

// Opens the cluster and closes it at once, so the answer holds only for that moment. False also
// covers a computer where the library could not be loaded.
bool CClusterManager::CanOpenCluster(LPCSTR pszName)
{
    HCLUSTER h = OpenCluster(pszName);
    if (!h) return false;
    CloseCluster(h);
    return true;
}

// The handle must go back through ClusterCloseEnum; FindServiceResource leaves that to a
// CClusterEnum.
HCLUSENUM CClusterManager::ClusterOpenEnum(HCLUSTER hCluster, DWORD dwType)
{
    auto pfn = GetClusterData()->m_pClusterOpenEnum;
    return pfn ? pfn(hCluster, dwType) : nullptr;
}

DWORD CClusterManager::ClusterCloseEnum(HCLUSENUM hEnum)
{
    auto pfn = GetClusterData()->m_pClusterCloseEnum;
    return pfn ? pfn(hEnum) : ERROR_INVALID_FUNCTION;
}

DWORD CClusterManager::ClusterEnum(HCLUSENUM hEnum, DWORD dwIndex, LPDWORD pdwType, CString& strName)
{
    // The 0 means no upper limit on the name buffer. Callers count dwIndex up from 0 and stop at
    // the first result that is not ERROR_SUCCESS.
    return EnumName(GetClusterData()->m_pClusterEnum, hEnum, dwIndex, pdwType, strName, 0);
}

HGROUP CClusterManager::OpenClusterGroup(HCLUSTER hCluster, LPCSTR pszName)
{
    auto pfn = GetClusterData()->m_pOpenClusterGroup;
    std::wstring w = Wide(pszName);
    return pfn ? pfn(hCluster, WideOrNull(w, pszName)) : nullptr;
}

BOOL CClusterManager::CloseClusterGroup(HGROUP hGroup)
{
    auto pfn = GetClusterData()->m_pCloseClusterGroup;
    return pfn ? pfn(hGroup) : FALSE;
}

HGROUPENUM CClusterManager::ClusterGroupOpenEnum(HGROUP hGroup, DWORD dwType)
{
    auto pfn = GetClusterData()->m_pClusterGroupOpenEnum;
    return pfn ? pfn(hGroup, dwType) : nullptr;
}

DWORD CClusterManager::ClusterGroupCloseEnum(HGROUPENUM hEnum)
{
    auto pfn = GetClusterData()->m_pClusterGroupCloseEnum;
    return pfn ? pfn(hEnum) : ERROR_INVALID_FUNCTION;
}

DWORD CClusterManager::ClusterGroupEnum(HGROUPENUM hEnum, DWORD dwIndex, LPDWORD pdwType, CString& strName)
{
    return EnumName(GetClusterData()->m_pClusterGroupEnum, hEnum, dwIndex, pdwType, strName, 0);
}

// The common path for properties, checkpoints, resource types and disk information. When the entry
// point is missing, *pcbReturned is not touched, so callers set it to 0 beforehand.
DWORD CClusterManager::ClusterResourceControl(HRESOURCE hResource, HNODE hHostNode, DWORD dwControlCode, LPVOID pIn,
                                              DWORD cbIn, LPVOID pOut, DWORD cbOut, LPDWORD pcbReturned)
{
    auto pfn = GetClusterData()->m_pClusterResourceControl;
    return pfn ? pfn(hResource, hHostNode, dwControlCode, pIn, cbIn, pOut, cbOut, pcbReturned) : ERROR_INVALID_FUNCTION;
}

HRESOURCE CClusterManager::OpenClusterResource(HCLUSTER hCluster, LPCSTR pszName)
{
    auto pfn = GetClusterData()->m_pOpenClusterResource;
    std::wstring w = Wide(pszName);
    return pfn ? pfn(hCluster, WideOrNull(w, pszName)) : nullptr;
}

BOOL CClusterManager::CloseClusterResource(HRESOURCE hResource)
{
    auto pfn = GetClusterData()->m_pCloseClusterResource;
    return pfn ? pfn(hResource) : FALSE;
}

HRESENUM CClusterManager::ClusterResourceOpenEnum(HRESOURCE hResource, DWORD dwType)
{
    auto pfn = GetClusterData()->m_pClusterResourceOpenEnum;
    return pfn ? pfn(hResource, dwType) : nullptr;
}

DWORD CClusterManager::ClusterResourceCloseEnum(HRESENUM hEnum)
{
    auto pfn = GetClusterData()->m_pClusterResourceCloseEnum;
    return pfn ? pfn(hEnum) : ERROR_INVALID_FUNCTION;
}

DWORD CClusterManager::ClusterResourceEnum(HRESENUM hEnum, DWORD dwIndex, LPDWORD pdwType, CString& strName)
{
    // Unlike the cluster and group enumerations this one is limited: a name of 2000 characters or
    // more returns ERROR_MORE_DATA instead of a larger buffer.
    return EnumName(GetClusterData()->m_pClusterResourceEnum, hEnum, dwIndex, pdwType, strName, kNameLimit);
}

BOOL CClusterManager::GetClusterResourceNetworkName(HRESOURCE hResource, CString& strName)
{
    auto pfn = GetClusterData()->m_pGetClusterResourceNetworkName;
    if (!pfn) return FALSE;
    std::vector<WCHAR> buf(kNameBuffer);
    for (;;) {
        DWORD cch = static_cast<DWORD>(buf.size());
        if (pfn(hResource, buf.data(), &cch)) {
            buf.back() = L'\0';
            strName = CString(buf.data());
            return TRUE;
        }
        // The call reports only success or failure, so the returned length has to show the cause.
        // If the name would already have fitted, the failure has another reason and a retry would
        // not help. Each retry therefore uses a strictly larger buffer, and the limit ends the
        // growth. A length of 300 against 270 leads to a second call with 301.
        if (cch + 1 <= buf.size() || cch >= kNameLimit) return FALSE;
        buf.assign(cch + 1, L'\0');
    }
}

// The caller owns the returned handle and closes it with CloseClusterResource or a
// CClusterResource.
HRESOURCE CClusterManager::CreateClusterResource(HGROUP hGroup, LPCSTR pszName, LPCSTR pszType, DWORD dwFlags)
{
    auto pfn = GetClusterData()->m_pCreateClusterResource;
    std::wstring name = Wide(pszName), type = Wide(pszType);
    return pfn ? pfn(hGroup, WideOrNull(name, pszName), WideOrNull(type, pszType), dwFlags) : nullptr;
}

DWORD CClusterManager::AddClusterResourceDependency(HRESOURCE hResource, HRESOURCE hDependsOn)
{
    auto pfn = GetClusterData()->m_pAddClusterResourceDependency;
    return pfn ? pfn(hResource, hDependsOn) : ERROR_INVALID_FUNCTION;
}

DWORD CClusterManager::RemoveClusterResourceDependency(HRESOURCE hResource, HRESOURCE hDependsOn)
{
    auto pfn = GetClusterData()->m_pRemoveClusterResourceDependency;
    return pfn ? pfn(hResource, hDependsOn) : ERROR_INVALID_FUNCTION;
}

DWORD CClusterManager::DeleteClusterResource(HRESOURCE hResource)
{
    auto pfn = GetClusterData()->m_pDeleteClusterResource;
    return pfn ? pfn(hResource) : ERROR_INVALID_FUNCTION;
}

HNODE CClusterManager::OpenClusterNode(HCLUSTER hCluster, LPCSTR pszName)
{
    auto pfn = GetClusterData()->m_pOpenClusterNode;
    std::wstring w = Wide(pszName);
    return pfn ? pfn(hCluster, WideOrNull(w, pszName)) : nullptr;
}

BOOL CClusterManager::CloseClusterNode(HNODE hNode)
{
    auto pfn = GetClusterData()->m_pCloseClusterNode;
    return pfn ? pfn(hNode) : FALSE;
}

// The platform may answer ERROR_IO_PENDING while the resource is still starting; WaitForState can
// then watch for the final state.
DWORD CClusterManager::OnlineClusterResource(HRESOURCE hResource)
{
    auto pfn = GetClusterData()->m_pOnlineClusterResource;
    return pfn ? pfn(hResource) : ERROR_INVALID_FUNCTION;
}

DWORD CClusterManager::OfflineClusterResource(HRESOURCE hResource)
{
    auto pfn = GetClusterData()->m_pOfflineClusterResource;
    return pfn ? pfn(hResource) : ERROR_INVALID_FUNCTION;
}

DWORD CClusterManager::MoveClusterGroup(HGROUP hGroup, HNODE hDestination)
{
    auto pfn = GetClusterData()->m_pMoveClusterGroup;
    return pfn ? pfn(hGroup, hDestination) : ERROR_INVALID_FUNCTION;
}

CLUSTER_RESOURCE_STATE CClusterManager::GetClusterResourceState(HRESOURCE hResource, CString* pstrNode,
                                                                CString* pstrGroup)
{
    auto pfn = GetClusterData()->m_pGetClusterResourceState;
    if (!pfn) return ClusterResourceStateUnknown;
    std::vector<WCHAR> node(kNameBuffer), group(kNameBuffer);
    CLUSTER_RESOURCE_STATE state = ClusterResourceStateUnknown;
    // Two names can each be too long. If the platform reports one at a time, the first pass
    // enlarges one buffer, the second the other, and the third gets the answer. The fixed count
    // also ends the loop when the state really is unknown.
    for (int nTry = 0; nTry < 3; ++nTry) {
        DWORD cchNode = static_cast<DWORD>(node.size()), cchGroup = static_cast<DWORD>(group.size());
        state = pfn(hResource, node.data(), &cchNode, group.data(), &cchGroup);
        if (state != ClusterResourceStateUnknown) break;
        // An answer of the unknown state may only mean that a name did not fit.
        if (cchNode + 1 > node.size() && cchNode < kNameLimit) node.assign(cchNode + 1, L'\0');
        if (cchGroup + 1 > group.size() && cchGroup < kNameLimit) group.assign(cchGroup + 1, L'\0');
    }
    // The names are written only with a known state, so after ClusterResourceStateUnknown the
    // caller's strings are unchanged. Either pointer may be null when that name is not wanted.
    if (state != ClusterResourceStateUnknown) {
        node.back() = group.back() = L'\0';
        if (pstrNode) *pstrNode = CString(node.data());
        if (pstrGroup) *pstrGroup = CString(group.data());
    }
    return state;
}

// ------------------------------------------------------------------ operations

BOOL CClusterManager::GetResourcePropertyValue(HRESOURCE hResource, LPCSTR pszProperty, CString& strValue)
{
    // This starting value is what the caller sees as last error when resutils.dll or its function
    // is missing.
    DWORD dwErr = ERROR_INVALID_FUNCTION;
    auto pfnFind = GetClusterData()->m_pResUtilFindSzProperty;
    if (pfnFind) {
        std::vector<BYTE> list;
        // The whole private list is fetched and then searched by name, so each property read costs
        // at least one control call.
        dwErr = ControlInto(hResource, kCtlGetPrivateProperties, 10, list);
        if (dwErr == ERROR_SUCCESS) {
            std::wstring name = Wide(pszProperty);
            LPWSTR pszFound = nullptr;
            dwErr = pfnFind(list.data(), static_cast<DWORD>(list.size()), name.c_str(), &pszFound);
            if (dwErr == ERROR_SUCCESS && pszFound) {
                // At most 1024 bytes of the value.
                std::wstring value(pszFound, wcsnlen(pszFound, 1024 / sizeof(WCHAR)));
                // The platform allocated this string, so it is released with LocalFree, and only
                // after the copy above was made. That copy holds at most 512 wide characters.
                LocalFree(pszFound);
                strValue = CString(value.c_str());
                CString strTrace;
                strTrace.Format("<CClusterManager::GetResourcePropertyValue> property %s = %s", pszProperty,
                                static_cast<LPCSTR>(strValue));
                CDebugOut::Trace(strTrace);
            }
        }
    }
    CString strTrace;
    strTrace.Format("<CClusterManager::GetResourcePropertyValue> returning %d", static_cast<int>(dwErr));
    CDebugOut::Trace(strTrace);
    // Set last, after the tracing, because formatting and writing a trace could replace the
    // thread's last error.
    SetLastError(dwErr);
    return dwErr == ERROR_SUCCESS;
}

DWORD CClusterManager::SetResourceDwordProperty(HRESOURCE hResource, HNODE hHostNode, LPCSTR pszProperty,
                                                DWORD dwValue, int nPrivate, DWORD dwSyntax)
{
    // The temporary value entry lives until the end of this statement, so its buffer is still
    // valid while SendProperty copies it into the list.
    return SendProperty(hResource, hHostNode, pszProperty, CValueEntry(dwSyntax, dwValue), nPrivate);
}

DWORD CClusterManager::SetResourceStringProperty(HRESOURCE hResource, HNODE hHostNode, LPCSTR pszProperty,
                                                 LPCSTR pszValue, int nPrivate, DWORD dwSyntax)
{
    // A null value ends up as empty text, so the property is sent with an empty string and not
    // left out.
    std::wstring value = Wide(pszValue);
    return SendProperty(hResource, hHostNode, pszProperty, CValueEntry(dwSyntax, value.c_str()), nPrivate);
}

HRESOURCE CClusterManager::CreateGenericServiceResource(HCLUSTER hCluster, HNODE hHostNode, LPCSTR pszGroup,
                                                        LPCSTR pszResource, LPCSTR pszService, LPCSTR pszParameters,
                                                        DWORD dwPendingTimeout)
{
    // The holder closes the group on every way out. The resource handle is not held that way,
    // because it is passed to the caller, who must close it.
    CClusterGroup group(OpenClusterGroup(hCluster, pszGroup));
    if (!group.m_hGroup) return nullptr;
    HRESOURCE hResource = CreateClusterResource(group.m_hGroup, pszResource, "Generic Service", 0);
    if (hResource) {
        // The service name and its parameters belong to this resource type and are private
        // properties, hence the 1. PendingTimeout is common to all resource types, hence the 0.
        // The resource is only created and configured here; bringing it online is a separate call.
        SetResourceStringProperty(hResource, hHostNode, "ServiceName", pszService, 1, kSyntaxString);
        SetResourceStringProperty(hResource, hHostNode, "StartupParameters", pszParameters, 1, kSyntaxString);
        SetResourceDwordProperty(hResource, hHostNode, "PendingTimeout", dwPendingTimeout, 0, kSyntaxDword);
    }
    return hResource;
}

// Walks all resources of the cluster and returns the first match. A resource that cannot be opened
// or queried is skipped, and strResource is written only on a match. The result 0 also covers an
// enumeration that could not be opened.
int CClusterManager::FindServiceResource(HCLUSTER hCluster, CString& strResource, LPCSTR pszService)
{
    CClusterEnum e(ClusterOpenEnum(hCluster, CLUSTER_ENUM_RESOURCE));
    if (!e.m_hEnum) return 0;
    for (DWORD i = 0;; ++i) {
        CString strName;
        DWORD dwType = 0;
        if (ClusterEnum(e.m_hEnum, i, &dwType, strName) != ERROR_SUCCESS) break;
        // The holder is made anew in each round, so continue and return both close the resource
        // before the next one is opened.
        CClusterResource res(OpenClusterResource(hCluster, strName));
        if (!res.m_hResource) continue;
        std::vector<BYTE> type;
        // The type is checked before the property because other resource types can have a
        // "ServiceName" too. The first buffer of 210 bytes holds 105 wide characters, and
        // ControlInto enlarges it for a longer type name.
        if (ControlInto(res.m_hResource, kCtlGetResourceType, 210, type) != ERROR_SUCCESS) continue;
        if (TextOfBuffer(type).Compare("Generic Service") != 0) continue;
        CString strService;
        // Service names are compared without case, as Windows treats them, while the type name
        // above must match exactly.
        if (GetResourcePropertyValue(res.m_hResource, "ServiceName", strService) &&
            strService.CompareNoCase(pszService ? pszService : "") == 0) {
            strResource = strName;
            return 1;
        }
    }
    return 0;
}

// ------------------------------------------------------------------ holders

CClusterResource::~CClusterResource()
{
    // Null is skipped, so a holder may be built straight from a failed open call. The handle is
    // public but still owned here: code that closes it elsewhere must set it to null first.
    if (m_hResource) CClusterManager::CloseClusterResource(m_hResource);
}

CClusterGroup::~CClusterGroup()
{
    if (m_hGroup) CClusterManager::CloseClusterGroup(m_hGroup);
}

CClusterEnum::~CClusterEnum()
{
    if (m_hEnum) CClusterManager::ClusterCloseEnum(m_hEnum);
}

void CClusterResource::GetOnlineDependentServices(HCLUSTER hCluster, CStringList& services)
{
    // PROVIDES lists the resources that depend on this one, the opposite direction from the
    // resources it depends on itself.
    HRESENUM hEnum = CClusterManager::ClusterResourceOpenEnum(m_hResource, CLUSTER_RESOURCE_ENUM_PROVIDES);
    if (!hEnum) return;
    for (DWORD i = 0;; ++i) {
        CString strName;
        DWORD dwType = 0;
        if (CClusterManager::ClusterResourceEnum(hEnum, i, &dwType, strName) != ERROR_SUCCESS) break;
        CClusterResource dep(CClusterManager::OpenClusterResource(hCluster, strName));
        if (!dep.m_hResource) continue;
        // Only a resource that is fully online counts; one that is still starting or stopping is
        // passed over.
        if (CClusterManager::GetClusterResourceState(dep.m_hResource, nullptr, nullptr) != ClusterResourceOnline)
            continue;
        CString strService;
        // A dependent resource without a "ServiceName" property fails here and adds nothing.
        // Entries already in the list are kept, and nothing removes duplicates.
        if (CClusterManager::GetResourcePropertyValue(dep.m_hResource, "ServiceName", strService))
            services.AddTail(strService);
    }
    // This handle has no holder class, since CClusterEnum closes a different kind of enumeration.
    // The loop therefore leaves by break and never by return, so that this line is reached.
    CClusterManager::ClusterResourceCloseEnum(hEnum);
}

int CClusterResource::WaitForState(CLUSTER_RESOURCE_STATE state)
{
    // The state is read before the first sleep, so a resource already in the wanted state returns
    // at once. Only equality with that state ends the wait early; a resource that fails instead
    // uses up all 500 polls. At 2000 ms each that is about 1,000 seconds, during which the calling
    // thread is blocked.
    for (int nPoll = 0; nPoll < 500; ++nPoll) {
        if (CClusterManager::GetClusterResourceState(m_hResource, nullptr, nullptr) == state) return 1;
        Sleep(CvxWaitMs(2000));
    }
    return 0;
}

namespace {

BOOL SendCheckpoint(HRESOURCE hResource, DWORD dwCode, LPCSTR pszKey)
{
    std::wstring key = Wide(pszKey);
    DWORD cbRet = 0;
    // The size is in bytes and includes the terminator: a key of 12 characters is sent as 13 * 2 =
    // 26 bytes.
    return CClusterManager::ClusterResourceControl(hResource, nullptr, dwCode, key.data(),
                                                   static_cast<DWORD>((key.size() + 1) * sizeof(WCHAR)), nullptr, 0,
                                                   &cbRet) == ERROR_SUCCESS;
}

} // namespace

BOOL CClusterResource::AddRegistryCheckpoint(LPCSTR pszKey)
{
    return SendCheckpoint(m_hResource, kCtlAddRegistryCheckpoint, pszKey);
}

BOOL CClusterResource::DeleteRegistryCheckpoint(LPCSTR pszKey)
{
    return SendCheckpoint(m_hResource, kCtlDeleteRegistryCheckpoint, pszKey);
}

int CClusterResource::GetDriveLetters(HRESOURCE hResource, CStringArray& drives)
{
    // nStep serves only the failure trace. The do-while(false) gives every early break one common
    // exit, where hr decides between the trace and the normal result.
    int nStep = 1;
    HRESULT hr = S_OK;
    int nAdded = 0;
    do {
        // Step 1: only a shared storage resource has drives.
        DWORD classInfo[2] = {0, 0};
        DWORD cb = 0;
        DWORD dwErr = CClusterManager::ClusterResourceControl(hResource, nullptr, kCtlGetClassInfo, nullptr, 0,
                                                              classInfo, sizeof classInfo, &cb);
        if (dwErr != ERROR_SUCCESS) { hr = HRESULT_FROM_WIN32(dwErr); break; }
        // The two words are the class and its subclass, and both must match exactly. A storage
        // resource with any other subclass is turned away before its disk information is
        // requested.
        if (classInfo[0] != CLUS_RESCLASS_STORAGE || classInfo[1] != 0x80000000) {
            CDebugOut::Trace("<::GetDriveLetters> Resource not of class 'storage'");
            hr = E_FAIL;
            break;
        }
        // Steps 2 and 3: the disk information, in a buffer grown as asked.
        nStep = 2;
        std::vector<BYTE> info;
        nStep = 3;
        dwErr = ControlInto(hResource, kCtlStorageGetDiskInfo, 10, info);
        if (dwErr != ERROR_SUCCESS) { hr = HRESULT_FROM_WIN32(dwErr); break; }
        // Step 4: one partition value per drive; every length is bounded by the list.
        nStep = 4;
        size_t at = 0;
        // Walks the values one after another. The list may end with a zero syntax word or simply
        // run out, so both are normal ends and leave hr at S_OK.
        while (at + 4 <= info.size()) {
            DWORD dwSyntax, cbValue;
            std::memcpy(&dwSyntax, info.data() + at, 4);
            if (dwSyntax == 0) break;
            // There are at least 4 bytes here, but a value needs 8 for its syntax and length. A
            // shorter rest is a damaged list. This break leaves only the inner loop; hr carries
            // the failure to the check after the outer one.
            if (at + 8 > info.size()) { hr = E_FAIL; break; }
            std::memcpy(&cbValue, info.data() + at + 4, 4);
            size_t data = at + 8;
            size_t padded = (static_cast<size_t>(cbValue) + 3) & ~static_cast<size_t>(3);
            // The subtraction cannot wrap, because the test above guarantees that data is not past
            // the end of the list.
            if (padded > info.size() - data) { hr = E_FAIL; break; }
            // The name begins 4 bytes into the value, so a length of 4 or less has no name to
            // read. With cbValue = 20 there are 16 bytes, or 8 characters, and the text is then
            // cut at its first terminator.
            if (dwSyntax == kSyntaxPartitionInfo && cbValue > 4) {
                size_t cch = (cbValue - 4) / sizeof(WCHAR);
                std::wstring name(cch, L'\0');
                std::memcpy(name.data(), info.data() + data + 4, cch * sizeof(WCHAR));
                size_t end = name.find(L'\0');
                if (end != std::wstring::npos) name.resize(end);
                if (!name.empty()) {
                    // Names are added as they are found. If a later value turns out to be damaged,
                    // the earlier ones remain in drives although the result is 0.
                    drives.Add(CString(name.c_str()));
                    ++nAdded;
                }
            }
            // The step uses the padded length: a value at 0 with 18 bytes of data takes 8 + 20, so
            // the next one starts at 28.
            at = data + padded;
        }
    } while (false);
    if (FAILED(hr)) {
        CString strTrace;
        strTrace.Format("<CClusterResource::GetDriveLetters> failed at step %d with error %x", nStep,
                        static_cast<unsigned>(hr));
        CDebugOut::Trace(strTrace);
        return 0;
    }
    // A disk whose list was read correctly but names no partition also gives 0, without a trace,
    // so 0 alone does not mean an error.
    return nAdded > 0 ? 1 : 0;
}
