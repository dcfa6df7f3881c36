// CServiceShell: the generic shell of the update service's program: the
// command line's install and remove, the dispatcher, the service main and
// its control handler, status reports. One object per process (the static
// service main reaches it); controls arrive on the control manager's thread,
// the service body runs on the service thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

class CServiceShell {
public:
    explicit CServiceShell(LPCSTR pszName);
    virtual ~CServiceShell();
    CServiceShell(const CServiceShell&) = delete;
    CServiceShell& operator=(const CServiceShell&) = delete;

    virtual BOOL Initialise() = 0;
    virtual void Shutdown() = 0;
    virtual DWORD Run() = 0;
    virtual void Pause();
    virtual void Resume();
    virtual void Stop();
    virtual void OnShutdown();
    virtual void ServiceRun();
    virtual void Control(DWORD dwControl);
    virtual void ReportStatus(DWORD dwState, DWORD dwWaitHint = 1000);
    virtual BOOL StartServiceThread();

    // The command line's switches; FALSE when the program is to run as the
    // service. hManager: the control manager opened by the entry.
    BOOL ProcessCommandLine(LPCSTR pszCommandLine, SC_HANDLE hManager);
    void Install(BOOL bStart);
    void Remove();
    void Dispatch();

    // Pause is a flag the service body reads: the thread is never suspended.
    BOOL IsPaused() const { return m_bPaused; }
    DWORD CurrentState() const { return m_status.dwCurrentState; }

    // The account of "-u" and "-p" between double quotes (each at most 255
    // bytes); the password may instead be read from standard input ("-p -").
    // Exposed for the tests of the command line.
    // The command line after the program's name (quoted or up to a blank).
    static std::string ArgumentsOf(LPCSTR pszCommandLine);
    static BOOL ParseAccount(const std::string& strLine, std::string& strAccount, std::string& strPassword,
                             BOOL& bPasswordFromInput);

protected:
    void RunAsConsole();
    static void WINAPI ServiceMain(DWORD dwArgc, LPSTR* ppszArgv);
    static void WINAPI ControlHandler(DWORD dwControl);

    static CServiceShell* s_pThis;

    std::string m_strAccount, m_strPassword;
    std::string m_strServiceName, m_strDisplayName;
    DWORD m_dwDesiredAccess = SERVICE_ALL_ACCESS;
    DWORD m_dwStartType = SERVICE_DEMAND_START;
    DWORD m_dwErrorControl = SERVICE_ERROR_NORMAL;
    BOOL m_bService = FALSE;
    SC_HANDLE m_hManager = nullptr;
    SERVICE_STATUS_HANDLE m_hStatus = nullptr;
    SERVICE_STATUS m_status{};
    HANDLE m_hServiceThread = nullptr;
    std::atomic<BOOL> m_bPaused{FALSE};
    BOOL m_bAutoStart = FALSE;
    BOOL m_bHaveAccount = FALSE;
};
