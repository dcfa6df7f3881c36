// The scanning service's application object: the command line,
// the service control protocol and the start and stop sequences.
//   1. process-wide state and small helpers
//   2. the application object (construction, InitInstance, ExitInstance)
//   3. the service entry, the control handler and the status reports
//   4. install, remove, debug
//   5. the start sequence, the scanner child, the stop sequence
#include "Mirlo32.h"

#include "DebugOut.h"
#include "LanguageResource.h"
#include "NTEvent.h"
#include "Pelmorn.h"
#include "QtineAlert.h"
#include "QuarantineThread.h"
#include "LogRetention.h"
#include "ProductKey.h"
#include "RegWrite.h"
#include "ScanMode.h"
#include "ScannerCommands.h"
#include "ServiceRecovery.h"
#include "StoreControl.h"
#include "Startup.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "TraceToDB.h"
#include "WaitTimes.h"
#include "resource.h"

#if __has_include("AVSess.h")
#include "AVSess.h"
// Without this macro OpenStartSession has no way to make a session: its result stays E_NOTIMPL,
// its attempts run out, and the service goes on without StartWorkers.
#define MIRLO_HAVE_AVSESS 1
#endif

#include <cstdarg>
#include <cstdio>

// ---- 1. process-wide state ------------------------------------------------

CMirlo32App* g_pMirlo32App = nullptr;

namespace {

// A real handle to the thread that runs service_main. That thread fills it in; InitInstance waits
// on it, closes it and clears it.
HANDLE g_hServiceMainThread = nullptr;
// Message buffer shared by the install and remove commands, of which at most one runs in a
// process, on the main thread.
char g_szErr[256];

}  // namespace

// Turns the calling thread's last error into "text (0xcode)". Call it straight after the failing
// function, since another API call in between may replace the code. The caller gets an empty
// string, not a shortened one, when the system has no text or the buffer is too small.
void CMirlo32App::GetLastErrorText(LPSTR pszBuf, DWORD dwSize)
{
    DWORD dwError = GetLastError();
    LPSTR pszTemp = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, dwError, LANG_NEUTRAL, reinterpret_cast<LPSTR>(&pszTemp), 0, nullptr);
    // The 14 covers what is added to the text: " (0x" is 4, up to 8 hex digits, ")" and the NUL.
    // For error 5, "Access is denied." plus its line break gives n = 19, so 33 bytes are needed
    // and the result is "Access is denied. (0x5)".
    if (!n || dwSize < n + 14) {
        if (dwSize) pszBuf[0] = 0;
    } else {
        while (n && (pszTemp[n - 1] == '\n' || pszTemp[n - 1] == '\r')) pszTemp[--n] = 0;
        _snprintf(pszBuf, dwSize, "%s (0x%x)", pszTemp, static_cast<unsigned>(dwError));
        pszBuf[dwSize - 1] = 0;
    }
    if (pszTemp) LocalFree(pszTemp);
}

// ---- 2. the application object ---------------------------------------------

CMirlo32App::CMirlo32App()
{
    ServiceTrace("<CMirlo32App::CMirlo32App> - Start");
    InitializeCriticalSection(&m_csSettings);
    InitializeCriticalSection(&m_csQuarantine);
    // Manual reset, because several waiters share this event: ServiceStart, the retry waits, the
    // schedule and the quarantine thread. An auto-reset event would wake one of them and leave the
    // others waiting.
    m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CSystemLogging::InitializeLogSystem(new CNTEvent(MIRLO_SERVICE_NAME), kComponentServices);
    ServiceTrace("<CMirlo32App::CMirlo32App> - End");
}

CMirlo32App::~CMirlo32App()
{
    ServiceTrace("<CMirlo32App::~CMirlo32App> - Start");
    CSystemLogging::CloseLoggingSystem();
    DeleteCriticalSection(&m_csSettings);
    DeleteCriticalSection(&m_csQuarantine);
    // The mailslot's empty value is INVALID_HANDLE_VALUE, while the other handles use null. Each
    // is tested because a start can end before the step that creates it.
    if (m_hMailslot != INVALID_HANDLE_VALUE) CloseHandle(m_hMailslot);
    if (m_hListenerThread) CloseHandle(m_hListenerThread);
    if (m_hQuarantineThread) CloseHandle(m_hQuarantineThread);
    if (m_hChildProcess) CloseHandle(m_hChildProcess);
    if (m_hChildThread) CloseHandle(m_hChildThread);
    if (m_pConfig) UnmapViewOfFile(m_pConfig);
    if (m_hMapObj) CloseHandle(m_hMapObj);
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
    // ServiceStart releases the session and clears the pointer in its cleanup, so after a normal
    // run nothing is left to release here and the reference is not dropped twice.
    if (m_pSession) m_pSession->Release();
    delete m_pOutbreak;
    ServiceTrace("<CMirlo32App::~CMirlo32App> - End");
}

namespace {

void CmdInstallService();
void CmdRemoveService();
void CmdDebugService();
BOOL WINAPI ControlHandler(DWORD dwCtrlType);

}  // namespace

