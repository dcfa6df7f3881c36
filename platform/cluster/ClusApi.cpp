// clusapi.dll: the cluster API over the cluster database. Handles are heap
// objects known to a process-wide table, so a closed or foreign handle is
// answered ERROR_INVALID_HANDLE instead of being followed. Thread-safe.
// Divided: handles; cluster and enumerations; groups; resources; nodes.
#include "ClusterDb.h"
#include "ResourceControl.h"
#include <clusapi.h>
#include <mutex>
#include <set>
#include <utility>

using namespace cvxclus;

namespace {

// Implements the cluster calls as short operations on handles that carry a kind and, for nodes,
// groups and resources, just a name. A call first checks its handle against the table of live
// ones, then reads the database afresh or changes it through UpdateDatabase, looking the object up
// again by name. An object deleted since its handle was opened is therefore reported as not found.
// Enumerations work differently: opening one copies the matching names into the handle, and later
// calls read that copy. Moving, online, offline and control requests are passed on by name.
enum class Kind { Cluster, Node, Group, Resource, Enum };

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    // Virtual because Release deletes through a Handle pointer, and the derived types own strings
    // and vectors.
    virtual ~Handle() = default;
    Kind kind;
};

// Guards the table of live handles. Register, Check and Release each take it and it is not
// recursive, so none of them may be called while it is held.
std::mutex g_lock;
// Built on first use, so it does not depend on the order in which static objects are constructed.
// Callers hold g_lock.
std::set<const Handle*>& Live()
{
    static std::set<const Handle*> live;
    return live;
}

// Enters a new handle in the table. Until this is done, Check and Release refuse it.
template <class T>
T* Register(T* h)
{
    std::lock_guard<std::mutex> l(g_lock);
    Live().insert(h);
    return h;
}

// The live handle of the kind, or null with ERROR_INVALID_HANDLE.
template <class T>
T* Check(const void* p, Kind k)
{
    std::lock_guard<std::mutex> l(g_lock);
    auto* h = static_cast<const Handle*>(p);
    // The order matters: the pointer is looked up by value first, and kind is read only once the
    // table knows it. Reading kind first would follow a foreign pointer.
    if (!p || !Live().count(h) || h->kind != k) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(const_cast<Handle*>(h));
}

// Takes the handle out of the table before deleting it, under the same lock, so two closes of one
// handle cannot both find it. The table owns the objects in the sense that this is where they are
// freed.
bool Release(const void* p, Kind k)
{
    std::lock_guard<std::mutex> l(g_lock);
    auto* h = static_cast<const Handle*>(p);
    if (!p || !Live().count(h) || h->kind != k) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    Live().erase(h);
    delete h;
    return true;
}

struct Named : Handle {
    Named(Kind k, std::wstring n) : Handle(k), name(std::move(n)) {}
    std::wstring name;
};

// Shared by the three enumeration handle types. They also share Kind::Enum, so the check does not
// tell a cluster enumeration from a group or resource one.
struct EnumHandle : Handle {
    EnumHandle() : Handle(Kind::Enum) {}
    std::vector<std::pair<DWORD, std::wstring>> items;
};

// Copies a name out; on a short buffer ERROR_MORE_DATA and the size needed,
// terminator included (so a caller that allocates what it is told fits).
DWORD CopyName(const std::wstring& name, LPWSTR out, LPDWORD cch)
{
    // Without a size neither the buffer's length nor the needed length can be passed, so this is
    // an error even when a buffer is given.
    if (!cch) return ERROR_INVALID_PARAMETER;
    DWORD need = static_cast<DWORD>(name.size());
    // For the five letters NODE1 a size of 5 is too short and becomes 6; with 6 the name is copied
    // and the size becomes 5, without the terminator. A null buffer is treated as too short, which
    // lets a caller ask for the size.
    if (!out || *cch <= need) {
        *cch = need + 1;
        return ERROR_MORE_DATA;
    }
    // lstrcpynW counts the terminator in its limit, hence need + 1.
    lstrcpynW(out, name.c_str(), need + 1);
    *cch = need;
    return 0;
}

