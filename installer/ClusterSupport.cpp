// CClusterSupport, first half: the node's role and the Exchange group (the
// first group holding the store's "Generic Service" resource), the
// lookups the other operations share, and the product's cluster database:
// one value per node under the "Cluster" key of the node's own registry and
// of the store owner's, and one empty marker file per node in the shared
// cluster folder's "Cluster" folder. Every handle opened is closed on every
// path (the holders below).
#include "ClusterSupport.h"

#include "ClusterManager.h"
#include "DebugOut.h"
#include "ProductKey.h"
#include "RegMod.h"
#include "ServiceNames.h"

#include <vector>

namespace {

constexpr char kGenericService[] = "Generic Service";
constexpr char kDirectoryService[] = "MSExchangeDS";
constexpr DWORD kCtlGetResourceType = 0x0100002D;

struct GroupEnum {
    HGROUPENUM h;
    explicit GroupEnum(HGROUP hGroup) : h(hGroup ? CClusterManager::ClusterGroupOpenEnum(hGroup, CLUSTER_GROUP_ENUM_CONTAINS) : nullptr) {}
    ~GroupEnum()
    {
        if (h) CClusterManager::ClusterGroupCloseEnum(h);
    }
};

// The resource's type; "not found" when it cannot be opened or asked.
CString ResourceType(HCLUSTER hCluster, LPCSTR pszResource)
{
    CClusterResource res(CClusterManager::OpenClusterResource(hCluster, pszResource));
    if (!res.m_hResource) return "not found";
    std::vector<BYTE> buf(210);
    DWORD cb = 0;
    DWORD r = CClusterManager::ClusterResourceControl(res.m_hResource, nullptr, kCtlGetResourceType, nullptr, 0,
                                                      buf.data(), DWORD(buf.size()), &cb);
    // ERROR_MORE_DATA puts the size needed into cb. With cb = 300 the buffer becomes 310 bytes;
    // the loop repeats in case the answer has grown between the calls.
    while (r == ERROR_MORE_DATA) {
        buf.assign(cb + 10, 0);
        r = CClusterManager::ClusterResourceControl(res.m_hResource, nullptr, kCtlGetResourceType, nullptr, 0,
                                                    buf.data(), DWORD(buf.size()), &cb);
    }
    if (r != ERROR_SUCCESS) return "not found";
    // Two more zero bytes end the wide string even when the answer fills the buffer to its last
    // byte.
    buf.resize(buf.size() + 2, 0);
    return CString(reinterpret_cast<LPCWSTR>(buf.data()));
}

// The store resource of the cluster of the name (null: the local cluster).
template <class F>
BOOL WithStoreResource(LPCSTR pszName, F f)
{
    CClusterHandle cluster(pszName);
    if (!cluster.h) return FALSE;
    CString strResource;
    if (!FindServiceResource(cluster.h, strResource, CVX_STORE_SERVICE)) return FALSE;
    CClusterResource res(CClusterManager::OpenClusterResource(cluster.h, strResource));
    if (!res.m_hResource) return FALSE;
    // Both handles close when this returns, so f must not keep the resource handle. FALSE means
    // either that the store's resource was not reached, in which case f never ran, or that f
    // answered FALSE.
    return f(res.m_hResource);
}

CString StoreNetworkName(LPCSTR pszName)
{
    CString strNetwork;
    WithStoreResource(pszName, [&](HRESOURCE h) { return CClusterManager::GetClusterResourceNetworkName(h, strNetwork); });
    return strNetwork;
}

CString DollarForColon(CString s)
{
    int colon = s.Find(':');
    if (colon >= 0) s.SetAt(colon, '$');
    return s;
}

// The first value of the cluster database key, when it is a string.
BOOL FirstDatabaseValue(HKEY hKey, CString& strData)
{
    char name[260];
    BYTE data[260];
    // One byte is held back for the terminator written below: the largest value accepted gives
    // cbData = 259, and data[259] is the last byte. Registry strings need not be stored with a
    // terminator. Longer data gives FALSE.
    DWORD cchName = sizeof(name), cbData = sizeof(data) - 1, type = 0;
    if (RegEnumValueA(hKey, 0, name, &cchName, nullptr, &type, data, &cbData) != ERROR_SUCCESS || type != REG_SZ)
        return FALSE;
    data[cbData] = 0;
    strData = reinterpret_cast<char*>(data);
    return TRUE;
}

// Sets the node's value in the cluster database key of a computer's registry.
void SetDatabaseValue(LPCSTR pszComputer, LPCSTR pszNode, LPCSTR pszFolder)
{
    RegMod hklm(pszComputer, HKEY_LOCAL_MACHINE);
    if (!hklm.IsOpen()) return;
    RegMod db;
    if (hklm.CreateKey(CVX_CLUSTER_DB_KEY, db.GetKeyAddress(), nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr))
        db.SetValue(pszNode, pszFolder);
}

// Reference count of the objects that use the process-wide binding.
int g_nBindingUsers = 0;

}  // namespace