// Runs the whole life of the process: it picks the command from the command line, carries it out
// and returns FALSE, so MFC goes on to ExitInstance without entering a message loop. As a service,
// it blocks in the dispatcher until the service has stopped.
BOOL CMirlo32App::InitInstance()
{
    // Paired with OleUninitialize in ExitInstance, which MFC calls even though this method returns
    // FALSE. The service thread sets up COM for itself in service_main.
    OleInitialize(nullptr);
    ServiceTrace("<CMirlo32App::InitInstance> - Start");
    SetLanguageDllMessageBox(FALSE);
    if (!LoadLanguageResourceDll(&m_hLanguage, nullptr, "MIRL") || !m_hLanguage) return FALSE;
    AfxSetResourceHandle(m_hLanguage);
    char szPath[MAX_PATH] = {}, szDrive[_MAX_DRIVE] = {}, szDir[_MAX_DIR] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    // The directory part keeps its trailing backslash, so "C:\Scan\svc.exe" gives the folder
    // "C:\Scan\" and file names can be appended directly.
    _splitpath(szPath, szDrive, szDir, nullptr, nullptr);
    _snprintf(m_szProgramFolder, sizeof m_szProgramFolder - 1, "%s%s", szDrive, szDir);
    // Must be set before a command runs or the dispatcher starts: service_main, service_ctrl and
    // CmdDebugService reach the object through this pointer.
    g_pMirlo32App = this;

    CString cmd = GetCommandLineA();
    // The words below are looked for in lower case, so their case on the command line does not
    // matter. "display" and "stop" merely set flags and combine with a command; install, remove
    // and debug exclude one another, and the first match in that order wins.
    cmd.MakeLower();
    if (cmd.Find("display") >= 0) g_bNoReports = TRUE;
    if (cmd.Find("stop") >= 0) m_bStopWord = TRUE;
    if (cmd.Find("install") >= 0) {
        CmdInstallService();
    } else if (cmd.Find("remove") >= 0) {
        CmdRemoveService();
    } else if (cmd.Find("debug") >= 0) {
        g_bNoReports = TRUE;
        CmdDebugService();
    } else {
        SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>(MIRLO_SERVICE_NAME), &CMirlo32App::service_main},
                                        {nullptr, nullptr}};
        // Blocks while the service runs, with service_main on a thread of its own. It fails when
        // the process was not started by the service control manager, for example from a console
        // without a command word, and that is logged.
        if (StartServiceCtrlDispatcherA(table)) {
            // The dispatcher can return once SERVICE_STOPPED is reported, while service_main is
            // still deleting its logger and log context. Waiting for the thread keeps the process
            // from exiting underneath that work.
            if (g_hServiceMainThread) {
                WaitForSingleObject(g_hServiceMainThread, INFINITE);
                CloseHandle(g_hServiceMainThread);
                g_hServiceMainThread = nullptr;
            }
        } else {
            LogServiceEvent(kLogSystemFailure, 1720, 0xC00003E9, IDS_SERVICE_TITLE, IDS_DISPATCHER_NOT_STARTED);
        }
    }
    ServiceTrace("<CMirlo32App::InitInstance> - End");
    return FALSE;
}

int CMirlo32App::ExitInstance()
{
    OleUninitialize();
    if (m_hLanguage) FreeLibrary(m_hLanguage);
    m_hLanguage = nullptr;
    return CWinApp::ExitInstance();
}

// ---- 3. service entry, control handler, status -----------------------------

namespace {

// Runs on the dispatcher's thread, so it just records the request and returns; the stop sequence
// itself runs on the service_main thread, in ServiceStart. A control without a case of its own,
// such as an interrogation, is answered with the current state.
void WINAPI service_ctrl(DWORD dwCtrlCode)
{
    switch (dwCtrlCode) {
    case SERVICE_CONTROL_STOP:
        ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, 0);
        g_pMirlo32App->RequestStop();
        // RequestStop has already reported the pending stop with its long hint, so the report at
        // the end is skipped; it would replace that hint with 0.
        return;
    case SERVICE_CONTROL_SHUTDOWN:
        ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, 0);
        g_pMirlo32App->RequestStop();
        break;
    default:
        break;
    }
    ReportStatusToSCMgr(g_ssStatus.dwCurrentState, NO_ERROR, 0);
}

}  // namespace

// Thread entry of the service. It sets up COM and logging, registers the control handler, then
// stays inside ServiceStart until the service ends, and takes the logging down in reverse order.
void WINAPI CMirlo32App::service_main(DWORD, LPSTR*)
{
    CoInitialize(nullptr);
    CString strPath, strVersion;
    GetAppVersion(strPath, strVersion);
    CreateLogContextA(strPath, strVersion);
    g_pDbLogger = CreateADBLoggerA("");
    // GetCurrentThread gives a pseudo handle that means "the calling thread" wherever it is used.
    // InitInstance waits on a different thread, so it needs a real handle made by duplication.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_hServiceMainThread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        g_hServiceMainThread = nullptr;
    g_sshStatusHandle = RegisterServiceCtrlHandlerA(MIRLO_SERVICE_NAME, service_ctrl);
    if (g_sshStatusHandle) {
        g_ssStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
        g_ssStatus.dwServiceSpecificExitCode = 0;
        // If this first report fails, the start sequence is skipped and the stopped state is
        // reported straight away.
        if (ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_STEP)) g_pMirlo32App->ServiceStart();
        ReportStatusToSCMgr(SERVICE_STOPPED, 0, 0);
    }
    DeleteDBLogger(g_pDbLogger);
    g_pDbLogger = nullptr;
    DeleteLogContext();
    CoUninitialize();
}

// Does no stopping itself: it sets the event and the flag that the running threads watch.
// ServiceStart wakes from its wait, or notices between two start steps, and goes through
// ServiceStop.
void CMirlo32App::RequestStop()
{
    SetEvent(m_hStopEvent);
    m_bStopping = TRUE;
    ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, MIRLO_HINT_LONG);
}

// ---- 4. install, remove, debug ---------------------------------------------

