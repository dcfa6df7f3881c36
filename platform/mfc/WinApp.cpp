// CWinThread, CWinApp and AfxBeginThread. A new thread makes its message
// queue and tells its creator before it runs any of the object's code; a
// thread asked for suspended is suspended at that point by the creator.
#include "cvxmfc/WinApp.h"
#include "cvxmfc/MessageBox.h"
#include "cvxmfc/WinAppState.h"
#include "cvxmfc/Wnd.h"

#include <vector>

// Starts threads, runs their message loops and gives the application its start-up, names and
// stored settings. AfxBeginThread passes an object to Begin, whose CreateThread call starts
// ThreadEntry; that runs the thread function or InitInstance and Run, then Delete. The application
// instead registers itself in g_pApp when constructed, and AfxWinMain or CvxDllMain later drives
// it. Both repeat CvxInitModule, first run by the constructor, with the real module handle.
// Settings go to the registry or an INI file, depending on m_pszRegistryKey.
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {

CWinApp* g_pApp = nullptr;
// Null on threads that did not come through ThreadEntry, the main one included; AfxGetThread then
// falls back on the application.
thread_local CWinThread* t_pThread = nullptr;

// Lives on the creator's stack in CreateThread. Once the thread is running, the creator closes
// hStarted and the new thread closes hContinue.
struct Startup {
    CWinThread* pThread;
    HANDLE hStarted;
    HANDLE hContinue;
};

const UINT WM_KICKIDLE = 0x036A;

} // namespace

// ---- CWinThread

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pThreadParams(pParam), m_pfnThreadProc(pfnThreadProc) {}

CWinThread::~CWinThread() {
    if (m_hThread) CloseHandle(m_hThread);
}