// ------------------------------------------------------------- lookups

CClusterHandle::CClusterHandle(LPCSTR pszName)
    : h(CClusterManager::OpenCluster(pszName && *pszName ? pszName : nullptr))
{
}

CClusterHandle::~CClusterHandle()
{
    if (h) CClusterManager::CloseCluster(h);
}

BOOL IsServiceResource(HCLUSTER hCluster, LPCSTR pszResource, LPCSTR pszService)
{
    // The type is checked first, with case, because the ServiceName property belongs to generic
    // service resources. The service name itself is compared without case, as Windows treats
    // service names.
    if (ResourceType(hCluster, pszResource).Compare(kGenericService) != 0) return FALSE;
    CClusterResource res(CClusterManager::OpenClusterResource(hCluster, pszResource));
    CString strService;
    return res.m_hResource && CClusterManager::GetResourcePropertyValue(res.m_hResource, "ServiceName", strService) &&
           strService.CompareNoCase(pszService ? pszService : "") == 0;
}

BOOL FindServiceResource(HCLUSTER hCluster, CString& strResource, LPCSTR pszService)
{
    return CClusterManager::FindServiceResource(hCluster, strResource, pszService) != 0;
}

namespace {

// Calls f(name) for each resource of the group until it answers TRUE.
template <class F>
BOOL AnyResourceInGroup(HGROUP hGroup, F f)
{
    GroupEnum e(hGroup);
    if (!e.h) return FALSE;
    // Ends on the first code other than ERROR_SUCCESS, so the end of the list and a failed
    // enumeration both come out as FALSE.
    for (DWORD i = 0;; ++i) {
        CString strName;
        DWORD type = 0;
        if (CClusterManager::ClusterGroupEnum(e.h, i, &type, strName) != ERROR_SUCCESS) return FALSE;
        if (f(strName)) return TRUE;
    }
}

}  // namespace

// The first match in the group's order wins. strResource is written on a match and otherwise left
// as it was, so callers must look at the result, not at the string.
BOOL FindServiceResourceInGroup(HGROUP hGroup, HCLUSTER hCluster, CString& strResource, LPCSTR pszService)
{
    return AnyResourceInGroup(hGroup, [&](const CString& name) {
        if (!IsServiceResource(hCluster, name, pszService)) return FALSE;
        strResource = name;
        return TRUE;
    });
}

// The type is compared with case, so pszType must be spelled as the cluster reports it, such as
// Network Name. A resource that cannot be asked has the type "not found" and is passed over.
BOOL FindResourceOfTypeInGroup(HGROUP hGroup, HCLUSTER hCluster, LPCSTR pszType, CString& strResource)
{
    return AnyResourceInGroup(hGroup, [&](const CString& name) {
        if (ResourceType(hCluster, name).Compare(pszType) != 0) return FALSE;
        strResource = name;
        return TRUE;
    });
}

