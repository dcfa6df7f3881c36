// Resource states, online/offline and control codes (see ResourceControl.h).
// A "Generic Service" resource drives its service through the service
// control manager (the ANSI calls, which keep Windows' dependency rules
// through cvxwin32); other types only change their kept state. The database
// lock is never held while a service starts or stops: a service may call
// the cluster API about its own resource meanwhile.
#include "ResourceControl.h"
#include <clusapi.h>
#include <cstring>
#include <set>

namespace cvxclus {

namespace {

// Brings resources online and offline, moves groups and answers control codes. The database keeps
// the state a resource was put in; for a generic service ShownState combines it with the live
// state of the service, so the two can differ. Online walks down to what a resource needs, Offline
// walks up to what needs it, and both write the kept state before touching the service. Each
// function works on its own copy of the database, read at its start, and every change goes through
// UpdateDatabase, which reads afresh and needs a new look-up by name.
const wchar_t kGenericService[] = L"Generic Service";
const wchar_t kPhysicalDisk[] = L"Physical Disk";
const wchar_t kNetworkName[] = L"Network Name";
constexpr DWORD kDefaultPendingTimeout = 180000;   // the platform's default, ms

// Types compare exactly, case included, unlike object names.
bool IsType(const Resource& r, const wchar_t* t) { return r.type == t; }

// Empty when the property is missing or not a string. Callers differ on that: starting fails,
// stopping succeeds, and the state reads as 0.
std::wstring ServiceNameOf(const Resource& r)
{
    const Property* p = FindProperty(r.privateProps, L"ServiceName");
    if (!p) return {};
    auto t = PropertyText(*p);
    return t ? *t : std::wstring{};
}

DWORD PendingTimeoutOf(const Resource& r)
{
    // A value that is not a DWORD is treated like a missing one.
    if (const Property* p = FindProperty(r.commonProps, L"PendingTimeout"))
        if (auto v = PropertyDword(*p)) return *v;
    return kDefaultPendingTimeout;
}

// With -1 as length the count includes the terminator: "abc" gives n = 4 and a string of 3, whose
// own terminator takes the fourth byte.
std::string Ansi(const std::wstring& w)
{
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

// Sole owner of a handle; copying is barred because two owners would close it twice. A return of
// GetLastError() fetches the code before the destructors run, so closing cannot overwrite it.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE h = nullptr) : m_h(h) {}
    ~ScHandle() { if (m_h) CloseServiceHandle(m_h); }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
private:
    SC_HANDLE m_h;
};

// Current state of a service, 0 when it cannot be read.
DWORD ServiceState(const std::wstring& service)
{
    // 0 is no real service state, as SERVICE_STOPPED is 1, so callers can tell "unreadable" from
    // "stopped".
    if (service.empty()) return 0;
    ScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return 0;
    ScHandle svc(OpenServiceA(scm.get(), Ansi(service).c_str(), SERVICE_QUERY_STATUS));
    if (!svc) return 0;
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(svc.get(), &st)) return 0;
    return st.dwCurrentState;
}

// Polls until the service leaves its pending states or the time runs out.
DWORD WaitServiceSettled(const std::wstring& service, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD s = ServiceState(service);
        if (s != SERVICE_START_PENDING && s != SERVICE_STOP_PENDING && s != SERVICE_CONTINUE_PENDING &&
            s != SERVICE_PAUSE_PENDING)
            return s;
        if (GetTickCount() - start >= timeoutMs) return s;
        Sleep(50);
    }
}

// Holds a copy of the resource, because a pointer from FindResource would point into a database
// that is gone when Find returns.
struct Snapshot {
    bool found = false;
    Resource res;
};

// err is 0 exactly when found is set.
Snapshot Find(const std::wstring& name, DWORD& err)
{
    Snapshot s;
    ClusterDb db;
    err = ReadDatabase(db);
    if (err) return s;
    if (Resource* r = db.FindResource(name)) { s.found = true; s.res = *r; }
    else err = ERROR_RESOURCE_NOT_FOUND;
    return s;
}

DWORD SetKeptState(const std::wstring& name, DWORD state)
{
    return UpdateDatabase([&](ClusterDb& db) -> DWORD {
        Resource* r = db.FindResource(name);
        if (!r) return ERROR_RESOURCE_NOT_FOUND;
        r->state = state;
        return 0;
    });
}