namespace {

void CmdInstallService()
{
    char szPath[512] = {};
    if (!GetModuleFileNameA(nullptr, szPath, sizeof szPath)) {
        CMirlo32App::GetLastErrorText(g_szErr, sizeof g_szErr);
        ServiceTrace("Unable to install %s - %s\n", MIRLO_DISPLAY_NAME, g_szErr);
        return;
    }
    SC_HANDLE hScm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!hScm) {
        CMirlo32App::GetLastErrorText(g_szErr, sizeof g_szErr);
        ServiceTrace("OpenSCManager failed - %s\n", g_szErr);
        return;
    }
    CString quoted;
    // The quotes keep a path with spaces together as one program name when the service control
    // manager starts it.
    quoted.Format("\"%s\"", szPath);
    // Registered for manual start. The dependency list is a sequence of strings ended by an empty
    // one, hence the double NUL; it makes the system start the Exchange store before this service.
    // The null account name means LocalSystem.
    SC_HANDLE hService = CreateServiceA(hScm, MIRLO_SERVICE_NAME, MIRLO_DISPLAY_NAME, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DEMAND_START,
                                        SERVICE_ERROR_NORMAL, quoted, nullptr, nullptr, "MSExchangeIS\0\0", nullptr,
                                        nullptr);
    if (hService) {
        ServiceTrace("%s installed.\n", MIRLO_DISPLAY_NAME);
        // A failure here is traced and the service stays installed, without the restart-on-failure
        // setting.
        if (!CvxSetScanServiceRecovery(hService)) {
            CMirlo32App::GetLastErrorText(g_szErr, sizeof g_szErr);
            ServiceTrace("ChangeServiceConfig2 (restart on failure) failed - %s\n", g_szErr);
        }
        CloseServiceHandle(hService);
    } else {
        CMirlo32App::GetLastErrorText(g_szErr, sizeof g_szErr);
        ServiceTrace("CreateService failed - %s\n", g_szErr);
    }
    CloseServiceHandle(hScm);
}

void CmdRemoveService()
{
    SC_HANDLE hScm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!hScm) {
        CMirlo32App::GetLastErrorText(g_szErr, sizeof g_szErr);
        ServiceTrace("OpenSCManager failed - %s\n", g_szErr);
        return;
    }
    SC_HANDLE hService = OpenServiceA(hScm, MIRLO_SERVICE_NAME, SERVICE_ALL_ACCESS);
    if (!hService) {
        CMirlo32App::GetLastErrorText(g_szErr, sizeof g_szErr);
        ServiceTrace("OpenService failed - %s\n", g_szErr);
        CloseServiceHandle(hScm);
        return;
    }
    SERVICE_STATUS st{};
    // Fails when the service is not running, among other cases; the wait is then skipped and the
    // removal goes ahead.
    if (ControlService(hService, SERVICE_CONTROL_STOP, &st)) {
        ServiceTrace("Stopping %s.", MIRLO_DISPLAY_NAME);
        Sleep(1000);
        // Polls once a second while the stop is pending, with no upper limit of its own. The loop
        // ends on any other state or when the query fails, and the state last read decides which
        // message is traced.
        while (QueryServiceStatus(hService, &st) && st.dwCurrentState == SERVICE_STOP_PENDING) {
            ServiceTrace(".");
            Sleep(1000);
        }
        if (st.dwCurrentState == SERVICE_STOPPED)
            ServiceTrace("\n%s stopped.\n", MIRLO_DISPLAY_NAME);
        else
            ServiceTrace("\n%s failed to stop.\n", MIRLO_DISPLAY_NAME);
    }
    // Tried even when the service did not stop. Windows then marks it for deletion and removes the
    // entry once it has ended and its handles are closed.
    if (!DeleteService(hService)) {
        CMirlo32App::GetLastErrorText(g_szErr, sizeof g_szErr);
        ServiceTrace("DeleteService failed - %s\n", g_szErr);
    }
    CloseServiceHandle(hService);
    CloseServiceHandle(hScm);
}

// TRUE tells Windows the event has been handled, so the default handler, which would end the
// process, does not run for Ctrl+C, Ctrl+Break, console close or logoff. Other events, such as a
// system shutdown, are passed on.
BOOL WINAPI ControlHandler(DWORD dwCtrlType)
{
    ServiceTrace("<ControlHandler> - Start");
    switch (dwCtrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
        return TRUE;
    default:
        ServiceTrace("<ControlHandler> - End");
        return FALSE;
    }
}

// Runs the same start sequence as the service, on the calling thread and without the dispatcher.
// InitInstance has set g_bNoReports beforehand, as there is no service control manager to report
// to.
void CmdDebugService()
{
    ServiceTrace("Debugging %s.\n", MIRLO_DISPLAY_NAME);
    SetConsoleCtrlHandler(ControlHandler, TRUE);
    g_pMirlo32App->ServiceStart();
}

}  // namespace

// ---- 5. start sequence, scanner child, stop sequence -----------------------

