// The update service's shell: see ServiceShell.h. Console output goes to
// standard output; a password given for "-u" is wiped from memory once the
// service has been created, and never printed or traced.
#include "ServiceShell.h"

#include "UpdateKey.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <iostream>

// Lets one program install, remove or run its own Windows service. ProcessCommandLine handles the
// switches and returns TRUE when that was the whole job; otherwise Dispatch hands the process to
// the service manager, or runs the body as a console program when there is none to connect to.
// ServiceMain calls ServiceRun, which registers the handler, initialises, starts the service
// thread and waits for it, while Control acts on requests from another thread. The two static
// callbacks carry no object parameter, so they find the object through this pointer, which
// Dispatch must set before the dispatcher starts.
CServiceShell* CServiceShell::s_pThis = nullptr;

namespace {

// Used where the service manager's calls fail with ERROR_CALL_NOT_IMPLEMENTED; the value name
// there is the display name.
const char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

// The text between the first double quote after `at` and the next one;
// *pEnd (when given) is the position after the closing quote.
BOOL QuotedAfter(const std::string& line, size_t at, std::string& out, size_t* pEnd = nullptr)
{
    // For the line -u "dom\svc" and at = 2, the quotes stand at 3 and 11, so out gets the 7 bytes
    // between them and *pEnd becomes 12. Both stay untouched on failure.
    size_t open = line.find('"', at);
    if (open == std::string::npos) return FALSE;
    size_t close = line.find('"', open + 1);
    // A text of exactly 255 bytes passes and one of 256 is refused, not cut.
    if (close == std::string::npos || close - open - 1 > 255) return FALSE;
    out = line.substr(open + 1, close - open - 1);
    if (pEnd) *pEnd = close + 1;
    return TRUE;
}

// The Windows 9x list of services to start; prints the failure.
bool OpenRunServicesKey(HKEY& hKey)
{
    // KEY_SET_VALUE is enough for both writing and deleting a value. On success the caller owns
    // the key and closes it.
    LONG l = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, const_cast<char*>("REG_SZ"), 0, KEY_SET_VALUE,
                             nullptr, &hKey, nullptr);
    if (l != ERROR_SUCCESS) printf("RegCreateKeyEx failed, error %d\n", static_cast<int>(l));
    return l == ERROR_SUCCESS;
}

// Ctrl-C, Ctrl-Break, close and logoff do not end the service.
BOOL WINAPI SwallowConsoleEvent(DWORD) { return TRUE; }

// COM is initialised and released on the service thread itself because its initialisation counts
// per thread. The result of Run becomes the thread's exit code.
DWORD WINAPI ServiceThreadBody(void* p)
{
    CoInitialize(nullptr);
    DWORD dw = static_cast<CServiceShell*>(p)->Run();
    CoUninitialize();
    return dw;
}

// Clearing a string only resets its length and leaves the bytes in the buffer, so they are
// overwritten first, while size() still tells how many there are.
void Wipe(std::string& s)
{
    updkey::WipeSecret(s.data(), s.size());
    s.clear();
}

}  // namespace

CServiceShell::CServiceShell(LPCSTR pszName) : m_strServiceName(pszName), m_strDisplayName(pszName)
{
    // Only the fields that differ from zero are set; the header's initialiser clears the rest of
    // the structure.
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwCheckPoint = 1;
}

CServiceShell::~CServiceShell()
{
    // Covers a password still held when the object goes; ProcessCommandLine has already wiped the
    // one it used for an install.
    Wipe(m_strPassword);
    if (m_hServiceThread) CloseHandle(m_hServiceThread);
}

BOOL CServiceShell::ParseAccount(const std::string& strLine, std::string& strAccount, std::string& strPassword,
                                 BOOL& bPasswordFromInput)
{
    bPasswordFromInput = FALSE;
    size_t u = strLine.find("-u"), end = 0;
    if (u == std::string::npos || !QuotedAfter(strLine, u + 2, strAccount, &end)) return FALSE;
    // A line without "-p" then yields an empty password instead of what the caller's string held
    // before.
    strPassword.clear();
    // After the account, so an account such as "my-pc\svc" holds no "-p".
    size_t p = strLine.find("-p", end);
    // The search starts behind the account's closing quote, and the text after "-p" decides: a
    // double quote means the password is on the line, anything else or nothing means standard
    // input.
    if (p != std::string::npos) {
        // "-p -" (or "-p" without a quoted text): the password comes on standard input.
        size_t q = strLine.find_first_not_of(' ', p + 2);
        if (q != std::string::npos && strLine[q] == '"')
            QuotedAfter(strLine, p + 2, strPassword);
        else
            bPasswordFromInput = TRUE;
    }
    return TRUE;
}