BOOL FindExchangeGroup(CString& strGroup, HCLUSTER hCluster)
{
    CClusterEnum e(CClusterManager::ClusterOpenEnum(hCluster, CLUSTER_ENUM_GROUP));
    if (!e.m_hEnum) return FALSE;
    for (DWORD i = 0;; ++i) {
        CString strName, strStore;
        DWORD type = 0;
        if (CClusterManager::ClusterEnum(e.m_hEnum, i, &type, strName) != ERROR_SUCCESS) return FALSE;
        CClusterGroup group(CClusterManager::OpenClusterGroup(hCluster, strName));
        if (group.m_hGroup && FindServiceResourceInGroup(group.m_hGroup, hCluster, strStore, CVX_STORE_SERVICE)) {
            strGroup = strName;
            return TRUE;
        }
    }
}

BOOL FindDrives(HCLUSTER hCluster, LPCSTR pszGroup, CStringArray& drives)
{
    CClusterGroup group(CClusterManager::OpenClusterGroup(hCluster, pszGroup));
    if (!group.m_hGroup) return FALSE;
    BOOL bAny = FALSE;
    // The lambda answers FALSE throughout, so the walk does not stop at the first disk: with disks
    // E: and F: in the group, both are asked for their letters. bAny therefore carries the result.
    AnyResourceInGroup(group.m_hGroup, [&](const CString& name) {
        CDebugOut::Trace("<::FindDrives> ResName = " + name);
        CClusterResource res(CClusterManager::OpenClusterResource(hCluster, name));
        if (res.m_hResource && CClusterResource::GetDriveLetters(res.m_hResource, drives)) bAny = TRUE;
        return FALSE;
    });
    return bAny;
}

// For VS1 and C:\App this gives \\VS1\C$\App followed by the marker folder's name, a path through
// the administrative share. With the virtual server's name it reaches the shared disk whichever
// node owns it at the moment.
CString ClusterMarkerFolder(LPCSTR pszVirtualServer, LPCSTR pszSharedFolder)
{
    CString s;
    s.Format("\\\\%s\\%s\\" CVX_CLUSTER_MARKER_FOLDER, pszVirtualServer, DollarForColon(pszSharedFolder).GetString());
    return s;
}

// ------------------------------------------------------------- node role

CClusterSupport::BindingRef::BindingRef() { ++g_nBindingUsers; }

CClusterSupport::BindingRef::~BindingRef()
{
    // Freed only when no other object still uses it.
    if (--g_nBindingUsers == 0) CClusterManager::FreeClusterData();
}

CClusterSupport::~CClusterSupport() = default;

// Remembers the answer for the last name asked, so repeated calls do not open the cluster again. A
// later change goes unnoticed while the same name is asked; a new object, as in
// RemoveNodeFromClusterDB, does not carry that answer over.
BOOL CClusterSupport::IsCluster(LPCSTR pszServer)
{
    CString server = pszServer ? pszServer : "";
    if (server.Compare(m_strClusterServer) != 0) {
        m_bCluster = CClusterManager::CanOpenCluster(server) ? TRUE : FALSE;
        m_strClusterServer = server;
    }
    return m_bCluster;
}

// Active means that this very node owns the store's resource, compared with case. The answer for
// the last name is kept, even a FALSE from a failed lookup, so this object does not notice a group
// that moves later.
BOOL CClusterSupport::IsActiveNode(LPCSTR pszNode)
{
    CString node = pszNode ? pszNode : "";
    if (node.Compare(m_strActiveNode) != 0) {
        CString owner;
        m_bActiveNode = GetExchangeOwnerNode(node, owner) && owner.Compare(node) == 0;
        m_strActiveNode = node;
    }
    return m_bActiveNode;
}

// Falls back to the name given when the store's network name cannot be had, so paths built from
// the result still point at that computer.
CString CClusterSupport::GetExchangeVirtualServer(LPCSTR pszNode)
{
    CString name = StoreNetworkName(pszNode);
    return name.IsEmpty() ? CString(pszNode ? pszNode : "") : name;
}

