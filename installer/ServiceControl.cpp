// The set-up's service helpers.
#include "ServiceControl.h"

#include "DebugOut.h"
#include "RegScript.h"
#include "RegWrite.h"
#include "ServiceNames.h"
#include "ServiceRecovery.h"
#include "WaitTimes.h"

#include <cstring>
#include <vector>
#include <winperf.h>

namespace {

// Owns one service manager or service handle. The functions declare the manager before the
// service, and C++ destroys in reverse order, so the service handle is closed first however the
// function returns.
struct Sc {
    SC_HANDLE h = nullptr;
    ~Sc()
    {
        if (h) CloseServiceHandle(h);
    }
};

// An empty name becomes null, which the service manager and the registry take as the local
// computer, so callers may pass either.
LPCSTR Machine(LPCSTR pszServer) { return pszServer && *pszServer ? pszServer : nullptr; }

// Owns a registry key but leaves the predefined HKEY_PERFORMANCE_DATA alone: IsProcessRunning
// closes that one itself right after its query.
struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h && h != HKEY_PERFORMANCE_DATA) RegCloseKey(h);
    }
};

// The index text of the English counter name "process".
bool ProcessObjectIndex(LPCSTR pszServer, char (&szIndex)[16])
{
    Key root, key;
    if (RegConnectRegistryA(Machine(pszServer), HKEY_LOCAL_MACHINE, &root.h) != ERROR_SUCCESS) return false;
    char path[128];
    // The number formats as "009", the key with the English names, so the search for "process"
    // does not depend on the language of Windows.
    wsprintfA(path, "%s\\%03x", "software\\microsoft\\windows nt\\currentversion\\perflib", 9);
    if (RegOpenKeyExA(root.h, path, 0, KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS) return false;
    DWORD cb = 0, type = 0;
    if (RegQueryValueExA(key.h, "Counters", nullptr, &type, nullptr, &cb) != ERROR_SUCCESS || cb == 0) return false;
    // The two spare zero bytes end the list even when the stored value lacks its closing zeros;
    // strlen below relies on them.
    std::vector<char> buf(cb + 2, '\0');
    if (RegQueryValueExA(key.h, "Counters", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) != ERROR_SUCCESS)
        return false;
    const char* prev = nullptr;
    // The value is a list of texts in pairs, index before name: with "230", "Process" the match on
    // the second text returns the first, "230". An empty text ends the walk. An index that does
    // not fit the caller's buffer is passed over, not cut.
    for (const char* p = buf.data(); p < buf.data() + cb && *p; p += strlen(p) + 1) {
        if (prev && lstrcmpiA(p, "process") == 0 && strlen(prev) < sizeof(szIndex)) {
            lstrcpynA(szIndex, prev, sizeof(szIndex));
            return true;
        }
        prev = p;
    }
    return false;
}

}  // namespace

// TRUE for every state but stopped, so a service that is still starting or stopping counts as
// running. FALSE also covers a missing service and a manager that cannot be reached; the waiting
// loop in StopServiceAndWait ends on those too.
BOOL IsServiceRunning(LPCSTR pszServer, LPCSTR pszService)
{
    Sc scm, svc;
    scm.h = OpenSCManagerA(Machine(pszServer), nullptr, SC_MANAGER_CONNECT);
    if (!scm.h) return FALSE;
    svc.h = OpenServiceA(scm.h, pszService, SERVICE_QUERY_STATUS);
    if (!svc.h) return FALSE;
    SERVICE_STATUS ss = {};
    if (!QueryServiceStatus(svc.h, &ss)) return FALSE;
    return ss.dwCurrentState != SERVICE_STOPPED;
}

HRESULT StopServiceAndWait(LPCSTR pszServer, LPCSTR pszService)
{
    Sc scm, svc;
    scm.h = OpenSCManagerA(Machine(pszServer), nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm.h) return E_FAIL;
    svc.h = OpenServiceA(scm.h, pszService, SERVICE_ALL_ACCESS);
    // A missing service is no error: the wait below then ends at once with S_OK, which
    // DeleteServiceAndWait needs for a first installation.
    if (svc.h) {
        SERVICE_STATUS ss = {};
        if (QueryServiceStatus(svc.h, &ss) && ss.dwCurrentState != SERVICE_STOPPED)
            ControlService(svc.h, SERVICE_CONTROL_STOP, &ss);
    }
    HRESULT hr = S_OK;
    // The unsigned difference of two tick counts stays right when the counter wraps to zero during
    // the wait.
    const DWORD start = GetTickCount(), limit = CvxWaitMs(10000);
    while (IsServiceRunning(pszServer, pszService)) {
        if (GetTickCount() - start >= limit) {
            hr = kStopTimedOut;
            break;
        }
        Sleep(100);
    }
    // Runs even after a timed-out stop or for a service that does not exist. The result of these
    // extra steps is not passed on; hr still tells only how the stop went.
    if (lstrcmpiA(pszService, CVX_SCAN_SERVICE) == 0) {
        // The store's workers hold the scan library until they end.
        for (int i = 0; i < 1800 && IsProcessRunning(pszServer, CVX_STORE_WORKER_PROCESS); ++i)
            Sleep(CvxWaitMs(1000));
        // Compared with S_OK because EnableHookService can return a plain registry error, a
        // positive number that FAILED would take for success.
        if (EnableHookService(pszServer, 0) != S_OK)
            OutputDebugStringA("\nEnableHookService: the store's \"Enabled\" value was not cleared");
    }
    return hr;
}

