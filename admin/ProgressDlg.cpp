// The progress windows (see ProgressDlg.h). The owner's loop joins its worker
// before it closes the window, and the report is cut off from the window
// first: whatever the worker still reports after a Cancel lands in the report
// only.
#include "ProgressDlg.h"

#include "PageHelpers.h"
#include "resource.h"

#include <commctrl.h>

#include <cmath>
#include <thread>

// ---- CProgressReport

void CProgressReport::Attach(HWND hWnd) {
    // Values reported before this call stay stored but post no message until the next report, so
    // the window is attached before the worker starts.
    std::lock_guard<std::mutex> hold(m_lock);
    m_hWnd = hWnd;
    m_bPending = false;
}

void CProgressReport::Detach() {
    // Because posting happens under the same lock, no further message is posted once this returns.
    // One already in the queue can still arrive, so the windows check their report pointer.
    std::lock_guard<std::mutex> hold(m_lock);
    m_hWnd = nullptr;
}

// Called with the lock held: one posted message at a time, however often a
// worker reports.
void CProgressReport::Announce() {
    // The flag is set only if the post succeeded, so after a failed one the next report tries
    // again. Posting does not wait for the window; sending would deadlock, since the window needs
    // this lock to take the values.
    if (m_hWnd && !m_bPending && ::PostMessageA(m_hWnd, kMessage, 0, 0)) m_bPending = true;
}

void CProgressReport::SetPosition(int nPosition) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the latest value is kept: positions 10, 20 and 30 reported before the window gets to
    // run cost one message, and it shows 30.
    m_nPosition = nPosition;
    m_bHasPosition = true;
    Announce();
}

void CProgressReport::SetStatusText(LPCSTR pszText) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_strText = pszText ? pszText : "";
    m_bHasText = true;
    Announce();
}

void CProgressReport::SetTitle(LPCSTR pszText) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_strTitle = pszText ? pszText : "";
    m_bHasTitle = true;
    Announce();
}

void CProgressReport::SetBusy(bool bBusy) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Skips a repeat only while the earlier value is still waiting. Once that was taken the same
    // state is announced again, so the window compares it with what it shows.
    if (m_bHasBusy && m_bBusy == bBusy) return;
    m_bBusy = bBusy;
    m_bHasBusy = true;
    Announce();
}

bool CProgressReport::TakeFrame(bool& bHasTitle, CString& strTitle, bool& bHasBusy, bool& bBusy) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Cleared under the lock before the values are read, so a report made after this call posts a
    // new message and is not lost.
    m_bPending = false;
    bHasTitle = m_bHasTitle;
    if (m_bHasTitle) strTitle = m_strTitle;
    bHasBusy = m_bHasBusy;
    if (m_bHasBusy) bBusy = m_bBusy;
    m_bHasTitle = m_bHasBusy = false;
    return bHasTitle || bHasBusy;
}

bool CProgressReport::Take(int& nPosition, bool& bHasText, CString& strText) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bPending = false;
    const bool any = m_bHasPosition || m_bHasText;
    // Without a new position the caller's value stays as it was, so callers preset it:
    // CProgressDlg with its current position, CProgressDialog with -1.
    if (m_bHasPosition) nPosition = m_nPosition;
    bHasText = m_bHasText;
    if (m_bHasText) strText = m_strText;
    m_bHasPosition = m_bHasText = false;
    return any;
}

// ---- CProgressDlg

BEGIN_MESSAGE_MAP(CProgressDlg, CDialog)
    ON_BN_CLICKED(IDC_PROGRESS_CANCEL, OnCancelButton)
    ON_WM_CTLCOLOR()
    ON_MESSAGE(CProgressReport::kMessage, OnReport)
END_MESSAGE_MAP()

CProgressDlg::CProgressDlg(CWnd* pParent) : CDialog(IDD_PROGRESS, pParent), m_dwStartTick(::GetTickCount()) {}

CProgressDlg::~CProgressDlg() {
    // The report is cut off before the window is destroyed, so a worker cannot post to a dead
    // window.
    if (m_pReport) m_pReport->Detach();
    if (m_hWnd) Close();
}