BOOL CClusterSupport::GetExchangeOwnerNode(LPCSTR pszNode, CString& strOwner)
{
    return WithStoreResource(pszNode, [&](HRESOURCE h) {
        CString owner, group;
        if (CClusterManager::GetClusterResourceState(h, &owner, &group) == ClusterResourceStateUnknown) return FALSE;
        strOwner = owner;
        return TRUE;
    });
}

// Asks the local cluster. Without the test for an empty network name, a computer outside a cluster
// would match an empty or null pszName.
BOOL CClusterSupport::IsExchangeVirtualServer(LPCSTR pszName)
{
    CString network = StoreNetworkName(nullptr);
    return !network.IsEmpty() && network.Compare(pszName ? pszName : "") == 0;
}

// Cuts the extension and compares the end of the name, without case. With the network name VS1,
// store_VS1.cfg becomes store_VS1, whose last three characters match. An empty network name is
// refused, as it would match any file.
BOOL CClusterSupport::IsConfigForVirtualServer(LPCSTR pszConfigFile)
{
    CString network = StoreNetworkName(nullptr);
    if (network.IsEmpty()) return FALSE;
    CString stem = pszConfigFile ? pszConfigFile : "";
    int dot = stem.ReverseFind('.');
    if (dot >= 0) stem = stem.Left(dot);
    return stem.GetLength() >= network.GetLength() && stem.Right(network.GetLength()).CompareNoCase(network) == 0;
}

CString CClusterSupport::GetExchangeGroupDrive(LPCSTR pszServer)
{
    if (!IsCluster(pszServer)) return CString();
    CClusterHandle cluster(pszServer);
    CString group;
    CStringArray drives;
    if (!cluster.h || !FindExchangeGroup(group, cluster.h) || !FindDrives(cluster.h, group, drives) ||
        drives.GetSize() == 0)
        return CString();
    CString first = drives[0];
    return first.GetLength() > 1 ? first.Left(1) : first;
}

BOOL CClusterSupport::IsOnExchangeGroupDisk(LPCSTR pszServer, LPCSTR pszPath)
{
    if (!IsCluster(pszServer)) return FALSE;
    CClusterHandle cluster(pszServer);
    CString group;
    CStringArray drives;
    if (!cluster.h || !FindExchangeGroup(group, cluster.h) || !FindDrives(cluster.h, group, drives)) return FALSE;
    // The first two characters are compared without case with entries such as E:, so e:\data
    // matches, while a network path begins with two backslashes and matches no drive.
    CString head = CString(pszPath ? pszPath : "").Left(2);
    for (int i = 0; i < drives.GetSize(); ++i)
        if (head.CompareNoCase(drives[i]) == 0) return TRUE;
    return FALSE;
}

// ------------------------------------------------------------- cluster database

CString CClusterSupport::GetClusterDBInstallPath(LPCSTR pszServer)
{
    // Takes the first value whichever node it belongs to, so it relies on the nodes sharing one
    // folder. An empty string stands for an unreachable registry, a missing key or a first value
    // that cannot be read as a string.
    RegMod hklm(pszServer, HKEY_LOCAL_MACHINE);
    if (!hklm.IsOpen()) return CString();
    RegMod db(hklm.GetKey(), CVX_CLUSTER_DB_KEY);
    CString data;
    return db.IsOpen() && FirstDatabaseValue(db.GetKey(), data) ? data : CString();
}

BOOL CClusterSupport::IsLastNodeInClusterDir(LPCSTR pszNode)
{
    CString v = GetExchangeVirtualServer(pszNode);
    CString pattern = ClusterMarkerFolder(v, GetClusterDBInstallPath(v)) + "\\*";
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    // A folder that cannot be listed does not make this node the last:
    // removing the shared resources then would cut the other nodes off.
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    BOOL bLast = TRUE;
    do {
        // A file not named exactly like this node counts as another node's marker: with N1 and N2
        // in the folder, N1 passes and N2 makes the answer FALSE. Directories, among them the dot
        // entries, do not count.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && strcmp(fd.cFileName, pszNode ? pszNode : "") != 0)
            bLast = FALSE;
    } while (bLast && FindNextFileA(h, &fd));
    FindClose(h);
    return bLast;
}

