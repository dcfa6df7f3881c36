// The local computer's own name in UNC paths: Wine fails "\\NAME\mailslot\x",
// "\\NAME\pipe\x", "\\NAME\C$\x" and "\\NAME\ADMIN$\x" although NAME is this
// computer (or one of the further names it answers to), as it fails the
// computer's named shares ("\\NAME\Add-ins\x"), opens the local service
// manager for any computer name and the registry only by the computer name.
// Divided into: own names, named shares, the mapping, the replaced file-name
// functions, the replaced OpenSCManagerA and RegConnectRegistryA.
// Thread-safe (the computer's own names are read once).
#include "FolderSecurity.h"
#include "ImportReplace.h"
#include "ServiceHandles.h"
#include "Win32Gaps.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" __attribute__((used)) const int cvx_win32_anchor_uncpath __asm__(
    "cvx_win32_anchor_uncpath") = 0;

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(),
                          int(b.size())) == CSTR_EQUAL;
}

// ---- own names ------------------------------------------------------------

struct OwnNames {
    std::vector<std::string> names;
    std::string windowsDir;
};

const OwnNames& Own()
{
    // A computer's names change only with a restart.
    static const OwnNames own = [] {
        OwnNames o;
        o.names.push_back(".");
        char buf[256];
        DWORD n = sizeof buf;
        if (GetComputerNameA(buf, &n)) o.names.emplace_back(buf, n);
        for (auto kind : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
            n = sizeof buf;
            if (GetComputerNameExA(kind, buf, &n) && n) o.names.emplace_back(buf, n);
        }
        char dir[MAX_PATH] = {};
        UINT len = GetSystemWindowsDirectoryA(dir, MAX_PATH);
        o.windowsDir.assign(dir, len < MAX_PATH ? len : 0);
        while (!o.windowsDir.empty() && IsSep(o.windowsDir.back())) o.windowsDir.pop_back();
        return o;
    }();
    return own;
}

// The further names the computer answers to, as its server service keeps
// them ("OptionalNames"; the stand-in cluster's other nodes and network
// names). Read at each use: they come and go while a process runs.
bool IsOptionalName(std::string_view host)
{
    char buf[4096];
    DWORD cb = sizeof buf - 2, type = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters",
                     "OptionalNames", RRF_RT_REG_MULTI_SZ, &type, buf, &cb) != ERROR_SUCCESS)
        return false;
    buf[sizeof buf - 2] = buf[sizeof buf - 1] = 0;
    for (const char* p = buf; p < buf + cb && *p; p += strlen(p) + 1)
        if (SameText(host, p)) return true;
    return false;
}

bool IsOwnName(std::string_view host)
{
    for (const auto& n : Own().names)
        if (SameText(host, n)) return true;
    return IsOptionalName(host);
}

// ---- named shares -------------------------------------------------------------

// The folder of a share of this computer as the server service keeps it: the
// "Path=" line of the value named after the share under its Shares key. Read
// at each use, as shares come and go while a process runs.
bool SharePath(std::string_view share, std::string& path)
{
    std::string name(share);
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                      KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, cb = 0;
    std::vector<char> buf;
    bool ok = RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && type == REG_MULTI_SZ;
    if (ok) {
        buf.assign(cb + 2, '\0');
        ok = RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) ==
             ERROR_SUCCESS;
    }
    RegCloseKey(k);
    if (!ok) return false;
    for (const char* p = buf.data(); p < buf.data() + cb && *p; p += strlen(p) + 1) {
        std::string_view line(p);
        if (line.size() > 5 && SameText(line.substr(0, 5), "Path=")) {
            path.assign(line.substr(5));
            while (path.size() > 3 && IsSep(path.back())) path.pop_back();
            return true;
        }
    }
    return false;
}

// ---- the mapping ------------------------------------------------------------

enum class Verdict { Unchanged, Mapped, Foreign };

