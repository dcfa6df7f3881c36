// CChildView: the run view and the run. Divided into: the window (controls,
// layout, status refresh); the scanner's launch and commands; the reader
// thread; the handling of each progress message on the UI thread.
//
// The reader only reads the console's message mailslot and posts each
// message to the view: lists, labels, members and message boxes are used on
// the UI thread alone. It ends when the view asks it to (a stop event,
// looked at between reads of at most kReadTimeoutMs), or at the end marker;
// it is never terminated, and a failed read makes it wait longer each time
// instead of reading again at once.
#include "ChildView.h"

#include "ServiceNames.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleOptions.h"
#include "MainFrm.h"
#include "ScannerCommands.h"
#include "ScannerLink.h"
#include "TraceLib.h"
#include "VarnelApp.h"
#include "WaitTimes.h"
#include "resource.h"

namespace {

const DWORD kReadTimeoutMs = 250;
const DWORD kMaxBackoffMs = 2000;
const DWORD kRedrawEveryMs = 5000;
const char kModule[] = "ChildView";

CString LoadText(UINT nID)
{
    CString str;
    str.LoadString(nID);
    return str;
}

// The text of nID with "%1" and "%2" replaced.
CString FormatText(UINT nID, LPCSTR pszFirst, LPCSTR pszSecond = "")
{
    // "%1" is replaced first, so a "%2" inside pszFirst is replaced as well: "a%2" with a second
    // text of "b" comes out as "ab". A null argument counts as empty.
    CString str = LoadText(nID);
    str.Replace("%1", pszFirst ? pszFirst : "");
    str.Replace("%2", pszSecond ? pszSecond : "");
    return str;
}

// The string's id is also passed as the help id. Without pszArg the text is shown as loaded, with
// no replacement made. Returns the button pressed, which StartScan uses for its yes/no question.
int ShowMessage(UINT nID, UINT nType, LPCSTR pszArg = nullptr)
{
    return AfxMessageBox(pszArg ? FormatText(nID, pszArg) : LoadText(nID), nType, nID);
}

void TraceException(int nLine, LPCSTR pszCause)
{
    MTraceWithLineAndFileA(kModule, nLine, "%s", (LPCSTR)CvxExceptionReport(pszCause, kModule, nLine));
}

// Stands directly after a try block and ends the function with `result`, so no C++ exception
// leaves the methods that use it. MFC throws its exceptions by pointer, hence the Delete. The line
// traced is that of the macro's use, not of the throw.
#define CATCH_AND_TRACE(result)                                    \
    catch (CException * e)                                         \
    {                                                              \
        TraceException(__LINE__, CvxExceptionCause(e));            \
        e->Delete();                                               \
        return result;                                             \
    }                                                              \
    catch (...)                                                    \
    {                                                              \
        TraceException(__LINE__, "Unknown");                       \
        return result;                                             \
    }

}  // namespace

// All that the thread works with, so it needs no member of the view. StopReader closes the handles
// and deletes the object, but not before the thread has ended.
struct CChildView::Reader {
    UINT nRun = 0;  // tags what it posts, so a later run's view can tell it apart
    HANDLE hSlot = INVALID_HANDLE_VALUE;
    // Manual-reset, so once set it stays set. It ends the thread's loop and also tells
    // OnScannerMessage and ParseScannerMessage that the run is closed.
    HANDLE hStop = nullptr;
    HANDLE hThread = nullptr;
    HWND hView = nullptr;
    CString strName;
};

BEGIN_MESSAGE_MAP(CChildView, CWnd)
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_VARNEL_STATUS, OnStatusRefresh)
    ON_MESSAGE(WM_VARNEL_SCANNER_MESSAGE, OnScannerMessage)
END_MESSAGE_MAP()

CChildView::CChildView() = default;

CChildView::~CChildView()
{
    // Does nothing when OnDestroy has already stopped the reader, as m_pReader is null by then.
    StopReader();
}

// ---- the window

BOOL CChildView::PreCreateWindow(CREATESTRUCT& cs)
{
    cs.dwExStyle |= WS_EX_CLIENTEDGE;
    cs.style &= ~WS_BORDER;
    // The background is a system colour index plus one, the form a window class expects, since
    // index 0 would otherwise read as no brush.
    cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                                       ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)),
                                       reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    return CWnd::PreCreateWindow(cs);
}