HRESULT DeleteServiceAndWait(LPCSTR pszServer, LPCSTR pszService)
{
    // kStopTimedOut is a success code and passes here, so a service that is slow to stop is still
    // marked for deletion.
    if (FAILED(StopServiceAndWait(pszServer, pszService))) return E_FAIL;
    Sc scm, svc;
    scm.h = OpenSCManagerA(Machine(pszServer), nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm.h) return E_FAIL;
    svc.h = OpenServiceA(scm.h, pszService, SERVICE_ALL_ACCESS);
    if (!svc.h) return S_OK;
    if (!DeleteService(svc.h)) return E_FAIL;
    // Our own handle would also keep the service listed, so it is closed before the polling; the
    // null keeps the destructor from closing it a second time.
    CloseServiceHandle(svc.h);
    svc.h = nullptr;
    // Another program's handle keeps it listed; after the bound the request
    // counts as done (the manager removes it when the last handle closes).
    const DWORD start = GetTickCount(), limit = CvxWaitMs(10000);
    for (;;) {
        SC_HANDLE h = OpenServiceA(scm.h, pszService, SERVICE_QUERY_STATUS);
        if (!h) break;
        CloseServiceHandle(h);
        if (GetTickCount() - start >= limit) break;
        Sleep(100);
    }
    return S_OK;
}

// Deletes any service of that name and creates it anew, so settings made on the old one are lost.
// Folder and file are joined without a separator: the folder must end in a backslash. An automatic
// service is also started here, so whatever it reads at its start must be in place before the
// call.
HRESULT ReplaceService(LPCSTR pszServer, LPCSTR pszService, LPCSTR pszDisplay, LPCSTR pszFolder, LPCSTR pszFile,
                       LPCSTR pszDependencies, LPCSTR pszAccount, LPCSTR pszPassword, DWORD dwStartType)
{
    HRESULT hr = DeleteServiceAndWait(pszServer, pszService);
    if (FAILED(hr)) return hr;
    char path[520];
    // Room for two quotes and the final zero: 517 characters in both parts fill the 520 bytes
    // exactly, 518 are refused.
    if (strlen(pszFolder) + strlen(pszFile) + 2 >= sizeof(path)) return E_FAIL;
    // Quoted, so a blank in the folder cannot start another program; a caller
    // that quotes the path itself (to give arguments) keeps its own quotes.
    if (*pszFolder == '"')
        wsprintfA(path, "%s%s", pszFolder, pszFile);
    else
        wsprintfA(path, "\"%s%s\"", pszFolder, pszFile);
    Sc scm, svc;
    scm.h = OpenSCManagerA(Machine(pszServer), nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm.h) return E_FAIL;
    // Without an account both account and password are null, and Windows runs the service as the
    // local system.
    svc.h = CreateServiceA(scm.h, pszService, pszDisplay, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, dwStartType,
                           SERVICE_ERROR_NORMAL, path, nullptr, nullptr, pszDependencies,
                           pszAccount && *pszAccount ? pszAccount : nullptr,
                           pszAccount && *pszAccount ? pszPassword : nullptr);
    if (!svc.h) return E_FAIL;
    if (dwStartType == SERVICE_AUTO_START && !StartServiceA(svc.h, 0, nullptr)) {
        const DWORD dwError = GetLastError();
        // The manager may have started the automatic service first; that counts as success. With
        // any other error the service stays installed, and the caller learns by kAutoStartFailed
        // that only the start failed.
        if (dwError != ERROR_SERVICE_ALREADY_RUNNING) {
            char line[400];
            wsprintfA(line, "<ReplaceService> the automatic start of <%.300s> failed error = <%d>", pszService,
                      int(dwError));
            CDebugOut::Trace(line);
            return kAutoStartFailed;
        }
    }
    return S_OK;
}

HRESULT StartServiceOnServer(LPCSTR pszServer, LPCSTR pszService)
{
    Sc scm, svc;
    scm.h = OpenSCManagerA(Machine(pszServer), nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm.h) return E_FAIL;
    svc.h = OpenServiceA(scm.h, pszService, SERVICE_ALL_ACCESS);
    if (!svc.h) return E_FAIL;
    return StartServiceA(svc.h, 0, nullptr) ? S_OK : E_FAIL;
}

