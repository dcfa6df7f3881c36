// CVarnelApp: start-up and exit of the console, the single-instance rule of
// each mode, and the restart helper.
#include "VarnelApp.h"

#include "ChildView.h"
#include "ConsoleTrace.h"
#include "DebugOut.h"
#include "LanguageResource.h"
#include "MainFrm.h"
#include "ScannerLink.h"
#include "TraceLib.h"
#include "resource.h"

CVarnelApp theApp;

CVarnelApp* VarnelApp() { return &theApp; }

BEGIN_MESSAGE_MAP(CVarnelApp, CWinApp)
    ON_COMMAND(ID_SCAN_NEW, OnNewScan)
END_MESSAGE_MAP()

CVarnelApp::CVarnelApp() : CWinApp("Varnel") {}

CString CVarnelApp::ProgramFolder()
{
    char sz[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, sz, MAX_PATH);
    CString str(sz, static_cast<int>(n));
    // ReverseFind gives -1 when there is no backslash, and Left(0) then returns an empty folder.
    return str.Left(str.ReverseFind('\\') + 1);
}

// Finds the other console by window class and title, so m_strTitle must be loaded before this is
// called. If that console has no window yet, nothing happens.
void CVarnelApp::ActivateRunningConsole()
{
    HWND hWnd = ::FindWindowA(VARNEL_FRAME_CLASS, m_strTitle);
    if (!hWnd) return;
    ::SetForegroundWindow(hWnd);
    if (::IsIconic(hWnd)) ::ShowWindow(hWnd, SW_RESTORE);
}

BOOL CVarnelApp::InitInstance()
{
    m_bOleInit = SUCCEEDED(::OleInitialize(nullptr));
    if (!LoadLanguageResourceDll(&m_hLangDll, nullptr, "VARN") || !m_hLangDll) return FALSE;
    AfxSetResourceHandle(m_hLangDll);
    static char s_szHelp[MAX_PATH];
    if (GetLanguageHelpFile(s_szHelp, MAX_PATH, nullptr, "VARN")) m_pszHelpFilePath = s_szHelp;

    CString strPath, strVersion;
    GetAppVersion(strPath, strVersion);
    CreateLogContextA(strPath, strVersion);
    m_pTrace = varnel::CreateTraceToDB(GetGlobalLogContext(), "");
    MTRACE("CVarnelApp::InitInstance START");

    SetRegistryKey(VARNEL_PROFILE_KEY);

    const CConsoleCommandLine line = ParseConsoleCommandLine(m_lpCmdLine);
    m_bSAdmin = line.bSAdmin;
    // With /SADMIN the server stays empty until one is named; otherwise the console starts on its
    // own computer. A server on the command line replaces either.
    m_strServer = line.bSAdmin ? CString() : OwnComputerName();
    if (line.bServerGiven) m_strServer = line.strServer;
    MTRACE("CVarnelApp::InitInstance command line <%s>, server <%s>", m_lpCmdLine ? m_lpCmdLine : "",
           (LPCSTR)m_strServer);

    // The frame's resource string can hold several parts separated by line breaks; the part before
    // the first is the window title.
    CString strFull;
    strFull.LoadString(IDR_MAINFRAME);
    int nBreak = strFull.Find('\n');
    m_strTitle = nBreak >= 0 ? strFull.Left(nBreak) : strFull;

    LPCSTR pszMutex = ConsoleMutexName(m_bSAdmin);
    // The two modes have different mutex names, so one console of each mode can run side by side.
    if (HANDLE hOther = ::OpenMutexA(SYNCHRONIZE, FALSE, pszMutex)) {
        ::CloseHandle(hOther);
        MTRACE("CVarnelApp::InitInstance another console runs (%s)", pszMutex);
        ActivateRunningConsole();
        return FALSE;
    }
    m_hMutex = ::CreateMutexA(nullptr, TRUE, pszMutex);
    // CreateMutex also returns a handle when the mutex exists already, so the last error must be
    // read before any other call. This thread does not own that mutex; clearing the handle keeps
    // ExitInstance from releasing it.
    if (m_hMutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        // Made by a console that started at the same moment.
        ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
        ActivateRunningConsole();
        return FALSE;
    }

    CMainFrame* pFrame = new CMainFrame;
    m_pMainWnd = pFrame;
    if (!pFrame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) {
        MTRACE("CVarnelApp::InitInstance the main window was not made");
        // A frame window normally deletes itself when its creation fails. MFC would otherwise use
        // the dead pointer to destroy the main window after FALSE is returned.
        m_pMainWnd = nullptr;
        return FALSE;
    }
    pFrame->SetServerText(m_strServer);
    if (!m_bSAdmin) pFrame->m_wndView.LaunchScanner();
    if (HICON hIcon = ::LoadIconA(m_hLangDll, MAKEINTRESOURCEA(IDR_MAINFRAME)))
        pFrame->SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
    pFrame->ShowWindow(SW_SHOW);
    pFrame->UpdateWindow();
    MTRACE("CVarnelApp::InitInstance END");
    return TRUE;
}

