// The server's registrations with Windows: the scanning service's performance
// counters (its Performance key and the counter loader of the system folder),
// the product's event-log sources and the server's processor type. Each works
// on the named server through the remote registry. Installer thread only.
#include "SetupServer.h"

#include "DebugOut.h"
#include "ServerSteps.h"

namespace {

constexpr char kModule[] = "Counters";

// Formats take at most one "%s", filled from pszText; other argument types do not fit this helper.
void Trace(LPCSTR pszFormat, LPCSTR pszText = nullptr)
{
    CString s;
    s.Format(pszFormat, pszText);
    CDebugOut::Trace(s);
}

// HKEY_LOCAL_MACHINE of a server, closed with the object.
class ServerRegistry {
public:
    // Accepts the server name with or without leading backslashes: "SRV1" becomes "\\SRV1". A
    // failed connection leaves the key null, so callers test Key() before using it.
    explicit ServerRegistry(LPCSTR pszServer)
    {
        CString name = pszServer;
        if (name.Left(2) != "\\\\") name = "\\\\" + name;
        if (RegConnectRegistryA(name, HKEY_LOCAL_MACHINE, &m_hKey) != ERROR_SUCCESS) m_hKey = nullptr;
    }
    ~ServerRegistry()
    {
        if (m_hKey) RegCloseKey(m_hKey);
    }
    ServerRegistry(const ServerRegistry&) = delete;
    ServerRegistry& operator=(const ServerRegistry&) = delete;
    HKEY Key() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Closes one registry key at the end of the scope. Out() hands over the bare address without
// closing a key already held, so each object should receive only one key.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_hKey) RegCloseKey(m_hKey);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Out() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Returns the Win32 error code rather than a BOOL. The length includes the terminating null, which
// REG_SZ data is expected to carry.
LONG SetText(HKEY hKey, LPCSTR pszName, LPCSTR pszValue)
{
    return RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                          DWORD(strlen(pszValue) + 1));
}

// Passing no buffers asks only whether the value exists; its type and content are not looked at.
bool HasValue(HKEY hKey, LPCSTR pszName)
{
    return RegQueryValueExA(hKey, pszName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace

// Creates the source's key, or opens it if it is already there, then overwrites its two values.
// When a value cannot be written the key stays behind with what was written so far.
BOOL AddEventSource(LPCSTR pszSource, LPCSTR pszMessageFile, HKEY hApplicationLog)
{
    Key source;
    if (RegCreateKeyExA(hApplicationLog, pszSource, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, source.Out(), nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    if (SetText(source.Get(), "EventMessageFile", pszMessageFile) != ERROR_SUCCESS) {
        Trace("<Server::SetUpEventViewer> SetRegValue <%s> failed - ", "EventMessageFile");
        return FALSE;
    }
    // The three flags are 1, 2 and 4, so the value stored is 7.
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    if (RegSetValueExA(source.Get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                       sizeof types) != ERROR_SUCCESS) {
        Trace("<Server::SetUpEventViewer> SetRegValue <%s> failed ", "TypesSupported");
        return FALSE;
    }
    return TRUE;
}

CString ServerLocalInstallDir(LPCSTR pszUncInstallPath)
{
    // "\\?\UNC\server\C$\dir" -> "C:\dir": from the character before the
    // first "$" behind "UNC", that "$" turned back into ":".
    CString path = pszUncInstallPath;
    // For "\\?\UNC\server\C$\dir" the tail is "\server\C$\dir" with "$" at index 9. Taking it from
    // index 8 gives "C$\dir", and setting index 1 gives "C:\dir".
    int unc = path.Find("UNC");
    CString tail = unc < 0 ? path : path.Mid(unc + 3);
    int dollar = tail.Find('$');
    // Without a "$", or with nothing before it, there is no drive letter to rebuild, so the tail
    // is returned unchanged.
    if (dollar < 1) return tail;
    CString local = tail.Mid(dollar - 1);
    local.SetAt(1, ':');
    return local;
}

// Returns 1 for x86 or AMD64, 2 for ALPHA, and 0 for another processor or when the server's
// registry cannot be read.
int Server::GetProcessorType(LPCSTR pszServer)
{
    try {
        CDebugOut::Trace("Server::GetProcessorType START");
        ServerRegistry hklm(pszServer);
        Key env;
        // Read from the named server's registry and not from this process's environment, which
        // describes the machine running the set-up.
        if (!hklm.Key() || RegOpenKeyExA(hklm.Key(), "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                         0, KEY_READ, env.Out()) != ERROR_SUCCESS)
            return 0;
        char arch[261] = {};
        // One byte less than the buffer is offered, so the last zero stays and strstr finds an end
        // even if the value was stored without a terminator. A longer value makes the query fail
        // and gives 0.
        DWORD cb = 260, type = 0;
        if (RegQueryValueExA(env.Get(), "PROCESSOR_ARCHITECTURE", nullptr, &type, reinterpret_cast<BYTE*>(arch),
                             &cb) != ERROR_SUCCESS)
            return 0;
        int nType = 0;
        // The 64-bit build's programs stand in the same processor folder as
        // the 32-bit one's.
        if (strstr(arch, "x86") || strstr(arch, "AMD64"))
            nType = 1;
        else if (strstr(arch, "ALPHA"))
            nType = 2;
        CDebugOut::Trace("Server::GetProcessorType END");
        return nType;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return 0;
    }
}

BOOL Server::SetUpEventViewer(LPCSTR pszServer, LPCSTR pszUncInstallPath)
{
    try {
        CDebugOut::Trace("Server::SetUpEventViewer START");
        // The event sources must name the message file by a path valid on the server itself, so
        // the UNC form is turned back first, giving for example "C:\dir\i386\Crvmsg.dll" on an x86
        // server.
        CString file = ServerLocalInstallDir(pszUncInstallPath);
        file += GetProcessorType(pszServer) == 1 ? "\\i386\\" : "\\alpha\\";
        file += "Crvmsg.dll";
        ServerRegistry hklm(pszServer);
        Key log;
        if (!hklm.Key() || RegOpenKeyExA(hklm.Key(), kApplicationLogKey, 0, KEY_ALL_ACCESS, log.Out()) != ERROR_SUCCESS)
            return FALSE;
        // One source that cannot be written does not stop the others.
        for (LPCSTR source : kEventSources) AddEventSource(source, file, log.Get());
        CDebugOut::Trace("Server::SetUpEventViewer END");
        // TRUE means that the application log's key could be opened; a source that failed shows
        // only in the trace.
        return TRUE;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return FALSE;
    }
}

// Writes the service's Performance values, then starts the counter loader unless the counters are
// already registered. The result is E_FAIL until the loader has started or turns out not to be
// needed.
HRESULT Server::InstallPerfMons(LPCSTR pszServer, LPCSTR pszInstallDir, LPCSTR /*pszProgramFolder*/)
{
    try {
        CDebugOut::Trace("<Server::InstallPerfMons> Start");
        HRESULT hr = E_FAIL;
        ServerRegistry hklm(pszServer);
        if (!hklm.Key()) {
            Trace("<Server::InstallPerfMons> Can't RegConnect to %s.", pszServer);
            return hr;
        }
        Key perf;
        if (RegCreateKeyExA(hklm.Key(), kPerformanceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, perf.Out(), nullptr) !=
            ERROR_SUCCESS) {
            CDebugOut::Trace("<Server::InstallPerfMons> RegCreateKey failed");
            return hr;
        }
        // Windows loads the named library and calls these three exports by name to collect the
        // counters. They are written before the loader runs, and rewritten even when the counters
        // are already registered.
        const struct {
            LPCSTR name, data, what;
        } values[] = {{"Library", "VnPerf.dll", "library"},
                      {"Open", "OpenAppMemPerformanceData", "open"},
                      {"Close", "CloseAppMemPerformanceData", "close"},
                      {"Collect", "CollectAppMemPerformanceData", "collect"}};
        for (const auto& v : values) {
            if (SetText(perf.Get(), v.name, v.data) != ERROR_SUCCESS) {
                Trace("<Server::InstallPerfMons> Couldn't write %s value.", v.what);
                return hr;
            }
        }
        // The loader itself writes these four values, so their number shows the state: 4 is a
        // finished registration, 0 none, and 1 to 3 a broken one that is reported rather than
        // loaded over.
        int present = 0;
        for (LPCSTR name : {"First Counter", "Last Counter", "First Help", "Last Help"})
            present += HasValue(perf.Get(), name) ? 1 : 0;
        if (present == 4) {
            CDebugOut::Trace("<Server::InstallPerfMons> Perf counters already installed, not re-running lodctr.");
            return S_OK;
        }
        if (present) {
            CDebugOut::Trace(
                "<Server::InstallPerfMons> Incomplete install/uninstall of perf counters found.  Unable to continue.");
            return E_FAIL;
        }
        // The loader is the system folder's, never one the search path or
        // the install folder would offer.
        char system[MAX_PATH] = {};
        // On success the result is the length without the terminator; a value of MAX_PATH or more
        // is the size needed, with no usable path in the buffer.
        UINT n = GetSystemDirectoryA(system, MAX_PATH);
        if (!n || n >= MAX_PATH) return hr;
        CString program = CString(system) + "\\LODCTR.EXE";
        CString cmd;
        // Gives, for example, "C:\WINDOWS\system32\LODCTR.EXE" in quotes, then \\SRV1 and the
        // counter file. The backslashes are added here, so pszServer is expected without them.
        cmd.Format("\"%s\" \\\\%s %s", program.GetString(), pszServer, kCounterFile);
        char keep[MAX_PATH] = {};
        // The current directory belongs to the whole process, here the installer's host, so it is
        // saved before the change and put back afterwards.
        DWORD kept = GetCurrentDirectoryA(MAX_PATH, keep);
        SetCurrentDirectoryA(pszInstallDir);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION pi{};
        // CreateProcess takes a writable command line, so it gets a copy and cmd stays intact for
        // the trace.
        CString buf = cmd;
        // Naming the program separately from the command line keeps Windows from searching for it.
        if (CreateProcessA(program, buf.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                           pszInstallDir, &si, &pi)) {
            // Nothing waits for the loader: S_OK means that it was started, not that the counters
            // are registered yet.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            hr = S_OK;
        } else {
            Trace("<Server::InstallPerfMons> Couldn't execute cmd-line, \"%s\".", cmd);
        }
        // Restored only if the saved path is complete: 0 means the query failed, and MAX_PATH or
        // more that the buffer was too small.
        if (kept && kept < MAX_PATH) SetCurrentDirectoryA(keep);
        CDebugOut::Trace("<Server::InstallPerfMons> End");
        return hr;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return E_FAIL;
    }
}
