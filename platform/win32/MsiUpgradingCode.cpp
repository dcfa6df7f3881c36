// Windows Installer's UPGRADINGPRODUCTCODE: Wine's RemoveExistingProducts
// removes an older product by starting "msiexec /qn /i {CODE} REMOVE=ALL"
// and sets no UPGRADINGPRODUCTCODE in that session, where Windows sets the
// code of the product whose installation removes it. So the older
// product's custom actions cannot tell an upgrade from an uninstall.
// MsiGetPropertyA for that property, when Wine has no value, looks at the
// processes above the caller: when one of the two nearest is an msiexec
// with exactly that removal command line, and the process that started it
// is an msiexec installing a package ("/i" or "/package"), the answer is
// that package's ProductCode. Any other property, or a value Wine has, is
// Wine's. Off Wine nothing changes.
#include "ImportReplace.h"

#include <msi.h>
#include <msiquery.h>
#include <shellapi.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

extern "C" __attribute__((used)) const int cvx_win32_anchor_msiupgrade __asm__("cvx_win32_anchor_msiupgrade") = 0;

namespace {

bool OnWine()
{
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Where the process parameters keep the current folder (documented layout:
// a UNICODE_STRING at the start of the CURDIR member).
#ifdef _WIN64
constexpr size_t kCurrentDirectoryOffset = 0x38;
#else
constexpr size_t kCurrentDirectoryOffset = 0x24;
#endif

struct ProcessFacts {
    DWORD parent = 0;
    std::wstring commandLine;
    std::wstring currentDirectory;
};

bool ReadRemote(HANDLE h, const void* at, void* to, size_t n)
{
    SIZE_T got = 0;
    return ReadProcessMemory(h, at, to, n, &got) && got == n;
}

bool ReadRemoteString(HANDLE h, const UNICODE_STRING& s, std::wstring& out)
{
    out.clear();
    if (!s.Length) return true;
    if (s.Length % 2 || s.Length > 65534 || !s.Buffer) return false;
    out.resize(s.Length / 2);
    return ReadRemote(h, s.Buffer, out.data(), s.Length);
}

bool QueryProcess(DWORD pid, ProcessFacts& facts)
{
    using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    static const auto query = CvxSystemFn<QueryFn>("ntdll.dll", "NtQueryInformationProcess");
    if (!query) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) return false;
    bool ok = false;
    PROCESS_BASIC_INFORMATION pbi = {};
    if (query(h, ProcessBasicInformation, &pbi, sizeof pbi, nullptr) >= 0 && pbi.PebBaseAddress) {
        facts.parent = DWORD(pbi.InheritedFromUniqueProcessId);  // the parent's process id
        PEB peb = {};
        RTL_USER_PROCESS_PARAMETERS params = {};
        UNICODE_STRING cwd = {};
        ok = ReadRemote(h, pbi.PebBaseAddress, &peb, sizeof peb) && peb.ProcessParameters &&
             ReadRemote(h, peb.ProcessParameters, &params, sizeof params) &&
             ReadRemote(h, reinterpret_cast<const BYTE*>(peb.ProcessParameters) + kCurrentDirectoryOffset, &cwd,
                        sizeof cwd) &&
             ReadRemoteString(h, params.CommandLine, facts.commandLine) &&
             ReadRemoteString(h, cwd, facts.currentDirectory);
    }
    CloseHandle(h);
    return ok;
}

DWORD ParentOfThisProcess()
{
    using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    static const auto query = CvxSystemFn<QueryFn>("ntdll.dll", "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION pbi = {};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &pbi, sizeof pbi, nullptr) < 0) return 0;
    return DWORD(pbi.InheritedFromUniqueProcessId);
}

std::vector<std::wstring> Arguments(const std::wstring& commandLine)
{
    static const auto split = CvxSystemFn<decltype(&CommandLineToArgvW)>("shell32.dll", "CommandLineToArgvW");
    std::vector<std::wstring> out;
    int n = 0;
    LPWSTR* argv = split ? split(commandLine.c_str(), &n) : nullptr;
    if (!argv) return out;
    for (int i = 0; i < n; ++i) out.emplace_back(argv[i]);
    LocalFree(argv);
    return out;
}

bool Same(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

bool IsMsiexec(const std::wstring& program)
{
    const size_t slash = program.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? program : program.substr(slash + 1);
    return Same(name, L"msiexec") || Same(name, L"msiexec.exe");
}

// "msiexec /qn /i {CODE} REMOVE=..." as Wine's RemoveExistingProducts starts it.
bool IsWineUpgradeRemoval(const std::vector<std::wstring>& a)
{
    return a.size() == 5 && IsMsiexec(a[0]) && Same(a[1], L"/qn") && Same(a[2], L"/i") && a[3].size() == 38 &&
           a[3].front() == L'{' && a[3].back() == L'}' && _wcsnicmp(a[4].c_str(), L"REMOVE=", 7) == 0;
}

// The package an "msiexec /i PACKAGE ..." installs, made absolute; empty for anything else.
std::wstring InstalledPackage(const ProcessFacts& p)
{
    const std::vector<std::wstring> a = Arguments(p.commandLine);
    if (a.empty() || !IsMsiexec(a[0])) return {};
    for (size_t i = 1; i + 1 < a.size(); ++i) {
        if (!Same(a[i], L"/i") && !Same(a[i], L"-i") && !Same(a[i], L"/package") && !Same(a[i], L"-package")) continue;
        std::wstring path = a[i + 1];
        if (path.empty() || path.front() == L'{') return {};  // a product code: no package of its own here
        const bool absolute = (path.size() > 2 && path[1] == L':') || path.rfind(L"\\\\", 0) == 0;
        if (!absolute) {
            std::wstring dir = p.currentDirectory;
            if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
            path = dir + path;
        }
        return path;
    }
    return {};
}

template <class Fn>
Fn Msi(const char* name)
{
    return CvxSystemFn<Fn>("msi.dll", name);
}

std::string ProductCodeOf(const std::wstring& package)
{
    static const auto openDb = Msi<decltype(&MsiOpenDatabaseW)>("MsiOpenDatabaseW");
    static const auto openView = Msi<decltype(&MsiDatabaseOpenViewA)>("MsiDatabaseOpenViewA");
    static const auto execute = Msi<decltype(&MsiViewExecute)>("MsiViewExecute");
    static const auto fetch = Msi<decltype(&MsiViewFetch)>("MsiViewFetch");
    static const auto getString = Msi<decltype(&MsiRecordGetStringA)>("MsiRecordGetStringA");
    static const auto close = Msi<decltype(&MsiCloseHandle)>("MsiCloseHandle");
    std::string code;
    if (!openDb || !openView || !execute || !fetch || !getString || !close) return code;
    MSIHANDLE db = 0, view = 0, rec = 0;
    if (openDb(package.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), &db) != ERROR_SUCCESS) return code;
    if (openView(db, "SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'", &view) == ERROR_SUCCESS &&
        execute(view, 0) == ERROR_SUCCESS && fetch(view, &rec) == ERROR_SUCCESS) {
        char buf[64] = {};
        DWORD n = sizeof buf;
        if (getString(rec, 1, buf, &n) == ERROR_SUCCESS && n == 38) code.assign(buf, n);
    }
    if (rec) close(rec);
    if (view) close(view);
    close(db);
    return code;
}

// The upgrading product's code as the processes above this one show it.
std::string UpgradingCodeFromProcesses()
{
    DWORD pid = ParentOfThisProcess();
    for (int depth = 0; depth < 2 && pid; ++depth) {
        ProcessFacts p;
        if (!QueryProcess(pid, p)) return {};
        if (IsWineUpgradeRemoval(Arguments(p.commandLine))) {
            ProcessFacts installer;
            if (!p.parent || !QueryProcess(p.parent, installer)) return {};
            const std::wstring package = InstalledPackage(installer);
            return package.empty() ? std::string() : ProductCodeOf(package);
        }
        pid = p.parent;
    }
    return {};
}

}  // namespace

// msi.h declares the function without dllimport: it is defined by its plain
// name as well (see ImportReplace.h).
extern "C" UINT WINAPI MsiGetPropertyA(MSIHANDLE hInstall, LPCSTR szName, LPSTR szValueBuf, LPDWORD pcchValueBuf)
{
    static const auto real = Msi<decltype(&MsiGetPropertyA)>("MsiGetPropertyA");
    if (!real) return ERROR_INVALID_HANDLE;
    if (!OnWine() || !szName || lstrcmpiA(szName, "UPGRADINGPRODUCTCODE") != 0 || !pcchValueBuf)
        return real(hInstall, szName, szValueBuf, pcchValueBuf);
    char probe[2] = {};
    DWORD n = sizeof probe;
    const UINT r = real(hInstall, szName, probe, &n);
    if (r != ERROR_SUCCESS || n != 0) return real(hInstall, szName, szValueBuf, pcchValueBuf);
    const std::string code = UpgradingCodeFromProcesses();
    if (code.empty()) return real(hInstall, szName, szValueBuf, pcchValueBuf);
    // As MsiGetPropertyA answers: the length without the NUL, ERROR_MORE_DATA
    // when the buffer cannot hold the value and its NUL.
    const DWORD have = *pcchValueBuf;
    *pcchValueBuf = DWORD(code.size());
    if (!szValueBuf) return ERROR_SUCCESS;
    if (have <= code.size()) {
        if (have) {
            std::memcpy(szValueBuf, code.data(), have - 1);
            szValueBuf[have - 1] = '\0';
        }
        return ERROR_MORE_DATA;
    }
    std::memcpy(szValueBuf, code.c_str(), code.size() + 1);
    return ERROR_SUCCESS;
}


CVX_REPLACE_IMPORT(MsiGetPropertyA, 16, MsiGetPropertyA)