DWORD Enumerate(const void* h, DWORD index, LPDWORD type, LPWSTR name, LPDWORD cch)
{
    auto* e = Check<EnumHandle>(h, Kind::Enum);
    if (!e) return ERROR_INVALID_HANDLE;
    if (index >= e->items.size()) return ERROR_NO_MORE_ITEMS;
    // The type is stored before the name is copied, so the caller has it even when the buffer is
    // too short.
    if (type) *type = e->items[index].first;
    return CopyName(e->items[index].second, name, cch);
}

// Is the cluster service of this machine running?
bool ClusterServiceRunning()
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return false;
    SC_HANDLE svc = OpenServiceW(scm, L"ClusSvc", SERVICE_QUERY_STATUS);
    SERVICE_STATUS st{};
    // The tests stop at the first failure, so a service that is not installed or cannot be queried
    // counts as not running. A service still starting does too.
    bool running = svc && QueryServiceStatus(svc, &st) && st.dwCurrentState == SERVICE_RUNNING;
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return running;
}

// Names under which this cluster answers: its own, its nodes', its network names.
bool AnswersTo(ClusterDb& db, std::wstring_view name)
{
    if (SameName(db.name, name) || db.HasNode(name)) return true;
    for (const auto& r : db.resources) {
        // Only resources of this exact type are asked for their private Name property; one without
        // that property, or without text in it, is passed over.
        if (r.type != L"Network Name") continue;
        if (const Property* p = FindProperty(r.privateProps, L"Name"))
            if (auto t = PropertyText(*p); t && SameName(*t, name)) return true;
    }
    return false;
}

// Sets the last error and gives a null of the wanted handle type, so that an open call can fail in
// one return statement.
template <class T>
T* Fail(DWORD e)
{
    SetLastError(e);
    return nullptr;
}

} // namespace

// The header's opaque handle types are our handle objects.
struct _HCLUSTER : Handle { _HCLUSTER() : Handle(Kind::Cluster) {} };
// Distinct types for the compiler only: the inherited constructor takes the kind as an argument,
// so the caller must pass the one that matches, as the checks go by kind.
struct _HNODE : Named { using Named::Named; };
struct _HGROUP : Named { using Named::Named; };
struct _HRESOURCE : Named { using Named::Named; };
struct _HCLUSENUM : EnumHandle {};
struct _HGROUPENUM : EnumHandle {};
struct _HRESENUM : EnumHandle {};

// ---- cluster and its enumeration ---------------------------------------

HCLUSTER WINAPI OpenCluster(LPCWSTR lpszClusterName)
{
    // No database or no running cluster service: the cluster is not there,
    // as the platform answers when its RPC server cannot be reached.
    if (!DatabaseExists() || !ClusterServiceRunning()) return Fail<_HCLUSTER>(RPC_S_SERVER_UNAVAILABLE);
    ClusterDb db;
    // The database may disappear between the test above and this read; that is answered like a
    // cluster that is not there, while other errors are passed on.
    if (DWORD e = ReadDatabase(db)) return Fail<_HCLUSTER>(e == ERROR_FILE_NOT_FOUND ? RPC_S_SERVER_UNAVAILABLE : e);
    // A null or empty name means the cluster of this machine and skips the name check.
    if (lpszClusterName && *lpszClusterName && !AnswersTo(db, lpszClusterName))
        return Fail<_HCLUSTER>(RPC_S_SERVER_UNAVAILABLE);
    // The handle stores no cluster name, since later calls read the one database again.
    return Register(new _HCLUSTER);
}

WINBOOL WINAPI CloseCluster(HCLUSTER hCluster)
{
    return Release(hCluster, Kind::Cluster);
}