Verdict MapOwnUnc(std::string_view path, std::string& out)
{
    if (path.size() < 3 || !IsSep(path[0]) || !IsSep(path[1])) return Verdict::Unchanged;
    size_t pos = 2;
    bool longForm = false;
    if (path[2] == '?') {
        // "\\?\UNC\host\..." is a UNC path; any other "\\?\" path is local.
        if (path.size() < 9 || !IsSep(path[3]) || !SameText(path.substr(4, 3), "UNC") ||
            !IsSep(path[7]))
            return Verdict::Unchanged;
        longForm = true;
        pos = 8;
    }
    size_t hostEnd = pos;
    while (hostEnd < path.size() && !IsSep(path[hostEnd])) ++hostEnd;
    std::string_view host = path.substr(pos, hostEnd - pos);
    // "*" is the mailslot broadcast, not a computer.
    if (host.empty() || host == "*") return Verdict::Unchanged;
    if (!IsOwnName(host)) return Verdict::Foreign;
    if (hostEnd + 1 >= path.size()) return Verdict::Unchanged;

    size_t shareEnd = hostEnd + 1;
    while (shareEnd < path.size() && !IsSep(path[shareEnd])) ++shareEnd;
    std::string_view share = path.substr(hostEnd + 1, shareEnd - hostEnd - 1);
    std::string_view tail = path.substr(shareEnd);
    if (SameText(share, "mailslot") || SameText(share, "pipe")) {
        if (host == "." && !longForm) return Verdict::Unchanged;
        out.assign("\\\\.\\").append(share).append(tail);
        return Verdict::Mapped;
    }
    bool drive = share.size() == 2 && share[1] == '$' &&
                 ((share[0] >= 'A' && share[0] <= 'Z') || (share[0] >= 'a' && share[0] <= 'z'));
    bool admin = SameText(share, "ADMIN$") && !Own().windowsDir.empty();
    std::string named;
    if (!drive && !admin && !SharePath(share, named)) return Verdict::Unchanged;
    out.assign(longForm ? "\\\\?\\" : "");
    if (drive)
        out.append(1, share[0]).append(":");
    else if (admin)
        out.append(Own().windowsDir);
    else
        out.append(named);
    out.append(tail.empty() ? std::string_view("\\") : tail);
    return Verdict::Mapped;
}

// A path argument on its way to the system's function.
class PathArg {
public:
    explicit PathArg(LPCSTR path) : m_original(path)
    {
        if (path) m_verdict = MapOwnUnc(path, m_mapped);
    }
    bool Foreign() const { return m_verdict == Verdict::Foreign; }
    LPCSTR Get() const { return m_verdict == Verdict::Mapped ? m_mapped.c_str() : m_original; }

private:
    LPCSTR m_original;
    Verdict m_verdict = Verdict::Unchanged;
    std::string m_mapped;
};

// Another computer cannot be reached from this one.
template <class R>
R Unreachable(R failure)
{
    SetLastError(ERROR_BAD_NETPATH);
    return failure;
}

// Calls the system's function with the path mapped, or fails it as
// unreachable for another computer's path.
template <class Fn, class R, class... A>
R WithPath(Fn real, R failure, LPCSTR path, A... args)
{
    PathArg p(path);
    if (p.Foreign()) return Unreachable(failure);
    return real(p.Get(), args...);
}

template <class Fn>
Fn Kernel(const char* name)
{
    return CvxSystemFn<Fn>("kernel32.dll", name);
}

template <class Fn>
Fn Version(const char* name)
{
    return CvxSystemFn<Fn>("version.dll", name);
}

// ---- the replaced file-name functions ----------------------------------------

HANDLE WINAPI CvxCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE tmpl)
{
    static const auto real = Kernel<decltype(&CreateFileA)>("CreateFileA");
    return WithPath(real, INVALID_HANDLE_VALUE, name, access, share, sa, disposition, flags, tmpl);
}

DWORD WINAPI CvxGetFileAttributesA(LPCSTR name)
{
    static const auto real = Kernel<decltype(&GetFileAttributesA)>("GetFileAttributesA");
    return WithPath(real, INVALID_FILE_ATTRIBUTES, name);
}

BOOL WINAPI CvxGetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info)
{
    static const auto real = Kernel<decltype(&GetFileAttributesExA)>("GetFileAttributesExA");
    return WithPath(real, FALSE, name, level, info);
}

BOOL WINAPI CvxSetFileAttributesA(LPCSTR name, DWORD attributes)
{
    static const auto real = Kernel<decltype(&SetFileAttributesA)>("SetFileAttributesA");
    return WithPath(real, FALSE, name, attributes);
}

HANDLE WINAPI CvxFindFirstFileA(LPCSTR name, LPWIN32_FIND_DATAA data)
{
    static const auto real = Kernel<decltype(&FindFirstFileA)>("FindFirstFileA");
    return WithPath(real, INVALID_HANDLE_VALUE, name, data);
}

BOOL WINAPI CvxCopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists)
{
    static const auto real = Kernel<decltype(&CopyFileA)>("CopyFileA");
    PathArg f(from), t(to);
    if (f.Foreign() || t.Foreign()) return Unreachable(FALSE);
    return real(f.Get(), t.Get(), failIfExists);
}

BOOL WINAPI CvxMoveFileA(LPCSTR from, LPCSTR to)
{
    static const auto real = Kernel<decltype(&MoveFileA)>("MoveFileA");
    PathArg f(from), t(to);
    if (f.Foreign() || t.Foreign()) return Unreachable(FALSE);
    return real(f.Get(), t.Get());
}