namespace {

// Copies the product's log-database retention into the log database's key;
// a record limit wins over an age limit.
BOOL SyncLogDbRetention()
{
    HKEY hProduct = nullptr, hLogDb = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hProduct) != ERROR_SUCCESS) return FALSE;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_LOGDB_KEY, 0, KEY_WRITE, &hLogDb) != ERROR_SUCCESS) {
        RegCloseKey(hProduct);
        return FALSE;
    }
    // Succeeds for a REG_DWORD value only; a value of another type counts as absent, even if its
    // data would fit in the four bytes.
    auto read = [&](LPCSTR name, DWORD& v) {
        DWORD cb = sizeof v, type = 0;
        return RegQueryValueExA(hProduct, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == ERROR_SUCCESS &&
               type == REG_DWORD;
    };
    // Cleared by the first failed write, so the function returns FALSE although later writes may
    // succeed. Values absent from the product's key do not count as a failure.
    BOOL bWritten = TRUE;
    auto write = [&](LPCSTR name, DWORD v) {
        const LONG rc = CvxRegSetDword(hLogDb, name, v);
        if (rc != ERROR_SUCCESS) {
            ServiceTrace("<SyncLogDbRetention> - RegSetValueEx %s failed <%x>", name, static_cast<unsigned>(rc));
            bWritten = FALSE;
        }
        return rc == ERROR_SUCCESS;
    };
    auto remove = [&](LPCSTR name) { RegDeleteValueA(hLogDb, name); };
    DWORD dwMin = 0, dwHours = 0, dwDays = 0, dwMax = 0;
    // The age limit is copied when the minutes, hours and days values are all present; the days
    // figure is the one handed on.
    if (read(CVX_KEEP_MINUTES_VALUE, dwMin) && read(CVX_KEEP_HOURS_VALUE, dwHours) &&
        read(CVX_KEEP_DAYS_VALUE, dwDays))
        CvxWriteLogRetention(true, dwDays, write, remove);
    // Comes after the age limit, so that when both are configured the record limit is written
    // last.
    if (read(CVX_MAX_RECORDS_VALUE, dwMax)) CvxWriteLogRetention(false, dwMax, write, remove);
    RegCloseKey(hLogDb);
    RegCloseKey(hProduct);
    return bWritten;
}

// Carries two values through CreateThread's single pointer. It is allocated by StartListener and
// belongs to the new thread once that thread exists; if none was created, StartListener deletes
// it.
struct ThreadRecord {
    UINT (*pfnEntry)(CMirlo32App*);
    CMirlo32App* pApp;
};

DWORD WINAPI ThreadTrampoline(LPVOID pv)
{
    // Copied and freed before the entry function is called, so the allocation does not stay around
    // for as long as the thread runs.
    ThreadRecord rec = *static_cast<ThreadRecord*>(pv);
    delete static_cast<ThreadRecord*>(pv);
    return rec.pfnEntry(rec.pApp);
}