DWORD WINAPI GetClusterInformation(HCLUSTER hCluster, LPWSTR lpszClusterName, LPDWORD lpcchClusterName,
                                   LPCLUSTERVERSIONINFO lpClusterInfo)
{
    if (!Check<_HCLUSTER>(hCluster, Kind::Cluster)) return ERROR_INVALID_HANDLE;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return e;
    // The caller states which structure it has. One smaller than the NT4 layout is left untouched,
    // without an error.
    if (lpClusterInfo && lpClusterInfo->dwVersionInfoSize >= sizeof(CLUSTERVERSIONINFO_NT4)) {
        DWORD size = lpClusterInfo->dwVersionInfoSize;
        OSVERSIONINFOW os{};
        os.dwOSVersionInfoSize = sizeof os;
        GetVersionExW(&os);
        lpClusterInfo->MajorVersion = static_cast<WORD>(os.dwMajorVersion);
        lpClusterInfo->MinorVersion = static_cast<WORD>(os.dwMinorVersion);
        lpClusterInfo->BuildNumber = static_cast<WORD>(os.dwBuildNumber);
        lstrcpynW(lpClusterInfo->szVendorId, L"Microsoft(R) Cluster Server", 64);
        // 64 is the length of the field in characters, terminator included; a longer text is cut.
        lstrcpynW(lpClusterInfo->szCSDVersion, os.szCSDVersion, 64);
        // The fields below exist only in the larger structure, so writing them for a caller with
        // the NT4 layout would run past its memory.
        if (size >= sizeof(CLUSTERVERSIONINFO)) {
            // The macro puts the major version in the high word and its second argument in the low
            // one, so the build number is cut to 16 bits.
            lpClusterInfo->dwClusterHighestVersion = CLUSTER_MAKE_VERSION(NT5_MAJOR_VERSION, os.dwBuildNumber & 0xFFFF);
            lpClusterInfo->dwClusterLowestVersion = lpClusterInfo->dwClusterHighestVersion;
            lpClusterInfo->dwFlags = 0;
            lpClusterInfo->dwReserved = 0;
        }
    }
    // Comes last, so the version is already filled in when the name buffer proves too short.
    return CopyName(db.name, lpszClusterName, lpcchClusterName);
}

// The bits of dwType may be combined; the items then come as nodes, resource types, resources and
// groups. Other bits add nothing, and an enumeration without items is still a valid handle whose
// first read gives ERROR_NO_MORE_ITEMS.
HCLUSENUM WINAPI ClusterOpenEnum(HCLUSTER hCluster, DWORD dwType)
{
    if (!Check<_HCLUSTER>(hCluster, Kind::Cluster)) return nullptr;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return Fail<_HCLUSENUM>(e);
    auto* h = new _HCLUSENUM;
    if (dwType & CLUSTER_ENUM_NODE)
        for (const auto& n : db.nodes) h->items.emplace_back(CLUSTER_ENUM_NODE, n);
    if (dwType & CLUSTER_ENUM_RESTYPE) {
        // Types are collected from the resources present, each once and in the spelling met first.
        // Three resources of types A, B and A give two items, and a type without a resource is not
        // listed.
        std::vector<std::wstring> types;
        for (const auto& r : db.resources) {
            bool seen = false;
            for (const auto& t : types) seen = seen || SameName(t, r.type);
            if (!seen) types.push_back(r.type);
        }
        for (const auto& t : types) h->items.emplace_back(CLUSTER_ENUM_RESTYPE, t);
    }
    if (dwType & CLUSTER_ENUM_RESOURCE)
        for (const auto& r : db.resources) h->items.emplace_back(CLUSTER_ENUM_RESOURCE, r.name);
    if (dwType & CLUSTER_ENUM_GROUP)
        for (const auto& g : db.groups) h->items.emplace_back(CLUSTER_ENUM_GROUP, g.name);
    return Register(h);
}

DWORD WINAPI ClusterEnum(HCLUSENUM hEnum, DWORD dwIndex, LPDWORD lpdwType, LPWSTR lpszName, LPDWORD lpcchName)
{
    return Enumerate(hEnum, dwIndex, lpdwType, lpszName, lpcchName);
}

DWORD WINAPI ClusterCloseEnum(HCLUSENUM hEnum)
{
    return Release(hEnum, Kind::Enum) ? 0 : ERROR_INVALID_HANDLE;
}

// ---- nodes -------------------------------------------------------------

HNODE WINAPI OpenClusterNode(HCLUSTER hCluster, LPCWSTR lpszNodeName)
{
    if (!Check<_HCLUSTER>(hCluster, Kind::Cluster)) return nullptr;
    if (!lpszNodeName) return Fail<_HNODE>(ERROR_INVALID_PARAMETER);
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return Fail<_HNODE>(e);
    // The handle takes the name as the database spells it, not as the caller typed it.
    for (const auto& n : db.nodes)
        if (SameName(n, lpszNodeName)) return Register(new _HNODE(Kind::Node, n));
    return Fail<_HNODE>(ERROR_CLUSTER_NODE_NOT_FOUND);
}

