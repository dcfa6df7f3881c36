// The monitor window: lists, log events, the start sequence, the controller
// pipe's reader and commands, the stop check and the stop steps.
#include "Tendo32Dlg.h"

#include "AVSess.h"
#include "AdviseSink.h"
#include "ListenMarks.h"
#include "MonitorText.h"
#include "LogSettings.h"
#include "MonitorTrace.h"
#include "ProcAddress.h"
#include "PropTags.h"
#include "MessageScan.h"
#include "ScanQueue.h"
#include "SystemLogging.h"
#include "Tendo32.h"
#include "TraceToDB.h"
#include "WaitTimes.h"

#include <mapiutil.h>

#include <memory>
#include <string>

// Runs the monitor window from logon to stop. OnInitDialog logs on, loads the configuration,
// prepares scanning, connects to the controller's pipe and registers the sinks, then reports that
// it is running. After that two window timers drive the work: one drains the pipe and passes each
// line to RunCommand, the other probes the first sink's store and polls the stop event. The stop
// goes through StopSteps, whether it comes from the event, from closing the window or from the
// application's exit. These three strings are shared scratch space for LogEvent, which overwrites
// them on each call.
CString g_strEventTitle;
CString g_strEventFormat;
CString g_strEventText;

BEGIN_MESSAGE_MAP(CTendo32Dlg, CDialog)
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

CTendo32Dlg::CTendo32Dlg(CWnd* pParent)
    : CDialog(IDD_TENDO32_DIALOG, pParent), m_hStopEvent(nullptr), m_hPipe(nullptr), m_nFirstMailbox(0),
      m_nLastMailbox(0), m_pSession(nullptr), m_listSinks(10), m_bNoStart(FALSE), m_nMailboxCount(0)
{
}

// After an ordinary exit Cleanup has already released the session and cleared the pointer. That
// matters because this destructor runs after ExitInstance has uninitialised MAPI.
CTendo32Dlg::~CTendo32Dlg()
{
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
    if (m_hPipe) CloseHandle(m_hPipe);
    if (m_pSession) m_pSession->Release();
}

void CTendo32Dlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ITEMS, m_lcItems);
    DDX_Control(pDX, IDC_MAILBOXES, m_lcMailboxes);
}

void CTendo32Dlg::AddMailbox(CString strName, BOOL bProtected, BOOL bPublicFolder)
{
    // Without a list control the entry is dropped and not counted either.
    if (!m_lcMailboxes.GetSafeHwnd()) return;
    // Bit 0 marks an unprotected entry and bit 1 a public folder, so an unprotected public folder
    // gets image 1 + 2 = 3 and a protected mailbox image 0.
    int nImage = (bProtected ? 0 : 1) + (bPublicFolder ? 2 : 0);
    int nItem = m_lcMailboxes.InsertItem(0, strName, nImage);
    m_lcMailboxes.SetItemText(nItem, 1, bProtected ? "Yes" : "No");
    ++m_nMailboxCount;
    CString strCount;
    strCount.Format("%d", m_nMailboxCount);
    SetDlgItemText(IDC_MAILBOX_COUNT, strCount);
}

// Only the text of IDS_EVENT_ADVISE_FAILED may hold the name and result placeholders; any other
// text gets just the two mailbox numbers. A placeholder added to a string resource needs its
// argument here, because Format cannot check the match.
void CTendo32Dlg::LogEvent(int nClass, UINT nFormat, LPCSTR pszName, HRESULT hr)
{
    g_strEventTitle.LoadString(IDS_EVENT_TITLE);
    g_strEventFormat.LoadString(nFormat);
    if (nFormat == IDS_EVENT_ADVISE_FAILED)
        g_strEventText.Format(g_strEventFormat, static_cast<int>(m_nFirstMailbox), static_cast<int>(m_nLastMailbox),
                              pszName ? pszName : "", static_cast<unsigned>(hr));
    else
        g_strEventText.Format(g_strEventFormat, static_cast<int>(m_nFirstMailbox), static_cast<int>(m_nLastMailbox));
    GeneralLogData data;
    CSystemLogging::glSysLog(nClass, 0, 0, g_strEventTitle, g_strEventText, data);
}