BOOL WINAPI CvxMoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    static const auto real = Kernel<decltype(&MoveFileExA)>("MoveFileExA");
    PathArg f(from), t(to);
    if (f.Foreign() || t.Foreign()) return Unreachable(FALSE);
    return real(f.Get(), t.Get(), flags);
}

BOOL WINAPI CvxDeleteFileA(LPCSTR name)
{
    static const auto real = Kernel<decltype(&DeleteFileA)>("DeleteFileA");
    return WithPath(real, FALSE, name);
}

// A profile file on another computer reads as missing: the default.
DWORD WINAPI CvxGetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR out, DWORD cch, LPCSTR file)
{
    static const auto real = Kernel<decltype(&GetPrivateProfileStringA)>("GetPrivateProfileStringA");
    PathArg f(file);
    if (f.Foreign()) {
        std::string d = def ? def : "";
        if (!out || !cch) return 0;
        size_t n = d.size() < cch - 1 ? d.size() : cch - 1;
        memcpy(out, d.data(), n);
        out[n] = 0;
        SetLastError(ERROR_BAD_NETPATH);
        return static_cast<DWORD>(n);
    }
    return real(app, key, def, out, cch, f.Get());
}

UINT WINAPI CvxGetPrivateProfileIntA(LPCSTR app, LPCSTR key, INT def, LPCSTR file)
{
    static const auto real = Kernel<decltype(&GetPrivateProfileIntA)>("GetPrivateProfileIntA");
    PathArg f(file);
    if (f.Foreign()) {
        SetLastError(ERROR_BAD_NETPATH);
        return static_cast<UINT>(def);
    }
    return real(app, key, def, f.Get());
}

BOOL WINAPI CvxCreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES sa)
{
    static const auto real = Kernel<decltype(&CreateDirectoryA)>("CreateDirectoryA");
    if (!WithPath(real, FALSE, name, sa)) return FALSE;
    if (sa && sa->lpSecurityDescriptor) CvxKeepFolderSecurity(name, sa->lpSecurityDescriptor);
    return TRUE;
}

BOOL WINAPI CvxRemoveDirectoryA(LPCSTR name)
{
    static const auto real = Kernel<decltype(&RemoveDirectoryA)>("RemoveDirectoryA");
    if (!WithPath(real, FALSE, name)) return FALSE;
    CvxForgetFolderSecurity(name);
    return TRUE;
}

BOOL WINAPI CvxCallNamedPipeA(LPCSTR name, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                              LPDWORD read, DWORD timeout)
{
    static const auto real = Kernel<decltype(&CallNamedPipeA)>("CallNamedPipeA");
    return WithPath(real, FALSE, name, in, inSize, out, outSize, read, timeout);
}

BOOL WINAPI CvxWaitNamedPipeA(LPCSTR name, DWORD timeout)
{
    static const auto real = Kernel<decltype(&WaitNamedPipeA)>("WaitNamedPipeA");
    return WithPath(real, FALSE, name, timeout);
}

HMODULE WINAPI CvxLoadLibraryA(LPCSTR name)
{
    // Looked up through GetModuleHandleA only: CvxSystemProc itself loads
    // DLLs through LoadLibraryA, which is this function in this module.
    static const auto real = reinterpret_cast<decltype(&LoadLibraryA)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    return WithPath(real, HMODULE(nullptr), name);
}

HMODULE WINAPI CvxLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
{
    static const auto real = Kernel<decltype(&LoadLibraryExA)>("LoadLibraryExA");
    return WithPath(real, HMODULE(nullptr), name, file, flags);
}

// The program and the working folder are mapped; a command line without an
// application name is passed as it is.
BOOL WINAPI CvxCreateProcessA(LPCSTR app, LPSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inherit,
                              DWORD flags, LPVOID env, LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi)
{
    static const auto real = Kernel<decltype(&CreateProcessA)>("CreateProcessA");
    PathArg a(app), d(dir);
    if (a.Foreign() || d.Foreign()) return Unreachable(FALSE);
    return real(a.Get(), cmd, pa, ta, inherit, flags, env, d.Get(), si, pi);
}

// ---- the replaced OpenSCManagerA -------------------------------------------------

