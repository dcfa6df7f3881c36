// The update service from outside: see FreshelKit.h.
#include "FreshelKit.h"

#include "BsCaller.h"
#include "UpdateKey.h"

#include <cstdlib>

#include "FtpPeer.h"
#include "TestKit.h"

namespace freshelkit {

namespace {

// Drives the update service for the tests: installs its files, runs its program, starts and stops
// it, writes its registry settings and talks to its pipe. UseFtpServer prepares a source of
// archives and points the settings at it. Client holds one pipe connection, on which a test sends
// a command and reads lines or the whole reply; Exchange does all of that in one call.
const char kPipe[] = "\\\\.\\pipe\\EXConfigureServer";

}  // namespace

bool CopyFiles(const std::string& folder)
{
    for (const char* f : {"Freshel.exe", "FRSH0409.DLL", "Drossel32.dll", "WENDOLIB.DLL", "TORARCHIV.DLL", "ZORVIKAL.DLL", "VOMEX32.EXE", "jotwell.dll",
                          "ZytLogDB.dll"})
        // A file the product folder holds already (the trace library of a
        // running service) stays.
        if (!CopyFileA((BsBinFolder() + f).c_str(), (folder + f).c_str(), TRUE) && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    return true;
}

// Returns the captured output; the exit code is stored only when pExit is given. The folder must
// end with a backslash, as in CopyFiles.
std::string Run(const std::string& folder, const std::string& args, int* pExit)
{
    testkit::RunResult r = testkit::RunCaptured("\"" + folder + "Freshel.exe\" " + args);
    if (pExit) *pExit = r.exitCode;
    return r.output;
}

// A dwControl of 0 starts the service, any other value is sent as a control code. Returns the
// state reached, which may differ from dwWanted after the time limit, or 0 when the manager or the
// service can't be opened.
DWORD Control(DWORD dwControl, DWORD dwWanted)
{
    const DWORD kBoundMs = 120000;
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE h = scm ? OpenServiceA(scm, kService, SERVICE_ALL_ACCESS) : nullptr;
    DWORD dwState = 0;
    if (h) {
        HANDLE hProcess = nullptr;
        if (dwControl == 0) {
            // A start right after a stop may find the manager still winding
            // the old process down: it is asked again until it takes it.
            testkit::WaitUntil(
                [&] { return StartServiceA(h, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING; },
                kBoundMs, 100);
        } else {
            SERVICE_STATUS_PROCESS s{};
            DWORD cb = 0;
            if (QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &cb) &&
                s.dwProcessId)
                hProcess = OpenProcess(SYNCHRONIZE, FALSE, s.dwProcessId);
            SERVICE_STATUS status{};
            ControlService(h, dwControl, &status);
        }
        testkit::WaitServiceState(h, dwWanted, kBoundMs);
        dwState = testkit::ServiceState(kService);
        // Stopped: the service's process has ended too before the next start.
        if (hProcess) {
            // A service can report stopped while its process is still exiting and holding its
            // files, so up to 60 more seconds are allowed for that.
            if (dwState == SERVICE_STOPPED) WaitForSingleObject(hProcess, 60000);
            CloseHandle(hProcess);
        }
        CloseServiceHandle(h);
    }
    if (scm) CloseServiceHandle(scm);
    return dwState;
}

// Asks only for the rights it needs. False also covers a manager that can't be opened. After the
// close, h is only compared with null.
bool Exists()
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE h = scm ? OpenServiceA(scm, kService, SERVICE_QUERY_CONFIG) : nullptr;
    if (h) CloseServiceHandle(h);
    if (scm) CloseServiceHandle(scm);
    return h != nullptr;
}

// Creates the key when it is missing. A failure to open it is silent, so a test notices only
// through the service's behaviour.
void SetUpdateString(const char* name, const std::string& value)
{
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)) return;
    updkey::WriteString(h, name, value);
    RegCloseKey(h);
}

void SetUpdateNumber(const char* name, DWORD value)
{
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)) return;
    updkey::WriteNumber(h, name, value);
    RegCloseKey(h);
}

// Copies the named archives into the FTP root's upd folder, replacing older copies, then sets up
// direct FTP without a proxy. A failed copy returns false before any setting is written; an empty
// host returns false after them.
bool UseFtpServer(std::initializer_list<const char*> archives)
{
    std::string upd = ftppeer::Root() + "\\upd\\";
    CreateDirectoryA(upd.c_str(), nullptr);
    for (const char* n : archives)
        if (!CopyFileA((BsBinFolder() + "update_cases\\" + n).c_str(), (upd + n).c_str(), FALSE)) return false;
    SetUpdateString("Source", "W");
    SetUpdateString("DBServer", ftppeer::Host());
    // Must match the upd folder created above, as seen from the FTP root.
    SetUpdateString("ScriptLoc", "/upd");
    SetUpdateString("Ftpproxy", "");
    SetUpdateString("Authentication", "");
    SetUpdateNumber("Ftpport", 0);
    SetUpdateNumber("UseProxy", 0);
    return !ftppeer::Host().empty();
}

Client::~Client() { Close(); }

// Tries every 50 ms until the pipe opens or the time is up, so it can be called right after a
// start, before the service has created the pipe.
bool Client::Open(DWORD timeoutMs)
{
    return testkit::WaitUntil(
        [&] {
            m_h = CreateFileA(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (m_h != INVALID_HANDLE_VALUE) return true;
            // Busy: every instance is taken, so wait for one; otherwise the
            // service has not created the pipe yet.
            if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeA(kPipe, 30000);
            return false;
        },
        timeoutMs, 50);
}

bool Client::Send(const std::string& text)
{
    DWORD put = 0;
    return WriteFile(m_h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
}

// Reads byte by byte so that nothing after the line feed is consumed; the next Line or Rest goes
// on from there. The CR LF is kept. At the end of the pipe it returns what it has, possibly "".
std::string Client::Line()
{
    std::string line;
    char ch;
    DWORD got = 0;
    while (ReadFile(m_h, &ch, 1, &got, nullptr) && got == 1) {
        line += ch;
        if (ch == '\n') break;
    }
    return line;
}

// Returns when the service closes its end or a read fails. There is no time limit, so call it only
// when the service will end the connection.
std::string Client::Rest()
{
    std::string all;
    char buf[512];
    DWORD got = 0;
    while (ReadFile(m_h, buf, sizeof buf, &got, nullptr) && got) all.append(buf, got);
    return all;
}

// Resetting the handle makes a second call harmless, such as the destructor's after an explicit
// Close.
void Client::Close()
{
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
}

// Fits the rule of one command per connection. "<no pipe>" sets a failed connection apart from an
// empty reply.
std::string Exchange(const std::string& text)
{
    Client c;
    if (!c.Open()) return "<no pipe>";
    c.Send(text);
    return c.Rest();
}

}  // namespace freshelkit