// Waits for the event, dispatching the thread's window messages meanwhile,
// so the start-up dialog on this thread stays responsive.
void WaitPumping(HANDLE hEvent, DWORD dwMs)
{
    // Elapsed time is an unsigned difference, so it stays right when the tick counter wraps: from
    // 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms.
    const DWORD dwStart = GetTickCount();
    for (;;) {
        DWORD dwSpent = GetTickCount() - dwStart;
        if (dwSpent >= dwMs) return;
        // WAIT_OBJECT_0 + 1 means a window message arrived. The event, the timeout and a failed
        // wait all end the function without telling them apart, so callers ask StopAsked
        // afterwards. The time left is worked out again on each round, so messages do not extend
        // the wait.
        DWORD w = MsgWaitForMultipleObjects(1, &hEvent, FALSE, dwMs - dwSpent, QS_ALLINPUT);
        if (w != WAIT_OBJECT_0 + 1) return;
        MSG msg;
        // Empties the queue before waiting again: the wait does not wake for messages that an
        // earlier peek has already looked at and left there.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// Plain function that the quarantine thread can call through pfnGetInstalledForms; StartQuarantine
// passes the application as its context.
void FormsOfApp(void* pv) { static_cast<CMirlo32App*>(pv)->GetInstalledForms(); }

// The outbreak commands' save: to the directory, then into the block.
HRESULT SaveAndPublish(void* pv)
{
    auto* pApp = static_cast<CMirlo32App*>(pv);
    // Held over the check, the save and the publishing, so that no other holder of this lock can
    // change the configuration between the directory's copy and the shared block's.
    EnterCriticalSection(&pApp->m_csSettings);
    if (!pApp->ConfigLoaded()) {
        // The change would go into the directory over an empty configuration.
        LeaveCriticalSection(&pApp->m_csSettings);
        ServiceTrace("<CMirlo32App::SaveSettings()>no configuration loaded: nothing saved");
        return E_FAIL;
    }
    // The returned result is that of the directory save; the block is updated whatever it was.
    HRESULT hr = pApp->m_Config.SaveConfig();
    ServiceTrace("<CMirlo32App::SaveSettings()>Saving Config");
    pApp->SaveSettings(FALSE);
    LeaveCriticalSection(&pApp->m_csSettings);
    return hr;
}

// Does nothing without a dialog, which lets the start sequence call it unconditionally when there
// is no interactive desktop.
void Step(CStartup* pStartup, UINT nId)
{
    if (pStartup) pStartup->SetStep(LanguageString(nId), TRUE);
}

}  // namespace

HRESULT CMirlo32App::StartScannerChild()
{
    // Cleared first so that a failed start leaves both null; ServiceStop and the destructor take
    // null as "no child".
    m_hChildProcess = m_hChildThread = nullptr;
    char szComputer[256] = {};
    DWORD cch = sizeof szComputer;
    GetComputerNameA(szComputer, &cch);
    char szPath[MAX_PATH] = {}, szDrive[_MAX_DRIVE] = {}, szDir[_MAX_DIR] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    _splitpath(szPath, szDrive, szDir, nullptr, nullptr);
    // The scanner is expected in the service's own folder. The path can be built over its own
    // source because the drive and directory were split into separate buffers.
    _makepath(szPath, szDrive, szDir, "brelm", "exe");
    CString cmd;
    cmd.Format("\"%s\" " CVX_SCANNER_NOGUI " " CVX_SCANNER_DEFAULT " " CVX_SCANNER_APPID_SWITCH CVX_SCANNER_APPID
               " " CVX_SCANNER_REMOTE_SWITCH "\"%s\"",
               szPath, szComputer);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // Without this flag wShowWindow is ignored and the scanner's window could appear.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // No application name is passed, so the program is taken from the command line, where the
    // quotes round the path keep its spaces from ending it early.
    if (!CreateProcessA(nullptr, cmd.GetBuffer(cmd.GetLength()), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &si, &pi))
        return E_FAIL;
    cmd.ReleaseBuffer();
    // Both handles are kept: ServiceStop uses the process handle to wait for the scanner or end
    // it, and the destructor closes the two.
    m_hChildProcess = pi.hProcess;
    m_hChildThread = pi.hThread;
    return S_OK;
}

// A stop request is honoured between the steps and during every wait.
void CMirlo32App::ServiceStart()
{
    HKEY hProductKey = nullptr;
    HANDLE hRunning = nullptr;
    CVsConfigSecurity* pSec = nullptr;
    AVSess* pSess = nullptr;
    try {
        ServiceTrace("<CMirlo32App::ServiceStart> - Start");
        LoadPerfCounters();
        // The dialog is for an interactive desktop; a service has none to show it on.
        if (CvxHasInteractiveDesktop()) m_pStartup = new CStartup(11);
        Step(m_pStartup, IDS_STEP_STARTING);
        ServiceTrace("CMirlo32App::ServiceStart");

        BOOL bSession = FALSE;
        // The phases run in order, each one only if the last returned Done. PrepareStart hands its
        // objects back through references, so the cleanup below can free them even when it returns
        // Fail.
        StartStep step = PrepareStart(pSec, hRunning);
        if (step == StartStep::Done) step = OpenStartSession(pSess, bSession);
        // Without a session the service runs, scanning with what it has.
        if (step == StartStep::Done && bSession) step = StartWorkers();
        // Fail goes straight to the cleanup, while Stop takes the same path as a stop request
        // received when running. PrepareStart never returns Stop, so the running event exists
        // whenever the stop label is reached.
        if (step == StartStep::Fail) goto cleanup;
        if (step == StartStep::Stop) goto stop;
        delete m_pStartup;
        m_pStartup = nullptr;
        if (StopAsked()) goto stop;

        ServiceTrace("CMirlo32App::ServiceStart - set state to running");
        if (!ReportStatusToSCMgr(SERVICE_RUNNING, NO_ERROR, 0)) goto cleanup;
        LogServiceEvent(kLogInformation, 1700, 1000, IDS_SERVICE_TITLE, IDS_SERVICE_RUNNING);
        // Applied after the running state is reported, so trouble with the body-scan service does
        // not hold up the start and can be shown in the status of a running service.
        ApplyScanMode(hProductKey);
        // The service thread spends its running life here; the work is done by the threads and the
        // child process started earlier.
        WaitForSingleObject(m_hStopEvent, INFINITE);
    stop:
        delete m_pStartup;
        m_pStartup = nullptr;
        // The event is created unsignalled and set when the service goes away. The deliberate stop
        // is marked first, so whoever wakes on the event does so after the mark has been made.
        MarkDeliberateStop();
        SetEvent(hRunning);
        ServiceStop();
        ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, MIRLO_HINT_STOPPED);
        LogServiceEvent(kLogInformation, 1701, 1038, IDS_SERVICE_TITLE, IDS_SERVICE_STOPPED);
    } catch (...) {
        ServiceTrace("%s", LPCSTR(CVX_EXCEPTION_REPORT("Unknown")));
    }
// Reached from failure, exception and normal stop alike, so each item is tested or may be null.
// The session is released before the object that created it is deleted.
cleanup:
    if (hProductKey) RegCloseKey(hProductKey);
    if (m_pSession) m_pSession->Release();
    m_pSession = nullptr;
#ifdef MIRLO_HAVE_AVSESS
    delete pSess;
#endif
    delete pSec;
    // Covers the paths that did not pass the stop label. After a normal stop the event is already
    // set, and setting a manual-reset event again changes nothing.
    if (hRunning) {
        MarkDeliberateStop();
        SetEvent(hRunning);
        CloseHandle(hRunning);
    }
    ServiceTrace("<CMirlo32App::ServiceStart> - End");
    // Closed last: ServiceStop has used it to end the listener, and the outbreak server was given
    // the same handle.
    if (g_hListenerStop) CloseHandle(g_hListenerStop);
    g_hListenerStop = nullptr;
}

// The on-access block, the store's scan registration, the running event
// the scan DLLs watch, the listener's stop event, and the body-scan service
// stopped until the mode says otherwise.
CMirlo32App::StartStep CMirlo32App::PrepareStart(CVsConfigSecurity*& pSec, HANDLE& hRunning)
{
    // A status report that fails ends the start, here and between the later steps.
    if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_STEP)) return StartStep::Fail;
    if (!InitSharedConfig()) {
        ServiceTrace("<CMirlo32App::ServiceStart>Couldn't create shared config mem");
        return StartStep::Fail;
    }
    // On cluster nodes the retention settings are copied at each start. Like the scan registration
    // below, a failure is traced and the start continues.
    if (AvVersions_IsClusterNode() && !SyncLogDbRetention())
        ServiceTrace("<CMirlo32App::ServiceStart> - the log database's retention was not copied");
    if (!EnsureVsapiRegistryValues())
        ServiceTrace("<CMirlo32App::ServiceStart> - the store's scan registration was not completed");

    pSec = new CVsConfigSecurity();
    if (!pSec->ok()) {
        ServiceTrace("<CMirlo32App::ServiceStart>Couldn't create security Attr.");
        return StartStep::Fail;
    }
    hRunning = CreateEventA(pSec->get(), TRUE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    if (!hRunning) {
        ServiceTrace("<CMirlo32App::ServiceStart>Couldn't create ScanEvent (running)");
        return StartStep::Fail;
    }
    g_hListenerStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ServiceTrace("CMirlo32App::ServiceStart - created stop event");
    if (!g_hListenerStop) return StartStep::Fail;

    if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_BODYSCAN)) return StartStep::Fail;
    // ApplyScanMode starts this service again if the mode asks for it. The stop event is passed so
    // that a stop request can be seen during the call, and the status is reported on both sides
    // because it may take a while.
    HRESULT hr = SetBodyScanServiceState(FALSE, m_hStopEvent);
    if (FAILED(hr)) ServiceTrace("<CMirlo32App::ServiceStart> - the body-scan service not stopped <%x>", hr);
    if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_BODYSCAN)) return StartStep::Fail;

    { CObjScanner probe(nullptr, nullptr, "", nullptr); }
    return StartStep::Done;
}