// MFC also calls this after InitInstance returned FALSE, so each resource is tested before it is
// given back. The trace goes before the log context it was created from.
int CVarnelApp::ExitInstance()
{
    MTRACE("CVarnelApp::ExitInstance");
    if (m_pTrace) {
        varnel::DestroyTraceToDB(m_pTrace);
        m_pTrace = nullptr;
    }
    DeleteLogContext();
    if (m_hMutex) {
        ::ReleaseMutex(m_hMutex);
        ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
    // Resource lookups must leave the language library before it is unloaded.
    AfxSetResourceHandle(m_hInstance);
    if (m_hLangDll) ::FreeLibrary(m_hLangDll);
    m_hLangDll = nullptr;
    // Balances OleInitialize, and only if that call succeeded.
    if (m_bOleInit) ::OleUninitialize();
    return CWinApp::ExitInstance();
}

// Starts the helper for the server now shown in the main window, which may differ from the one at
// start-up; m_strServer serves when there is no window.
void CVarnelApp::RestartService()
{
    CString strFolder = ProgramFolder();
    // ProgramFolder ends in a backslash and the formats below add their own.
    strFolder = strFolder.Left(strFolder.GetLength() - 1);
    const CString strServer = MainFrame() ? MainFrame()->GetServerText() : m_strServer;
    // The name goes unquoted onto the helper's command line, so a blank or a quote in it could add
    // switches of its own.
    if (!IsValidServerName(strServer)) {
        MTRACE("CVarnelApp::RestartService refused the server name <%s>", (LPCSTR)strServer);
        return;
    }
    CString strCommand;
    // The window handle travels as a decimal number, 0 without a window. Window handles have 32
    // significant bits even in a 64-bit process, so the cast to int loses nothing.
    strCommand.Format("\"%s\\%s\" /MACHINE %s /PARENT %d", (LPCSTR)strFolder, "PLIMSETT.EXE", (LPCSTR)strServer,
                      m_pMainWnd ? static_cast<int>(reinterpret_cast<INT_PTR>(m_pMainWnd->m_hWnd)) : 0);
    if (m_bStartOnly) strCommand += " /STARTONLY ";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    CString strProgram = strFolder + "\\PLIMSETT.EXE";
    if (!::CreateProcessA(strProgram, strCommand.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &si, &pi)) {
        strCommand.ReleaseBuffer();
        MTRACE("CVarnelApp::RestartService cannot start %s: %lu", (LPCSTR)strProgram, GetLastError());
        AfxMessageBox(IDS_RESTART_FAILED, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    strCommand.ReleaseBuffer();
    // The wait holds for one run, as the flag is cleared afterwards; m_bStartOnly keeps its value.
    if (m_bWaitForHelper) {
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        m_bWaitForHelper = FALSE;
    }
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
}