BOOL CChildView::InitControls()
{
    // Without the bitmap the list still works, just without pictures; the image numbers that
    // InsertRow passes then have nothing to show.
    if (m_images.Create(IDB_RUNLIST, 16, 0, RGB(255, 255, 255))) {
        m_images.SetOverlayImage(2, 1);
        m_list.SetImageList(&m_images, LVSIL_SMALL);
    }
    const struct {
        UINT nText;
        int nWidth;
    } columns[] = {{IDS_COL_OBJECT, 320}, {IDS_COL_VALUE1, 90}, {IDS_COL_VALUE2, 70}, {IDS_COL_VALUE3, 66},
                   {IDS_COL_VALUE4, 66}};
    // Column 0 holds the row's object and columns 1 to 4 the message's four values, which
    // InsertRow fills by the same numbers.
    for (int i = 0; i < 5; ++i) m_list.InsertColumn(i, LoadText(columns[i].nText), LVCFMT_LEFT, columns[i].nWidth);

    m_status1.Create(LoadText(IDS_STATUS_SCANNING), CRect(2, 2, 300, 16), this);
    m_status2.Create(LoadText(IDS_STATUS_IDLE), CRect(2, 16, 300, 30), this);
    const UINT captions[] = {IDS_CAPTION_DONE, IDS_CAPTION_A, IDS_CAPTION_B, IDS_CAPTION_C, IDS_CAPTION_D};
    const int tops[] = {30, 50, 64, 78, 92};
    // Captions end at x = 230, where the counters of the same rows begin.
    for (int i = 0; i < 5; ++i) m_captions[i].Create(LoadText(captions[i]), CRect(2, tops[i], 230, tops[i] + 14), this);
    m_done.Create("0", CRect(230, 30, 280, 42), this);
    m_counterA.Create("0", CRect(230, 50, 280, 62), this);
    m_counterB.Create("0", CRect(230, 64, 280, 76), this);
    m_counterC.Create("0", CRect(230, 78, 280, 90), this);
    m_counterD.Create("0", CRect(230, 92, 280, 104), this);

    CWnd* pFrame = GetParent();
    // The default size of 640 by 400 is given only when no window placement is stored in the
    // profile.
    if (pFrame && VarnelApp()->GetProfileString(VARNEL_PLACEMENT_SECTION, VARNEL_PLACEMENT_ENTRY, "").IsEmpty())
        pFrame->SetWindowPos(nullptr, 0, 0, 640, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CRect rc;
    GetClientRect(&rc);
    m_list.MoveWindow(0, 120, rc.Width(), std::max(0L, static_cast<long>(rc.Height()) - 167));
    // The run identifier goes into the names of both the command and the message mailslot, so it
    // has to be set before a command is sent or a reader started.
    m_strRunId = m_bRemote ? CVX_SCANNER_APPID : CVX_SCANNER_APPID_ALONE;
    return TRUE;
}

void CChildView::OnSize(UINT nType, int cx, int cy)
{
    CWnd::OnSize(nType, cx, cy);
    // WM_SIZE can arrive before the list window exists. The labels take the top 120 pixels; in a
    // client area 90 high the list gets height 0 instead of -30.
    if (m_list.m_hWnd) m_list.MoveWindow(0, 120, cx, std::max(0, cy - 120));
}

void CChildView::OnPaint()
{
    CPaintDC dc(this);  // the labels and the list paint themselves
}

void CChildView::OnDestroy()
{
    // No message box while the window goes: a scanner that is not there
    // needs no EXIT.
    if (!m_bRemote) {
        // Goes through WriteMailslot rather than SendCommand because the latter shows a message
        // box on failure.
        WriteMailslot(ScannerCommandMailslot(".", m_strRunId), CVX_SCANNER_EXIT);
    }
    // Stopped while the window handle is still valid: the messages the reader posted to it carry
    // heap strings, and StopReader takes them off the queue and frees them.
    StopReader();
    CWnd::OnDestroy();
}

// Each posted message owns a std::string that OnScannerMessage would have freed. Here they are
// removed without being dispatched, so the string is deleted on the spot.
void CChildView::DrainScannerMessages()
{
    MSG msg;
    while (::PeekMessageA(&msg, m_hWnd, WM_VARNEL_SCANNER_MESSAGE, WM_VARNEL_SCANNER_MESSAGE, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Wine hands the quit out whatever the filter: it stays the loop's.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        delete reinterpret_cast<std::string*>(msg.lParam);
    }
}

LRESULT CChildView::OnStatusRefresh(WPARAM, LPARAM)
{
    // Reads m_strPercent when the message is handled, not when it was posted, so several refreshes
    // in a row all show the newest value.
    if (CMainFrame* pFrame = MainFrame()) pFrame->SetPercent(m_strPercent);
    return 0;
}

CString CChildView::ServerName() const
{
    CMainFrame* pFrame = MainFrame();
    return pFrame ? pFrame->GetServerText() : CString();
}

// ---- the scanner's launch and commands

HRESULT CChildView::WriteMailslot(LPCSTR pszName, LPCSTR pszWord)
{
    // The sender's name and a tick count go along with the command word. A failure is traced and
    // returned without any message box, which leaves it to the caller whether the user hears of
    // it.
    HRESULT hr = SendScannerCommand(pszName, pszWord, OwnComputerName(), ::GetTickCount());
    if (FAILED(hr)) MTRACE("CChildView::WriteMailslot %s failed 0x%lx", pszName, static_cast<unsigned long>(hr));
    return hr;
}

// Returns 1 on every path, so the result tells the caller nothing. A process that could not be
// started shows in m_bRemote and m_strRunId instead, which StartScan reads afterwards.
BOOL CChildView::LaunchScanner()
{
    try {
        CVarnelApp* pApp = VarnelApp();
        const CString strServer = ServerName();
        // The server name and the items end up on a command line, so both are checked before any
        // of it is built.
        if (!IsValidServerName(strServer)) {
            MTRACE("CChildView::LaunchScanner refused the server name <%s>", (LPCSTR)strServer);
            ShowMessage(IDS_BAD_SERVER_NAME, MB_OK | MB_ICONEXCLAMATION, strServer);
            return 1;
        }
        CString strItem, strSwitch;
        if (pApp->m_settings.FindUnsafeItem(&strItem, &strSwitch)) {
            MTRACE("CChildView::LaunchScanner refused an item of %s", (LPCSTR)strSwitch);
            ShowMessage(IDS_UNSAFE_ITEM, MB_OK | MB_ICONEXCLAMATION, strItem);
            return 1;
        }
        // The switches have to be built from the current settings before GetSwitches is called for
        // the command line below.
        pApp->m_settings.BuildSwitches();
        const CString strFolder = CVarnelApp::ProgramFolder();
        CString strProgram = strFolder + "brelm.exe";
        CString strCommand = ScannerCommandLine(strFolder, strServer, pApp->m_settings.GetSwitches());
        MTRACE("CChildView::LaunchScanner %s", (LPCSTR)strCommand);

        // Created before the process, so the event is there when the scanner wants to signal it.
        // It is named and manual-reset: another holder could keep it alive in the signalled state,
        // and the next launch's wait would then end at once, which is why it is reset before being
        // closed.
        HANDLE hDone = ::CreateEventA(nullptr, TRUE, FALSE, CVX_SCANNER_DONE_EVENT);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION pi{};
        // CreateProcess takes the command line as a writable buffer, hence GetBuffer and the
        // ReleaseBuffer after the call.
        BOOL bStarted = ::CreateProcessA(strProgram, strCommand.GetBuffer(0), nullptr, nullptr, FALSE,
                                         NORMAL_PRIORITY_CLASS, nullptr, strFolder, &si, &pi);
        strCommand.ReleaseBuffer();
        if (bStarted) {
            ::CloseHandle(pi.hProcess);
            ::CloseHandle(pi.hThread);
            // This blocks the UI thread until the scanner signals or the time is up; running out
            // of time is not treated as a failed launch.
            if (hDone) ::WaitForSingleObject(hDone, CvxWaitMs(60000));
        } else {
            MTRACE("CChildView::LaunchScanner CreateProcess failed %lu", GetLastError());
        }
        if (hDone) {
            ::ResetEvent(hDone);
            ::CloseHandle(hDone);
        }
        if (!bStarted) {
            // Falls back to the scanning service on this computer: remote mode, the own name as
            // server and the service's run identifier. StartScan reads m_bRemote again after the
            // launch, so the same click goes on along the service path.
            m_bRemote = TRUE;
            if (CMainFrame* pFrame = MainFrame()) pFrame->SetServerText(OwnComputerName());
            m_strRunId = CVX_SCANNER_APPID;
            ShowMessage(IDS_LAUNCH_FAILED, MB_OK | MB_ICONINFORMATION);
        }
        return 1;
    }
    CATCH_AND_TRACE(1)
}

BOOL CChildView::SendCommand(LPCSTR pszWord)
{
    // EXIT passes false even in remote mode, so the target is worked out as for a local run; the
    // other words follow m_bRemote.
    const CString strServer = ScannerTargetServer(m_bRemote && lstrcmpA(pszWord, CVX_SCANNER_EXIT) != 0,
                                                  ServerName(), OwnComputerName());
    const CString strSlot = ScannerCommandMailslot(strServer, m_strRunId);
    if (SUCCEEDED(WriteMailslot(strSlot, pszWord))) return TRUE;
    ShowMessage(IDS_NO_SCANNER_MAILSLOT, MB_OK | MB_ICONEXCLAMATION, strServer);
    return FALSE;
}

BOOL CChildView::SendExit()
{
    try {
        SendCommand(CVX_SCANNER_EXIT);
        return 1;
    }
    CATCH_AND_TRACE(1)
}

BOOL CChildView::SendStop()
{
    try {
        SendCommand(CVX_SCANNER_STOP);
        CVarnelApp* pApp = VarnelApp();
        pApp->m_bScanActive = FALSE;
        // WM_NULL does nothing itself but wakes the message loop, and MFC's idle processing can
        // then update the controls that depend on the scan flags.
        PostMessage(WM_NULL);
        // The state is set without waiting for the scanner. The reader goes on until the scanner's
        // own stop or end message, and the end message reads this state to choose the text of its
        // row.
        pApp->SetScanState(kScanStopSent);
        return 1;
    }
    CATCH_AND_TRACE(1)
}

BOOL CChildView::SendPause()
{
    try {
        SendCommand(CVX_SCANNER_PAUS);
        // A paused scan still counts as active. The state becomes kScanPaused later, when the
        // scanner's pause message is handled in ParseScannerMessage.
        VarnelApp()->m_bScanActive = TRUE;
        PostMessage(WM_NULL);
        return 1;
    }
    CATCH_AND_TRACE(1)
}

BOOL CChildView::StartScan()
{
    try {
        CVarnelApp* pApp = VarnelApp();
        // A local scanner is started afresh for each run: the old one is told to exit and given
        // time to go, then the new one gets time to open its command mailslot.
        if (!m_bRemote) {
            SendCommand(CVX_SCANNER_EXIT);
            ::Sleep(CvxWaitMs(3000));
            LaunchScanner();
            ::Sleep(CvxWaitMs(3000));
        }
        m_counterA.SetText("0");
        m_counterB.SetText("0");
        m_counterC.SetText("0");
        // Comes before the list is cleared, so no late message of the old run adds a row to it,
        // and before StartReader, because the mailslot's name cannot be created again while the
        // old handle is open.
        StopReader();
        m_list.DeleteAllItems();
        const CString strServer = ServerName();
        // Read again here on purpose of the fallback: LaunchScanner may have switched to remote
        // mode a moment ago.
        if (m_bRemote) {
            int n = util_IsServiceRunningOnMachine(CVX_SCAN_SERVICE, strServer);
            // 0 means the service is known not to run, and the user may have it started. With -1
            // the state is unknown and no question is asked. Either way this attempt ends below,
            // since n is not 1.
            if (n == 0 && ShowMessage(IDS_NO_SCANNER_MAILSLOT, MB_YESNO | MB_ICONQUESTION, strServer) == IDYES) {
                pApp->m_bStartOnly = TRUE;
                pApp->m_bWaitForHelper = TRUE;
                pApp->RestartService();
            }
            if (n != 1) return 1;
        }
        int n = util_IsServiceRunningOnMachine("MSExchangeIS", strServer);
        if (n == 0) ShowMessage(IDS_STORE_NOT_RUNNING, MB_OK | MB_ICONSTOP);
        if (n != 1) return 1;

        // The message mailslot must exist before SCAN is sent, or the scanner's first messages
        // would have nowhere to go.
        if (!StartReader()) return 1;
        const CString strTarget = ScannerTargetServer(m_bRemote, strServer, OwnComputerName());
        const CString strSlot = ScannerCommandMailslot(strTarget, m_strRunId);
        if (SUCCEEDED(WriteMailslot(strSlot, CVX_SCANNER_SCAN))) {
            pApp->m_bScanActive = TRUE;
            PostMessage(WM_NULL);
            m_strPercent = "0";
            PostMessage(WM_VARNEL_STATUS);
        } else {
            ShowMessage(IDS_NO_SCANNER_MAILSLOT, MB_OK | MB_ICONEXCLAMATION, strTarget);
        }
        return 1;
    }
    CATCH_AND_TRACE(1)
}

// ---- the reader

BOOL CChildView::StartReader()
{
    // Until the thread exists the unique_ptr frees the memory on each early return; the handles
    // are not covered by it and are closed by hand.
    auto pReader = std::make_unique<Reader>();
    pReader->nRun = ++m_nRuns;
    pReader->strName = ScannerMessageMailslot(m_strRunId);
    pReader->hView = m_hWnd;
    // Reads wait at most kReadTimeoutMs, so the reader sees its stop event.
    pReader->hSlot = ::CreateMailslotA(pReader->strName, 0, kReadTimeoutMs, nullptr);
    if (pReader->hSlot == INVALID_HANDLE_VALUE) {
        // Another console of the same run identifier holds the name.
        MTRACE("CChildView::StartReader cannot create %s: %lu", (LPCSTR)pReader->strName, GetLastError());
        ShowMessage(IDS_NO_MESSAGE_MAILSLOT, MB_OK | MB_ICONEXCLAMATION, pReader->strName);
        return FALSE;
    }
    pReader->hStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::Sleep(CvxWaitMs(2000));
    // Created suspended, so its priority and m_pReader are in place before it runs its first line.
    pReader->hThread = pReader->hStop ? ::CreateThread(nullptr, 0, ReaderThread, pReader.get(), CREATE_SUSPENDED, nullptr)
                                      : nullptr;
    // Reached for a missing stop event as well as for a failed thread, so hStop may be null here.
    if (!pReader->hThread) {
        MTRACE("CChildView::StartReader cannot start the reader: %lu", GetLastError());
        if (pReader->hStop) ::CloseHandle(pReader->hStop);
        ::CloseHandle(pReader->hSlot);
        return FALSE;
    }
    ::SetThreadPriority(pReader->hThread, THREAD_PRIORITY_NORMAL);
    // From here on the thread uses the object too, and StopReader becomes responsible for deleting
    // it.
    m_pReader = pReader.release();
    ::ResumeThread(m_pReader->hThread);
    return TRUE;
}

DWORD WINAPI CChildView::ReaderThread(LPVOID pParam)
{
    Reader* r = static_cast<Reader*>(pParam);
    // The extra byte, with the fill before each read, leaves a zero after even the longest
    // message.
    std::vector<char> buf(CVX_SCANNER_MESSAGE_MAX + 1);
    DWORD dwBackoff = 0;
    while (::WaitForSingleObject(r->hStop, 0) == WAIT_TIMEOUT) {
        std::fill(buf.begin(), buf.end(), 0);
        DWORD cbGot = 0;
        if (!::ReadFile(r->hSlot, buf.data(), CVX_SCANNER_MESSAGE_MAX, &cbGot, nullptr)) {
            DWORD dwErr = ::GetLastError();
            // No message within the read timeout is the normal idle case: no trace and no longer
            // wait, just another look at the stop event.
            if (dwErr == ERROR_SEM_TIMEOUT) continue;
            DWORD cbNext = 0;
            // A message too long for the buffer stays in the mailslot, so each further read would
            // fail on it again. It is taken out with a buffer of its own size.
            if (dwErr == ERROR_INSUFFICIENT_BUFFER && ::GetMailslotInfo(r->hSlot, nullptr, &cbNext, nullptr, nullptr) &&
                cbNext != MAILSLOT_NO_MESSAGE) {
                // Longer than a progress message can be: read and dropped.
                std::vector<char> big(cbNext);
                DWORD cbBig = 0;
                ::ReadFile(r->hSlot, big.data(), cbNext, &cbBig, nullptr);
                MTRACE("CChildView::ReaderThread dropped a message of %lu bytes", cbNext);
                continue;
            }
            // Waits 50 ms after the first failure, then 100, 200, 400, 800 and 1600, and 2000 from
            // there on; a good read sets it back to 0. The wait is on the stop event, so a long
            // pause does not hold up StopReader.
            dwBackoff = dwBackoff ? std::min(dwBackoff * 2, kMaxBackoffMs) : 50;
            MTRACE("CChildView::ReaderThread read failed %lu, next read in %lu ms", dwErr, dwBackoff);
            ::WaitForSingleObject(r->hStop, dwBackoff);
            continue;
        }
        dwBackoff = 0;
        std::span<const char> bytes(buf.data(), cbGot);
        // The marker ends the thread without being posted, so the view does not see it as a
        // message.
        if (scannermsg::IsEndMarker(bytes)) break;
        // The string goes with the message: OnScannerMessage or DrainScannerMessages deletes it.
        // It stays this thread's to delete only when the post fails, as it does once the window is
        // gone.
        auto* pText = new std::string(buf.data(), cbGot);
        if (!::PostMessageA(r->hView, WM_VARNEL_SCANNER_MESSAGE, r->nRun, reinterpret_cast<LPARAM>(pText)))
            delete pText;
    }
    return 0;
}

void CChildView::CloseMessageSlot()
{
    // Sets the stop event and nothing more, so a message handler can call it without waiting for
    // the thread. The handles stay open until StopReader.
    if (m_pReader) ::SetEvent(m_pReader->hStop);
}

void CChildView::StopReader()
{
    if (!m_pReader) return;
    Reader* r = m_pReader;
    // A thread that has already ended needs no waking, and a marker written then would have no
    // reader.
    if (::WaitForSingleObject(r->hThread, 0) == WAIT_TIMEOUT) {
        // The marker ends a read that is waiting right now; the event ends the loop even if the
        // marker cannot be written. The -1 leaves out the literal's closing zero.
        WriteMailslotBytes(r->strName, CVX_SCANNER_END_MARKER, sizeof CVX_SCANNER_END_MARKER - 1);
        ::SetEvent(r->hStop);
    }
    // The UI thread can wait here without a deadlock because the reader posts its messages and
    // does not send them.
    const BOOL bEnded = ::WaitForSingleObject(r->hThread, 10000) == WAIT_OBJECT_0;
    // What the old run's reader posted is not the next run's.
    DrainScannerMessages();
    if (!bEnded) {
        // Its reads end within kReadTimeoutMs; left to end by itself, and
        // what it posts later carries its run's tag.
        MTRACE("CChildView::StopReader the reader has not ended");
        // The object is left undeleted with its handles open, because the thread is still using
        // them.
        m_pReader = nullptr;
        return;
    }
    ::CloseHandle(r->hThread);
    ::CloseHandle(r->hStop);
    ::CloseHandle(r->hSlot);
    delete r;
    m_pReader = nullptr;
}

// ---- progress messages

LRESULT CChildView::OnScannerMessage(WPARAM wParam, LPARAM lParam)
{
    // Taken over before anything else, so the string is freed on the early return too.
    std::unique_ptr<std::string> pText(reinterpret_cast<std::string*>(lParam));
    // Messages that were on their way when the run ended are not part of it,
    // nor of the next run.
    if (!m_pReader || wParam != m_pReader->nRun || ::WaitForSingleObject(m_pReader->hStop, 0) == WAIT_OBJECT_0)
        return 0;
    ParseScannerMessage(scannermsg::Split(std::span<const char>(pText->data(), pText->size())));
    return 0;
}

void CChildView::SetCounter(CFontStatic& counter, LONG nValue)
{
    CString str;
    str.Format("%ld", static_cast<long>(nValue));
    counter.SetText(str);
}

void CChildView::AddToCounter(CFontStatic& counter, const std::string& field)
{
    // The label's own text is the running total: "12" with a field of "5" becomes "17".
    SetCounter(counter, scannermsg::Number(static_cast<LPCSTR>(counter.GetText())) + scannermsg::Number(field));
}

void CChildView::ResetCounters()
{
    for (CFontStatic* p : {&m_done, &m_counterA, &m_counterB, &m_counterC, &m_counterD}) p->SetText("0");
}

void CChildView::InsertRow(LPCSTR pszText, int nImage, const scannermsg::Message* pValues)
{
    // New rows go in at index 0, so the newest is on top and the values below are set on that same
    // index. With null pValues the other columns stay empty.
    m_list.InsertItem(0, pszText, nImage);
    if (!pValues) return;
    // Relies on the four value fields following each other from kValue1: i = 3 reads kValue1 + 2.
    for (int i = 1; i <= 4; ++i) m_list.SetItemText(0, i, (*pValues)[scannermsg::kValue1 + i - 1].c_str());
}

// A message passes the label and total updates first, then ends the run or takes one of the
// branches for count, progress, running elsewhere or a new row. The result is TRUE while the run
// is still open.
BOOL CChildView::ParseScannerMessage(const scannermsg::Message& m)
{
    try {
        using namespace scannermsg;
        CVarnelApp* pApp = VarnelApp();
        const std::string& kind = m[kKind];
        const std::string& key = m[kRowKey];
        const CString strObject = m[kObject].c_str();

        BOOL bRedrawNow = FALSE;
        const DWORD dwNow = ::GetTickCount();
        // Once kRedrawEveryMs has passed, drawing is switched on for this message, and bRedrawNow
        // keeps the end of the method from switching it off again.
        if (m_dwRedrawTime < dwNow) {
            m_list.SetRedraw(TRUE);
            bRedrawNow = TRUE;
            m_dwRedrawTime = dwNow + kRedrawEveryMs;
        }

        // Only the labels and counters are handled here. The same start message goes on to the row
        // branch further down, which sets the scan state and adds its row.
        if (kind == CVX_SCANNER_KIND_START) {
            m_status1.SetText(LoadText(IDS_STATUS_SCANNING) + " " + strObject);
            m_status2.SetText(LoadText(IDS_STATUS_IDLE));
            ResetCounters();
        }
        if (kind == CVX_SCANNER_END_FIELD && m[kValue1] == CVX_SCANNER_END_FIELD && key == CVX_SCANNER_END_FIELD)
            m_status2.SetText(LoadText(IDS_STATUS_IDLE) + " " + strObject);
        if ((kind == CVX_SCANNER_KIND_MAILBOX || kind == CVX_SCANNER_KIND_FOLDER) &&
            m[kObject].find(CVX_SCANNER_TOTAL) != std::string::npos) {
            // Only total rows are added up, so the single rows beneath a total are not counted
            // twice. Counter B takes the third value and counter C the second.
            AddToCounter(m_counterA, m[kValue1]);
            AddToCounter(m_counterB, m[kValue3]);
            AddToCounter(m_counterC, m[kValue2]);
            AddToCounter(m_counterD, m[kValue4]);
        }

        if (key == CVX_SCANNER_END_FIELD || kind == CVX_SCANNER_END_FIELD) {
            // Chosen before SetScanState overwrites the state: up to kScanRunning the row says
            // idle, beyond it stopped.
            const UINT nText = pApp->m_nScanState <= kScanRunning ? IDS_STATUS_IDLE : IDS_STATUS_STOPPED;
            pApp->SetScanState(kScanIdle);
            // Drawing may have been switched off by an earlier message, and after this one no
            // other of the run will switch it on.
            m_list.SetRedraw(TRUE);
            InsertRow(LoadText(nText) + " " + strObject, 2, nullptr);
            pApp->m_bScanActive = FALSE;
            PostMessage(WM_NULL);
            // With the stop event set, OnScannerMessage drops whatever of this run is still
            // queued.
            CloseMessageSlot();
            m_strPercent = "0";
            PostMessage(WM_VARNEL_STATUS);
            return FALSE;
        }

        if (kind == CVX_SCANNER_KIND_COUNT) {
            m_nTotal = Number(m[kValue1]);
            m_nDone = 0;
            m_done.SetText("0");
        } else if (kind == CVX_SCANNER_KIND_INCCOUNTER) {
            m_nTotal = Number(m[kValue2]);
            m_nDone = Number(m[kValue1]);
            m_done.SetText(m[kValue1].c_str());
            // Guards the division against a total of zero. The product is taken in 64 bits, since
            // 30,000,000 times 100 does not fit a 32-bit LONG. The fraction is cut off: 1 of 3
            // gives 33.
            if (m_nTotal < 1)
                m_strPercent = "0";
            else
                m_strPercent.Format("%ld", static_cast<long>(static_cast<long long>(m_nDone) * 100 / m_nTotal));
            PostMessage(WM_VARNEL_STATUS);
        } else if (kind == CVX_SCANNER_KIND_RUNNING) {
            m_strPercent = "0";
            ResetCounters();
            m_nTotal = m_nDone = 0;
            PostMessage(WM_VARNEL_STATUS);
            // Before the message box, whose own message loop would otherwise run over a list that
            // does not draw.
            m_list.SetRedraw(TRUE);
            if (m[kValue1] != static_cast<LPCSTR>(OwnComputerName())) {
                ShowMessage(IDS_RUNNING_ELSEWHERE, MB_OK | MB_ICONINFORMATION, m[kValue1].c_str());
            } else {
                ShowMessage(IDS_RUNNING_HERE, MB_OK | MB_ICONINFORMATION);
                char szTime[64] = "", szDate[64] = "";
                ::GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, nullptr, nullptr, szTime, sizeof szTime);
                ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, szDate, sizeof szDate);
                InsertRow(FormatText(IDS_RUNNING_ROW, szTime, szDate), 3, nullptr);
            }
        } else if (key != static_cast<LPCSTR>(m_strLastRowKey)) {
            // A message with the same key as the last row comes nowhere near here, so a repeat
            // adds no row and changes no state.
            CString strRow = strObject;
            int nImage = 0;
            if (kind == CVX_SCANNER_KIND_MAILBOX) {
                nImage = 1;
            } else if (kind == CVX_SCANNER_KIND_START) {
                pApp->SetScanState(kScanRunning);
                strRow = LoadText(IDS_STATUS_SCANNING) + " " + strObject;
                nImage = 3;
            } else if (kind == CVX_SCANNER_KIND_STOP) {
                pApp->SetScanState(kScanIdle);
                strRow = LoadText(IDS_STATUS_STOPPED) + " " + strObject;
                CloseMessageSlot();
                m_strPercent = "100";
                PostMessage(WM_VARNEL_STATUS);
                nImage = 2;
            } else if (kind == CVX_SCANNER_KIND_PAUSE) {
                pApp->SetScanState(kScanPaused);
                nImage = 4;
            } else if (kind == CVX_SCANNER_KIND_RESTART) {
                pApp->SetScanState(kScanRunning);
                nImage = 3;
            }
            if (kind == CVX_SCANNER_KIND_START || kind == CVX_SCANNER_KIND_STOP || kind == CVX_SCANNER_KIND_PAUSE ||
                kind == CVX_SCANNER_KIND_RESTART)
                m_list.SetRedraw(TRUE);
            // A kind not named above still gets a row, with image 0. An empty kind gets none and
            // leaves the last key as it was.
            if (!kind.empty()) {
                InsertRow(strRow, nImage, &m);
                m_strLastRowKey = key.c_str();
            }
            if (kind == CVX_SCANNER_KIND_STOP) {
                pApp->m_bScanActive = FALSE;
                PostMessage(WM_NULL);
            }
        }

        // While more messages wait, the list is drawn only every few seconds.
        MSG next;
        const BOOL bMore = ::PeekMessageA(&next, m_hWnd, WM_VARNEL_SCANNER_MESSAGE, WM_VARNEL_SCANNER_MESSAGE,
                                          PM_NOREMOVE);
        // Looked up afresh, as a message handled above may have closed the run.
        const BOOL bOpen = m_pReader && ::WaitForSingleObject(m_pReader->hStop, 0) == WAIT_TIMEOUT;
        // Drawing goes off only while the run is open, more messages wait and no redraw was due.
        // An empty queue switches it on again, so the list does not stay frozen after a burst.
        if (bOpen && bMore && !bRedrawNow) m_list.SetRedraw(FALSE);
        if (!bMore) m_list.SetRedraw(TRUE);
        return bOpen;
    }
    CATCH_AND_TRACE(FALSE)
}