// The administration session, asked for again every 3 s (300 times, an
// event every 20th); bSession says whether one was made.
CMirlo32App::StartStep CMirlo32App::OpenStartSession(AVSess*& pSess, BOOL& bSession)
{
    ServiceTrace("CMirlo32App::ServiceStart - about to create avsess");
    bSession = FALSE;
    // With 3 s between attempts the loop lasts at least 15 minutes if none succeeds, and logs 15
    // events, at attempts 0, 20, 40 and so on up to 280, about one a minute.
    for (int nAttempt = 0; nAttempt < 300 && !StopAsked(); ++nAttempt) {
        HRESULT hr = E_NOTIMPL;
#ifdef MIRLO_HAVE_AVSESS
        // Each retry starts with a new object. The last one is left in the caller's pointer, and
        // ServiceStart deletes it.
        delete pSess;
        pSess = new AVSess(CString());
        hr = pSess->hrCreate(&m_pSession);
#endif
        if (SUCCEEDED(hr)) {
            bSession = TRUE;
            break;
        }
        ServiceTrace("CMirlo32App::ServiceStart - create session failed <%x>", hr);
        if (nAttempt % 20 == 0) LogServiceEvent(kLogSystemFailure, 0, 0xC0000409, IDS_SERVICE_TITLE, IDS_AGENT_NO_LOGON);
        if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_LOGON_RETRY)) return StartStep::Fail;
        WaitPumping(m_hStopEvent, CvxWaitMs(3000));
    }
    // Tested before bSession, so a stop wins even if a session has just been made; ServiceStart's
    // cleanup releases that session. Running out of attempts is not a failure: the result is Done
    // with bSession FALSE.
    if (StopAsked()) return StartStep::Stop;
    if (!bSession) return StartStep::Done;
    Step(m_pStartup, IDS_STEP_LOGGED_ON);
#ifdef MIRLO_HAVE_AVSESS
    m_strSiteDN = pSess->GetSiteDN();
    m_strServerName = pSess->GetServerName();
#endif
    ServiceTrace("CMirlo32App::ServiceStart - create avsess succeeded");
    return ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_LOGGED_ON) ? StartStep::Done
                                                                                     : StartStep::Fail;
}

// With a session: the configuration, then the scanner child, the schedule,
// the listener, the quarantine thread and the outbreak pipe server.
CMirlo32App::StartStep CMirlo32App::StartWorkers()
{
    // The configuration comes before the workers because the schedule, the quarantine thread and
    // the outbreak server are given pointers to it. A worker that cannot be started is traced or
    // logged, and the rest still start.
    GetInstalledForms();
    Step(m_pStartup, IDS_STEP_CONFIGURATION);
    StartStep step = LoadStartConfiguration();
    if (step != StartStep::Done) return step;
    PurgeAgentMailbox(m_pSession);
    if (!CopyConfigToShared(TRUE))
        ServiceTrace("CMirlo32App::ServiceStart - the settings were not copied to the on-access block");
    HandOverLogging(TRUE);

    Step(m_pStartup, IDS_STEP_SCANNER);
    HRESULT hr = StartScannerChild();
    if (FAILED(hr)) {
        ServiceTrace("CMirlo32App::ServiceStart - StartScanThread failed <%x>", hr);
        LogServiceEvent(kLogSystemFailure, 1712, 0xC000040B, IDS_SERVICE_TITLE, IDS_SCANNER_NOT_STARTED);
    }
    Step(m_pStartup, IDS_STEP_SCHEDULER);
    StartSchedule();
    StartListener();
    Step(m_pStartup, IDS_STEP_LISTENER);
    Step(m_pStartup, IDS_STEP_QUARANTINE);
    StartQuarantine();
    Step(m_pStartup, IDS_STEP_OUTBREAK);
    // Renews the hint before the outbreak server is started, so the service control manager does
    // not take the start for hung.
    if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_LONG)) return StartStep::Fail;
    Step(m_pStartup, IDS_STEP_FINISHING);
    StartOutbreakServer();
    if (m_pStartup) m_pStartup->Finish();
    return StartStep::Done;
}

// A directory that cannot be read now (restarting, busy) is asked again;
// without a configuration nothing is published and the listener goes on
// asking after the start.
CMirlo32App::StartStep CMirlo32App::LoadStartConfiguration()
{
    for (int nAttempt = 0; nAttempt < MIRLO_START_LOAD_ATTEMPTS && !StopAsked(); ++nAttempt) {
        HRESULT hr = LoadConfiguration();
        if (SUCCEEDED(hr)) break;
        ServiceTrace("CMirlo32App::ServiceStart - Load config failed <%x>", hr);
        // Logged for the first failure alone, so a long outage does not fill the event log; the
        // trace records each attempt.
        if (nAttempt == 0)
            LogServiceEvent(kLogSystemFailure, 0, 0xC0000408, IDS_SERVICE_TITLE, IDS_CONFIG_NOT_LOADED,
                            IDS_RUNS_WITH_SETTINGS);
        if (!ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, MIRLO_HINT_LOAD_RETRY)) return StartStep::Fail;
        WaitPumping(m_hStopEvent, CvxWaitMs(MIRLO_LOAD_RETRY_MS));
    }
    // Done does not mean a configuration was loaded, as the attempts may have run out. Code that
    // depends on one asks ConfigLoaded or, in the quarantine thread's case, is given
    // m_lConfigLoaded.
    return StopAsked() ? StartStep::Stop : StartStep::Done;
}

