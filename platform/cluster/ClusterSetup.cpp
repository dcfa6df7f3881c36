// Cluster database set-up for tests and the demo (see ClusterSetup.h).
#include "ClusterSetup.h"
#include <clusapi.h>

namespace cvxclus {

namespace {

// Builds and tears down the cluster database and the service that goes with it. The editing calls
// hand a small lambda to Change, which has UpdateDatabase apply it under the lock and, on success,
// publishes the server's further names again from the saved data. CreateCluster writes the
// database and the names before it starts the service; DestroyCluster stops and deletes the
// service before it removes the file. A group must exist before its resources, and a resource
// before its properties and dependencies, because each step looks up the earlier one by name.
// Results are Windows error codes, with 0 for success.
const wchar_t kService[] = L"ClusSvc";

// Prefers the copy in the system folder and otherwise names the one beside the module this code is
// linked into; that second path is not checked for existence.
std::wstring ServiceProgram()
{
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    // A result of MAX_PATH or more is the size that would be needed, not a length written, so the
    // buffer must not be read then.
    if (n && n < MAX_PATH) {
        std::wstring p = std::wstring(path, n) + L"\\clussvc.exe";
        if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return p;
    }
    HMODULE self = nullptr;
    // Looking the module up by this function's address finds the DLL when the code sits in one;
    // the reference count is unchanged, so there is nothing to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ServiceProgram), &self);
    DWORD m = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring p(path, m);
    // The + 1 keeps the backslash: C:\T\a.exe becomes C:\T\clussvc.exe. Without a backslash npos +
    // 1 wraps to 0 and the bare file name remains.
    return p.substr(0, p.rfind(L'\\') + 1) + L"clussvc.exe";
}

// Polls every 20 ms and gives up after 30 seconds. The unsigned tick difference stays right when
// GetTickCount wraps.
DWORD WaitState(SC_HANDLE svc, DWORD wanted)
{
    SERVICE_STATUS st{};
    DWORD start = GetTickCount();
    for (;;) {
        if (!QueryServiceStatus(svc, &st)) return GetLastError();
        if (st.dwCurrentState == wanted) return 0;
        if (GetTickCount() - start > 30000) return ERROR_SERVICE_REQUEST_TIMEOUT;
        Sleep(20);
    }
}

const wchar_t kServerParameters[] = L"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";

// Every node of the stand-in cluster is this computer, so it answers to the
// other nodes' names and to the network names as well: they become the
// server's further names ("OptionalNames"), through which other computers'
// registry, service manager and shares reach this one.
void PublishNames(const ClusterDb& db)
{
    std::vector<std::wstring> names;
    // Drops empty names, this computer's own name and repeats that differ only in case, since
    // nodes and network names may overlap.
    auto add = [&](const std::wstring& n) {
        if (n.empty() || SameName(n, LocalComputerName())) return;
        for (const auto& m : names)
            if (SameName(m, n)) return;
        names.push_back(n);
    };
    for (const auto& n : db.nodes) add(n);
    for (const auto& r : db.resources) {
        const Property* p = r.type == L"Network Name" ? FindProperty(r.privateProps, L"Name") : nullptr;
        // The stored size counts the terminator, hence the - 1; the size test keeps that
        // subtraction from wrapping, and c_str() cuts the text at an earlier null.
        if (p && p->data.size() >= sizeof(wchar_t))
            add(std::wstring(reinterpret_cast<const wchar_t*>(p->data.data()), p->data.size() / sizeof(wchar_t) - 1)
                    .c_str());
    }
    // Builds the REG_MULTI_SZ form: N2 and NET become N2, null, NET, null, and one more null that
    // ends the list.
    std::wstring multi;
    for (const auto& n : names) multi += n + L'\0';
    multi += L'\0';
    HKEY k = nullptr;
    // A key that cannot be opened is not reported, so the database change still counts as done.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServerParameters, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr))
        return;
    // With no names left the value is removed, so names published earlier do not linger.
    if (names.empty())
        RegDeleteValueW(k, L"OptionalNames");
    else
        RegSetValueExW(k, L"OptionalNames", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                       DWORD(multi.size() * sizeof(wchar_t)));
    RegCloseKey(k);
}

void PublishNames()
{
    ClusterDb db;
    if (ReadDatabase(db) == 0) PublishNames(db);
}

DWORD Change(const std::function<DWORD(ClusterDb&)>& f)
{
    DWORD e = UpdateDatabase(f);
    if (!e) PublishNames();
    return e;
}

} // namespace

DWORD StartClusterService()
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return GetLastError();
    SC_HANDLE svc = OpenServiceW(scm, kService, SERVICE_ALL_ACCESS);
    if (!svc) {
        // The quotes keep a program path with blanks in one piece. A service that is already
        // registered keeps its own command line.
        std::wstring cmd = L"\"" + ServiceProgram() + L"\"";
        svc = CreateServiceW(scm, kService, L"Cluster Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr);
    }
    DWORD e = 0;
    if (!svc) e = GetLastError();
    else if (!StartServiceW(svc, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) e = GetLastError();
    else e = WaitState(svc, SERVICE_RUNNING);
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return e;
}

DWORD StopClusterService()
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return GetLastError();
    SC_HANDLE svc = OpenServiceW(scm, kService, SERVICE_STOP | SERVICE_QUERY_STATUS);
    DWORD e = 0;
    SERVICE_STATUS st{};
    // A service that is not registered counts as stopped.
    if (!svc) e = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : GetLastError();
    else if (!ControlService(svc, SERVICE_CONTROL_STOP, &st) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        e = GetLastError();
    else e = WaitState(svc, SERVICE_STOPPED);
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return e;
}

DWORD CreateCluster(const std::wstring& clusterName, const std::vector<std::wstring>& moreNodes)
{
    DWORD e = UpdateDatabase(
        [&](ClusterDb& db) -> DWORD {
            // Starts from an empty database, so nothing that UpdateDatabase read from an existing
            // file survives.
            db = ClusterDb{};
            db.name = clusterName;
            db.nodes.push_back(LocalComputerName());
            // This computer is already in the list, so naming it again in moreNodes adds nothing.
            for (const auto& n : moreNodes)
                if (!db.HasNode(n)) db.nodes.push_back(n);
            return 0;
        },
        true);
    if (!e) PublishNames();
    return e ? e : StartClusterService();
}

DWORD DestroyCluster()
{
    // The first error is kept while the clean-up goes on: the service entry, the file and the
    // published names are still dealt with when stopping fails.
    DWORD e = StopClusterService();
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (scm) {
        if (SC_HANDLE svc = OpenServiceW(scm, kService, DELETE)) {
            if (!DeleteService(svc) && !e) e = GetLastError();
            CloseServiceHandle(svc);
        }
        CloseServiceHandle(scm);
    }
    DWORD d = DeleteDatabase();
    PublishNames(ClusterDb{});
    return e ? e : d;
}

DWORD AddNode(const std::wstring& node)
{
    return Change([&](ClusterDb& db) -> DWORD {
        if (db.HasNode(node)) return ERROR_OBJECT_ALREADY_EXISTS;
        db.nodes.push_back(node);
        return 0;
    });
}

DWORD AddGroup(const std::wstring& group, const std::wstring& owner)
{
    return Change([&](ClusterDb& db) -> DWORD {
        if (db.FindGroup(group)) return ERROR_OBJECT_ALREADY_EXISTS;
        std::wstring o = owner.empty() ? LocalComputerName() : owner;
        db.groups.push_back({group, o});
        return 0;
    });
}

DWORD SetGroupOwner(const std::wstring& group, const std::wstring& owner)
{
    return Change([&](ClusterDb& db) -> DWORD {
        Group* g = db.FindGroup(group);
        if (!g) return ERROR_GROUP_NOT_FOUND;
        g->owner = owner;
        return 0;
    });
}

DWORD AddResource(const std::wstring& name, const std::wstring& type, const std::wstring& group)
{
    return Change([&](ClusterDb& db) -> DWORD {
        Group* g = db.FindGroup(group);
        if (!g) return ERROR_GROUP_NOT_FOUND;
        if (db.FindResource(name)) return ERROR_OBJECT_ALREADY_EXISTS;
        Resource r;
        r.name = name;
        r.type = type;
        // Takes the group's stored spelling, not the caller's.
        r.group = g->name;
        db.resources.push_back(std::move(r));
        return 0;
    });
}

DWORD AddServiceResource(const std::wstring& name, const std::wstring& group, const std::wstring& service)
{
    if (DWORD e = AddResource(name, L"Generic Service", group)) return e;
    return SetResourceProperty(name, true, StringProperty(L"ServiceName", service));
}

DWORD AddNetworkNameResource(const std::wstring& name, const std::wstring& group, const std::wstring& netName)
{
    if (DWORD e = AddResource(name, L"Network Name", group)) return e;
    return SetResourceProperty(name, true, StringProperty(L"Name", netName));
}

DWORD AddDiskResource(const std::wstring& name, const std::wstring& group, const std::vector<std::wstring>& drives)
{
    if (DWORD e = AddResource(name, L"Physical Disk", group)) return e;
    return Change([&](ClusterDb& db) -> DWORD {
        Resource* r = db.FindResource(name);
        if (!r) return ERROR_RESOURCE_NOT_FOUND;
        r->drives = drives;
        // The count already includes this resource: as the third one it gets 0x5C1D0003.
        SetProperty(r->privateProps, DwordProperty(L"Signature", 0x5C1D0000u + static_cast<DWORD>(db.resources.size())));
        return 0;
    });
}

DWORD SetResourceProperty(const std::wstring& resource, bool privateProp, Property p)
{
    return Change([&](ClusterDb& db) -> DWORD {
        Resource* r = db.FindResource(resource);
        if (!r) return ERROR_RESOURCE_NOT_FOUND;
        // Moves out of p, so this lambda is good for one call only.
        SetProperty(privateProp ? r->privateProps : r->commonProps, std::move(p));
        return 0;
    });
}

DWORD AddDependency(const std::wstring& resource, const std::wstring& dependsOn)
{
    return Change([&](ClusterDb& db) -> DWORD {
        Resource* r = db.FindResource(resource);
        // Both ends must exist; the link is kept on the resource that needs the other.
        if (!r || !db.FindResource(dependsOn)) return ERROR_RESOURCE_NOT_FOUND;
        for (const auto& d : r->dependsOn)
            if (SameName(d, dependsOn)) return ERROR_DEPENDENCY_ALREADY_EXISTS;
        r->dependsOn.push_back(dependsOn);
        return 0;
    });
}

DWORD SetResourceState(const std::wstring& resource, DWORD state)
{
    return Change([&](ClusterDb& db) -> DWORD {
        Resource* r = db.FindResource(resource);
        if (!r) return ERROR_RESOURCE_NOT_FOUND;
        r->state = state;
        return 0;
    });
}

} // namespace cvxclus