WINBOOL WINAPI CloseClusterNode(HNODE hNode)
{
    return Release(hNode, Kind::Node);
}

// ---- groups ------------------------------------------------------------

HGROUP WINAPI OpenClusterGroup(HCLUSTER hCluster, LPCWSTR lpszGroupName)
{
    if (!Check<_HCLUSTER>(hCluster, Kind::Cluster)) return nullptr;
    if (!lpszGroupName) return Fail<_HGROUP>(ERROR_INVALID_PARAMETER);
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return Fail<_HGROUP>(e);
    Group* g = db.FindGroup(lpszGroupName);
    if (!g) return Fail<_HGROUP>(ERROR_GROUP_NOT_FOUND);
    return Register(new _HGROUP(Kind::Group, g->name));
}

WINBOOL WINAPI CloseClusterGroup(HGROUP hGroup)
{
    return Release(hGroup, Kind::Group);
}

HGROUPENUM WINAPI ClusterGroupOpenEnum(HGROUP hGroup, DWORD dwType)
{
    auto* g = Check<_HGROUP>(hGroup, Kind::Group);
    if (!g) return nullptr;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return Fail<_HGROUPENUM>(e);
    // The handle holds only a name, so the group is looked up again and may have been removed
    // meanwhile.
    Group* group = db.FindGroup(g->name);
    if (!group) return Fail<_HGROUPENUM>(ERROR_GROUP_NOT_FOUND);
    auto* h = new _HGROUPENUM;
    if (dwType & CLUSTER_GROUP_ENUM_CONTAINS)
        for (const auto& r : db.resources)
            if (SameName(r.group, g->name)) h->items.emplace_back(CLUSTER_GROUP_ENUM_CONTAINS, r.name);
    // Lists the cluster's nodes whatever the group is; nothing here narrows them to the group.
    if (dwType & CLUSTER_GROUP_ENUM_NODES)
        for (const auto& n : db.nodes) h->items.emplace_back(CLUSTER_GROUP_ENUM_NODES, n);
    return Register(h);
}

DWORD WINAPI ClusterGroupEnum(HGROUPENUM hGroupEnum, DWORD dwIndex, LPDWORD lpdwType, LPWSTR lpszResourceName,
                              LPDWORD lpcchName)
{
    return Enumerate(hGroupEnum, dwIndex, lpdwType, lpszResourceName, lpcchName);
}

DWORD WINAPI ClusterGroupCloseEnum(HGROUPENUM hGroupEnum)
{
    return Release(hGroupEnum, Kind::Enum) ? 0 : ERROR_INVALID_HANDLE;
}

DWORD WINAPI MoveClusterGroup(HGROUP hGroup, HNODE hDestinationNode)
{
    auto* g = Check<_HGROUP>(hGroup, Kind::Group);
    if (!g) return ERROR_INVALID_HANDLE;
    // Stays empty when no destination is given, and MoveGroup receives the empty name. A
    // destination that is given must be a live node handle.
    std::wstring node;
    if (hDestinationNode) {
        auto* n = Check<_HNODE>(hDestinationNode, Kind::Node);
        if (!n) return ERROR_INVALID_HANDLE;
        node = n->name;
    }
    return MoveGroup(g->name, node);
}

// ---- resources ---------------------------------------------------------

HRESOURCE WINAPI OpenClusterResource(HCLUSTER hCluster, LPCWSTR lpszResourceName)
{
    if (!Check<_HCLUSTER>(hCluster, Kind::Cluster)) return nullptr;
    if (!lpszResourceName) return Fail<_HRESOURCE>(ERROR_INVALID_PARAMETER);
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return Fail<_HRESOURCE>(e);
    Resource* r = db.FindResource(lpszResourceName);
    if (!r) return Fail<_HRESOURCE>(ERROR_RESOURCE_NOT_FOUND);
    return Register(new _HRESOURCE(Kind::Resource, r->name));
}

WINBOOL WINAPI CloseClusterResource(HRESOURCE hResource)
{
    return Release(hResource, Kind::Resource);
}