BOOL CClusterSupport::IsFirstNodeInCluster(LPCSTR pszNode)
{
    CString s = pszNode ? pszNode : "";
    // A passive node's own registry need not show the other nodes, so the owner's is read;
    // AddNodeToClusterDB records passive nodes there too. With no owner found, the node's own
    // registry is used.
    if (!IsActiveNode(pszNode)) {
        CString owner;
        if (GetExchangeOwnerNode(pszNode, owner)) s = owner;
    }
    RegMod hklm(s, HKEY_LOCAL_MACHINE);
    // A registry that cannot be read does not make this node the first: a
    // second full installation would write over the first node's set-up.
    if (!hklm.IsOpen()) return FALSE;
    HKEY h = nullptr;
    LONG r = RegOpenKeyExA(hklm.GetKey(), CVX_CLUSTER_DB_KEY, 0, KEY_READ, &h);
    if (r == ERROR_FILE_NOT_FOUND) return TRUE;
    if (r != ERROR_SUCCESS) return FALSE;
    RegCloseKey(h);
    // The key can also be there from this node's own earlier installation. The marker files then
    // tell whether another node is present.
    return IsLastNodeInClusterDir(pszNode);
}

BOOL CClusterSupport::IsFullInstallNode(LPCSTR pszNode)
{
    return !IsCluster(pszNode) || IsFirstNodeInCluster(pszNode);
}