std::string CServiceShell::ArgumentsOf(LPCSTR pszCommandLine)
{
    std::string line = pszCommandLine ? pszCommandLine : "";
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) return "";
    // A quoted program name ends at its closing quote, an unquoted one at the first blank. So
    // "C:\Upd -u\svc.exe" -install gives -install, and the -u in the folder's name is gone before
    // the switches are searched.
    size_t end = line[at] == '"' ? line.find('"', at + 1) : line.find(' ', at);
    if (end == std::string::npos) return "";
    size_t args = line.find_first_not_of(' ', end + 1);
    return args == std::string::npos ? "" : line.substr(args);
}

BOOL CServiceShell::ProcessCommandLine(LPCSTR pszCommandLine, SC_HANDLE hManager)
{
    // The switches are looked for after the program's own name, which may
    // hold "-u" or "-install" in a folder's name.
    std::string line = ArgumentsOf(pszCommandLine);
    // The upper-case copy serves only the search for switches; ParseAccount gets the line as
    // typed, since a password must keep its case.
    std::string upper = line;
    // The cast to unsigned char matters: toupper is undefined for the negative values that bytes
    // above 127 have as plain char.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    m_hManager = hManager;
    BOOL bInstall = upper.find("-INSTALL") != std::string::npos;
    BOOL bRemove = upper.find("-REMOVE") != std::string::npos;
    // This switch acts twice: the service is created to start with the system, and Install also
    // starts it right away.
    m_bAutoStart = upper.find("-AUTOSTART") != std::string::npos;
    if (m_bAutoStart) m_dwStartType = SERVICE_AUTO_START;
    // Removal is tested first, so a line holding both switches only removes.
    if (bRemove) {
        Remove();
        return TRUE;
    }
    if (bInstall) {
        BOOL bFromInput = FALSE;
        m_bHaveAccount = ParseAccount(line, m_strAccount, m_strPassword, bFromInput);
        if (m_bHaveAccount && bFromInput) {
            std::getline(std::cin, m_strPassword);
            // getline drops the line feed but not a carriage return before it, which would
            // otherwise become part of the password.
            if (!m_strPassword.empty() && m_strPassword.back() == '\r') m_strPassword.pop_back();
            // The same 255-byte bound as for a quoted password, though here a longer one is cut
            // rather than refused.
            if (m_strPassword.size() > 255) m_strPassword.resize(255);
        }
        Install(m_bAutoStart);
        Wipe(m_strPassword);
        return TRUE;
    }
    return FALSE;
}

void CServiceShell::Install(BOOL bStart)
{
    char szProgram[256];
    DWORD n = GetModuleFileNameA(nullptr, szProgram, sizeof szProgram);
    // GetModuleFileNameA returns the buffer size when the path was cut. Leaving here, before
    // Remove, keeps an already installed service in place.
    if (n == 0 || n >= sizeof szProgram) return;
    // Quoted, so a blank in the program folder cannot start another program.
    char szPath[sizeof szProgram + 2];
    // The longest accepted path has 255 characters; with two quotes and the terminator that makes
    // 258, exactly the size of szPath.
    std::snprintf(szPath, sizeof szPath, "\"%s\"", szProgram);
    // A service of the same name would make CreateServiceA fail, so the old one goes first. On a
    // first install this merely prints that nothing was installed.
    Remove();
    // A null account name makes the service run as LocalSystem.
    SC_HANDLE hService = CreateServiceA(
        m_hManager, m_strServiceName.c_str(), m_strDisplayName.c_str(), m_dwDesiredAccess, SERVICE_WIN32_OWN_PROCESS,
        m_dwStartType, m_dwErrorControl, szPath, nullptr, nullptr, nullptr,
        m_bHaveAccount ? m_strAccount.c_str() : nullptr, m_bHaveAccount ? m_strPassword.c_str() : nullptr);
    if (hService) {
        printf("Service \"%s\" installed OK\n", m_strDisplayName.c_str());
        if (bStart) {
            if (StartServiceA(hService, 0, nullptr))
                printf("Service \"%s\" started OK\n", m_strDisplayName.c_str());
            else
                printf("Service %s could not be started\n", m_strDisplayName.c_str());
        }
        CloseServiceHandle(hService);
    } else if (GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        HKEY hKey;
        if (OpenRunServicesKey(hKey)) {
            // The size of a REG_SZ value includes its terminating zero, hence the + 1.
            LONG l = RegSetValueExA(hKey, m_strDisplayName.c_str(), 0, REG_SZ, reinterpret_cast<BYTE*>(szPath),
                               static_cast<DWORD>(std::strlen(szPath) + 1));
            if (l != ERROR_SUCCESS)
                printf("RegSetValueEx failed, error %d\n", static_cast<int>(l));
            else
                printf("Registry entries set OK\n");
            RegCloseKey(hKey);
        }
    } else {
        printf("Service \"%s\" failed to install (error %ld)\n", m_strDisplayName.c_str(),
               static_cast<long>(GetLastError()));
    }
    fflush(stdout);
}