// Looks the name up among the instances of the "process" performance object, which carry no
// ".exe". FALSE also means that the data could not be read, so a caller cannot tell that from a
// process that has ended.
BOOL IsProcessRunning(LPCSTR pszServer, LPCSTR pszProcess)
{
    char szIndex[16] = {};
    if (!ProcessObjectIndex(pszServer, szIndex)) return FALSE;
    Key perf;
    if (Machine(pszServer)) {
        if (RegConnectRegistryA(pszServer, HKEY_PERFORMANCE_DATA, &perf.h) != ERROR_SUCCESS) return FALSE;
    } else {
        perf.h = HKEY_PERFORMANCE_DATA;
    }
    std::vector<BYTE> buf(51200);
    LONG r;
    DWORD cb;
    // For performance data the registry does not report the size it needs, so the buffer grows by
    // a fixed step until the data fits: 51200, 76800, 102400 bytes and so on.
    for (;;) {
        cb = DWORD(buf.size());
        DWORD type = 0;
        r = RegQueryValueExA(perf.h, szIndex, nullptr, &type, buf.data(), &cb);
        if (r != ERROR_MORE_DATA) break;
        buf.resize(buf.size() + 25600);
    }
    // Closing the predefined key lets Windows release the performance libraries it loaded for the
    // query; it must wait until the last retry is over.
    if (!Machine(pszServer)) RegCloseKey(HKEY_PERFORMANCE_DATA);
    if (r != ERROR_SUCCESS || cb < sizeof(PERF_DATA_BLOCK)) return FALSE;
    auto* block = reinterpret_cast<const PERF_DATA_BLOCK*>(buf.data());
    // The signature is four UTF-16 characters, hence 8 bytes.
    if (memcmp(block->Signature, L"PERF", 8) != 0 || block->NumObjectTypes == 0) return FALSE;
    const BYTE* end = buf.data() + cb;
    auto* obj = reinterpret_cast<const PERF_OBJECT_TYPE*>(buf.data() + block->HeaderLength);
    if (reinterpret_cast<const BYTE*>(obj) + sizeof(*obj) > end || obj->NumInstances <= 0) return FALSE;
    const BYTE* inst = reinterpret_cast<const BYTE*>(obj) + obj->DefinitionLength;
    // An instance is a definition with its name, followed by a counter block; each has its own
    // length, and the two together lead to the next instance. Both are checked against the end of
    // the data before they are used.
    for (LONG i = 0; i < obj->NumInstances && i < 100; ++i) {
        auto* pi = reinterpret_cast<const PERF_INSTANCE_DEFINITION*>(inst);
        if (inst + sizeof(*pi) > end || inst + pi->ByteLength > end || pi->NameOffset + pi->NameLength > pi->ByteLength)
            return FALSE;
        char name[260] = {};
        const auto* wname = reinterpret_cast<const WCHAR*>(inst + pi->NameOffset);
        int nChars = int(pi->NameLength / sizeof(WCHAR));
        // The length excludes the last byte of the zeroed buffer, so the name stays terminated.
        WideCharToMultiByte(CP_ACP, 0, wname, nChars, name, sizeof(name) - 1, nullptr, nullptr);
        if (lstrcmpiA(name, pszProcess) == 0) return TRUE;
        auto* counters = reinterpret_cast<const PERF_COUNTER_BLOCK*>(inst + pi->ByteLength);
        if (reinterpret_cast<const BYTE*>(counters) + sizeof(*counters) > end) return FALSE;
        inst = reinterpret_cast<const BYTE*>(counters) + counters->ByteLength;
    }
    return FALSE;
}

HRESULT EnableHookService(LPCSTR pszServer, DWORD dwFlag)
{
    OutputDebugStringA("\nEnableHookService");
    HKEY hRoot = nullptr;
    if (RegConnectRegistryA(Machine(pszServer), HKEY_LOCAL_MACHINE, &hRoot) != ERROR_SUCCESS) return E_FAIL;
    HKEY hKey = nullptr;
    // Opens the key without creating it: where the store has no such key, the error goes back to
    // the caller.
    LONG r = RegOpenKeyExA(hRoot, CVX_PESTSCAN_KEY, 0, KEY_SET_VALUE, &hKey);
    if (r == ERROR_SUCCESS) {
        r = CvxRegSetDword(hKey, "Enabled", dwFlag);
        RegCloseKey(hKey);
    }
    RegCloseKey(hRoot);
    return r;
}

HRESULT SetScanServiceRestart(LPCSTR pszServer, LPCSTR pszService)
{
    Sc scm, svc;
    scm.h = OpenSCManagerA(Machine(pszServer), nullptr, SC_MANAGER_CONNECT);
    // The manager demands the start right as well when a failure action restarts the service; the
    // right to change the configuration alone is not enough.
    if (scm.h) svc.h = OpenServiceA(scm.h, pszService, SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (!svc.h || !CvxSetScanServiceRecovery(svc.h)) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}