void CClusterSupport::AddNodeToClusterDB(LPCSTR pszNode, LPCSTR pszFolder)
{
    CClusterHandle cluster(pszNode);
    // The store's owner gets a copy of the entry, since IsFirstNodeInCluster and path lookups
    // through the virtual server read the registry there.
    if (!IsActiveNode(pszNode)) {
        CString owner;
        if (GetExchangeOwnerNode(pszNode, owner) && !owner.IsEmpty()) SetDatabaseValue(owner, pszNode, pszFolder);
    }
    RegMod hklm(pszNode, HKEY_LOCAL_MACHINE);
    if (hklm.IsOpen()) {
        SetDatabaseValue(pszNode, pszNode, pszFolder);
        CString network;
        if (cluster.h) network = StoreNetworkName(pszNode);
        if (!network.IsEmpty()) {
            RegMod product(hklm.GetKey(), CVX_PRODUCT_KEY);
            product.SetValue(CVX_CLUSTER_NODE_VALUE, network);
        }
    }
    CString folder = ClusterMarkerFolder(GetExchangeVirtualServer(pszNode), pszFolder);
    // Makes only the last folder level, so pszFolder must exist already. When another node has
    // made the marker folder, the call fails and the existing folder is used.
    CreateDirectoryA(folder, nullptr);
    // The file's name is the whole record and its content stays empty. CREATE_ALWAYS lets a
    // repeated registration go through.
    HANDLE h = CreateFileA(folder + "\\" + pszNode, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

void CClusterSupport::RemoveNodeFromClusterDB(LPCSTR pszNode)
{
    RegMod hklm(pszNode, HKEY_LOCAL_MACHINE);
    {
        CClusterSupport fresh;
        if (!fresh.IsCluster(pszNode)) return;
    }
    CString location;
    if (hklm.IsOpen()) {
        LONG enumResult = ERROR_SUCCESS;
        bool bOpened = false;
        {
            RegMod db(hklm.GetKey(), CVX_CLUSTER_DB_KEY);
            if (db.IsOpen()) {
                bOpened = true;
                // The location must be read before the value is deleted, because the marker file
                // is found through it further down.
                db.QueryValue(pszNode, location);
                CString s;
                s.Format("Cluster DB says %s is installed to %s", pszNode, location.GetString());
                CDebugOut::Trace(s);
                RegDeleteValueA(db.GetKey(), pszNode);
                char name[260];
                DWORD cch = sizeof(name);
                // Asks for the first value left after the deletion. ERROR_NO_MORE_ITEMS shows that
                // no node is recorded here any more, and only then is the key deleted; an owner's
                // registry may still hold entries of other nodes.
                enumResult = RegEnumValueA(db.GetKey(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
            }
        }
        RegMod product(hklm.GetKey(), CVX_PRODUCT_KEY);
        if (product.IsOpen()) RegDeleteValueA(product.GetKey(), CVX_CLUSTER_NODE_VALUE);
        if (bOpened && enumResult == ERROR_NO_MORE_ITEMS) RegDeleteKeyA(hklm.GetKey(), CVX_CLUSTER_DB_KEY);
    }
    {
        CClusterHandle cluster(pszNode);
        CString owner;
        // A passive node also has an entry on the store's owner. Just the value goes; the owner's
        // key stays, even when it is empty.
        if (!IsActiveNode(pszNode) && GetExchangeOwnerNode(pszNode, owner) && !owner.IsEmpty()) {
            RegMod remote(owner, HKEY_LOCAL_MACHINE);
            RegMod db(remote.GetKey(), CVX_CLUSTER_DB_KEY);
            if (db.IsOpen()) RegDeleteValueA(db.GetKey(), pszNode);
        }
    }
    // Without a recorded location there is no marker to find.
    if (location.IsEmpty()) return;
    CString folder = ClusterMarkerFolder(GetExchangeVirtualServer(pszNode), location);
    DeleteFileA(folder + "\\" + pszNode);
    // Windows refuses to remove a folder that is not empty, so the folder stays until the last
    // marker is gone.
    RemoveDirectoryA(folder);
}

// The scan service's resource decides the answer. strLocation is read through the virtual server's
// name and can be empty although the result is TRUE, so callers must test it.
BOOL CClusterSupport::IsCVXOnCluster(LPCSTR pszServer, CString& strLocation)
{
    CClusterHandle cluster(pszServer);
    if (!cluster.h) {
        CDebugOut::Trace("<CClusterSupport::IsCVXOnCluster>### Failed to open cluster handle.");
        return FALSE;
    }
    CString strResource, s;
    if (!FindServiceResource(cluster.h, strResource, CVX_SCAN_SERVICE)) {
        s.Format("<CClusterSupport::IsCVXOnCluster> Service resource %s not found.", CVX_SCAN_SERVICE);
        CDebugOut::Trace(s);
        return FALSE;
    }
    CClusterResource res(CClusterManager::OpenClusterResource(cluster.h, strResource));
    if (!res.m_hResource) {
        s.Format("<CClusterSupport::IsCVXOnCluster>### Failed to open cluster resource %s.", strResource.GetString());
        CDebugOut::Trace(s);
        return FALSE;
    }
    strLocation = GetClusterDBInstallPath(GetExchangeVirtualServer(pszServer));
    return TRUE;
}

BOOL CClusterSupport::GetInstallPathFromActiveNode(LPCSTR pszNode, CString& strPath)
{
    CClusterHandle cluster(pszNode);
    CString owner;
    if (!cluster.h || IsActiveNode(pszNode) || !GetExchangeOwnerNode(pszNode, owner) || owner.IsEmpty()) return FALSE;
    RegMod hklm(owner, HKEY_LOCAL_MACHINE);
    RegMod source(hklm.GetKey(), "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" CVX_SCAN_SERVICE);
    CString file;
    if (!source.IsOpen() || !source.QueryValue("EventMessageFile", file) || file.IsEmpty()) return FALSE;
    // Strips the file name and one folder: C:\App\bin\msg.dll becomes C:\App\bin, then C:\App. A
    // path with fewer than two backslashes gives FALSE and leaves strPath as it was.
    for (int i = 0; i < 2; ++i) {
        int slash = file.ReverseFind('\\');
        if (slash < 0) return FALSE;
        file = file.Left(slash);
    }
    strPath = file;
    return TRUE;
}