BOOL CProgressDlg::Open(CWnd* pParent) {
    HWND hTop = nullptr;
    HWND hOwner = CWnd::GetSafeOwner_(pParent ? pParent->GetSafeHwnd() : nullptr, &hTop);
    if (hOwner && ::IsWindowEnabled(hOwner)) {
        ::EnableWindow(hOwner, FALSE);
        m_hOwner = hOwner;
        m_bOwnerDisabled = TRUE;
    }
    // Without a window there would be nothing to close later, so a failed creation gives the owner
    // back at once.
    if (Create(IDD_PROGRESS, pParent)) return TRUE;
    if (m_bOwnerDisabled) ::EnableWindow(m_hOwner, TRUE);
    m_bOwnerDisabled = FALSE;
    return FALSE;
}

void CProgressDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_PROGRESS_BAR, m_bar);
    DDX_Text(pDX, IDC_PROGRESS_STATUS, m_strStatus);
}

BOOL CProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Must follow the base call, whose data exchange attaches m_bar to its control; before that
    // the bar would be skipped.
    ResetProgress();
    return TRUE;
}

HBRUSH CProgressDlg::OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) { return DialogCtlColor(pDC, nCtlColor); }

void CProgressDlg::SetStatusText(LPCSTR pszText) {
    // The text is stored even without a window and then appears when the dialog is created.
    m_strStatus = pszText ? pszText : "";
    if (m_hWnd) UpdateData(FALSE);
}

