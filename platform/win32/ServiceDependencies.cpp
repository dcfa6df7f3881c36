// Service dependencies over Wine's service control manager: CreateServiceA,
// ChangeServiceConfigA, QueryServiceConfigA, EnumDependentServicesA,
// StartServiceA and ControlService with Windows' dependency rules.
// Divided into: the handle table (which service a handle stands for), the
// dependency store in the registry, the dependents walk, the replacements.
// Thread-safe: the handle table is locked; everything else is per call.
#include "ImportReplace.h"
#include "ServiceHandles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Adds dependency rules to the service calls by keeping the lists in the registry and consulting
// them around Wine's own functions. Opening or creating a service records its name and rights
// under the handle; the later calls look the handle up and pass unknown ones straight on. A new
// list is checked for circles against a snapshot of all services before it is stored. Starting a
// service first brings up what it depends on, and stopping is refused while a dependent is not
// stopped. CvxServiceHandleLock covers the opening and closing of service handles, while a second
// lock guards the table itself.
extern "C" __attribute__((used)) const int cvx_win32_anchor_services __asm__(
    "cvx_win32_anchor_services") = 0;

namespace {

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

// Gets the function from advapi32.dll itself, so calls made here reach the system's version and
// not the replacements below.
template <class Fn>
Fn Advapi(const char* name)
{
    return CvxSystemFn<Fn>("advapi32.dll", name);
}

// Compares without regard to case and independent of the user's locale. The lengths are passed
// along because a string_view need not end in NUL.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(),
                          int(b.size())) == CSTR_EQUAL;
}

// ---- handle table -----------------------------------------------------
// Wine's handles do not tell which service they stand for, and its
// QueryServiceConfig needs a right a caller's handle may lack.

struct HandleInfo {
    // The name as the caller spelled it, so compare it with SameName.
    std::string name;
    // Holds the specific rights after MapServiceAccess, so a plain bit test is enough.
    DWORD access;
};

std::mutex g_handlesLock;
// Built on first use, so a call that arrives during static initialisation still finds a
// constructed map.
std::map<SC_HANDLE, HandleInfo>& Handles()
{
    static std::map<SC_HANDLE, HandleInfo> handles;
    return handles;
}

// Adds the specific rights a generic one stands for, because later checks test only specific bits.
// A handle opened with GENERIC_EXECUTE thus passes the test for SERVICE_START. MAXIMUM_ALLOWED is
// counted as full access.
DWORD MapServiceAccess(DWORD access)
{
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                  SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
    if (access & GENERIC_WRITE) access |= STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
        access |= STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP |
                  SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
    return access;
}

void Remember(SC_HANDLE h, const char* name, DWORD access)
{
    // A failed open has no handle and leaves the table as it is.
    if (!h || !name) return;
    std::lock_guard lock(g_handlesLock);
    // Assignment replaces an entry left under the same handle value.
    Handles()[h] = HandleInfo{name, MapServiceAccess(access)};
}

// Returns a copy, so the caller can go on using it without the lock, even if another thread closes
// the handle meanwhile.
std::optional<HandleInfo> Lookup(SC_HANDLE h)
{
    std::lock_guard lock(g_handlesLock);
    auto it = Handles().find(h);
    if (it == Handles().end()) return std::nullopt;
    return it->second;
}

void Forget(SC_HANDLE h)
{
    std::lock_guard lock(g_handlesLock);
    // Erasing a handle that was never recorded, such as a manager's, does nothing.
    Handles().erase(h);
}

// Owns a handle opened for internal use. Such handles never enter the table, so the destructor
// closes them with the system function and has nothing to forget. It can be neither copied nor
// moved; the open helpers return it by constructing it directly in the caller's variable.
struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE v) : h(v) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle()
    {
        std::lock_guard lock(CvxServiceHandleLock());
        if (h) Advapi<decltype(&CloseServiceHandle)>("CloseServiceHandle")(h);
    }
    explicit operator bool() const { return h != nullptr; }
};