// The path goes to the logger only when g_pDBLogger really is a TraceToDB; a null or different
// logger is passed over and the other settings still apply.
void CTendo32Dlg::ApplyLoggingOptions()
{
    const CLogSettings s = ReadLogSettings(m_config);
    if (auto* pDB = dynamic_cast<TraceToDB*>(g_pDBLogger)) pDB->SetTargetName(s.strPath);
    ApplyLogSettings(s, s.strPath, LogComponentOrder::UserServerServ);
}

// The controller's pipe, accepted only when its server runs under the
// worker's own account: another account's pipe of the same name would
// otherwise feed the worker commands.
HANDLE CTendo32Dlg::OpenControllerPipe()
{
    CString strName;
    // The first mailbox number keeps the names of several workers apart: a worker starting at 5
    // opens \\.\pipe\TRSKMON5, and its stop event is TRSKMON5.
    strName.Format("\\\\.\\pipe\\TRSKMON%d", static_cast<int>(m_nFirstMailbox));
    HANDLE h = CreateFileA(strName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // The class uses null for "no pipe", so INVALID_HANDLE_VALUE must not get into m_hPipe.
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto userOf = [](HANDLE hProcess, std::unique_ptr<BYTE[]>& buf) -> PSID {
        HANDLE hToken = nullptr;
        if (!OpenProcessToken(hProcess, TOKEN_QUERY, &hToken)) return nullptr;
        DWORD cb = 0;
        // This first call has no buffer and is expected to fail; it is made for the size it leaves
        // in cb.
        GetTokenInformation(hToken, TokenUser, nullptr, 0, &cb);
        PSID sid = nullptr;
        if (cb) {
            buf.reset(new BYTE[cb]);
            // The SID lies inside buf, so the caller owns the buffer and must keep it until the
            // comparison is over.
            if (GetTokenInformation(hToken, TokenUser, buf.get(), cb, &cb))
                sid = reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid;
        }
        CloseHandle(hToken);
        return sid;
    };
    ULONG ulServer = 0;
    BOOL bOwn = FALSE;
    typedef BOOL(WINAPI * PFN_GetServerPid)(HANDLE, PULONG);
    auto pfnServerPid = GetProcAddressAs<PFN_GetServerPid>(GetModuleHandleA("kernel32.dll"),
                                                          "GetNamedPipeServerProcessId");
    // bOwn starts as FALSE and is set only by a completed comparison. A missing function, a server
    // process that cannot be opened or an unreadable token all lead to refusal.
    if (pfnServerPid && pfnServerPid(h, &ulServer)) {
        HANDLE hServer = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, ulServer);
        if (hServer) {
            std::unique_ptr<BYTE[]> mine, theirs;
            PSID me = userOf(GetCurrentProcess(), mine), them = userOf(hServer, theirs);
            bOwn = me && them && EqualSid(me, them);
            CloseHandle(hServer);
        }
    }
    if (!bOwn) {
        TNDTRACE("CTendo32Dlg::InitDialog - pipe <%s> is not served by the worker's account",
                 static_cast<LPCSTR>(strName));
        CloseHandle(h);
        // Set after the trace and CloseHandle, either of which may change the last error;
        // OnInitDialog reads it to trace why there is no pipe.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return h;
}

BOOL CTendo32Dlg::WritePipe(std::string_view line)
{
    if (!m_hPipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD done = 0;
    // A partial write counts as failure, since the controller would get a broken line.
    return WriteFile(m_hPipe, line.data(), static_cast<DWORD>(line.size()), &done, nullptr) && done == line.size();
}

// Runs inside DoModal before the window handles messages, so the logon wait and the registration
// hold up the window. The order counts: configuration before the scan handlers, sinks before the
// catch-up, and all of it before RUNNING is written. Failures after logon are traced and the start
// goes on.
BOOL CTendo32Dlg::OnInitDialog()
{
    try {
        CDialog::OnInitDialog();
        CMenu* pSysMenu = GetSystemMenu(FALSE);
        CString strAbout;
        strAbout.LoadString(IDS_ABOUTBOX);
        if (pSysMenu && !strAbout.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAbout);
        }
        m_lcMailboxes.InsertColumn(0, "Mailboxes", LVCFMT_LEFT, 380);
        m_lcMailboxes.InsertColumn(1, "Protected", LVCFMT_LEFT, 70);
        static const LPCSTR kItemColumns[] = {"Store", "Subject", "Sender", "Attachment", "Virus", "Action"};
        for (int i = 0; i < 6; ++i) m_lcItems.InsertColumn(i, kItemColumns[i], LVCFMT_LEFT, i == 5 ? 50 : 150);
        if (m_ilMailboxes.Create(IDB_MAILBOXES, 16, 1, RGB(255, 255, 255))) m_ilMailboxes.SetOverlayImage(2, 1);
        if (m_ilItems.Create(IDB_ITEMS, 16, 1, RGB(255, 255, 255))) m_ilItems.SetOverlayImage(2, 1);
        m_lcMailboxes.SetImageList(&m_ilMailboxes, LVSIL_SMALL);
        m_lcItems.SetImageList(&m_ilItems, LVSIL_SMALL);
        m_lcMailboxes.DeleteAllItems();
        m_lcItems.DeleteAllItems();

        CString strTitle;
        strTitle.Format("TRSK Monitor %d - %d", static_cast<int>(m_nFirstMailbox), static_cast<int>(m_nLastMailbox));
        BOOL bLoggedOn = FALSE;
        // Up to 100 attempts, each with a fresh AVSess and with a pause after a failure. If none
        // succeeds, the whole block under bLoggedOn is skipped.
        for (int round = 0; round < 100 && !bLoggedOn; ++round) {
            AVSess sess("");
            SetWindowText(strTitle);
            HRESULT hr = sess.hrCreate(&m_pSession);
            if (FAILED(hr)) {
                TNDTRACE("CTendo32Dlg::InitDialog - AVSess::hrCreate failed <%x>", static_cast<unsigned>(hr));
                m_pSession = nullptr;
                Sleep(CvxWaitMs(30000));
                continue;
            }
            bLoggedOn = TRUE;
            // Copied while this round's AVSess still exists; the session pointer itself belongs to
            // the dialog and outlives it.
            m_strSiteDN = sess.GetSiteName();
            m_strServerName = sess.GetServerName();
            if (CTendo32App* pApp = TendoApp()) {
                pApp->SetDirectoryTextA(m_strSiteDN);
                pApp->SetDirectoryTextB(m_strServerName);
            }
        }
        if (bLoggedOn) {
            HRESULT hr = m_config.LoadFromDirectory();
            // Points at the dialog's own object, so a later Update reload is seen through the same
            // pointer. It is set even when the load failed.
            g_pScanConfig = &m_config;
            // What a killed predecessor held before any new scan runs.
            if (int n = RecoverHeldCases(m_nFirstMailbox))
                TNDTRACE("CTendo32Dlg::InitDialog - %d held cases of an earlier run settled", n);
            SetupScanHandlers();
            if (FAILED(hr))
                TNDTRACE("CTendo32Dlg::InitDialog - Load config failed <%x>", static_cast<unsigned>(hr));
            else
                TNDTRACE("CTendo32Dlg::InitDialog - Loaded config OK");
            ApplyLoggingOptions();

            m_hPipe = OpenControllerPipe();
            if (m_hPipe) {
                TNDTRACE("CTendo32Dlg::InitDialog - Created Pipe OK");
                // Without a pipe there is no pipe timer, but the stop event further down is still
                // tried.
                SetTimer(kTimerPipe, CvxWaitMs(5000));
            } else {
                // Saved first, because LogEvent makes calls that can replace the last error.
                DWORD dwErr = GetLastError();
                LogEvent(100, IDS_EVENT_PIPE_FAILED);
                TNDTRACE("CTendo32Dlg::InitDialog - CreateNamedPipe failed <%d>", static_cast<int>(dwErr));
            }
            if (!m_bNoStart) {
                // Raised while InitAdvise registers the sinks and lowered again even when that
                // fails; the catch-up starts only after it is down.
                g_bSuspendNotifications = 1;
                hr = InitAdvise();
                if (FAILED(hr))
                    TNDTRACE("CTendo32Dlg::InitDialog - InitAdvise failed <%x>", static_cast<unsigned>(hr));
                else
                    TNDTRACE("CTendo32Dlg::InitDialog - Setup Advise OK");
                g_bSuspendNotifications = 0;
                // Listening now: what came while no worker listened is queued.
                CatchUpAll();
            } else {
                TNDTRACE("CTendo32Dlg::InitDialog - Dont start init advise");
            }
            UpdateWindow();
            CString strEvent;
            strEvent.Format("TRSKMON%d", static_cast<int>(m_nFirstMailbox));
            // This opens an event that must already exist and never creates one. The stop timer
            // depends on it, and as WatchListening runs on that timer, the store probe does too.
            m_hStopEvent = OpenEventA(EVENT_ALL_ACCESS, TRUE, strEvent);
            if (m_hStopEvent) {
                SetTimer(kTimerStop, CvxWaitMs(5000));
                TNDTRACE("CTendo32Dlg::InitDialog - Created Event OK");
            } else {
                TNDTRACE("CTendo32Dlg::InitDialog - CreateEvent failed <%d>", static_cast<int>(GetLastError()));
            }
            // Sent after the sinks have been dealt with, so a controller that reads RUNNING knows
            // that step is over. With no pipe this fails as well, and a second event follows the
            // one for the pipe.
            if (!WritePipe("RUNNING\n")) {
                DWORD dwErr = GetLastError();
                LogEvent(100, IDS_EVENT_WRITE_FAILED);
                TNDTRACE("CTendo32Dlg::InitDialog - WriteFile failed <%d>", static_cast<int>(dwErr));
            }
            LogEvent(103, IDS_EVENT_RUNNING);
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    TNDTRACE("<CTendo32Dlg::OnInitDialog> - End");
    // Signalled on every way through, also after failed logons or an exception: it says that the
    // start has finished, not that it succeeded.
    HANDLE hStarted = OpenEventA(EVENT_MODIFY_STATE, FALSE, "/EVENT/CORVANE/STARTED");
    if (hStarted) {
        SetEvent(hStarted);
        CloseHandle(hStarted);
    } else {
        TNDTRACE("CTendo32Dlg::InitDialog - couldn't signal start finish");
    }
    return TRUE;
}

void CTendo32Dlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    // Windows uses the low four bits of a system command internally, so they are masked off:
    // 0x0013 would compare as 0x0010. IDM_ABOUTBOX must therefore have those bits clear.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CDialog about(IDD_ABOUTBOX, this);
        about.DoModal();
        return;
    }
    CDialog::OnSysCommand(nID, lParam);
}

// Peeks before reading because ReadFile on an empty pipe would block the window's thread. Each
// pass finds the first message in the peeked bytes, removes exactly that many from the pipe and
// runs it, until a peek brings nothing or fails.
void CTendo32Dlg::ReadPipe()
{
    if (!m_hPipe) return;
    for (;;) {
        char buf[tendo::kPipePeekMax + 1] = {};
        DWORD dwRead = 0, dwAvail = 0, dwLeft = 0;
        if (!PeekNamedPipe(m_hPipe, buf, tendo::kPipePeekMax, &dwRead, &dwAvail, &dwLeft) || dwRead == 0) return;
        const tendo::PipeMessage m = tendo::SplitPipeMessage(std::string_view(buf, dwRead));
        if (!m.bDelimited) TNDTRACE("CTendo32Dlg::OnTimer - Got message without a delimiter!");
        std::string line(m.cbMessage, '\0');
        DWORD dwGot = 0;
        // Only cbMessage bytes are taken. If 30 bytes were peeked and the first message has 12,
        // the other 18 stay in the pipe for the next pass.
        if (!ReadFile(m_hPipe, line.data(), static_cast<DWORD>(m.cbMessage), &dwGot, nullptr) || dwGot == 0) continue;
        line.resize(dwGot);
        RunCommand(line);
    }
}

void CTendo32Dlg::RunCommand(std::string_view line)
{
    const tendo::PipeCommand c = tendo::ParsePipeCommand(line);
    CTendo32App* pApp = TendoApp();
    // Re-reads one setting and traces the cause of a failure. ReadSetting fills in pszFailure
    // whenever it returns FALSE; the CString comparison looks at the characters, as equal literals
    // need not share an address.
    auto reread = [&](CTendo32App::Setting s, LPCSTR pszQueryText) {
        LPCSTR pszFailure = nullptr;
        if (!pApp)
            TNDTRACE("CTendo32Dlg::OnTimer - registry change failed dynamic_cast");
        else if (!pApp->ReadSetting(s, &pszFailure))
            TNDTRACE(CString(pszFailure) == "key" ? "CTendo32Dlg::OnTimer - registry change failed to open reg key"
                                                   : pszQueryText);
    };
    switch (c.command) {
    case tendo::Command::Update: {
        HRESULT hr = m_config.LoadFromDirectory();
        // A failed reload leaves the logging options alone, whereas the start applies them
        // whatever the load returned.
        if (SUCCEEDED(hr)) {
            ApplyLoggingOptions();
            TNDTRACE("CTendo32Dlg::OnTimer - configuration reloaded");
        } else {
            TNDTRACE("CTendo32Dlg::OnTimer - Load config failed <%x>", static_cast<unsigned>(hr));
        }
        break;
    }
    // Only announces the shutdown in the title and the log. The stop itself begins when OnTimer
    // finds the stop event set.
    case tendo::Command::Shutdown:
        SetWindowText("Shutting Down ......");
        LogEvent(103, IDS_EVENT_SHUTDOWN);
        break;
    case tendo::Command::AddMailbox: {
        HRESULT hr = AdviseOnNewMbox(c.strArgument.c_str());
        if (FAILED(hr))
            TNDTRACE("CTendo32Dlg::OnTimer - AdviseOnNewMbox failed <%x>", static_cast<unsigned>(hr));
        break;
    }
    case tendo::Command::AddFolder: {
        HRESULT hr = AdviseOnNewPFolder(c.strArgument.c_str());
        if (FAILED(hr))
            TNDTRACE("CTendo32Dlg::OnTimer - AdviseOnNewPFolder failed <%x>", static_cast<unsigned>(hr));
        break;
    }
    case tendo::Command::MonSettings:
        reread(CTendo32App::settingBdyScnOpt, "CTendo32Dlg::OnTimer - registry change failed to query value");
        break;
    case tendo::Command::ObSettings:
        reread(CTendo32App::settingBdyScnOB, "CTendo32Dlg::OnTimer - registry change failed to query value");
        break;
    case tendo::Command::GuidKey:
        reread(CTendo32App::settingBdyScnOBNotifyMethod,
               "CTendo32Dlg::OnTimer - registry change failed to query TENDO_OBGUID_VALUENAME");
        break;
    case tendo::Command::None:
        TNDTRACE("CTendo32Dlg::OnTimer - unknown command ignored");
        break;
    }
}

// Clears the flag first, then lets any failing sink set it again without ending the loop. With
// three sinks of which the second fails, the third is still caught up and the flag ends TRUE, so a
// later tick goes through all three again.
void CTendo32Dlg::CatchUpAll()
{
    m_bCatchUpDue = FALSE;
    for (POSITION pos = m_listSinks.GetHeadPosition(); pos;)
        if (FAILED(listenmarks::CatchUp(static_cast<CAdviseSink*>(m_listSinks.GetNext(pos))))) m_bCatchUpDue = TRUE;
}

void CTendo32Dlg::WatchListening()
{
    // Also protects GetHead below, which must not be called on an empty list.
    if (m_bNoStart || m_listSinks.IsEmpty()) return;
    // A store that does not answer loses the notices of its restart: once it
    // answers again the worker catches up.
    auto* pFirst = static_cast<CAdviseSink*>(m_listSinks.GetHead());
    LPSPropValue pName = nullptr;
    // Asking for the display name is the probe: it makes the first sink's store answer, and that
    // one store stands for all of them. A sink without a store counts as not answering.
    if (!pFirst->m_pMsgStore || FAILED(HrGetOneProp(pFirst->m_pMsgStore, PR_DISPLAY_NAME_A, &pName))) {
        // Traced only when the flag is not yet up, so a long outage does not add a line on each
        // tick.
        if (!m_bCatchUpDue) TNDTRACE("CTendo32Dlg::OnTimer - the store does not answer: catch-up due");
        m_bCatchUpDue = TRUE;
        return;
    }
    MAPIFreeBuffer(pName);
    if (m_bCatchUpDue) CatchUpAll();
}

void CTendo32Dlg::OnTimer(UINT_PTR nIDEvent)
{
    try {
        if (nIDEvent == kTimerPipe) {
            ReadPipe();
        } else if (nIDEvent == kTimerStop) {
            WatchListening();
            // A zero timeout only polls the event, so the window's thread never waits here.
            if (m_hStopEvent && WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) {
                TNDTRACE("CTendo32Dlg::OnTimer - Shutdown initiated");
                // Runs to its end before the message loop is told to quit. ExitInstance calls the
                // same steps again through Cleanup.
                StopSteps();
                KillTimer(kTimerStop);
                KillTimer(kTimerPipe);
                PostMessage(WM_QUIT);
                PostQuitMessage(0);
            }
        } else {
            CDialog::OnTimer(nIDEvent);
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
}

// Can run more than once in a process, from the stop timer, OnClose and Cleanup, so each step has
// to bear repetition. Notifications are suspended before the queues are stopped, and the sinks are
// removed after that. The result speaks for the queue threads alone: a failed RemoveAdvise is
// traced but does not change it.
BOOL CTendo32Dlg::StopSteps()
{
    g_bSuspendNotifications = 1;
    const BOOL bStopped = StopScanQueues();
    HRESULT hr = RemoveAdvise();
    if (FAILED(hr)) TNDTRACE("<CTendo32Dlg::OnClose> - Remove Advise failed <%x>", static_cast<unsigned>(hr));
    g_bStopScanQueues = 1;
    return bStopped;
}

void CTendo32Dlg::OnClose()
{
    StopSteps();
    CDialog::OnClose();
    if (m_pSession) m_pSession->Release();
    // Cleared so that Cleanup and the destructor do not release the session a second time.
    m_pSession = nullptr;
}

// Hands on whether the queues stopped, which ExitInstance needs to decide if the store map may be
// deleted.
BOOL CTendo32Dlg::Cleanup()
{
    const BOOL bStopped = StopSteps();
    if (m_pSession) m_pSession->Release();
    m_pSession = nullptr;
    return bStopped;
}

// Site "/o=Org/ou=Site" and server "SRV1" give
// "/o=Org/ou=Site/CN=Configuration/CN=Servers/CN=SRV1". Both parts are filled in at logon.
CString CTendo32Dlg::ServerDN() const { return m_strSiteDN + "/CN=Configuration/CN=Servers/CN=" + m_strServerName; }