void CProgressDlg::ShowDelayed(DWORD dwDelayMs) {
    if (dwDelayMs) {
        m_dwShowTime = ::GetTickCount() + dwDelayMs;
        // Zero means that no delayed show is waiting, so a tick sum that wraps to exactly 0 is
        // moved to 1.
        if (m_dwShowTime == 0) m_dwShowTime = 1;
        ::SetCursor(::LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
    } else {
        m_dwShowTime = 0;
        if (m_hWnd) ShowWindow(SW_SHOW);
    }
    ResetProgress();
}

void CProgressDlg::ResetProgress() {
    if (m_bar.GetSafeHwnd()) {
        // Positions run from 0 to 1000, and TimeRemainingText counts on the same end value.
        m_bar.SetRange32(0, 1000);
        m_bar.SetPos(0);
    }
    m_dwStartTick = ::GetTickCount();
    m_nPosition = 0;
}

void CProgressDlg::SetPosition(int nPosition) {
    if (m_bar.GetSafeHwnd()) m_bar.SetPos(nPosition);
    m_nPosition = nPosition;
}

void CProgressDlg::PlayAnimation(UINT nId) {
    HWND hAnim = ::GetDlgItem(m_hWnd, IDC_PROGRESS_ANIMATION);
    // The clip comes from the resource module and is played from its first frame to its last,
    // repeating without end.
    if (hAnim) {
        ::SendMessageA(hAnim, ACM_OPENA, reinterpret_cast<WPARAM>(AfxGetResourceHandle()),
                       reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(nId)));
        ::SendMessageA(hAnim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
    }
    SetDlgItemText(IDC_PROGRESS_TIME, "");
}

CString CProgressDlg::TimeRemainingText(int nPosition, DWORD dwElapsedMs) {
    CString text;
    // Nothing can be estimated before the first step, and zero would be a divisor below.
    if (nPosition <= 0) return text;
    if (nPosition >= 1000) {
        text.Format("%d seconds remaining.", 0);
        return text;
    }
    // Seconds per step so far, applied to the steps left. Position 400 after 50000 ms gives 0.125,
    // and 600 steps make 75 seconds: "1:15 remaining." Position 100 after 500000 ms gives 4500
    // seconds: "1:15:00 remaining." Exactly 60 still reads "60 seconds remaining."
    const double rate = dwElapsedMs * 0.001 / nPosition;
    const int s = static_cast<int>((1000 - nPosition) * rate);
    if (s > 3600)
        text.Format("%d:%02d:%02d remaining.", s / 3600, (s % 3600) / 60, (s % 3600) % 60);
    else if (s > 60)
        text.Format("%d:%02d remaining.", s / 60, s % 60);
    else if (s == 1)
        text.Format("%d second remaining.", 1);
    else
        text.Format("%d seconds remaining.", s);
    return text;
}

void CProgressDlg::ShowTimeRemaining() {
    if (m_nPosition == 0 || m_bNoEstimate || !m_hWnd) return;
    SetDlgItemText(IDC_PROGRESS_TIME, TimeRemainingText(m_nPosition, ::GetTickCount() - m_dwStartTick));
}

void CProgressDlg::PumpPending() {
    // The signed difference keeps working when the tick count wraps: with a show time of 5 and a
    // current tick of 0xFFFFFFF0 it is -21, so the window still waits.
    if (m_hWnd && m_dwShowTime && !IsWindowVisible() && static_cast<LONG>(::GetTickCount() - m_dwShowTime) >= 0)
        ShowWindow(SW_SHOW);
    ShowTimeRemaining();
    MSG msg;
    // Takes the messages of every window of this thread, so the windows behind keep painting. The
    // handle is tested for each message because handling one may destroy the dialog.
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (m_hWnd && ::IsDialogMessageA(m_hWnd, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

void CProgressDlg::Close() {
    // As in CZYTBaseDialog, the owner is enabled before the window is destroyed so that it can
    // become active. A second call finds nothing left to do.
    if (m_bOwnerDisabled && m_hOwner) ::EnableWindow(m_hOwner, TRUE);
    m_bOwnerDisabled = FALSE;
    if (m_hWnd) DestroyWindow();
}

void CProgressDlg::OnCancel() {
    // The base class is not called, so the window stays open after a confirmed cancel. The flag
    // and the report only ask the worker to stop; RunWorker still waits for it.
    if (m_bCancelled) return;
    CString text;
    text.LoadString(IDS_PROGRESS_ASK_CANCEL);
    if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (m_bOwnerDisabled && m_hOwner) ::EnableWindow(m_hOwner, TRUE);
    m_bOwnerDisabled = FALSE;
    m_bCancelled = TRUE;
    if (m_pReport) m_pReport->Cancel();
    if (CWnd* cancel = GetDlgItem(IDC_PROGRESS_CANCEL)) cancel->EnableWindow(FALSE);
}

LRESULT CProgressDlg::OnReport(WPARAM, LPARAM) {
    int position = m_nPosition;
    bool hasText = false;
    CString text;
    // The pointer is null once RunWorker has finished, so a message left in the queue is ignored.
    if (m_pReport && m_pReport->Take(position, hasText, text)) {
        if (position != m_nPosition) SetPosition(position);
        if (hasText) SetStatusText(text);
    }
    return 0;
}

// Runs work on a second thread while this one keeps handling messages, and returns only after that
// thread has ended. The result tells whether the user cancelled, not whether the work succeeded.
BOOL CProgressDlg::RunWorker(const std::function<void(CProgressReport&)>& work, DWORD dwPumpMs,
                             const std::function<void()>& onTick) {
    CProgressReport report;
    // A cancel from an earlier run on this window carries over, so the next worker sees it from
    // the start.
    if (m_bCancelled) report.Cancel();
    m_pReport = &report;
    report.Attach(m_hWnd);
    HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The thread uses this function's locals by reference, so it must be joined before they go out
    // of scope.
    std::thread worker([&] {
        // An exception leaving a thread function would end the whole process.
        try {
            work(report);
        } catch (...) {
        }
        ::SetEvent(done);
    });
    for (;;) {
        // Wakes for the finished event, for any message including a posted report, or after
        // dwPumpMs, so the remaining time and onTick go on without input. If the event could not
        // be created, the loop runs once and the join does the waiting.
        DWORD w = done ? ::MsgWaitForMultipleObjects(1, &done, FALSE, dwPumpMs, QS_ALLINPUT) : WAIT_OBJECT_0;
        if (onTick) onTick();
        PumpPending();
        if (w == WAIT_OBJECT_0) break;
    }
    // The window hears nothing more from this worker, which is joined here.
    report.Detach();
    worker.join();
    // Closed only after the join, because the worker sets this event as its last step.
    if (done) ::CloseHandle(done);
    m_pReport = nullptr;
    int position = m_nPosition;
    bool hasText = false;
    CString text;
    // Fetches what was reported after the last handled message, so the final position and text are
    // shown.
    if (report.Take(position, hasText, text) && m_hWnd) {
        SetPosition(position);
        if (hasText) SetStatusText(text);
    }
    return m_bCancelled;
}

// ---- CProgressDialog

BEGIN_MESSAGE_MAP(CProgressDialog, CDialog)
    ON_WM_PAINT()
    ON_WM_TIMER()
    ON_WM_CTLCOLOR()
    ON_MESSAGE(CProgressReport::kMessage, OnReport)
END_MESSAGE_MAP()

CProgressDialog::CProgressDialog(CWnd* pParent) : CDialog(IDD_UPDATE_PROGRESS, pParent) {}

BOOL CProgressDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SendDlgItemMessage(IDC_UPDATE_BAR, PBM_SETRANGE32, 0, 100);
    SendDlgItemMessage(IDC_UPDATE_BAR, PBM_SETPOS, 0, 0);
    ShowWindow(SW_SHOW);
    CRect client;
    GetClientRect(&client);
    m_dAngle = 0;
    m_bCancelRequested = FALSE;
    // The hand turns about a point 49 pixels from the right edge and starts pointing straight up:
    // a width of 300 gives the centre (251, 19) and the end (251, 9).
    m_ptCentre = CPoint(client.Width() - 49, 19);
    m_ptEnd = CPoint(client.Width() - 49, 9);
    return TRUE;
}

HBRUSH CProgressDialog::OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) { return DialogCtlColor(pDC, nCtlColor); }

void CProgressDialog::SetPosition(int nPosition) {
    SendDlgItemMessage(IDC_UPDATE_BAR, PBM_SETPOS, static_cast<WPARAM>(nPosition), 0);
    // Repaints at once, so progress shows even while the thread is not handling messages. While
    // busy, each such repaint also moves the clock hand on.
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CProgressDialog::SetStatusText(LPCSTR pszText) {
    SetDlgItemText(IDC_UPDATE_STATUS, pszText ? pszText : "");
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

CPoint CProgressDialog::HandEnd(CPoint ptCentre, double dAngle) {
    // Angle 0 points up, and a falling angle turns clockwise: minus a quarter turn gives ten
    // pixels to the right of the centre. The 19 must match the centre's height set in
    // OnInitDialog.
    return CPoint(ptCentre.x + static_cast<int>(-10 * std::sin(dAngle)), 19 - static_cast<int>(10 * std::cos(dAngle)));
}

void CProgressDialog::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (m_bBusy) {
        if (HICON icon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_UPDATE_CLOCK)))
            dc.DrawIcon(client.Width() - 64, 2, icon);
        dc.MoveTo(m_ptCentre);
        dc.LineTo(m_ptEnd);
        // The hand just drawn used the stored end; this prepares the next paint, so 32 paints take
        // it once round.
        m_ptEnd = HandEnd(m_ptCentre, m_dAngle);
        m_dAngle -= 0.19634954084936207;  // a sixteenth of a half turn, clockwise
    } else {
        // Repaints are requested without erasing the background, so the clock has to be painted
        // over when the busy state ends.
        CRect clock(client.Width() - 64, 2, client.Width() - 32, 34);
        dc.FillSolidRect(&clock, ::GetSysColor(COLOR_BTNFACE));
    }
}

void CProgressDialog::OnTimer(UINT_PTR) {
    Default();
    Invalidate(FALSE);
}

LRESULT CProgressDialog::OnReport(WPARAM, LPARAM) {
    // -1 marks that no position was reported, so a reported 0 still resets the bar.
    int position = -1;
    bool hasText = false;
    CString text;
    if (!m_pReport) return 0;
    bool hasTitle = false, hasBusy = false, busy = false;
    CString title;
    if (m_pReport->TakeFrame(hasTitle, title, hasBusy, busy)) {
        if (hasTitle) SetWindowText(title);
        // The clock is repainted only on a real change, since the report can announce the same
        // state twice.
        if (hasBusy && busy != static_cast<bool>(m_bBusy)) {
            m_bBusy = busy;
            Invalidate(FALSE);
        }
    }
    if (m_pReport->Take(position, hasText, text)) {
        if (position >= 0) SetPosition(position);
        if (hasText) SetStatusText(text);
    }
    return 0;
}