HRESOURCE WINAPI CreateClusterResource(HGROUP hGroup, LPCWSTR lpszResourceName, LPCWSTR lpszResourceType,
                                       DWORD dwFlags)
{
    (void)dwFlags;   // separate resource monitors mean nothing here
    auto* g = Check<_HGROUP>(hGroup, Kind::Group);
    if (!g) return nullptr;
    if (!lpszResourceName || !*lpszResourceName || !lpszResourceType || !*lpszResourceType)
        return Fail<_HRESOURCE>(ERROR_INVALID_PARAMETER);
    std::wstring name = lpszResourceName;
    // The checks run inside the update, on the same database that receives the new resource, and
    // before it is changed, so a refusal adds nothing.
    DWORD e = UpdateDatabase([&](ClusterDb& db) -> DWORD {
        if (!db.FindGroup(g->name)) return ERROR_GROUP_NOT_FOUND;
        if (db.FindResource(name)) return ERROR_OBJECT_ALREADY_EXISTS;
        Resource r;
        r.name = name;
        r.type = lpszResourceType;
        // Takes the group's name from the database, so the resource carries the stored spelling
        // and not the handle's.
        r.group = db.FindGroup(g->name)->name;
        r.state = ClusterResourceOffline;
        db.resources.push_back(std::move(r));
        return 0;
    });
    if (e) return Fail<_HRESOURCE>(e);
    return Register(new _HRESOURCE(Kind::Resource, name));
}

DWORD WINAPI DeleteClusterResource(HRESOURCE hResource)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    if (!r) return ERROR_INVALID_HANDLE;
    return UpdateDatabase([&](ClusterDb& db) -> DWORD {
        Resource* res = db.FindResource(r->name);
        if (!res) return ERROR_RESOURCE_NOT_FOUND;
        DWORD s = ShownState(*res);
        // A resource must be offline or failed to be deleted; other states, the pending ones
        // included, are refused.
        if (s != ClusterResourceOffline && s != ClusterResourceFailed) return ERROR_RESOURCE_ONLINE;
        // res points into the vector, so the element is found by its address. The loop must end
        // after erase, which invalidates the iterator.
        for (auto it = db.resources.begin(); it != db.resources.end(); ++it)
            if (&*it == res) { db.resources.erase(it); break; }
        // Removes the name from the other resources' dependencies, which would otherwise point to
        // nothing. It uses the handle's name, because res no longer refers to the deleted resource
        // after the erase.
        for (auto& other : db.resources)
            std::erase_if(other.dependsOn, [&](const std::wstring& d) { return SameName(d, r->name); });
        return 0;
    });
}

CLUSTER_RESOURCE_STATE WINAPI GetClusterResourceState(HRESOURCE hResource, LPWSTR lpszNodeName, LPDWORD lpcchNodeName,
                                                      LPWSTR lpszGroupName, LPDWORD lpcchGroupName)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    if (!r) return ClusterResourceStateUnknown;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) { SetLastError(e); return ClusterResourceStateUnknown; }
    Resource* res = db.FindResource(r->name);
    if (!res) { SetLastError(ERROR_RESOURCE_NOT_FOUND); return ClusterResourceStateUnknown; }
    std::wstring owner;
    if (Group* g = db.FindGroup(res->group)) owner = g->owner;
    // With no group found, or a group without an owner, the first node is reported as the owner.
    if (owner.empty() && !db.nodes.empty()) owner = db.nodes.front();
    // A name is given only to a caller that passes both buffer and size.
    DWORD e = 0;
    // Both names are tried even if the first does not fit, so one call tells the caller both sizes
    // needed.
    if (lpszNodeName && lpcchNodeName) {
        DWORD x = CopyName(owner, lpszNodeName, lpcchNodeName);
        if (x) e = x;
    }
    if (lpszGroupName && lpcchGroupName) {
        DWORD x = CopyName(res->group, lpszGroupName, lpcchGroupName);
        if (x) e = x;
    }
    // A name that did not fit hides the state: the caller gets unknown with ERROR_MORE_DATA and
    // has to ask again.
    if (e) { SetLastError(e); return ClusterResourceStateUnknown; }
    return static_cast<CLUSTER_RESOURCE_STATE>(ShownState(*res));
}