void CServiceShell::Remove()
{
    SC_HANDLE hService = OpenServiceA(m_hManager, m_strServiceName.c_str(), m_dwDesiredAccess);
    if (hService) {
        SERVICE_STATUS status{};
        // Bounded: a service that does not stop within a minute is deleted anyway.
        if (QueryServiceStatus(hService, &status) && status.dwCurrentState != SERVICE_STOPPED) {
            // The result is not looked at; the loop below watches the state instead, for at most
            // 600 waits of 100 ms.
            ControlService(hService, SERVICE_CONTROL_STOP, &status);
            for (int i = 0; i < 600 && QueryServiceStatus(hService, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
                Sleep(100);
        }
        if (DeleteService(hService)) {
            // DeleteService only marks the service; it disappears when its last handle is closed.
            // This handle must therefore be closed before the loop, or the name would stay taken
            // for the whole wait.
            CloseServiceHandle(hService);
            // Waits up to a minute for the name to become free, so that Install can create it
            // again at once. Each probing handle is closed before the sleep for the same reason as
            // above.
            for (int i = 0; i < 600; ++i) {
                SC_HANDLE h = OpenServiceA(m_hManager, m_strServiceName.c_str(), m_dwDesiredAccess);
                if (!h) break;
                CloseServiceHandle(h);
                Sleep(100);
            }
            printf("Service \"%s\" deleted OK\n", m_strDisplayName.c_str());
        } else {
            printf("Service \"%s\" failed to delete (error %ld)\n", m_strDisplayName.c_str(),
                   static_cast<long>(GetLastError()));
            CloseServiceHandle(hService);
        }
    } else {
        // Kept at once, because later calls may overwrite the thread's last error.
        DWORD dwError = GetLastError();
        if (dwError == ERROR_CALL_NOT_IMPLEMENTED) {
            HKEY hKey;
            if (OpenRunServicesKey(hKey)) {
                LONG l = RegDeleteValueA(hKey, m_strDisplayName.c_str());
                if (l != ERROR_SUCCESS)
                    printf("RegDeleteValue failed, error %d\n", static_cast<int>(l));
                else
                    printf("Registry entry deleted OK\n");
                RegCloseKey(hKey);
            }
        } else if (dwError == ERROR_SERVICE_DOES_NOT_EXIST) {
            printf("Service \"%s\" not currently installed\n", m_strDisplayName.c_str());
        } else {
            printf("OpenService %s failed (error %ld)\n", m_strServiceName.c_str(), static_cast<long>(dwError));
        }
    }
    fflush(stdout);
}

void CServiceShell::Dispatch()
{
    s_pThis = this;
    // Set before the dispatcher runs, since ServiceRun and ReportStatus choose their service or
    // console path by it.
    m_bService = TRUE;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(m_strServiceName.c_str()), &CServiceShell::ServiceMain},
                                    {nullptr, nullptr}};
    // Blocks until the service has stopped. ServiceRun clears the thread handle on its normal way
    // out, so a handle found here belongs to a thread whose end was not waited for.
    if (StartServiceCtrlDispatcherA(table)) {
        if (m_hServiceThread) {
            TerminateThread(m_hServiceThread, 99);
            CloseHandle(m_hServiceThread);
            m_hServiceThread = nullptr;
        }
        return;
    }
    DWORD dwError = GetLastError();
    // The first error is what a program started from a console gets. The high bit of GetVersion
    // marks Windows 9x, which has no service manager.
    if (dwError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ||
        (dwError == ERROR_CALL_NOT_IMPLEMENTED && (GetVersion() & 0x80000000u)))
        RunAsConsole();
}