SC_HANDLE WINAPI CvxOpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access)
{
    static const auto real = CvxSystemFn<decltype(&OpenSCManagerA)>("advapi32.dll", "OpenSCManagerA");
    // Wine opens the local manager whatever computer is named.
    if (machine && *machine && !CvxIsOwnComputerName(machine)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    std::lock_guard lock(CvxServiceHandleLock());
    return real(machine, database, access);
}

// The registry of this computer by any of its names (Wine knows only the
// computer name); another computer's fails as Wine fails it.
LONG WINAPI CvxRegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result)
{
    static const auto real = CvxSystemFn<decltype(&RegConnectRegistryA)>("advapi32.dll", "RegConnectRegistryA");
    std::string_view name(machine ? machine : "");
    while (!name.empty() && IsSep(name.front())) name.remove_prefix(1);
    // "." is no computer name to the remote registry.
    if (!name.empty() && (name == "." || !IsOwnName(name))) return ERROR_BAD_NETPATH;
    if (key == HKEY_PERFORMANCE_DATA && result) {
        *result = HKEY_PERFORMANCE_DATA;
        return ERROR_SUCCESS;
    }
    return real(nullptr, key, result);
}

} // namespace

// ---- exported helpers and version.dll's functions ----------------------------------

extern "C" {

BOOL WINAPI CvxIsOwnComputerName(LPCSTR name)
{
    if (!name) return FALSE;
    std::string_view n(name);
    while (!n.empty() && IsSep(n.front())) n.remove_prefix(1);
    return !n.empty() && IsOwnName(n);
}

DWORD WINAPI CvxMapOwnUncPath(LPCSTR path, LPSTR out, DWORD cchOut, LPDWORD cchNeeded)
{
    if (!path || (!out && cchOut)) return ERROR_INVALID_PARAMETER;
    std::string mapped;
    Verdict v = MapOwnUnc(path, mapped);
    if (v == Verdict::Foreign) return ERROR_BAD_NETPATH;
    std::string_view result = v == Verdict::Mapped ? std::string_view(mapped) : std::string_view(path);
    if (cchNeeded) *cchNeeded = DWORD(result.size() + 1);
    if (result.size() + 1 > cchOut) return ERROR_INSUFFICIENT_BUFFER;
    memcpy(out, result.data(), result.size());
    out[result.size()] = '\0';
    return ERROR_SUCCESS;
}

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR name, LPDWORD handle)
{
    static const auto real = Version<decltype(&GetFileVersionInfoSizeA)>("GetFileVersionInfoSizeA");
    if (!real) return Unreachable(DWORD(0));
    return WithPath(real, DWORD(0), name, handle);
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR name, DWORD handle, DWORD size, LPVOID data)
{
    static const auto real = Version<decltype(&GetFileVersionInfoA)>("GetFileVersionInfoA");
    if (!real) return Unreachable(FALSE);
    return WithPath(real, FALSE, name, handle, size, data);
}
}

CVX_REPLACE_IMPORT(CreateFileA, 28, CvxCreateFileA)
CVX_REPLACE_IMPORT(GetFileAttributesA, 4, CvxGetFileAttributesA)
CVX_REPLACE_IMPORT(GetFileAttributesExA, 12, CvxGetFileAttributesExA)
CVX_REPLACE_IMPORT(SetFileAttributesA, 8, CvxSetFileAttributesA)
CVX_REPLACE_IMPORT(FindFirstFileA, 8, CvxFindFirstFileA)
CVX_REPLACE_IMPORT(CopyFileA, 12, CvxCopyFileA)
CVX_REPLACE_IMPORT(MoveFileA, 8, CvxMoveFileA)
CVX_REPLACE_IMPORT(MoveFileExA, 12, CvxMoveFileExA)
CVX_REPLACE_IMPORT(DeleteFileA, 4, CvxDeleteFileA)
CVX_REPLACE_IMPORT(CreateDirectoryA, 8, CvxCreateDirectoryA)
CVX_REPLACE_IMPORT(GetPrivateProfileStringA, 24, CvxGetPrivateProfileStringA)
CVX_REPLACE_IMPORT(GetPrivateProfileIntA, 16, CvxGetPrivateProfileIntA)
CVX_REPLACE_IMPORT(RemoveDirectoryA, 4, CvxRemoveDirectoryA)
CVX_REPLACE_IMPORT(CallNamedPipeA, 28, CvxCallNamedPipeA)
CVX_REPLACE_IMPORT(WaitNamedPipeA, 8, CvxWaitNamedPipeA)
CVX_REPLACE_IMPORT(LoadLibraryA, 4, CvxLoadLibraryA)
CVX_REPLACE_IMPORT(LoadLibraryExA, 12, CvxLoadLibraryExA)
CVX_REPLACE_IMPORT(OpenSCManagerA, 12, CvxOpenSCManagerA)
CVX_REPLACE_IMPORT(RegConnectRegistryA, 12, CvxRegConnectRegistryA)
CVX_REPLACE_IMPORT(CreateProcessA, 40, CvxCreateProcessA)
CVX_REPLACE_IMPORT(GetFileVersionInfoSizeA, 8, GetFileVersionInfoSizeA)
CVX_REPLACE_IMPORT(GetFileVersionInfoA, 16, GetFileVersionInfoA)