DWORD WINAPI CWinThread::ThreadEntry(LPVOID pv) {
    Startup* s = static_cast<Startup*>(pv);
    CWinThread* pThread = s->pThread;
    HANDLE hContinue = s->hContinue;
    t_pThread = pThread;
    MSG msg;
    // Peeking makes Windows create the message queue, so messages posted to the thread after
    // CreateThread returns have somewhere to go.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(s->hStarted);
    // s belongs to the creator and may be gone once it lets us go on. The
    // continue event is ours to close: the creator may suspend us before
    // this wait, and a handle it closed could meanwhile name another object.
    WaitForSingleObject(hContinue, INFINITE);
    CloseHandle(hContinue);

    UINT nResult;
    // A thread function replaces InitInstance and Run altogether. ExitInstance is called here only
    // after a failed InitInstance, as CWinThread::Run calls it itself on leaving its loop.
    if (pThread->m_pfnThreadProc)
        nResult = pThread->m_pfnThreadProc(pThread->m_pThreadParams);
    else if (!pThread->InitInstance())
        nResult = static_cast<UINT>(pThread->ExitInstance());
    else
        nResult = static_cast<UINT>(pThread->Run());
    t_pThread = nullptr;
    pThread->Delete();
    return nResult;
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    Startup s{this, CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    if (!s.hStarted || !s.hContinue) {
        if (s.hStarted) CloseHandle(s.hStarted);
        if (s.hContinue) CloseHandle(s.hContinue);
        return FALSE;
    }
    DWORD id = 0;
    // Starting suspended lets m_hThread and m_nThreadID be set before the thread runs at all.
    HANDLE h = ::CreateThread(lpSecurityAttrs, nStackSize, ThreadEntry, &s, CREATE_SUSPENDED, &id);
    if (!h) {
        CloseHandle(s.hStarted);
        CloseHandle(s.hContinue);
        return FALSE;
    }
    m_hThread = h;
    m_nThreadID = id;
    ::ResumeThread(h);
    WaitForSingleObject(s.hStarted, INFINITE);
    // The thread can get no further than its wait on hContinue, so it is suspended before any of
    // the object's code. Setting the event first would let that code start.
    if (dwCreateFlags & CREATE_SUSPENDED) ::SuspendThread(h);
    // From here the thread may finish and delete this object, so the remaining lines touch only
    // the local s.
    SetEvent(s.hContinue);
    CloseHandle(s.hStarted);
    return TRUE;
}

int CWinThread::Run() {
    BOOL bIdle = TRUE;
    LONG lIdleCount = 0;
    for (;;) {
        // Calls OnIdle with a rising count while the queue is empty, until it returns FALSE;
        // PumpMessage then blocks until a message comes. The inner loop drains the queue, and an
        // idle message restarts the count at 0.
        while (bIdle && !PeekMessageA(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(lIdleCount++)) bIdle = FALSE;
        }
        do {
            if (!PumpMessage()) return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                bIdle = TRUE;
                lIdleCount = 0;
            }
        } while (PeekMessageA(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PumpMessage() {
    BOOL rc = GetMessageA(&m_msgCur, nullptr, 0, 0);
    // WM_QUIT gives 0 and an error -1; both end the loop. The quit message stays in m_msgCur,
    // where ExitInstance reads the exit code.
    if (rc == 0 || rc == -1) return FALSE;
    if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
        TranslateMessage(&m_msgCur);
        DispatchMessageA(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    if (!pMsg->hwnd) return DispatchThreadMessageEx(pMsg);
    // Window messages go to the windows' own PreTranslateMessage (dialog
    // keys of modeless dialogs, accelerators of frames), up to the main window.
    return CWnd::WalkPreTranslateTree(m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr, pMsg);
}

BOOL CWinThread::DispatchThreadMessageEx(MSG*) { return FALSE; }

BOOL CWinThread::OnIdle(LONG) { return FALSE; }

BOOL CWinThread::IsIdleMessage(MSG* pMsg) {
    // Were these two to count, the loop would start a new idle round after each repaint or timer
    // tick.
    return pMsg->message != WM_PAINT && pMsg->message != 0x0118 /* system timer */;
}

int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

void CWinThread::Delete() {
    if (m_bAutoDelete) delete this;
}

static CWinThread* Begin(CWinThread* pThread, int nPriority, UINT nStackSize, DWORD dwCreateFlags,
                         LPSECURITY_ATTRIBUTES lpsa) {
    // The thread is created suspended in every case, so its priority is set before any of the
    // object's code runs; the caller's own flag only decides whether it is resumed.
    if (!pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpsa)) {
        // No thread will run to delete the object, so it is deleted here whatever the class chose
        // for m_bAutoDelete.
        pThread->m_bAutoDelete = TRUE;
        pThread->Delete();
        return nullptr;
    }
    pThread->SetThreadPriority(nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED)) pThread->ResumeThread();
    // An object with m_bAutoDelete set may already be deleted by now. A caller that needs the
    // pointer should ask for CREATE_SUSPENDED and clear the flag before resuming.
    return pThread;
}

CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                                  DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (!pfnThreadProc) return nullptr;
    return Begin(new CWinThread(pfnThreadProc, pParam), nPriority, nStackSize, dwCreateFlags, lpSecurityAttrs);
}

CWinThread* AFXAPI AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority, UINT nStackSize, DWORD dwCreateFlags,
                                  LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (!pThreadClass || !pThreadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) return nullptr;
    CObject* pOb = pThreadClass->CreateObject();
    if (!pOb) return nullptr;
    return Begin(static_cast<CWinThread*>(pOb), nPriority, nStackSize, dwCreateFlags, lpSecurityAttrs);
}

void AFXAPI AfxEndThread(UINT nExitCode, BOOL bDelete) {
    CWinThread* pThread = t_pThread;
    // ExitThread does not return to ThreadEntry, so the clean-up is done here; Delete still
    // respects m_bAutoDelete.
    t_pThread = nullptr;
    if (pThread && bDelete) pThread->Delete();
    ExitThread(nExitCode);
}

CWinThread* AFXAPI AfxGetThread() { return t_pThread ? t_pThread : g_pApp; }

// ---- CWinApp

CWinApp::CWinApp(LPCSTR lpszAppName) {
    g_pApp = this;
    m_bAutoDelete = FALSE;
    if (lpszAppName) m_strAppName = lpszAppName;
    CvxInitModule(AfxGetInstanceHandle(), nullptr, SW_SHOWNORMAL);
}

CWinApp::~CWinApp() {
    // Only the currently registered application clears the global; an older one leaves its
    // successor in place.
    if (g_pApp == this) {
        g_pApp = nullptr;
        CvxSetAppTitle(nullptr);
    }
    // The application's thread handle is a pseudo handle: nothing to close.
    m_hThread = nullptr;
}

// Can run more than once: a null command line keeps the former one, an application name already
// set is not looked up again, and a registry key set meanwhile stays in force.
void CWinApp::CvxInitModule(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow) {
    m_hInstance = hInstance;
    if (lpCmdLine) m_lpCmdLine = lpCmdLine;
    m_nCmdShow = nCmdShow;
    m_hThread = ::GetCurrentThread();
    m_nThreadID = ::GetCurrentThreadId();

    std::vector<char> path(MAX_PATH);
    DWORD n;
    // A result equal to the buffer size means the path was cut, so the buffer doubles, from 260 to
    // 520 and so on.
    while ((n = GetModuleFileNameA(hInstance, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    CString file(path.data(), static_cast<int>(n));
    CString base = file.Mid(file.ReverseFind('\\') + 1);
    int dot = base.ReverseFind('.');
    m_strExeName = dot > 0 ? base.Left(dot) : base;
    m_pszExeName = m_strExeName;
    if (m_strAppName.IsEmpty()) {
        // The title string of the module's resources, else the file name.
        CString title;
        HINSTANCE hRes = AfxGetResourceHandle();
        char buf[256];
        if (LoadStringA(hRes, 0xE000, buf, sizeof buf) > 0) title = buf;
        m_strAppName = title.IsEmpty() ? m_strExeName : title;
    }
    m_pszAppName = m_strAppName;
    if (!m_pszRegistryKey) {
        m_strProfileName = m_strExeName + ".INI";
        m_pszProfileName = m_strProfileName;
    }
    CvxSetAppTitle(m_pszAppName);
}

int CWinApp::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

int CWinApp::Run() {
    if (!m_pMainWnd) PostQuitMessage(0);
    return CWinThread::Run();
}

int CWinApp::DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT) {
    return CvxMessageBox(CvxMessageBoxOwner(), lpszPrompt, m_pszAppName, nType);
}

// Moves the settings from the INI file to the registry, so it belongs before the first profile
// call. The m_psz pointers refer to the CString members and are set again after each change.
void CWinApp::SetRegistryKey(LPCSTR lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : "";
    m_pszRegistryKey = m_strRegistryKey;
    m_strProfileName = m_strAppName;
    m_pszProfileName = m_strProfileName;
}

void CWinApp::SetRegistryKey(UINT nIdRegistryKey) {
    CString key;
    key.LoadString(nIdRegistryKey);
    SetRegistryKey(key);
}

// Opens or creates the key; with Vendor and Tool the path is Software\Vendor\Tool under the
// current user. The caller closes it.
HKEY CWinApp::GetAppRegistryKey() {
    if (!m_pszRegistryKey || !m_pszProfileName) return nullptr;
    CString path;
    path.Format("Software\\%s\\%s", m_pszRegistryKey, m_pszProfileName);
    HKEY h = nullptr;
    DWORD disp;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                        &disp) != ERROR_SUCCESS)
        return nullptr;
    return h;
}

// Creates a missing section even for a read; the caller closes the returned key.
HKEY CWinApp::GetSectionKey(LPCSTR lpszSection) {
    HKEY app = GetAppRegistryKey();
    if (!app) return nullptr;
    HKEY h = nullptr;
    DWORD disp;
    LONG rc = RegCreateKeyExA(app, lpszSection, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, &disp);
    RegCloseKey(app);
    return rc == ERROR_SUCCESS ? h : nullptr;
}

CString CWinApp::GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault) {
    if (m_pszRegistryKey) {
        HKEY h = GetSectionKey(lpszSection);
        if (!h) return CString(lpszDefault);
        DWORD type = 0, size = 0;
        CString value(lpszDefault);
        if (RegQueryValueExA(h, lpszEntry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
            CString got;
            char* p = got.GetBuffer(static_cast<int>(size));
            if (RegQueryValueExA(h, lpszEntry, nullptr, &type, reinterpret_cast<BYTE*>(p), &size) == ERROR_SUCCESS) {
                // The size includes the terminating null, so abc stored as 4 bytes gets length 3;
                // the second call cuts at an earlier null.
                got.ReleaseBuffer(size ? static_cast<int>(size) - 1 : 0);
                got.ReleaseBuffer();
                value = got;
            }
        }
        RegCloseKey(h);
        return value;
    }
    for (DWORD size = 256;; size *= 2) {
        CString got;
        DWORD n = GetPrivateProfileStringA(lpszSection, lpszEntry, lpszDefault ? lpszDefault : "", got.GetBuffer(static_cast<int>(size)),
                                           size, m_pszProfileName);
        got.ReleaseBuffer(static_cast<int>(n));
        // A cut result has size - 1 characters, or size - 2 for a list of names, so at 256 a
        // length of 254 or more tries again, up to 1048576.
        if (n < size - 2 || size >= (1u << 20)) return got;
    }
}

BOOL CWinApp::WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue) {
    if (m_pszRegistryKey) {
        // A null entry deletes the whole section, and further down a null value deletes the entry,
        // matching what the INI call does.
        if (!lpszEntry) {
            HKEY app = GetAppRegistryKey();
            if (!app) return FALSE;
            LONG rc = RegDeleteKeyA(app, lpszSection);
            RegCloseKey(app);
            return rc == ERROR_SUCCESS;
        }
        HKEY h = GetSectionKey(lpszSection);
        if (!h) return FALSE;
        LONG rc = lpszValue ? RegSetValueExA(h, lpszEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszValue),
                                             static_cast<DWORD>(lstrlenA(lpszValue) + 1))
                            : RegDeleteValueA(h, lpszEntry);
        RegCloseKey(h);
        return rc == ERROR_SUCCESS;
    }
    return WritePrivateProfileStringA(lpszSection, lpszEntry, lpszValue, m_pszProfileName);
}