// ---- services

int util_IsServiceRunningOnMachine(LPCSTR pszService, LPCSTR pszServer)
{
    MTRACE("util_IsServiceRunningOnMachine START");
    // 1 means running, 0 any other state, a service still starting included, and -1 that the state
    // could not be found out. The callers treat only 1 as good.
    int nResult = -1;
    try {
        SC_HANDLE hManager = ::OpenSCManagerA(pszServer, nullptr, SC_MANAGER_CONNECT);
        // Asks for no more than the right to connect and to query, so it does not need the rights
        // to control the service.
        SC_HANDLE hService = hManager ? ::OpenServiceA(hManager, pszService, SERVICE_QUERY_STATUS) : nullptr;
        if (!hService) {
            MTRACE("<util_IsServiceRunningOnMachine> Couldnt open scmanager returned %lu", GetLastError());
            AfxMessageBox(LoadText(IDS_NO_SCMANAGER), MB_OK | MB_ICONEXCLAMATION, IDS_NO_SCMANAGER);
        } else {
            SERVICE_STATUS status{};
            // When the query itself fails the result stays -1 and no box is shown, unlike a
            // manager or service that cannot be opened.
            if (::QueryServiceStatus(hService, &status)) nResult = status.dwCurrentState == SERVICE_RUNNING ? 1 : 0;
        }
        if (hService) ::CloseServiceHandle(hService);
        if (hManager) ::CloseServiceHandle(hManager);
    } catch (...) {
        TraceException(__LINE__, "Unknown");
        nResult = -1;
    }
    MTRACE("util_IsServiceRunningOnMachine END");
    return nResult;
}