void CMirlo32App::StartSchedule()
{
    // The links are a member, not a local, because the thread receives their address and may use
    // it long after this method has returned.
    m_scheduleLinks.pConfig = &m_Config;
    m_scheduleLinks.pSettingsLock = &m_csSettings;
    m_scheduleLinks.hStopEvent = m_hStopEvent;
    m_scheduleLinks.strProgramFolder = m_szProgramFolder;
    m_scheduleLinks.hLanguage = m_hLanguage;
    HRESULT hr = ODSchedule::StartScheduleThread(&m_scheduleLinks);
    if (FAILED(hr)) {
        ServiceTrace("CMirlo32App::ServiceStart - StartScanThread failed <%x>", hr);
        LogServiceEvent(kLogSystemFailure, 1712, 0xC000040C, IDS_SERVICE_TITLE, IDS_SCHEDULE_NOT_STARTED);
    }
}

// The administration mailslot and the thread that listens on it.
void CMirlo32App::StartListener()
{
    m_hMailslot = CreateAdminMailslot();
    if (m_hMailslot != INVALID_HANDLE_VALUE)
        ServiceTrace("CMirlo32App::ServiceStart CreateMailslot SUCCEEDED");
    else
        ServiceTrace("CMirlo32App::ServiceStart - CreateMailslot failed for update failed <%d>", GetLastError());
    // The thread is started even when the mailslot could not be created, since it also goes on
    // asking for a configuration that was not loaded.
    auto* pRec = new ThreadRecord{&ListenToAdmin, this};
    DWORD dwId = 0;
    // Created suspended so that m_hListenerThread is filled in before the thread executes its
    // first instruction. The original handle is closed afterwards, leaving the member's duplicate
    // as the one to wait on and close.
    HANDLE hThread = ::CreateThread(nullptr, 0, ThreadTrampoline, pRec, CREATE_SUSPENDED, &dwId);
    if (hThread) {
        DuplicateHandle(GetCurrentProcess(), hThread, GetCurrentProcess(), &m_hListenerThread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        ::ResumeThread(hThread);
        CloseHandle(hThread);
    } else {
        delete pRec;
    }
    if (!m_hListenerThread) {
        ServiceTrace("CMirlo32App::ServiceStart - CreateThread (ListenToAdmin) failed <%d>", GetLastError());
        LogServiceEvent(kLogSystemFailure, 1712, 0xC000040D, IDS_SERVICE_TITLE, IDS_LISTENER_NOT_STARTED);
    } else {
        ServiceTrace("CMirlo32App::ServiceStart CreateThread (ListenToAdmin) SUCCEEDED");
    }
}

void CMirlo32App::StartQuarantine()
{
    // Most links point into the application object, so the thread must end before that object
    // does; ServiceStop waits for it. The server name comes from OpenStartSession, which therefore
    // has to run first.
    m_qtineLinks.strProgramFolder = m_szProgramFolder;
    m_qtineLinks.hStopEvent = m_hStopEvent;
    m_qtineLinks.plStopping = &m_bStopping;
    m_qtineLinks.pfnIncCounter = m_lpIncCounter;
    m_qtineLinks.pQuarantineLock = &m_csQuarantine;
    m_qtineLinks.pSettingsLock = &m_csSettings;
    m_qtineLinks.pConfig = &m_Config;
    m_qtineLinks.plConfigLoaded = &m_lConfigLoaded;
    m_qtineLinks.hLanguage = m_hLanguage;
    m_qtineLinks.strServer = m_strServerName;
    m_qtineLinks.pfnGetInstalledForms = &FormsOfApp;
    m_qtineLinks.pFormsContext = this;
    // MFC deletes the thread object and closes its handle when the thread ends, which is why a
    // duplicate is kept for waiting.
    CWinThread* pQt = AfxBeginThread(HandleQuarantine, &m_qtineLinks, THREAD_PRIORITY_NORMAL);
    if (!pQt) {
        ServiceTrace("CMirlo32App::ServiceStart - AfxBeginThread failed for HandleQuarantine");
        return;
    }
    // The stop sequence waits on this handle for the thread's end.
    if (!DuplicateHandle(GetCurrentProcess(), pQt->m_hThread, GetCurrentProcess(), &m_hQuarantineThread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        ServiceTrace("CMirlo32App::ServiceStart - the quarantine thread's handle not kept <%d>", GetLastError());
    ServiceTrace("CMirlo32App::ServiceStart - HandleQuarantine started");
}

void CMirlo32App::StartOutbreakServer()
{
    COutbreakLinks ob;
    ob.pConfig = &m_Config;
    ob.pSettingsLock = &m_csSettings;
    // The same event that ends the listener, so one SetEvent in ServiceStop signals both.
    ob.hListenerStop = g_hListenerStop;
    ob.strProgramFolder = m_szProgramFolder;
    ob.pfnSaveAndPublish = &SaveAndPublish;
    ob.pContext = this;
    m_pOutbreak = new COutbreakActions(ob);
    if (!m_pOutbreak->StartServer()) ServiceTrace("CMirlo32App::ServiceStart - outbreak pipe server not started");
}

// The scanning mode ("Mode"): the body-scan service and the store's scan
// switch set to match, the ESE mode falling back where the shim is not there.
void CMirlo32App::ApplyScanMode(HKEY& hProductKey)
{
    // Stays 0 when the key or the value cannot be read. The store's scan switch is then turned off
    // and the body-scan service stopped.
    DWORD dwMode = 0, disp = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &hProductKey, &disp) == ERROR_SUCCESS) {
        DWORD cb = sizeof dwMode;
        if (RegQueryValueExA(hProductKey, CVX_MODE_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwMode), &cb) !=
            ERROR_SUCCESS)
            dwMode = 0;
    }
    // Done before the mode is acted on, because the check receives dwMode by address and may
    // change it; the tests below use the result. The lock is held because the configuration is
    // passed in.
    if (dwMode & CVX_MODE_ESE) {
        EnterCriticalSection(&m_csSettings);
        CheckEseModeFallback(&dwMode, m_Config, ConfigLoaded());
        LeaveCriticalSection(&m_csSettings);
    }
    BOOL bBodyScan = TRUE, bStoreScan = TRUE;
    if (dwMode & CVX_MODE_BODYSCAN) {
        bStoreScan = SetStoreScanEnabled(dwMode & CVX_MODE_VSAPI);
        // ERROR_CANCELLED is not treated as a failure: the start was given the stop event and may
        // be broken off by a stop request.
        const DWORD dwError = StartBodyScanService(m_hStopEvent);
        if (dwError && dwError != ERROR_CANCELLED) {
            // Nothing is scanned on arrival: a failure, and the service's
            // status says so for as long as it runs.
            ServiceTrace("CMirlo32App::ServiceStart - the body-scan service could not be started <%d>",
                         static_cast<int>(dwError));
            LogServiceEvent(kLogSystemFailure, 0, kEventBodyScanNotStarted, IDS_SERVICE_TITLE,
                            IDS_BODYSCAN_NOT_STARTED, IDS_NOT_SCANNED_ON_ARRIVAL);
            // Still reports running, but with the error as exit code, so that a status query shows
            // the problem.
            ReportStatusToSCMgr(SERVICE_RUNNING, dwError, 0);
        }
    } else {
        bStoreScan = SetStoreScanEnabled(dwMode & CVX_MODE_VSAPI);
        bBodyScan = ControlBodyScanService(FALSE);
    }
    if (!bBodyScan)
        ServiceTrace("CMirlo32App::ServiceStart - the body-scan service not brought to mode %u <%d>",
                     static_cast<unsigned>(dwMode), GetLastError());
    if (!bStoreScan)
        ServiceTrace("CMirlo32App::ServiceStart - the store's scan switch not set for mode %u",
                     static_cast<unsigned>(dwMode));
}