// Connects to this computer's manager with just the rights to open services and to list them for
// Snapshot. On failure the result tests false and the last error tells why.
ScHandle OpenLocalManager()
{
    std::lock_guard lock(CvxServiceHandleLock());
    return ScHandle(Advapi<decltype(&OpenSCManagerA)>("OpenSCManagerA")(
        nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
}

ScHandle OpenByName(SC_HANDLE scm, const std::string& name, DWORD access)
{
    std::lock_guard lock(CvxServiceHandleLock());
    return ScHandle(Advapi<decltype(&OpenServiceA)>("OpenServiceA")(scm, name.c_str(), access));
}

// ---- dependency store ---------------------------------------------------
// Where Windows keeps them: "DependOnService" (service names) and
// "DependOnGroup" (load-order groups) under the service's key, REG_MULTI_SZ.

struct Dependencies {
    // Service names in the order they were given, which is also the order in which they are
    // started.
    std::vector<std::string> services;
    // Group names without the prefix, as the registry holds them; only the lpDependencies form
    // carries it.
    std::vector<std::string> groups;
};

// Stops at the first empty string or at maxLen, whichever comes first, so data without a final NUL
// is not overrun. "RpcSs\0Tcpip\0\0" gives items at offsets 0 and 6 and ends at 12.
std::vector<std::string> SplitMultiSz(const char* p, size_t maxLen)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < maxLen && p[i]) {
        size_t n = strnlen(p + i, maxLen - i);
        out.emplace_back(p + i, n);
        i += n + 1;
    }
    return out;
}

// An lpDependencies list: names, groups with the SC_GROUP_IDENTIFIER prefix.
Dependencies ParseDependencyList(const char* list)
{
    Dependencies d;
    // Null and "" both give empty lists here. For a change they differ (null leaves the
    // dependencies, "" clears them), so the caller must look at the pointer itself.
    if (!list) return d;
    for (const char* p = list; *p; p += strlen(p) + 1) {
        // "Tcpip\0+NDIS\0\0" becomes the service Tcpip and the group NDIS. A prefix without a name
        // is dropped.
        if (*p == SC_GROUP_IDENTIFIERA) {
            if (p[1]) d.groups.emplace_back(p + 1);
        } else {
            d.services.emplace_back(p);
        }
    }
    return d;
}

// The lpDependencies form: services, then groups with their prefix, each
// NUL-terminated, one more NUL at the end (two for an empty list).
std::string ToDependencyList(const Dependencies& d)
{
    std::string list;
    for (const auto& s : d.services) list.append(s).push_back('\0');
    for (const auto& g : d.groups) list.append(1, SC_GROUP_IDENTIFIERA).append(g).push_back('\0');
    list.push_back('\0');
    // The result is thus never an empty string, which CvxChangeServiceConfigA relies on to tell a
    // list from none.
    if (list.size() == 1) list.push_back('\0');
    return list;
}

// A value that is missing, unreadable or of another type counts as an empty list.
std::vector<std::string> ReadMultiSz(HKEY key, const char* value)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return {};
    // The spare zero bytes terminate a last string stored without its NUL.
    std::vector<char> buf(size + 2, '\0');
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    return SplitMultiSz(buf.data(), size);
}

// Closes the key when it goes out of scope; h stays null until an open succeeds.
struct RegKey {
    HKEY h = nullptr;
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey()
    {
        if (h) RegCloseKey(h);
    }
};

LONG OpenServiceKey(const std::string& name, REGSAM access, RegKey& key)
{
    std::string path = kServicesKey + name;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key.h);
}