void CServiceShell::RunAsConsole()
{
    m_bService = FALSE;
    // ServiceRun calls Initialise only when running as a service, so the console path has to do it
    // here.
    if (Initialise()) ServiceRun();
}

void WINAPI CServiceShell::ServiceMain(DWORD, LPSTR*)
{
    s_pThis->ServiceRun();
    // Reached on the early returns of ServiceRun too, so a failed start is also reported as
    // stopped. Without a status handle the state is only stored.
    s_pThis->ReportStatus(SERVICE_STOPPED, 1000);
}

void WINAPI CServiceShell::ControlHandler(DWORD dwControl) { s_pThis->Control(dwControl); }

void CServiceShell::ServiceRun()
{
    if (m_bService) {
        // Registration comes first because ReportStatus needs the handle, and the pending state is
        // reported before Initialise, which may take a while.
        m_hStatus = RegisterServiceCtrlHandlerA(m_strServiceName.c_str(), &CServiceShell::ControlHandler);
        if (!m_hStatus) return;
        ReportStatus(SERVICE_START_PENDING, 1000);
        SetConsoleCtrlHandler(&SwallowConsoleEvent, TRUE);
        if (!Initialise()) return;
    }
    if (!StartServiceThread()) return;
    ReportStatus(SERVICE_RUNNING, 1000);
    // Keeps ServiceMain from returning, and so from reporting the stopped state, until Run ends or
    // Stop terminates the thread.
    WaitForSingleObject(m_hServiceThread, INFINITE);
    CloseHandle(m_hServiceThread);
    m_hServiceThread = nullptr;
}

BOOL CServiceShell::StartServiceThread()
{
    m_hServiceThread = CreateThread(nullptr, 1024, &ServiceThreadBody, this, 0, nullptr);
    return m_hServiceThread != nullptr;
}

void CServiceShell::ReportStatus(DWORD dwState, DWORD dwWaitHint)
{
    // In a console run, or before registration, there is nobody to report to; the state is still
    // recorded for CurrentState and Control.
    if (!m_bService || !m_hStatus) {
        m_status.dwCurrentState = dwState;
        return;
    }
    // Repeating a state raises the checkpoint, which signals progress during a pending state:
    // three reports of one state give 1, 2, 3. A new state starts again at 1.
    if (dwState == m_status.dwCurrentState) {
        ++m_status.dwCheckPoint;
    } else {
        m_status.dwCurrentState = dwState;
        m_status.dwCheckPoint = 1;
    }
    // While starting, no stop or pause is accepted, so neither can arrive before the service
    // thread exists.
    m_status.dwControlsAccepted = dwState == SERVICE_START_PENDING
                                      ? 0
                                      : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    m_status.dwWaitHint = dwWaitHint;
    SetServiceStatus(m_hStatus, &m_status);
}

void CServiceShell::Control(DWORD dwControl)
{
    switch (dwControl) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // A paused service is resumed first, so its body no longer sees the pause flag when the
        // stop comes.
        if (m_status.dwCurrentState == SERVICE_PAUSED) Control(SERVICE_CONTROL_CONTINUE);
        ReportStatus(SERVICE_STOP_PENDING, 1000);
        if (dwControl == SERVICE_CONTROL_STOP)
            Stop();
        else
            OnShutdown();
        break;
    case SERVICE_CONTROL_PAUSE:
        if (m_status.dwCurrentState == SERVICE_RUNNING) {
            Pause();
            // Set directly, so the report below sees an unchanged state and raises the checkpoint.
            // A pause in another state changes nothing and just reports that state.
            m_status.dwCurrentState = SERVICE_PAUSED;
        }
        ReportStatus(m_status.dwCurrentState);
        break;
    case SERVICE_CONTROL_CONTINUE:
        if (m_status.dwCurrentState == SERVICE_PAUSED) {
            Resume();
            ReportStatus(SERVICE_RUNNING);
        }
        break;
    default:
        ReportStatus(m_status.dwCurrentState);
        break;
    }
}

void CServiceShell::Pause() { m_bPaused = TRUE; }

void CServiceShell::Resume() { m_bPaused = FALSE; }

void CServiceShell::Stop()
{
    // Ending the thread releases the wait in ServiceRun, but the body gets no chance to clean up.
    // A class whose body holds resources overrides this, as CUpdServer does with its stop event.
    if (m_hServiceThread) TerminateThread(m_hServiceThread, 42);
}

void CServiceShell::OnShutdown() { Stop(); }