DWORD StartServiceOf(const Resource& r)
{
    std::wstring service = ServiceNameOf(r);
    if (service.empty()) return ERROR_SERVICE_DOES_NOT_EXIST;
    ScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return GetLastError();
    ScHandle svc(OpenServiceA(scm.get(), Ansi(service).c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!svc) return GetLastError();
    // Start-up parameters become the service's arguments, split at blanks.
    std::vector<std::string> args;
    if (const Property* p = FindProperty(r.privateProps, L"StartupParameters")) {
        if (auto t = PropertyText(*p)) {
            size_t i = 0;
            // Runs of blanks count as one separator and quotes have no meaning: "-a  b" gives "-a"
            // and "b". At trailing blanks j equals i, so no empty argument is added.
            while (i < t->size()) {
                while (i < t->size() && (*t)[i] == L' ') ++i;
                size_t j = t->find(L' ', i);
                if (j == std::wstring::npos) j = t->size();
                if (j > i) args.push_back(Ansi(t->substr(i, j - i)));
                i = j;
            }
        }
    }
    // The pointers are taken only once args is complete, since a growing vector moves its strings.
    std::vector<LPCSTR> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    if (!StartServiceA(svc.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data())) {
        DWORD e = GetLastError();
        // A service that already runs is what was wanted, so it counts as started.
        if (e != ERROR_SERVICE_ALREADY_RUNNING) return e;
    }
    return 0;
}

// An answer of 0 means the stop was accepted or not needed, not that the service has ended;
// Offline waits for that afterwards.
DWORD StopServiceOf(const Resource& r, DWORD timeoutMs)
{
    std::wstring service = ServiceNameOf(r);
    if (service.empty()) return 0;
    ScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return GetLastError();
    ScHandle svc(OpenServiceA(scm.get(), Ansi(service).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!svc) {
        DWORD e = GetLastError();
        return e == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : e;   // nothing runs: offline
    }
    SERVICE_STATUS st{};
    if (!ControlService(svc.get(), SERVICE_CONTROL_STOP, &st)) {
        DWORD e = GetLastError();
        if (e == ERROR_SERVICE_NOT_ACTIVE) return 0;
        if (e != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return e;
        // Still starting: stop it once it has settled.
        if (WaitServiceSettled(service, timeoutMs) == SERVICE_STOPPED) return 0;
        if (!ControlService(svc.get(), SERVICE_CONTROL_STOP, &st)) {
            e = GetLastError();
            if (e != ERROR_SERVICE_NOT_ACTIVE) return e;
        }
    }
    return 0;
}

DWORD Online(const std::wstring& name, std::set<std::wstring>& visiting)
{
    if (!visiting.insert(name).second) return ERROR_CIRCULAR_DEPENDENCY;
    DWORD err = 0;
    Snapshot s = Find(name, err);
    if (!s.found) return err;
    // Dependencies come first. One that is still starting (ERROR_IO_PENDING) does not hold this
    // resource back, but any other error ends the walk before this resource is touched.
    for (const auto& dep : s.res.dependsOn) {
        DWORD e = Online(dep, visiting);
        if (e && e != ERROR_IO_PENDING) return e;
    }
    if (ShownState(s.res) == ClusterResourceOnline) return 0;
    // Written before the start, so a service that asks about its own resource meanwhile sees
    // "online pending"; with the old offline state it would be shown as offline.
    if (DWORD e = SetKeptState(name, ClusterResourceOnline)) return e;
    if (!IsType(s.res, kGenericService)) return 0;

    if (DWORD e = StartServiceOf(s.res)) {
        SetKeptState(name, ClusterResourceFailed);
        return e;
    }
    DWORD st = WaitServiceSettled(ServiceNameOf(s.res), PendingTimeoutOf(s.res));
    if (st == SERVICE_RUNNING) return 0;
    // The time ran out but the start goes on. The kept state stays online, so ShownState later
    // turns to online or failed by itself.
    if (st == SERVICE_START_PENDING || st == SERVICE_CONTINUE_PENDING) return ERROR_IO_PENDING;
    SetKeptState(name, ClusterResourceFailed);
    return ERROR_RESOURCE_FAILED;
}

DWORD Offline(const std::wstring& name, std::set<std::wstring>& visiting)
{
    if (!visiting.insert(name).second) return ERROR_CIRCULAR_DEPENDENCY;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return e;
    Resource* self = db.FindResource(name);
    if (!self) return ERROR_RESOURCE_NOT_FOUND;
    // The walk below changes the file but not this copy, so res keeps the state from before.
    Resource res = *self;
    // Dependencies are stored on the resource that needs them, so the dependents must be searched
    // for. Failed or pending ones are included; only those shown offline are skipped.
    std::vector<std::wstring> dependents;
    for (const auto& r : db.resources)
        for (const auto& d : r.dependsOn)
            if (SameName(d, name) && ShownState(r) != ClusterResourceOffline) dependents.push_back(r.name);
    for (const auto& d : dependents) {
        DWORD e = Offline(d, visiting);
        if (e && e != ERROR_IO_PENDING) return e;
    }
    // Read after the dependents have gone down and before the service is told to stop.
    DWORD shown = ShownState(res);
    // Written before the stop: a stopping service under a kept online state would be shown as
    // failed, under offline it is "offline pending".
    if (DWORD e = SetKeptState(name, ClusterResourceOffline)) return e;
    // Nothing is stopped when the resource already shows offline, even if its service was started
    // by other means.
    if (!IsType(res, kGenericService) || shown == ClusterResourceOffline) return 0;

    DWORD timeout = PendingTimeoutOf(res);
    if (DWORD e = StopServiceOf(res, timeout)) {
        SetKeptState(name, ClusterResourceFailed);
        return e;
    }
    DWORD st = WaitServiceSettled(ServiceNameOf(res), timeout);
    // A service whose state cannot be read counts as gone.
    if (st == SERVICE_STOPPED || st == 0) return 0;
    return st == SERVICE_STOP_PENDING ? ERROR_IO_PENDING : ERROR_RESOURCE_FAILED;
}

// The needed size is reported even on failure, so a caller can ask with no buffer first. Nothing
// is copied in part: a 10-byte reply to an 8-byte buffer gives ERROR_MORE_DATA and the size 10.
DWORD Reply(const std::vector<BYTE>& data, void* out, DWORD cbOut, DWORD* cbReturned)
{
    DWORD need = static_cast<DWORD>(data.size());
    if (cbReturned) *cbReturned = need;
    if (!out || cbOut < need) return need ? ERROR_MORE_DATA : 0;
    if (need) std::memcpy(out, data.data(), need);
    return 0;
}

// The vector starts as zeros and is one character longer than the text, which leaves the
// terminator in place.
std::vector<BYTE> WideBytes(std::wstring_view s)
{
    std::vector<BYTE> b((s.size() + 1) * sizeof(WCHAR), 0);
    if (!s.empty()) std::memcpy(b.data(), s.data(), s.size() * sizeof(WCHAR));
    return b;
}

// A wide text given to a control, which must end within its buffer.
bool InputText(const void* in, DWORD cbIn, std::wstring& text)
{
    if (!in || cbIn < sizeof(WCHAR)) return false;
    const WCHAR* w = static_cast<const WCHAR*>(in);
    size_t n = cbIn / sizeof(WCHAR);
    size_t len = 0;
    while (len < n && w[len]) ++len;
    // Empty text is refused as well, and the output stays untouched on failure.
    if (len == n || len == 0) return false;
    text.assign(w, len);
    return true;
}

// The default goes into a copy for the reply only and is not saved in the database.
std::vector<Property> CommonWithDefaults(const Resource& r)
{
    std::vector<Property> props = r.commonProps;
    if (!FindProperty(props, L"PendingTimeout")) props.push_back(DwordProperty(L"PendingTimeout", kDefaultPendingTimeout));
    return props;
}

// The signature value comes first, 0 if none is kept, then one value per drive and the end mark.
std::vector<BYTE> DiskInfo(const Resource& r)
{
    std::vector<BYTE> out;
    DWORD signature = 0;
    if (const Property* p = FindProperty(r.privateProps, L"Signature"))
        if (auto v = PropertyDword(*p)) signature = *v;
    AppendDword(out, CLUSPROP_SYNTAX_DISK_SIGNATURE, signature);
    for (const auto& d : r.drives) {
        // Starts zeroed, so fields not set here read as 0; lstrcpynW cuts a long name to fit and
        // still ends it with a null.
        CLUS_PARTITION_INFO info{};
        info.dwFlags = CLUSPROP_PIFLAG_USABLE;
        lstrcpynW(info.szDeviceName, d.c_str(), MAX_PATH);
        lstrcpynW(info.szFileSystem, L"NTFS", 32);
        AppendValue(out, CLUSPROP_SYNTAX_PARTITION_INFO,
                    std::span<const BYTE>(reinterpret_cast<const BYTE*>(&info), sizeof info));
    }
    AppendEndMark(out);
    return out;
}

} // namespace

// For other types the kept state is the answer. For a generic service, kept online with a stopped
// service shows as failed, while kept offline with a running service still shows as offline. A
// kept failed state stays until someone changes it, whatever the service does.
DWORD ShownState(const Resource& r)
{
    if (!IsType(r, kGenericService)) return r.state;
    DWORD s = ServiceState(ServiceNameOf(r));
    switch (r.state) {
    case ClusterResourceOnline:
        if (s == SERVICE_RUNNING || s == SERVICE_PAUSED) return ClusterResourceOnline;
        if (s == SERVICE_START_PENDING || s == SERVICE_CONTINUE_PENDING) return ClusterResourceOnlinePending;
        return ClusterResourceFailed;   // its service ended under the cluster
    case ClusterResourceOffline:
        return s == SERVICE_STOP_PENDING ? ClusterResourceOfflinePending : ClusterResourceOffline;
    default:
        return r.state;
    }
}

DWORD OnlineResource(const std::wstring& name)
{
    std::set<std::wstring> visiting;
    return Online(name, visiting);
}

DWORD OfflineResource(const std::wstring& name)
{
    std::set<std::wstring> visiting;
    return Offline(name, visiting);
}

DWORD MoveGroup(const std::wstring& group, const std::wstring& node)
{
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return e;
    Group* g = db.FindGroup(group);
    if (!g) return ERROR_GROUP_NOT_FOUND;
    std::wstring target = node;
    // Without a target, the first node in the list that is not the owner is taken; a cluster of
    // one node has none.
    if (target.empty()) {
        for (const auto& n : db.nodes)
            if (!SameName(n, g->owner)) { target = n; break; }
        if (target.empty()) return ERROR_HOST_NODE_NOT_AVAILABLE;
    }
    if (!db.HasNode(target)) return ERROR_CLUSTER_NODE_NOT_FOUND;
    // Checked before anything goes offline, so a move to the present owner does not disturb the
    // resources.
    if (SameName(g->owner, target)) return 0;
    // Remembers what to bring back: only resources fully online at this moment, so failed, offline
    // or pending ones are not started on the new owner.
    std::vector<std::wstring> wasOnline;
    for (const auto& r : db.resources)
        if (SameName(r.group, group) && ShownState(r) == ClusterResourceOnline) wasOnline.push_back(r.name);
    for (const auto& r : wasOnline) {
        DWORD e = OfflineResource(r);
        // A failure here ends the move with the old owner still in place; resources already taken
        // offline stay so.
        if (e && e != ERROR_IO_PENDING) return e;
    }
    // Changes a fresh read and not db, whose states are out of date now that resources have gone
    // offline.
    DWORD e = UpdateDatabase([&](ClusterDb& d) -> DWORD {
        Group* gg = d.FindGroup(group);
        if (!gg) return ERROR_GROUP_NOT_FOUND;
        gg->owner = target;
        return 0;
    });
    if (e) return e;
    DWORD result = 0;
    for (const auto& r : wasOnline) {
        DWORD o = OnlineResource(r);
        // The rest are still brought online after an error; the first non-zero answer is reported,
        // ERROR_IO_PENDING included.
        if (o && !result) result = o;
    }
    return result;
}

// Searches breadth first from the resource itself, so a network name it depends on directly is
// found before one further down. The seen set ends loops and double visits. A network name without
// a readable "Name" is passed over and its own dependencies are searched; netName is set only when
// the answer is true.
bool ResourceNetworkName(ClusterDb& db, const std::wstring& name, std::wstring& netName)
{
    std::vector<std::wstring> todo{name};
    std::set<std::wstring> seen;
    while (!todo.empty()) {
        std::wstring n = todo.front();
        todo.erase(todo.begin());
        if (!seen.insert(n).second) continue;
        Resource* r = db.FindResource(n);
        if (!r) continue;
        if (IsType(*r, kNetworkName)) {
            if (const Property* p = FindProperty(r->privateProps, L"Name"))
                if (auto t = PropertyText(*p)) { netName = *t; return true; }
        }
        todo.insert(todo.end(), r->dependsOn.begin(), r->dependsOn.end());
    }
    return false;
}

DWORD ControlResource(const std::wstring& name, DWORD code, const void* in, DWORD cbIn, void* out, DWORD cbOut,
                      DWORD* cbReturned)
{
    // Cleared first, so errors that come before a reply leave 0 here.
    if (cbReturned) *cbReturned = 0;
    ClusterDb db;
    if (DWORD e = ReadDatabase(db)) return e;
    Resource* r = db.FindResource(name);
    if (!r) return ERROR_RESOURCE_NOT_FOUND;

    auto changeProps = [&](bool priv) -> DWORD {
        if (!in) return ERROR_INVALID_PARAMETER;
        // The list is parsed before the lock is taken, so a malformed one changes nothing.
        auto props = ParsePropertyList(std::span<const BYTE>(static_cast<const BYTE*>(in), cbIn));
        if (!props) return ERROR_INVALID_DATA;
        return UpdateDatabase([&](ClusterDb& d) -> DWORD {
            Resource* rr = d.FindResource(name);
            if (!rr) return ERROR_RESOURCE_NOT_FOUND;
            // Merges into what is there: properties that the list does not name keep their values.
            for (auto& p : *props) SetProperty(priv ? rr->privateProps : rr->commonProps, p);
            return 0;
        });
    };
    auto changeCheckpoint = [&](bool add) -> DWORD {
        std::wstring key;
        if (!InputText(in, cbIn, key)) return ERROR_INVALID_PARAMETER;
        return UpdateDatabase([&](ClusterDb& d) -> DWORD {
            Resource* rr = d.FindResource(name);
            if (!rr) return ERROR_RESOURCE_NOT_FOUND;
            auto& list = rr->checkpoints;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (!SameName(*it, key)) continue;
                if (add) return ERROR_ALREADY_EXISTS;
                list.erase(it);
                // Returns at once, because erasing has made the iterator invalid.
                return 0;
            }
            if (!add) return ERROR_FILE_NOT_FOUND;
            list.push_back(key);
            return 0;
        });
    };

    switch (code) {
    case CLUSCTL_RESOURCE_GET_RESOURCE_TYPE:
        return Reply(WideBytes(r->type), out, cbOut, cbReturned);
    case CLUSCTL_RESOURCE_GET_NAME:
        return Reply(WideBytes(r->name), out, cbOut, cbReturned);
    case CLUSCTL_RESOURCE_GET_CLASS_INFO: {
        // The zeroed structure is the answer for types other than a disk, which have no class of
        // their own here.
        CLUS_RESOURCE_CLASS_INFO info{};
        if (IsType(*r, kPhysicalDisk)) {
            info.rc = CLUS_RESCLASS_STORAGE;
            info.SubClass = CLUS_RESSUBCLASS_SHARED;
        }
        const BYTE* p = reinterpret_cast<const BYTE*>(&info);
        return Reply(std::vector<BYTE>(p, p + sizeof info), out, cbOut, cbReturned);
    }
    case CLUSCTL_RESOURCE_GET_PRIVATE_PROPERTIES:
        return Reply(BuildPropertyList(r->privateProps), out, cbOut, cbReturned);
    case CLUSCTL_RESOURCE_GET_COMMON_PROPERTIES:
        return Reply(BuildPropertyList(CommonWithDefaults(*r)), out, cbOut, cbReturned);
    case CLUSCTL_RESOURCE_SET_PRIVATE_PROPERTIES:
        return changeProps(true);
    case CLUSCTL_RESOURCE_SET_COMMON_PROPERTIES:
        return changeProps(false);
    case CLUSCTL_RESOURCE_ADD_REGISTRY_CHECKPOINT:
        return changeCheckpoint(true);
    case CLUSCTL_RESOURCE_DELETE_REGISTRY_CHECKPOINT:
        return changeCheckpoint(false);
    case CLUSCTL_RESOURCE_GET_REGISTRY_CHECKPOINTS: {
        // Each key carries its terminator and one more null closes the list: "A" and "BC" take 4 +
        // 6 + 2 = 12 bytes. Without checkpoints the reply is 0 bytes and succeeds even with no
        // buffer.
        std::vector<BYTE> multi;
        for (const auto& c : r->checkpoints) {
            auto b = WideBytes(c);
            multi.insert(multi.end(), b.begin(), b.end());
        }
        if (!multi.empty()) multi.insert(multi.end(), sizeof(WCHAR), 0);
        return Reply(multi, out, cbOut, cbReturned);
    }
    case CLUSCTL_RESOURCE_STORAGE_GET_DISK_INFO:
        if (!IsType(*r, kPhysicalDisk)) return ERROR_INVALID_FUNCTION;
        return Reply(DiskInfo(*r), out, cbOut, cbReturned);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

} // namespace cvxclus