UINT CWinApp::GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault) {
    if (m_pszRegistryKey) {
        HKEY h = GetSectionKey(lpszSection);
        if (!h) return static_cast<UINT>(nDefault);
        DWORD type = 0, value = 0, size = sizeof value;
        LONG rc = RegQueryValueExA(h, lpszEntry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(h);
        return (rc == ERROR_SUCCESS && type == REG_DWORD) ? value : static_cast<UINT>(nDefault);
    }
    return GetPrivateProfileIntA(lpszSection, lpszEntry, nDefault, m_pszProfileName);
}

BOOL CWinApp::WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue) {
    if (m_pszRegistryKey) {
        HKEY h = GetSectionKey(lpszSection);
        if (!h) return FALSE;
        DWORD v = static_cast<DWORD>(nValue);
        LONG rc = RegSetValueExA(h, lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        RegCloseKey(h);
        return rc == ERROR_SUCCESS;
    }
    CString s;
    s.Format("%d", nValue);
    return WritePrivateProfileStringA(lpszSection, lpszEntry, s, m_pszProfileName);
}

CWinApp* AFXAPI AfxGetApp() { return g_pApp; }

BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* pApp = AfxGetApp();
    if (!pApp) return FALSE;
    pApp->m_hPrevInstance = hPrevInstance;
    pApp->CvxInitModule(hInstance, lpCmdLine, nCmdShow);
    return TRUE;
}

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* pApp = AfxGetApp();
    // The application object must exist before this call, typically as a global; without one the
    // result is -1.
    if (!pApp || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow)) return -1;
    if (!pApp->InitApplication()) return pApp->ExitInstance();
    if (!pApp->InitInstance()) return pApp->ExitInstance();
    // CWinThread::Run ends with ExitInstance itself, so only the failure paths above call it.
    return pApp->Run();
}

BOOL AFXAPI CvxDllMain(HINSTANCE hInstance, DWORD dwReason) {
    CWinApp* pApp = AfxGetApp();
    if (dwReason == DLL_PROCESS_ATTACH) {
        // Without an application object the DLL still loads; a failed InitInstance returns FALSE,
        // which makes Windows refuse the load.
        if (!pApp) return TRUE;
        pApp->CvxInitModule(hInstance, nullptr, SW_SHOWNORMAL);
        if (!pApp->InitInstance()) {
            pApp->ExitInstance();
            return FALSE;
        }
    } else if (dwReason == DLL_PROCESS_DETACH) {
        if (pApp) pApp->ExitInstance();
    }
    return TRUE;
}
