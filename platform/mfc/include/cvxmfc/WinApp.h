// CWinThread (a thread object: worker procedure or InitInstance/Run/
// ExitInstance with a message loop), CWinApp (the one application object of
// a module) and AfxBeginThread. Windows are not needed here: m_pMainWnd is
// a pointer to the window half's CWnd and Run only pumps the queue.
// A thread object is driven by its own thread; the creator may only read
// m_hThread/m_nThreadID and call the Win32-style members.
#pragma once

#include "CmdTarget.h"
#include "Exception.h"

class CWnd;

typedef UINT(AFX_CDECL* AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    ~CWinThread() override;

    // Starts the thread; with CREATE_SUSPENDED it waits for ResumeThread
    // before InitInstance (or the procedure) runs. Its message queue exists
    // when this returns, so PostThreadMessage cannot be lost.
    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

    operator HANDLE() const { return m_hThread; }
    int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
    BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
    DWORD SuspendThread() { return ::SuspendThread(m_hThread); }
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        return ::PostThreadMessageA(m_nThreadID, message, wParam, lParam);
    }
    virtual CWnd* GetMainWnd() { return m_pMainWnd; }

    virtual BOOL InitInstance() { return FALSE; }
    // Pumps messages until WM_QUIT, calling OnIdle while the queue is empty;
    // returns ExitInstance's result.
    virtual int Run();
    // TRUE when the message was handled and must not be dispatched.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual BOOL PumpMessage();
    // TRUE to be called again before waiting for the next message.
    virtual BOOL OnIdle(LONG lCount);
    virtual BOOL IsIdleMessage(MSG* pMsg);
    virtual int ExitInstance();
    // Thread messages (no window): FALSE when nobody handled it. The window
    // half routes them to the message map.
    virtual BOOL DispatchThreadMessageEx(MSG* pMsg);
    // Frees the object after the thread ends when m_bAutoDelete is set.
    virtual void Delete();

    CWnd* m_pMainWnd = nullptr;
    CWnd* m_pActiveWnd = nullptr;
    BOOL m_bAutoDelete = TRUE;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    MSG m_msgCur{};
    LPVOID m_pThreadParams = nullptr;
    AFX_THREADPROC m_pfnThreadProc = nullptr;

private:
    static DWORD WINAPI ThreadEntry(LPVOID pStartup);
};

CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                                  int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                                  DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
CWinThread* AFXAPI AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority = THREAD_PRIORITY_NORMAL,
                                  UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                                  LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
// Ends the calling thread (a CWinThread's own thread) at once.
[[noreturn]] void AFXAPI AfxEndThread(UINT nExitCode, BOOL bDelete = TRUE);
// The calling thread's object: its CWinThread, or the application on the
// thread that runs it.
CWinThread* AFXAPI AfxGetThread();

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication() { return TRUE; }
    BOOL InitInstance() override { return TRUE; }
    int ExitInstance() override;
    // Without a main window there is nothing to wait for: Run ends at once.
    int Run() override;
    // The message box of AfxMessageBox (the responder path of MessageBox.h).
    virtual int DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT nIdPrompt);

    // Profile settings: under HKEY_CURRENT_USER\Software\<key>\<profile>
    // after SetRegistryKey, else in the INI file m_pszProfileName.
    void SetRegistryKey(LPCSTR lpszRegistryKey);
    void SetRegistryKey(UINT nIdRegistryKey);
    CString GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault = nullptr);
    BOOL WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue);
    UINT GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault);
    BOOL WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue);
    // Open keys the caller closes; null on failure.
    HKEY GetAppRegistryKey();
    HKEY GetSectionKey(LPCSTR lpszSection);

    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszExeName = nullptr;
    LPCSTR m_pszRegistryKey = nullptr;
    LPCSTR m_pszProfileName = nullptr;
    LPCSTR m_pszHelpFilePath = nullptr;
    HINSTANCE m_hInstance = nullptr;
    HINSTANCE m_hPrevInstance = nullptr;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;

    // Start-up of the module: sets the handles, names and command line.
    void CvxInitModule(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow);

private:
    CString m_strAppName, m_strExeName, m_strRegistryKey, m_strProfileName;
};

CWinApp* AFXAPI AfxGetApp();
BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
// The program's life: InitApplication, InitInstance, then Run (which ends
// with ExitInstance), or ExitInstance alone when InitInstance fails.
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
// A DLL's life: InitInstance when it is loaded (FALSE refuses the load),
// ExitInstance when it is unloaded.
BOOL AFXAPI CvxDllMain(HINSTANCE hInstance, DWORD dwReason);
