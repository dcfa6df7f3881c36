// ESE shim management: the shim search (shims are loaded as data only, so no
// code of theirs runs), the swap service's two services and the store's added
// dependency, and CManageESE's service and file operations.
// Divided: helpers, CManageESE, the C interface.
#include "ManageESE.h"
#include "DebugOut.h"
#include "ProductKey.h"
#include "StoreControl.h"
#include "StoreControlInternal.h"
#include "VersionParse.h"
#include "WaitTimes.h"

#include <ExchangeNames.h>

#include <psapi.h>

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace storectl;

namespace {

// Finds the shim DLL that fits the installed ESE library, swaps it in by renaming, and manages the
// two control services around the store. CManageESE holds the service and file operations, while
// the extern "C" functions work from handles and objects they create per call. Installing links
// the services through their dependencies, so that the first starts before the store and the
// second needs the store. Several functions answer 1 for an outcome that is not an error, with a
// meaning of their own, so callers must compare exact values instead of using SUCCEEDED.
const char kShimPattern[] = "QUILSE?.dll";
const char kRealEseName[] = "RealEse.Dll";

// The format must hold exactly one "%s" (in the overload below, one "%d"), since a single argument
// is passed.
void DebugLine(LPCSTR pszFormat, LPCSTR pszText)
{
    CString s;
    s.Format(pszFormat, pszText);
    OutputDebugStringA(s);
}

void DebugLine(LPCSTR pszFormat, int n)
{
    CString s;
    s.Format(pszFormat, n);
    OutputDebugStringA(s);
}

// Polls the service at its wait hint until it is stopped; ERROR_TIMEOUT once
// dwTimeoutMs have passed since dwStart.
DWORD PollStopped(SC_HANDLE hService, DWORD dwStart, DWORD dwTimeoutMs)
{
    for (;;) {
        SERVICE_STATUS st;
        if (!QueryServiceStatus(hService, &st)) return GetLastError();
        // The state is tested before the clock, so a service found stopped after the deadline
        // still counts as stopped.
        if (st.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - dwStart > dwTimeoutMs) return ERROR_TIMEOUT;
        Sleep(CvxWaitMs(st.dwWaitHint ? st.dwWaitHint : 100));
    }
}

// Waits while the service is in the pending state; 0 at the target state,
// ERROR_TIMEOUT, 1 in any other state.
DWORD WaitPending(LPCSTR pszMethod, LPCSTR pszService, DWORD dwTarget, LPCSTR pszTarget, DWORD dwPending,
                  LPCSTR pszPending, DWORD dwTimeoutMs)
{
    CString strPrefix;
    // The finished prefix becomes part of a format string, so the method name must not contain a
    // percent sign.
    strPrefix.Format("entering CManageESE::%s - ", pszMethod);
    DebugLine(strPrefix + "[%s]\n", pszService);
    DWORD dwResult;
    CScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CScHandle svc(scm.m_h ? OpenServiceA(scm, pszService, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS st;
    if (!svc.m_h || !QueryServiceStatus(svc, &st)) {
        dwResult = GetLastError();
    } else {
        DWORD dwStart = GetTickCount();
        for (;;) {
            if (st.dwCurrentState == dwTarget) {
                DebugLine(strPrefix + "Service " + pszTarget + " [%s]\n", pszService);
                dwResult = ERROR_SUCCESS;
                break;
            }
            // A service that never entered the pending state ends the wait at once with 1, so the
            // start or stop must be requested before waiting.
            if (st.dwCurrentState != dwPending) {
                dwResult = 1;
                break;
            }
            DebugLine(strPrefix + "Service " + pszPending + " [%s]\n", pszService);
            if (GetTickCount() - dwStart > dwTimeoutMs) {
                DebugLine(strPrefix + "Service ERROR_TIMEOUT [%s]\n", pszService);
                dwResult = ERROR_TIMEOUT;
                break;
            }
            Sleep(CvxWaitMs(st.dwWaitHint ? st.dwWaitHint : 100));
            if (!QueryServiceStatus(svc, &st)) {
                dwResult = GetLastError();
                break;
            }
        }
    }
    CString strLeave;
    // The doubled percent sign comes out of this Format as "%d", which DebugLine then fills with
    // the result.
    strLeave.Format("leaving CManageESE::%s - [%%d]\n", pszMethod);
    DebugLine(strLeave, static_cast<int>(dwResult));
    return dwResult;
}

// Builds the double-terminated list the service calls expect: {"A", "B"} becomes A, zero, B, zero,
// zero. An empty list becomes two zero bytes, which clears the dependencies, whereas a null
// pointer would leave them unchanged.
std::string MultiSz(const std::vector<CString>& names)
{
    std::string s;
    for (const CString& n : names) {
        s.append(n, n.GetLength());
        s.push_back('\0');
    }
    s.push_back('\0');
    if (names.empty()) s.push_back('\0');
    return s;
}

// The store's service dependencies (services and "+"groups, in order).
bool ReadDependencies(SC_HANDLE hService, std::vector<CString>& names)
{
    DWORD cb = 0;
    // Called without a buffer to learn the size; the expected outcome is a failure with
    // ERROR_INSUFFICIENT_BUFFER.
    QueryServiceConfigA(hService, nullptr, 0, &cb);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || cb == 0) return false;
    std::vector<BYTE> buf(cb);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    if (!QueryServiceConfigA(hService, cfg, cb, &cb)) return false;
    for (LPCSTR p = cfg->lpDependencies; p && *p; p += lstrlenA(p) + 1) names.push_back(CString(p));
    return true;
}

// Replaces the whole dependency list, so callers first read it and pass back the entries to keep.
// The other settings stay as they are through SERVICE_NO_CHANGE and null.
bool WriteDependencies(SC_HANDLE hService, const std::vector<CString>& names)
{
    std::string deps = MultiSz(names);
    return ChangeServiceConfigA(hService, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                nullptr, deps.data(), nullptr, nullptr, nullptr) != FALSE;
}

} // namespace

// ------------------------------------------------------------------ CManageESE

CManageESE::~CManageESE()
{
    // The shim search clears the handle after its own FreeLibrary, so this does not free a module
    // twice.
    if (m_hModule) FreeLibrary(m_hModule);
}

void CManageESE::Step(LPCSTR pszFormat, ...) const
{
    if (!m_bTraceSteps) return;
    CString s;
    va_list args;
    va_start(args, pszFormat);
    s.FormatV(pszFormat, args);
    va_end(args);
    CDebugOut::Trace("CVX Store Pre>" + s);
}

// Returns S_OK with the path of the first shim whose version list covers the installed ESE. It
// returns 1 either when the buffer is too small, with the needed size in *pcchPath, or when no
// shim matches.
HRESULT CManageESE::FindMatchingEseShim(LPCSTR pszServer, LPSTR pszPath, DWORD* pcchPath)
{
    if (!pcchPath) return E_POINTER;
    CString strFolder;
    if (!IsLocal(pszServer)) {
        // On another machine the system folder is reached through its administrative share.
        strFolder = UncName(pszServer) + "\\ADMIN$\\SYSTEM32";
    } else {
        char sz[MAX_PATH + 1] = {};
        if (!GetSystemDirectoryA(sz, MAX_PATH)) return HrFromWin32(GetLastError());
        strFolder = sz;
    }
    if (strFolder.IsEmpty() || strFolder[strFolder.GetLength() - 1] != '\\') strFolder += '\\';

    // Reserves room for the folder, the pattern and the terminator: "C:\WINDOWS\system32\" has 20
    // characters and the pattern 11, so 32 bytes are asked for.
    DWORD cchNeeded = static_cast<DWORD>(strFolder.GetLength()) + static_cast<DWORD>(strlen(kShimPattern)) + 1;
    if (!pszPath || *pcchPath < cchNeeded) {
        *pcchPath = cchNeeded;
        return 1;
    }

    // The installed ESE's version.
    CString strEse = strFolder + exchange::kEseLibrary;
    DWORD dwEseMS = 0, dwEseLS = 0, dwError = 0;
    HRESULT hr = ReadFileVersion(strEse, dwEseMS, dwEseLS, &dwError);
    // Access and network failures get codes of their own, so a caller can tell them from a file
    // without version information.
    if (hr == AVV_E_NOVERSION && dwError == ERROR_ACCESS_DENIED) hr = E_ACCESSDENIED;
    if (hr == AVV_E_NOVERSION && dwError == ERROR_BAD_NETPATH) hr = AVV_E_UNREACHABLE;
    if (FAILED(hr)) {
        Step("### Failed to get version from %s 0x%x", static_cast<LPCSTR>(strEse), static_cast<unsigned>(hr));
        return hr;
    }
    Step("Version of real ESE= %d.%d.%d.%d", static_cast<int>(HIWORD(dwEseMS)), static_cast<int>(LOWORD(dwEseMS)),
         static_cast<int>(HIWORD(dwEseLS)), static_cast<int>(LOWORD(dwEseLS)));

    WIN32_FIND_DATAA fd;
    HANDLE hFind = FindFirstFileA(strFolder + kShimPattern, &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : AVV_E_NOVERSION;
    // Stays 1 when the loop ends without a match.
    hr = 1;
    do {
        // In a do-while loop, continue goes to the condition, so the next file is fetched and the
        // search goes on.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        CString strShim = strFolder + fd.cFileName;
        Step("Quilse found: %s", static_cast<LPCSTR>(strShim));
        // As data: the shim's DllMain must not run in this process.
        m_hModule = LoadLibraryExA(strShim, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!m_hModule) continue;
        char szList[261] = {};
        // String 1000 of a shim lists the ESE versions it supports. A DLL without it is passed
        // over.
        int n = LoadStringA(m_hModule, 1000, szList, sizeof szList);
        // Freed as soon as the text is copied, so that no shim file stays mapped when the search
        // returns.
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
        if (n <= 0) continue;
        Step("supported versions: %s", szList);
        if (!CvxVersionListMatches(std::string_view(szList, static_cast<size_t>(n)), dwEseMS, dwEseLS))
            continue;
        // The size asked for above came from the pattern. If the name found is longer, its true
        // size is reported and hr stays 1.
        if (static_cast<DWORD>(strShim.GetLength()) + 1 > *pcchPath) {
            *pcchPath = static_cast<DWORD>(strShim.GetLength()) + 1;
            break;
        }
        lstrcpynA(pszPath, strShim, static_cast<int>(*pcchPath));
        hr = S_OK;
        break;
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
    return hr;
}

// Stops a service and, if asked, the active services that depend on it, then waits. One start time
// covers the lot: with 30000 ms and dependents that take 20000, the service itself has 10000 left.
// A failure returns at once and does not restart what was already stopped.
DWORD CManageESE::StopService(SC_HANDLE hScm, SC_HANDLE hService, BOOL bStopDependents, DWORD dwTimeoutMs)
{
    DWORD dwStart = GetTickCount();
    SERVICE_STATUS st;
    if (!QueryServiceStatus(hService, &st)) return GetLastError();
    if (st.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;
    // A stop is already under way and needs no second request, just the wait.
    if (st.dwCurrentState == SERVICE_STOP_PENDING) return PollStopped(hService, dwStart, dwTimeoutMs);

    if (bStopDependents) {
        DWORD cb = 0, n = 0;
        std::vector<BYTE> buf;
        // With no active dependents the call succeeds without a buffer and n stays 0, so the loop
        // below is skipped. Otherwise ERROR_MORE_DATA brings the needed size.
        if (!EnumDependentServicesA(hService, SERVICE_ACTIVE, nullptr, 0, &cb, &n)) {
            if (GetLastError() != ERROR_MORE_DATA) return GetLastError();
            buf.resize(cb);
            if (!EnumDependentServicesA(hService, SERVICE_ACTIVE, reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data()),
                                        cb, &cb, &n))
                return GetLastError();
        }
        auto* deps = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data());
        // The entries come in the reverse of the start order, so a dependent is stopped before the
        // services it relies on.
        for (DWORD i = 0; i < n; ++i) {
            CScHandle dep(OpenServiceA(hScm, deps[i].lpServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
            if (!dep.m_h) return GetLastError();
            SERVICE_STATUS ds;
            if (!ControlService(dep, SERVICE_CONTROL_STOP, &ds)) return GetLastError();
            if (DWORD dwErr = PollStopped(dep, dwStart, dwTimeoutMs)) return dwErr;
        }
    }
    if (!ControlService(hService, SERVICE_CONTROL_STOP, &st)) return GetLastError();
    return PollStopped(hService, dwStart, dwTimeoutMs);
}

// Requests a start and returns without waiting for it. S_OK also covers a service already running
// or starting; states such as stopping or paused give 1 and no request is made.
HRESULT CManageESE::StartService(LPCSTR pszService)
{
    DebugLine("entering CManageESE::StartService - [%s]\n", pszService);
    HRESULT hr;
    CScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CScHandle svc(scm.m_h ? OpenServiceA(scm, pszService, SERVICE_START | SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS st;
    if (!svc.m_h || !QueryServiceStatus(svc, &st)) {
        hr = HRESULT_FROM_WIN32(GetLastError());
    } else if (st.dwCurrentState == SERVICE_STOPPED) {
        hr = ::StartServiceA(svc, 0, nullptr) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    } else if (st.dwCurrentState == SERVICE_RUNNING || st.dwCurrentState == SERVICE_START_PENDING) {
        hr = S_OK;
    } else {
        hr = 1;
    }
    DebugLine("leaving CManageESE::StartService - [%d]\n", static_cast<int>(hr));
    return hr;
}

// Waits for a stop requested elsewhere. A service that is still running gives 1 straight away.
DWORD CManageESE::WaitForServiceStop(LPCSTR pszService, DWORD dwTimeoutMs)
{
    return WaitPending("WaitForServiceStop", pszService, SERVICE_STOPPED, "SERVICE_STOPPED", SERVICE_STOP_PENDING,
                       "SERVICE_STOP_PENDING", dwTimeoutMs);
}

// The counterpart for a start: a service that is still stopped gives 1 straight away.
DWORD CManageESE::WaitForServiceStart(LPCSTR pszService, DWORD dwTimeoutMs)
{
    return WaitPending("WaitForServiceStart", pszService, SERVICE_RUNNING, "SERVICE_RUNNING", SERVICE_START_PENDING,
                       "SERVICE_START_PENDING", dwTimeoutMs);
}

// Returns an open handle to the first process whose executable path contains the text, or null.
// The path is lowered before the search, so the text must be in lower case. The caller closes the
// handle, which also allows waiting for the process to end.
HANDLE CManageESE::FindProcessByModule(LPCSTR pszLowerText)
{
    std::vector<DWORD> ids(kMaxProcesses);
    DWORD cb = 0;
    if (!pszLowerText || !EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &cb))
        return nullptr;
    // EnumProcesses reports bytes, so 400 bytes are 100 process ids.
    for (DWORD i = 0; i < cb / sizeof(DWORD); ++i) {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        if (!h) continue;
        HMODULE hMod = nullptr;
        DWORD cbMod = 0;
        char szPath[256] = {};
        // Room for one module is enough, because the first one listed is the process's executable.
        if (EnumProcessModules(h, &hMod, sizeof hMod, &cbMod) && GetModuleFileNameExA(h, hMod, szPath, 255)) {
            CString strPath(szPath);
            strPath.MakeLower();
            if (strPath.Find(pszLowerText) >= 0) return h;
        }
        CloseHandle(h);
    }
    return nullptr;
}

// Reads bit 0x4 of the "Mode" value: 5 gives 0 (set) and 3 gives 1 (not set). A missing key, a
// missing value or a size other than four bytes gives E_FAIL.
HRESULT CManageESE::CheckEseMode()
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return E_FAIL;
    DWORD dwMode = 0, cb = sizeof dwMode;
    LONG r = RegQueryValueExA(hKey, "Mode", nullptr, nullptr, reinterpret_cast<BYTE*>(&dwMode), &cb);
    RegCloseKey(hKey);
    if (r != ERROR_SUCCESS || cb != sizeof dwMode) return E_FAIL;
    return (dwMode & 0x4) ? 0 : 1;
}

// Renames the real library aside and gives the shim its name. The shim file is moved, not copied,
// so after success it no longer exists under its own name.
DWORD CManageESE::SwapEseFiles(LPCSTR pszShimPath)
{
    char szSystem[MAX_PATH + 1] = {};
    if (!GetSystemDirectoryA(szSystem, MAX_PATH)) return GetLastError();
    CString strFolder(szSystem);
    if (strFolder[strFolder.GetLength() - 1] != '\\') strFolder += '\\';
    CString strEse = strFolder + exchange::kEseLibrary, strReal = strFolder + kRealEseName;
    // Neither rename overwrites: a file already at the target stops the swap.
    if (!MoveFileA(strEse, strReal)) {
        // Saved before the trace call, which could change the last error.
        DWORD dwErr = GetLastError();
        Step("### failed to rename Ese.dll to RealEse.dll");
        return dwErr;
    }
    Step("Renamed Ese.dll to RealEse.dll");
    if (!MoveFileA(pszShimPath, strEse)) {
        // This is the error reported to the caller, whatever becomes of the attempt below to put
        // the library back.
        DWORD dwErr = GetLastError();
        Step("### Failed to rename %s to Ese.dll", pszShimPath);
        // The store must never find the folder without "Ese.Dll".
        if (!MoveFileA(strReal, strEse)) {
            CString strTrace;
            strTrace.Format("<CManageESE::SwapEseFiles> cannot put back %s (error %#lx)", static_cast<LPCSTR>(strEse),
                            GetLastError());
            CDebugOut::Trace(strTrace);
        } else {
            Step("Renamed RealEse.dll back to Ese.dll");
        }
        return dwErr;
    }
    Step("Renamed %s to Ese.dll", pszShimPath);
    return ERROR_SUCCESS;
}

// Gives 0 for a stopped service and 1 for the other states, pending ones included.
// AvVersions_CheckEseControlActive uses 0 and 1 the other way round.
HRESULT CManageESE::IsServiceActive(LPCSTR pszService)
{
    CScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CScHandle svc(scm.m_h ? OpenServiceA(scm, pszService, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS st;
    if (!svc.m_h || !QueryServiceStatus(svc, &st)) return HRESULT_FROM_WIN32(GetLastError());
    return st.dwCurrentState == SERVICE_STOPPED ? 0 : 1;
}

// ------------------------------------------------------------------ the C interface

extern "C" HRESULT AvVersions_FindMatchingEseShim(LPCSTR pszServer)
{
    CManageESE manage;
    DWORD cch = 0;
    // The call without a buffer yields 1 and the size; a different result is an error and is
    // passed on. The second call does the search, and its path is dropped, since the result code
    // is the answer.
    HRESULT hr = manage.FindMatchingEseShim(pszServer, nullptr, &cch);
    if (hr != 1 || cch == 0) return hr;
    std::vector<char> path(cch);
    return manage.FindMatchingEseShim(pszServer, path.data(), &cch);
}

// Creates the missing control services and adds the first one to the store's dependencies.
// Services that exist are left as they are and the dependency is not added twice, so a run that
// stopped halfway can be repeated.
extern "C" HRESULT AvVersions_InstallEseControlServices(LPCSTR pszServer)
{
    // The program folder: "ConfigDir" of the product key, then "i386".
    HKEY hRoot = HKEY_LOCAL_MACHINE, hRemote = nullptr, hKey = nullptr;
    if (!IsLocal(pszServer) && RegConnectRegistryA(UncName(pszServer), HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS)
        return E_FAIL;
    if (hRemote) hRoot = hRemote;
    char szDir[1024 + 1] = {};
    // One byte less than the zeroed buffer, so the text stays terminated even if the registry
    // value is not.
    DWORD cb = 1024, dwType = 0;
    LONG r = RegOpenKeyExA(hRoot, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey);
    if (r == ERROR_SUCCESS) {
        r = RegQueryValueExA(hKey, "ConfigDir", nullptr, &dwType, reinterpret_cast<BYTE*>(szDir), &cb);
        RegCloseKey(hKey);
    }
    // Closed before the result is tested, so the failure return below does not leave the
    // connection open.
    if (hRemote) RegCloseKey(hRemote);
    if (r != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ) || !szDir[0]) return E_FAIL;
    CString strProgram(szDir);
    if (strProgram[strProgram.GetLength() - 1] != '\\') strProgram += '\\';
    // Quoted, so that a folder with blanks cannot name another program.
    strProgram = "\"" + strProgram + "i386\\QuilseCtrl.exe\"";

    HRESULT hr;
    CScHandle scm(OpenManager(pszServer, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE, &hr));
    if (!scm.m_h) return hr;

    struct Def {
        LPCSTR pszName, pszDisplay, pszDepends;
    };
    // With the store's added dependency this makes a chain: kDS, then kPre, then kIS, then kPost.
    const Def defs[] = {{kPre, "Torvane Corvane Store Pre", kDS}, {kPost, "Torvane Corvane Store Post", kIS}};
    for (const Def& d : defs) {
        CScHandle existing(OpenServiceA(scm, d.pszName, SERVICE_QUERY_STATUS));
        if (existing.m_h) continue;
        DWORD dwErr = GetLastError();
        if (dwErr == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::string deps = MultiSz({CString(d.pszDepends)});
            // Both services name the same program, hence the shared-process type. They start on
            // demand, when a start request or a dependent service calls for them.
            CScHandle created(CreateServiceA(scm, d.pszName, d.pszDisplay, SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                             strProgram, nullptr, nullptr, deps.data(), nullptr, nullptr));
            dwErr = created.m_h ? ERROR_SUCCESS : GetLastError();
        }
        if (dwErr != ERROR_SUCCESS) {
            // No pre-service is left behind without its post-service.
            if (d.pszName == kPost) {
                CScHandle pre(OpenServiceA(scm, kPre, DELETE));
                if (pre.m_h) DeleteService(pre);
            }
            return HrFromWin32(dwErr);
        }
    }

    CScHandle store(OpenServiceA(scm, kIS, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
    if (!store.m_h) return HrFromWin32(GetLastError());
    std::vector<CString> deps;
    if (!ReadDependencies(store, deps)) return HrFromWin32(GetLastError());
    for (const CString& d : deps)
        if (d.CompareNoCase(kPre) == 0) return S_OK;
    // Added to the list just read, so the store keeps its other dependencies.
    deps.push_back(CString(kPre));
    return WriteDependencies(store, deps) ? S_OK : HrFromWin32(GetLastError());
}

// Undoes the installation on this machine. The store's dependency goes first, because a store that
// depends on a deleted service could not start. Returns 1 when the first control service does not
// exist.
extern "C" HRESULT AvVersions_RemoveEseControlServices()
{
    HRESULT hr;
    CScHandle scm(OpenManager(nullptr, SC_MANAGER_CONNECT, &hr));
    if (!scm.m_h) return hr;
    CScHandle store(OpenServiceA(scm, kIS, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
    if (store.m_h) {
        std::vector<CString> deps, kept;
        if (!ReadDependencies(store, deps)) return HrFromWin32(GetLastError());
        for (const CString& d : deps)
            if (d.CompareNoCase(kPre) != 0) kept.push_back(d);
        // Written only if an entry was dropped, so a store without the dependency is not touched.
        if (kept.size() != deps.size() && !WriteDependencies(store, kept)) return HrFromWin32(GetLastError());
    }
    CScHandle post(OpenServiceA(scm, kPost, DELETE));
    // A missing post-service does not stop the removal; a failed deletion does.
    if (post.m_h && !DeleteService(post)) return HrFromWin32(GetLastError());
    CScHandle pre(OpenServiceA(scm, kPre, DELETE));
    if (!pre.m_h) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 1 : HrFromWin32(GetLastError());
    return DeleteService(pre) ? S_OK : HrFromWin32(GetLastError());
}

// Answers 0 when the first control service can be opened and the store is in a state other than
// stopped, else 1. A store that cannot be opened or queried is an error.
extern "C" HRESULT AvVersions_CheckEseControlActive()
{
    HRESULT hr;
    CScHandle scm(OpenManager(nullptr, SC_MANAGER_CONNECT, &hr));
    if (!scm.m_h) return hr;
    CScHandle pre(OpenServiceA(scm, kPre, SERVICE_QUERY_STATUS));
    bool bPre = pre.m_h != nullptr;
    CScHandle store(OpenServiceA(scm, kIS, SERVICE_QUERY_STATUS));
    if (!store.m_h) return HrFromWin32(GetLastError());
    SERVICE_STATUS st;
    if (!QueryServiceStatus(store, &st)) return HrFromWin32(GetLastError());
    return bPre && st.dwCurrentState != SERVICE_STOPPED ? 0 : 1;
}

// Returns a copy of the file's fixed version block, allocated with new; the caller deletes it. On
// failure *ppInfo is null.
HRESULT CManageESE::GetFileVersion(LPCSTR pszPath, VS_FIXEDFILEINFO** ppInfo)
{
    if (!ppInfo)
        return E_POINTER;
    *ppInfo = nullptr;
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeA(pszPath, &dwHandle);
    if (cb == 0) {
        DWORD dw = GetLastError();
        return dw == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : dw == ERROR_BAD_NETPATH ? AVV_E_UNREACHABLE : AVV_E_NOVERSION;
    }
    std::vector<BYTE> block;
    try {
        block.resize(cb);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Will point into block, which is gone when the method returns; that is why the structure is
    // copied out at the end.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    if (!GetFileVersionInfoA(pszPath, 0, cb, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&pFixed), &cbFixed) || !pFixed ||
        cbFixed < sizeof(VS_FIXEDFILEINFO)) {
        DWORD dw = GetLastError();
        // A last error of 0 must not turn into a success code, so it is replaced by E_OUTOFMEMORY.
        return dw ? HRESULT_FROM_WIN32(dw) : E_OUTOFMEMORY;
    }
    *ppInfo = new (std::nothrow) VS_FIXEDFILEINFO(*pFixed);
    return *ppInfo ? S_OK : E_OUTOFMEMORY;
}