// A service whose key cannot be opened is treated as having no dependencies, so one such entry
// does not fail a whole snapshot.
Dependencies ReadDependencies(const std::string& name)
{
    Dependencies d;
    RegKey key;
    if (OpenServiceKey(name, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return d;
    d.services = ReadMultiSz(key.h, "DependOnService");
    d.groups = ReadMultiSz(key.h, "DependOnGroup");
    return d;
}

std::string ReadGroup(const std::string& name)
{
    RegKey key;
    if (OpenServiceKey(name, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return {};
    char buf[256] = {};
    // One byte is held back so the text always ends in NUL. A name that does not fit makes the
    // query fail and reads as no group.
    DWORD type = 0, size = sizeof buf - 1;
    if (RegQueryValueExA(key.h, "Group", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return buf;
}

LONG WriteMultiSz(HKEY key, const char* value, const std::vector<std::string>& items)
{
    // An empty list is stored as no value at all, and finding nothing to delete is success.
    if (items.empty()) {
        LONG rc = RegDeleteValueA(key, value);
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    std::string data;
    for (const auto& s : items) data.append(s).push_back('\0');
    data.push_back('\0');
    return RegSetValueExA(key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                          DWORD(data.size()));
}

// Opens the key without creating it, so the service must exist already. The groups are written
// only if the services went through.
LONG WriteDependencies(const std::string& name, const Dependencies& d)
{
    RegKey key;
    LONG rc = OpenServiceKey(name, KEY_SET_VALUE, key);
    if (rc == ERROR_SUCCESS) rc = WriteMultiSz(key.h, "DependOnService", d.services);
    if (rc == ERROR_SUCCESS) rc = WriteMultiSz(key.h, "DependOnGroup", d.groups);
    return rc;
}

// ---- the services and the dependents walk -------------------------------

struct ServiceEntry {
    std::string name;
    std::string display;
    SERVICE_STATUS status{};
    // Empty when the service belongs to no group.
    std::string group;
    Dependencies deps;
};

// Every service the manager knows, in its order, with what it depends on.
std::optional<std::vector<ServiceEntry>> Snapshot(SC_HANDLE scm)
{
    // Collects the entries over as many rounds as needed, then reads each service's registry
    // values. On failure the result is empty and the last error is left for the caller.
    auto enumServices = Advapi<decltype(&EnumServicesStatusA)>("EnumServicesStatusA");
    std::vector<ServiceEntry> out;
    std::vector<BYTE> buf(64 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        BOOL ok = enumServices(scm, SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL,
                               reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data()),
                               DWORD(buf.size()), &needed, &count, &resume);
        // ERROR_MORE_DATA still delivers the entries that fitted, and resume makes the next round
        // go on after them.
        if (!ok && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
        auto* e = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data());
        for (DWORD i = 0; i < count; ++i) {
            ServiceEntry s;
            // The names point into buf, which the next round overwrites, so they are copied now.
            s.name = e[i].lpServiceName ? e[i].lpServiceName : "";
            s.display = e[i].lpDisplayName ? e[i].lpDisplayName : s.name;
            s.status = e[i].ServiceStatus;
            out.push_back(std::move(s));
        }
        if (ok) break;
        // The buffer grows only when not even one entry fitted; otherwise the next round reuses it
        // as it is.
        if (count == 0) buf.resize(std::max<size_t>(buf.size() * 2, needed));
    }
    for (auto& s : out) {
        s.deps = ReadDependencies(s.name);
        s.group = ReadGroup(s.name);
    }
    return out;
}

// Direct dependency only: by name, or through a group, where the dependent counts for every member
// of that group. A service without a group is never reached the second way.
bool DependsOn(const ServiceEntry& dependent, const ServiceEntry& service)
{
    for (const auto& d : dependent.deps.services)
        if (SameName(d, service.name)) return true;
    if (!service.group.empty())
        for (const auto& g : dependent.deps.groups)
            if (SameName(g, service.group)) return true;
    return false;
}

// Dependents of `index` in the order they must stop: each service comes
// after everything that depends on it (post-order of the dependents walk).
void CollectDependents(const std::vector<ServiceEntry>& all, size_t index,
                       std::vector<bool>& seen, std::vector<size_t>& order)
{
    for (size_t i = 0; i < all.size(); ++i) {
        // The caller must have marked the starting service as seen, or a circle would list it
        // among its own dependents. Marking before the recursion also ends circles among the
        // others.
        if (seen[i] || !DependsOn(all[i], all[index])) continue;
        seen[i] = true;
        CollectDependents(all, i, seen, order);
        // Added after its own dependents. If B needs A and C needs both, the walk from A goes
        // through B to C and yields C, B.
        order.push_back(i);
    }
}

std::optional<size_t> Find(const std::vector<ServiceEntry>& all, std::string_view name)
{
    for (size_t i = 0; i < all.size(); ++i)
        if (SameName(all[i].name, name)) return i;
    return std::nullopt;
}

// Would `name` depending on `deps` close a circle?
bool MakesCircle(const std::vector<ServiceEntry>& all, const std::string& name,
                 const Dependencies& deps)
{
    // Follows dependencies forward from the proposed list. If B already depends on A and A is to
    // depend on B, the walk takes B, then A, and finds the name it started from.
    std::vector<size_t> work;
    std::vector<bool> seen(all.size(), false);
    // Marking on entry puts each service on the work list at most once, so the walk ends even if
    // the stored lists contain a circle.
    auto push = [&](size_t i) {
        if (!seen[i]) seen[i] = true, work.push_back(i);
    };
    for (const auto& d : deps.services) {
        if (SameName(d, name)) return true;
        // A dependency on a service that is not installed leads nowhere and is passed over.
        if (auto i = Find(all, d)) push(*i);
    }
    for (const auto& g : deps.groups)
        for (size_t i = 0; i < all.size(); ++i)
            if (SameName(all[i].group, g)) push(i);
    while (!work.empty()) {
        size_t i = work.back();
        work.pop_back();
        // Tested before the entry's own lists are followed, so the old stored list of `name`,
        // which is about to be replaced, plays no part.
        if (SameName(all[i].name, name)) return true;
        for (const auto& d : all[i].deps.services)
            if (auto j = Find(all, d)) push(*j);
        for (const auto& g : all[i].deps.groups)
            for (size_t j = 0; j < all.size(); ++j)
                if (SameName(all[j].group, g)) push(j);
    }
    return false;
}

DWORD CheckNoCircle(const std::string& name, const Dependencies& deps)
{
    // A service without dependencies cannot close a circle, which saves the enumeration.
    if (deps.services.empty() && deps.groups.empty()) return ERROR_SUCCESS;
    ScHandle scm = OpenLocalManager();
    // Errors come back as the result, and the callers hand them to SetLastError.
    if (!scm) return GetLastError();
    auto all = Snapshot(scm.h);
    if (!all) return GetLastError();
    return MakesCircle(*all, name, deps) ? ERROR_CIRCULAR_DEPENDENCY : ERROR_SUCCESS;
}

// ---- starting dependencies ------------------------------------------------

// Waits until the service leaves its pending state. The wait is bounded by
// the service's wait hint (at least 30 s), renewed while its checkpoint moves.
bool WaitWhilePending(SC_HANDLE h, SERVICE_STATUS& st)
{
    // True means only that the state has settled, possibly as stopped, so the caller must look at
    // st. False means a failed query or an expired wait.
    auto query = Advapi<decltype(&QueryServiceStatus)>("QueryServiceStatus");
    if (!query(h, &st)) return false;
    DWORD lastCheck = st.dwCheckPoint;
    DWORD start = GetTickCount();
    DWORD step = 5;
    while (st.dwCurrentState == SERVICE_START_PENDING || st.dwCurrentState == SERVICE_STOP_PENDING ||
           st.dwCurrentState == SERVICE_CONTINUE_PENDING ||
           st.dwCurrentState == SERVICE_PAUSE_PENDING) {
        // Worked out anew from each status: a hint of 2000 ms still allows 30 s, one of 45000 ms
        // allows 45 s.
        DWORD limit = std::max<DWORD>(30000, st.dwWaitHint);
        // Unsigned subtraction stays right when the tick count wraps around to 0.
        if (GetTickCount() - start > limit) return false;
        Sleep(step);
        // The pauses run 5, 10, 20, 40, 80 and then 100 ms, so quick services are noticed early
        // and slow ones are not polled hard.
        step = std::min<DWORD>(step * 2, 100);
        if (!query(h, &st)) return false;
        if (st.dwCheckPoint != lastCheck) {
            lastCheck = st.dwCheckPoint;
            start = GetTickCount();
        }
    }
    return true;
}

// Declared ahead because it and EnsureRunning call each other, one level of dependencies per
// round.
DWORD StartWithDependencies(SC_HANDLE scm, const std::string& name, std::vector<std::string>& path);

// Brings one dependency to SERVICE_RUNNING (its own dependencies first).
DWORD EnsureRunning(SC_HANDLE scm, const std::string& name, std::vector<std::string>& path)
{
    ScHandle h = OpenByName(scm, name, SERVICE_START | SERVICE_QUERY_STATUS);
    // A dependency that no longer exists gets its own error; whatever else prevents the open is a
    // plain dependency failure.
    if (!h)
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_DEPENDENCY_DELETED
                                                               : ERROR_SERVICE_DEPENDENCY_FAIL;
    SERVICE_STATUS st{};
    // A service caught between states is waited for first, so that a start already under way is
    // not begun again.
    if (!WaitWhilePending(h.h, st)) return ERROR_SERVICE_DEPENDENCY_FAIL;
    // A paused service counts as satisfied and is left paused.
    if (st.dwCurrentState == SERVICE_RUNNING || st.dwCurrentState == SERVICE_PAUSED)
        return ERROR_SUCCESS;
    // A circle is reported upward unchanged, while other errors deeper down all become a
    // dependency failure at this level.
    if (DWORD rc = StartWithDependencies(scm, name, path); rc != ERROR_SUCCESS)
        return rc == ERROR_CIRCULAR_DEPENDENCY ? rc : ERROR_SERVICE_DEPENDENCY_FAIL;
    auto start = Advapi<decltype(&StartServiceA)>("StartServiceA");
    // Another caller may have started the service since the status was read, and that is as good
    // as starting it here.
    if (!start(h.h, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return ERROR_SERVICE_DEPENDENCY_FAIL;
    // Having accepted the start is not enough: a service that stops again before running fails its
    // dependents.
    if (!WaitWhilePending(h.h, st) || st.dwCurrentState != SERVICE_RUNNING)
        return ERROR_SERVICE_DEPENDENCY_FAIL;
    return ERROR_SUCCESS;
}

// Starts everything `name` depends on; `path` holds the services being
// started further up, so a circle ends instead of recursing forever.
DWORD StartWithDependencies(SC_HANDLE scm, const std::string& name, std::vector<std::string>& path)
{
    // If A needs B and B needs A, the path is A, B when A comes up again, and the start ends here.
    for (const auto& p : path)
        if (SameName(p, name)) return ERROR_CIRCULAR_DEPENDENCY;
    path.push_back(name);
    // Read from the registry at each start, so a changed list takes effect at once.
    Dependencies deps = ReadDependencies(name);
    DWORD rc = ERROR_SUCCESS;
    for (const auto& d : deps.services) {
        rc = EnsureRunning(scm, d, path);
        if (rc != ERROR_SUCCESS) break;
    }
    if (rc == ERROR_SUCCESS && !deps.groups.empty()) {
        // The enumeration is needed only to find group members; their current state is asked again
        // by EnsureRunning.
        auto all = Snapshot(scm);
        if (!all) rc = ERROR_SERVICE_DEPENDENCY_FAIL;
        // A group is satisfied when one of its members runs.
        for (size_t g = 0; rc == ERROR_SUCCESS && g < deps.groups.size(); ++g) {
            bool anyRunning = false;
            // Every member is tried, even after one runs. A member's failure, a circle included,
            // matters only if none of them runs.
            for (const auto& s : *all)
                if (SameName(s.group, deps.groups[g]) && EnsureRunning(scm, s.name, path) == ERROR_SUCCESS)
                    anyRunning = true;
            if (!anyRunning) rc = ERROR_SERVICE_DEPENDENCY_FAIL;
        }
    }
    // Removed on success and failure alike, so the path holds just the current chain and a service
    // needed by two branches is not taken for a circle.
    path.pop_back();
    return rc;
}

// ---- the replacements ------------------------------------------------------

} // namespace

// Recursive, so a thread that holds it may still use the open helpers and ScHandle, which take it
// themselves. Built on first use.
std::recursive_mutex& CvxServiceHandleLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Gives the recorded name and the mapped rights. For a handle that is not in the table it returns
// false and leaves both outputs untouched.
bool CvxServiceOfHandle(SC_HANDLE h, std::string& name, DWORD& access)
{
    auto info = Lookup(h);
    if (!info) return false;
    name = info->name;
    access = info->access;
    return true;
}

namespace {

SC_HANDLE WINAPI CvxOpenServiceA(SC_HANDLE scm, LPCSTR name, DWORD access)
{
    // Held over both the open and the recording, so that others who take this lock never see a new
    // handle without its entry.
    std::lock_guard lock(CvxServiceHandleLock());
    SC_HANDLE h = Advapi<decltype(&OpenServiceA)>("OpenServiceA")(scm, name, access);
    Remember(h, name, access);
    return h;
}

SC_HANDLE WINAPI CvxCreateServiceA(SC_HANDLE scm, LPCSTR name, LPCSTR display, DWORD access,
                                   DWORD type, DWORD startType, DWORD errorControl, LPCSTR binary,
                                   LPCSTR group, LPDWORD tagId, LPCSTR dependencies,
                                   LPCSTR startName, LPCSTR password)
{
    Dependencies deps = ParseDependencyList(dependencies);
    // A null or empty name skips the check and is left to the system call to judge.
    if (name && *name) {
        if (DWORD rc = CheckNoCircle(name, deps); rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return nullptr;
        }
    }
    // Taken after the circle check, so the enumeration of all services does not run under it.
    std::unique_lock lock(CvxServiceHandleLock());
    SC_HANDLE h = Advapi<decltype(&CreateServiceA)>("CreateServiceA")(
        scm, name, display, access, type, startType, errorControl, binary, group, tagId,
        dependencies, startName, password);
    if (!h) return nullptr;
    // Wine drops group dependencies given at creation; a change keeps them
    // in what it remembers and writes at its later saves.
    if (!deps.groups.empty())
        Advapi<decltype(&ChangeServiceConfigA)>("ChangeServiceConfigA")(
            h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
            dependencies, nullptr, nullptr, nullptr);
    // Creation and stored list belong together: if the list cannot be written, the new service is
    // deleted again. Its handle is not in the table yet, so nothing has to be forgotten.
    if (LONG rc = WriteDependencies(name, deps); rc != ERROR_SUCCESS) {
        Advapi<decltype(&DeleteService)>("DeleteService")(h);
        Advapi<decltype(&CloseServiceHandle)>("CloseServiceHandle")(h);
        // Set after the cleanup, whose calls may change the last error.
        SetLastError(DWORD(rc));
        return nullptr;
    }
    Remember(h, name, access);
    return h;
}

BOOL WINAPI CvxCloseServiceHandle(SC_HANDLE h)
{
    std::lock_guard lock(CvxServiceHandleLock());
    // Forgotten before the close, while the value cannot yet be given to a new handle whose entry
    // would then be erased.
    Forget(h);
    return Advapi<decltype(&CloseServiceHandle)>("CloseServiceHandle")(h);
}

BOOL WINAPI CvxChangeServiceConfigA(SC_HANDLE h, DWORD type, DWORD startType, DWORD errorControl,
                                    LPCSTR binary, LPCSTR group, LPDWORD tagId,
                                    LPCSTR dependencies, LPCSTR startName, LPCSTR password,
                                    LPCSTR display)
{
    auto info = Lookup(h);
    Dependencies deps = ParseDependencyList(dependencies);
    std::string kept;
    // Without the right to change the configuration the check is skipped, and the system call
    // below refuses the change.
    if (info && dependencies && (info->access & SERVICE_CHANGE_CONFIG)) {
        if (DWORD rc = CheckNoCircle(info->name, deps); rc != ERROR_SUCCESS) {
            SetLastError(rc);
            return FALSE;
        }
    } else if (info && !dependencies) {
        // Wine forgets the dependencies on a change without a list, and
        // writes what it remembers on every later save: hand them over.
        kept = ToDependencyList(ReadDependencies(info->name));
    }
    // A list that was read back replaces the caller's null; otherwise the caller's pointer goes
    // through as it is.
    BOOL ok = Advapi<decltype(&ChangeServiceConfigA)>("ChangeServiceConfigA")(
        h, type, startType, errorControl, binary, group, tagId,
        kept.empty() ? dependencies : kept.c_str(), startName, password, display);
    // Stored only once the change was accepted, so a refused one leaves the registry as it was.
    // Without a list from the caller the stored values stay.
    if (ok && info && dependencies) {
        if (LONG rc = WriteDependencies(info->name, deps); rc != ERROR_SUCCESS) {
            SetLastError(DWORD(rc));
            return FALSE;
        }
    }
    return ok;
}

BOOL WINAPI CvxQueryServiceConfigA(SC_HANDLE h, LPQUERY_SERVICE_CONFIGA config, DWORD size,
                                   LPDWORD needed)
{
    auto real = Advapi<decltype(&QueryServiceConfigA)>("QueryServiceConfigA");
    auto info = Lookup(h);
    // Handles not recorded here get the system's answer without additions.
    if (!info) return real(h, config, size, needed);
    if (!needed) {
        SetLastError(RPC_X_NULL_REF_POINTER);
        return FALSE;
    }
    // Wine's answer (it checks the handle and its rights), then ours with
    // the dependencies added.
    DWORD wineSize = 0;
    std::vector<BYTE> buf(1024);
    while (!real(h, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data()), DWORD(buf.size()),
                 &wineSize)) {
        // The buffer must grow on each retry. Any other failure, or a size that already fits,
        // returns with the last error unchanged.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || wineSize <= buf.size()) return FALSE;
        buf.resize(wineSize);
    }
    const auto& w = *reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buf.data());
    std::string depList = ToDependencyList(ReadDependencies(info->name));

    auto str = [](LPCSTR s) { return std::string_view(s ? s : ""); };
    std::string_view strings[] = {str(w.lpBinaryPathName), str(w.lpLoadOrderGroup),
                                  str(w.lpServiceStartName), str(w.lpDisplayName)};
    // Must match what is copied below, byte for byte. For a.exe, an empty group, LocalSystem, the
    // display name A and the list "Tcpip\0\0" it is the structure plus 6 + 1 + 12 + 2 + 7 = 28.
    DWORD total = sizeof(QUERY_SERVICE_CONFIGA) + DWORD(depList.size());
    for (auto s : strings) total += DWORD(s.size() + 1);
    // Also answers the usual first call with no buffer, which only asks for the size.
    if (!config || size < total) {
        *needed = total;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Takes over the numeric fields. Its string pointers still lead into buf, which ends with this
    // call, so each is replaced below.
    QUERY_SERVICE_CONFIGA out = w;
    char* p = reinterpret_cast<char*>(config) + sizeof(QUERY_SERVICE_CONFIGA);
    auto put = [&p](std::string_view s) {
        char* at = p;
        memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
        p += s.size() + 1;
        return at;
    };
    out.lpBinaryPathName = put(strings[0]);
    out.lpLoadOrderGroup = put(strings[1]);
    out.lpServiceStartName = put(strings[2]);
    out.lpDisplayName = put(strings[3]);
    out.lpDependencies = p;
    // Copied as a block because the list contains NULs of its own.
    memcpy(p, depList.data(), depList.size());
    *config = out;
    *needed = total;
    return TRUE;
}

BOOL WINAPI CvxEnumDependentServicesA(SC_HANDLE h, DWORD state, LPENUM_SERVICE_STATUSA services,
                                      DWORD size, LPDWORD needed, LPDWORD returned)
{
    auto info = Lookup(h);
    if (!info)
        return Advapi<decltype(&EnumDependentServicesA)>("EnumDependentServicesA")(
            h, state, services, size, needed, returned);
    if (!needed || !returned) {
        SetLastError(RPC_X_NULL_REF_POINTER);
        return FALSE;
    }
    // Accepts active, inactive or both, and nothing else.
    if (state == 0 || (state & ~DWORD(SERVICE_STATE_ALL))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked here because this path never passes the handle to the system function, which would
    // otherwise do it.
    if (!(info->access & SERVICE_ENUMERATE_DEPENDENTS)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *returned = 0;
    ScHandle scm = OpenLocalManager();
    if (!scm) return FALSE;
    auto all = Snapshot(scm.h);
    if (!all) return FALSE;
    std::vector<size_t> order;
    // The service itself is marked as seen and so is never listed. If it is no longer found, the
    // answer is an empty list.
    if (auto self = Find(*all, info->name)) {
        std::vector<bool> seen(all->size(), false);
        seen[*self] = true;
        CollectDependents(*all, *self, seen, order);
    }
    // Filtered only after the walk, so a stopped service still links the running ones behind it.
    // Paused and pending states count as active.
    std::erase_if(order, [&](size_t i) {
        bool stopped = (*all)[i].status.dwCurrentState == SERVICE_STOPPED;
        return stopped ? !(state & SERVICE_INACTIVE) : !(state & SERVICE_ACTIVE);
    });
    DWORD total = 0;
    for (size_t i : order)
        total += DWORD(sizeof(ENUM_SERVICE_STATUSA) + (*all)[i].name.size() + 1 +
                       (*all)[i].display.size() + 1);
    *needed = total;
    // The needed size is already set at this point. With nothing to list, a null buffer is
    // accepted and the call succeeds with a count of 0.
    if (total > size || (total && !services)) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // The array of structures comes first and the strings follow it, so the writing position
    // starts behind the last structure.
    char* p = reinterpret_cast<char*>(services) + order.size() * sizeof(ENUM_SERVICE_STATUSA);
    auto put = [&p](const std::string& s) {
        char* at = p;
        memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
        return at;
    };
    // Keeps the order of the walk, so a caller can stop the services from first to last.
    for (size_t k = 0; k < order.size(); ++k) {
        const ServiceEntry& s = (*all)[order[k]];
        services[k].lpServiceName = put(s.name);
        services[k].lpDisplayName = put(s.display);
        services[k].ServiceStatus = s.status;
    }
    *returned = DWORD(order.size());
    return TRUE;
}

BOOL WINAPI CvxStartServiceA(SC_HANDLE h, DWORD argc, LPCSTR* argv)
{
    auto real = Advapi<decltype(&StartServiceA)>("StartServiceA");
    auto info = Lookup(h);
    // Unknown handles and those without the start right go straight on, before any dependency is
    // touched.
    if (!info || !(info->access & SERVICE_START)) return real(h, argc, argv);
    ScHandle scm = OpenLocalManager();
    if (!scm) return FALSE;
    // A service that runs, or cannot start at all, answers as Wine says.
    ScHandle self = OpenByName(scm.h, info->name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    // The status is asked through a handle of its own, since the caller's may lack the right to
    // query.
    SERVICE_STATUS st{};
    if (!self || !Advapi<decltype(&QueryServiceStatus)>("QueryServiceStatus")(self.h, &st) ||
        st.dwCurrentState != SERVICE_STOPPED)
        return real(h, argc, argv);
    DWORD cfgSize = 0;
    auto query = Advapi<decltype(&QueryServiceConfigA)>("QueryServiceConfigA");
    // Asks only for the size. If that fails too, the buffer below still holds at least the
    // structure.
    query(self.h, nullptr, 0, &cfgSize);
    std::vector<BYTE> cfg(std::max<DWORD>(cfgSize, sizeof(QUERY_SERVICE_CONFIGA)));
    // A disabled service is refused by the system call, so its dependencies are not started for
    // nothing.
    if (query(self.h, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(cfg.data()), DWORD(cfg.size()),
              &cfgSize) &&
        reinterpret_cast<QUERY_SERVICE_CONFIGA*>(cfg.data())->dwStartType == SERVICE_DISABLED)
        return real(h, argc, argv);

    std::vector<std::string> path;
    // The path starts empty; the function adds the service itself, so a chain leading back to it
    // is recognised.
    if (DWORD rc = StartWithDependencies(scm.h, info->name, path); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    return real(h, argc, argv);
}

BOOL WINAPI CvxControlService(SC_HANDLE h, DWORD control, LPSERVICE_STATUS status)
{
    auto real = Advapi<decltype(&ControlService)>("ControlService");
    auto info = Lookup(h);
    // Only a stop with sufficient rights is examined; other controls and unknown handles pass
    // through.
    if (control == SERVICE_CONTROL_STOP && info && (info->access & SERVICE_STOP)) {
        ScHandle scm = OpenLocalManager();
        auto all = scm ? Snapshot(scm.h) : std::nullopt;
        // If the dependents cannot be determined the stop fails with the last error instead of
        // going ahead.
        if (!all) return FALSE;
        if (auto self = Find(*all, info->name)) {
            std::vector<bool> seen(all->size(), false);
            seen[*self] = true;
            std::vector<size_t> dependents;
            CollectDependents(*all, *self, seen, dependents);
            // Covers indirect dependents too, and anything not fully stopped blocks the stop,
            // pending states included. Nothing is stopped on the caller's behalf.
            for (size_t i : dependents)
                if ((*all)[i].status.dwCurrentState != SERVICE_STOPPED) {
                    SetLastError(ERROR_DEPENDENT_SERVICES_RUNNING);
                    return FALSE;
                }
        }
    }
    return real(h, control, status);
}

} // namespace

// Each number is four times the parameter count, the argument bytes of a 32-bit stdcall function:
// 3 give 12 here and 13 give 52 for CreateServiceA. It must change together with the signature.
CVX_REPLACE_IMPORT(OpenServiceA, 12, CvxOpenServiceA)
CVX_REPLACE_IMPORT(CreateServiceA, 52, CvxCreateServiceA)
CVX_REPLACE_IMPORT(CloseServiceHandle, 4, CvxCloseServiceHandle)
CVX_REPLACE_IMPORT(ChangeServiceConfigA, 44, CvxChangeServiceConfigA)
CVX_REPLACE_IMPORT(QueryServiceConfigA, 16, CvxQueryServiceConfigA)
CVX_REPLACE_IMPORT(EnumDependentServicesA, 24, CvxEnumDependentServicesA)
CVX_REPLACE_IMPORT(StartServiceA, 12, CvxStartServiceA)
CVX_REPLACE_IMPORT(ControlService, 12, CvxControlService)