// Called by ServiceStart after a stop request, which the schedule and quarantine threads have
// already seen through the stop event. The order is the store's scan switch, the scanner, then the
// listener and the quarantine thread. The waits add up to 75 s at worst (5 + 10 + 60), so pending
// reports are sent in between.
void CMirlo32App::ServiceStop()
{
    ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, MIRLO_HINT_STOP_STEP);
    SetStoreScanEnabled(0);
    ServiceTrace("<CMirlo32App::ServiceStop> - Start");
    CString slot;
    slot.Format(CVX_SCANNER_MAILSLOT_FORMAT, ".", CVX_SCANNER_APPID);
    // Opening the scanner's local mailslot works only while the scanner has it open, so this also
    // tells whether it can be asked to exit.
    HANDLE h = CreateFileA(slot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD dwExit = STILL_ACTIVE;
    if (h != INVALID_HANDLE_VALUE) {
        ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, MIRLO_HINT_STOP_STEP);
        char szComputer[256] = {};
        DWORD cch = sizeof szComputer;
        GetComputerNameA(szComputer, &cch);
        CString msg;
        msg.Format(CVX_SCANNER_EXIT "%s<%d>", szComputer, static_cast<int>(GetTickCount()));
        DWORD put = 0;
        // The length includes the terminating NUL, so the reader gets a complete string.
        WriteFile(h, LPCSTR(msg), msg.GetLength() + 1, &put, nullptr);
        CloseHandle(h);
        if (m_hChildProcess) {
            // Up to ten waits of 500 ms, 5 s in all, with a report before each one. The wait
            // returns early when the process ends, and the next check leaves the loop.
            for (int i = 0; i < 10; ++i) {
                if (!GetExitCodeProcess(m_hChildProcess, &dwExit) || dwExit != STILL_ACTIVE) break;
                ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, MIRLO_HINT_SCANNER_EXIT);
                WaitForSingleObject(m_hChildProcess, 500);
            }
            // A scanner still running after those 5 s is ended by force.
            ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, MIRLO_HINT_STOP_STEP);
            if (GetExitCodeProcess(m_hChildProcess, &dwExit) && dwExit == STILL_ACTIVE)
                TerminateProcess(m_hChildProcess, dwExit);
        }
    } else if (m_hChildProcess && GetExitCodeProcess(m_hChildProcess, &dwExit)) {
        // No mailslot to ask through, so the child is ended at once, without the grace period. If
        // it has already exited, the call simply fails.
        TerminateProcess(m_hChildProcess, dwExit);
    }
    if (g_hListenerStop) SetEvent(g_hListenerStop);
    ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, MIRLO_HINT_LONG);
    // The listener ends within one round; it uses the configuration, so it
    // is waited for before the application goes away.
    if (m_hListenerThread) WaitForSingleObject(m_hListenerThread, 10000);
    // Null if the thread was not started, as happens without a session. The limit keeps a thread
    // stuck in its work from blocking the stop for ever.
    if (m_hQuarantineThread) {
        ServiceTrace("<CMirlo32App::ServiceStop> - Waiting for qtine threads to stop");
        WaitForSingleObject(m_hQuarantineThread, 60000);
    }
    UnLoadPerfCounters();
    ServiceTrace("<CMirlo32App::ServiceStop> - End");
}