DWORD WINAPI OnlineClusterResource(HRESOURCE hResource)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    if (!r) return ERROR_INVALID_HANDLE;
    return OnlineResource(r->name);
}

DWORD WINAPI OfflineClusterResource(HRESOURCE hResource)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    if (!r) return ERROR_INVALID_HANDLE;
    return OfflineResource(r->name);
}

// Adds or removes a possible owner. An empty list stands for every node, so it is written out
// before it is changed: with nodes A and B, removing B from an empty list leaves A, and adding B
// to it is refused as already there.
static DWORD ChangeOwners(HRESOURCE hResource, HNODE hNode, bool add)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    // The node is checked only after a good resource handle, so a null n covers both failures.
    auto* n = r ? Check<_HNODE>(hNode, Kind::Node) : nullptr;
    if (!n) return ERROR_INVALID_HANDLE;
    return UpdateDatabase([&](ClusterDb& db) -> DWORD {
        Resource* res = db.FindResource(r->name);
        if (!res) return ERROR_RESOURCE_NOT_FOUND;
        auto& owners = res->possibleOwners;
        if (owners.empty()) owners = db.nodes;   // every node until the list is changed
        for (auto it = owners.begin(); it != owners.end(); ++it) {
            if (!SameName(*it, n->name)) continue;
            if (add) return ERROR_OBJECT_ALREADY_EXISTS;
            // Returns at once, because erase has invalidated the iterator the loop would advance.
            owners.erase(it);
            return 0;
        }
        if (!add) return ERROR_CLUSTER_NODE_NOT_FOUND;
        owners.push_back(n->name);
        return 0;
    });
}

DWORD WINAPI AddClusterResourceNode(HRESOURCE hResource, HNODE hNode)
{
    return ChangeOwners(hResource, hNode, true);
}

DWORD WINAPI RemoveClusterResourceNode(HRESOURCE hResource, HNODE hNode)
{
    return ChangeOwners(hResource, hNode, false);
}

DWORD WINAPI AddClusterResourceDependency(HRESOURCE hResource, HRESOURCE hDependsOn)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    auto* d = r ? Check<_HRESOURCE>(hDependsOn, Kind::Resource) : nullptr;
    if (!d) return ERROR_INVALID_HANDLE;
    return UpdateDatabase([&](ClusterDb& db) -> DWORD {
        Resource* res = db.FindResource(r->name);
        Resource* on = db.FindResource(d->name);
        if (!res || !on) return ERROR_RESOURCE_NOT_FOUND;
        if (!SameName(res->group, on->group)) return ERROR_INVALID_PARAMETER;   // only within a group
        for (const auto& x : res->dependsOn)
            if (SameName(x, on->name)) return ERROR_DEPENDENCY_ALREADY_EXISTS;
        // Refuse a cycle: `on` must not already stand on `res`.
        std::vector<std::wstring> todo{on->name};
        // Walks everything `on` depends on, directly or through others. If A depends on B, adding
        // A to B starts with A, reaches B and is refused. A resource made to depend on itself is
        // caught in the first round.
        std::set<std::wstring> seen;
        while (!todo.empty()) {
            std::wstring n = todo.back();
            todo.pop_back();
            if (SameName(n, res->name)) return ERROR_CIRCULAR_DEPENDENCY;
            // A name reached by two paths is expanded once; this also ends the walk if the stored
            // data already holds a cycle.
            if (!seen.insert(n).second) continue;
            // A dependency whose resource no longer exists has nothing further to follow and is
            // skipped.
            if (Resource* x = db.FindResource(n)) todo.insert(todo.end(), x->dependsOn.begin(), x->dependsOn.end());
        }
        res->dependsOn.push_back(on->name);
        return 0;
    });
}

DWORD WINAPI RemoveClusterResourceDependency(HRESOURCE hResource, HRESOURCE hDependsOn)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    auto* d = r ? Check<_HRESOURCE>(hDependsOn, Kind::Resource) : nullptr;
    if (!d) return ERROR_INVALID_HANDLE;
    return UpdateDatabase([&](ClusterDb& db) -> DWORD {
        Resource* res = db.FindResource(r->name);
        if (!res || !db.FindResource(d->name)) return ERROR_RESOURCE_NOT_FOUND;
        // The size before and after shows whether anything was removed; an unchanged list means
        // the dependency was not there.
        size_t before = res->dependsOn.size();
        std::erase_if(res->dependsOn, [&](const std::wstring& x) { return SameName(x, d->name); });
        return res->dependsOn.size() == before ? ERROR_DEPENDENCY_NOT_FOUND : 0;
    });
}

DWORD WINAPI ClusterResourceControl(HRESOURCE hResource, HNODE hHostNode, DWORD dwControlCode, LPVOID lpInBuffer,
                                    DWORD cbInBufferSize, LPVOID lpOutBuffer, DWORD cbOutBufferSize,
                                    LPDWORD lpBytesReturned)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    if (!r) return ERROR_INVALID_HANDLE;
    // The host node is only checked for being a live node handle; it is not passed on, so it has
    // no influence on where the request is handled.
    if (hHostNode && !Check<_HNODE>(hHostNode, Kind::Node)) return ERROR_INVALID_HANDLE;
    return ControlResource(r->name, dwControlCode, lpInBuffer, cbInBufferSize, lpOutBuffer, cbOutBufferSize,
                           lpBytesReturned);
}

WINBOOL WINAPI GetClusterResourceNetworkName(HRESOURCE hResource, LPWSTR lpBuffer, LPDWORD nSize)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    if (!r) return FALSE;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) { SetLastError(e); return FALSE; }
    // Asked separately so that a missing resource and a resource without a network name give
    // different errors.
    if (!db.FindResource(r->name)) { SetLastError(ERROR_RESOURCE_NOT_FOUND); return FALSE; }
    std::wstring net;
    if (!ResourceNetworkName(db, r->name, net)) { SetLastError(ERROR_DEPENDENCY_NOT_FOUND); return FALSE; }
    // On a short buffer the result is FALSE with ERROR_MORE_DATA, and nSize holds the size to
    // allocate.
    if (DWORD e = CopyName(net, lpBuffer, nSize)) { SetLastError(e); return FALSE; }
    return TRUE;
}

// The two dependency bits look in opposite directions. If A depends on B, A's enumeration gives B
// under DEPENDS, and B's gives A under PROVIDES.
HRESENUM WINAPI ClusterResourceOpenEnum(HRESOURCE hResource, DWORD dwType)
{
    auto* r = Check<_HRESOURCE>(hResource, Kind::Resource);
    if (!r) return nullptr;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return Fail<_HRESENUM>(e);
    Resource* res = db.FindResource(r->name);
    if (!res) return Fail<_HRESENUM>(ERROR_RESOURCE_NOT_FOUND);
    auto* h = new _HRESENUM;
    if (dwType & CLUSTER_RESOURCE_ENUM_DEPENDS)
        for (const auto& d : res->dependsOn) h->items.emplace_back(CLUSTER_RESOURCE_ENUM_DEPENDS, d);
    // Only the dependent side is stored, so the reverse direction is found by searching the
    // dependencies of the whole database.
    if (dwType & CLUSTER_RESOURCE_ENUM_PROVIDES)
        for (const auto& other : db.resources)
            for (const auto& d : other.dependsOn)
                if (SameName(d, res->name)) h->items.emplace_back(CLUSTER_RESOURCE_ENUM_PROVIDES, other.name);
    // An empty owner list again means every node, so the nodes of the database are listed in its
    // place.
    if (dwType & CLUSTER_RESOURCE_ENUM_NODES)
        for (const auto& n : res->possibleOwners.empty() ? db.nodes : res->possibleOwners)
            h->items.emplace_back(CLUSTER_RESOURCE_ENUM_NODES, n);
    return Register(h);
}

DWORD WINAPI ClusterResourceEnum(HRESENUM hResEnum, DWORD dwIndex, LPDWORD lpdwType, LPWSTR lpszName, LPDWORD lpcchName)
{
    return Enumerate(hResEnum, dwIndex, lpdwType, lpszName, lpcchName);
}

DWORD WINAPI ClusterResourceCloseEnum(HRESENUM hResEnum)
{
    // Returns an error code, unlike the Close calls for clusters, nodes, groups and resources,
    // which return a BOOL and leave the code in the last error.
    return Release(hResEnum, Kind::Enum) ? 0 : ERROR_INVALID_HANDLE;
}
