// The diagonal arrows, the time spinner and the number spin (see
// TimeSpinner.h).
#include "TimeSpinner.h"

#include "DateTimeText.h"

namespace {

// Draws and drives a pair of arrows beside an edit and turns mouse input into scroll messages that
// the edit handles itself. A press on CDiagScroll fixes the half in m_wState, sends one step at
// once and repeats by timer until release or cancel. CTimeSpinner and CDiagSpinButton change their
// stored value in OnVScroll and show it with the whole text selected. CDiagSpinEdit owns the
// arrows and passes its showing, enabling and destruction on to them, so its window must exist
// before AttachSpinButtons.
void Line(HDC hdc, int x1, int y1, int x2, int y2, int color) {
    HPEN pen = ::CreatePen(PS_SOLID, 1, ::GetSysColor(color));
    // The old pen is kept to be put back before DeleteObject, which cannot delete a pen still
    // selected into a device context.
    HGDIOBJ old = ::SelectObject(hdc, pen);
    ::MoveToEx(hdc, x1, y1, nullptr);
    ::LineTo(hdc, x2, y2);
    ::SelectObject(hdc, old);
    ::DeleteObject(pen);
}

// An arrow 6 wide and 3 high (3 wide and 6 high when horizontal) about a
// point; filled, or outlined when disabled.
void Arrow(HDC hdc, int cx, int cy, bool bVertical, bool bFirst, bool bDisabled) {
    POINT p[3];
    if (bVertical) {
        // With cy = 10 the first arrow has its tip at 9 and its base at 12, so it points up; the
        // second has them at 11 and 8 and points down.
        const int tip = bFirst ? cy - 1 : cy + 1, base = bFirst ? cy + 2 : cy - 2;
        p[0] = {cx, tip}, p[1] = {cx - 3, base}, p[2] = {cx + 3, base};
    } else {
        const int tip = bFirst ? cx - 1 : cx + 1, base = bFirst ? cx + 2 : cx - 2;
        p[0] = {tip, cy}, p[1] = {base, cy - 3}, p[2] = {base, cy + 3};
    }
    HPEN pen = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_BTNTEXT));
    HBRUSH brush = ::CreateSolidBrush(::GetSysColor(bDisabled ? COLOR_BTNHIGHLIGHT : COLOR_BTNTEXT));
    HGDIOBJ oldPen = ::SelectObject(hdc, pen), oldBrush = ::SelectObject(hdc, brush);
    ::Polygon(hdc, p, 3);
    ::SelectObject(hdc, oldPen);
    ::SelectObject(hdc, oldBrush);
    ::DeleteObject(pen);
    ::DeleteObject(brush);
}

void ShowAllSelected(CEdit* pEdit, LPCSTR pszText) {
    pEdit->SetWindowText(pszText);
    pEdit->SetSel(0, -1);
    // SetTime, ShowValue and a step from the arrows end here, so they also bring the focus into
    // the edit.
    if (::GetFocus() != pEdit->m_hWnd) pEdit->SetFocus();
}

}  // namespace

// Makes the arrows of a spin edit beside it (shrinking it); null on failure.
static CDiagScroll* AttachDiagScroll(CEdit* pEdit) {
    CWnd* parent = pEdit->GetParent();
    CRect r;
    pEdit->GetWindowRect(&r);
    parent->ScreenToClient(&r);
    auto* arrows = new CDiagScroll;
    // Created over the edit's own rectangle; kSquare then makes OnCreate cut the width down to the
    // height.
    if (!arrows->Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER | CDiagScroll::kVertical |
                            CDiagScroll::kSquare,
                        r, parent, 0)) {
        delete arrows;
        return nullptr;
    }
    CRect client;
    arrows->GetClientRect(&client);
    // The arrows end where the edit used to end. For an edit 100 wide and 20 high with one-pixel
    // borders, the arrows have a client width of 18: the edit shrinks to 75, and the arrows stand
    // from 80 to 100, leaving a gap of 5.
    pEdit->SetWindowPos(nullptr, 0, 0, r.Width() - client.Width() - 7, r.Height(),
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    arrows->SetWindowPos(nullptr, r.right - client.Width() - 2, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    arrows->ShowWindow((pEdit->GetStyle() & WS_VISIBLE) ? SW_SHOW : SW_HIDE);  // the page may not be shown yet
    // Copies the starting state; later changes arrive through the edit's OnEnable.
    arrows->EnableWindow(pEdit->IsWindowEnabled());
    arrows->SetBuddy(pEdit);
    return arrows;
}

// ---- CDiagScroll

BEGIN_MESSAGE_MAP(CDiagScroll, CDrawnControl)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONUP()
    ON_WM_CANCELMODE()
    ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CDiagScroll::Create(DWORD dwStyle, const RECT& rect, CWnd* pParent, UINT nID) {
    // The class is registered once, at the first call. CS_DBLCLKS turns the second of two quick
    // presses into a double-click message, which is handled as another press so that no step is
    // lost.
    static const CString cls = RegisteredClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);
    return CreateEx(0, cls, "", dwStyle, rect, pParent, nID);
}

int CDiagScroll::OnCreate(LPCREATESTRUCT lpcs) {
    m_dwStyle = lpcs->style;
    if (m_dwStyle & kSquare) SetWindowPos(nullptr, 0, 0, lpcs->cy, lpcs->cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_pOwner = nullptr;
    m_wState = 0;
    return 0;
}

CWnd* CDiagScroll::SetBuddy(CWnd* pBuddy) { return ChangeOwner(pBuddy, DSN_BUDDYSET, DSN_BUDDYGONE); }

bool CDiagScroll::InLowerRight(CPoint pt) const {
    CRect c;
    GetClientRect(&c);
    // The diagonal runs from upper right to lower left, where x + y equals the width of a square.
    // At width 18, (4, 5) gives 9 and is upper left, (12, 10) gives 22 and is lower right; a sum
    // of exactly 18 counts as upper left.
    return pt.x + pt.y > c.Width();
}

bool CDiagScroll::InPressedHalf(CPoint pt) const {
    CRect c;
    GetClientRect(&c);
    if (!c.PtInRect(pt)) return false;
    // Tests against the half fixed at button down, so sliding across the diagonal counts as
    // leaving the button and does not reverse the direction.
    return (m_wState & kDownPressed) ? InLowerRight(pt) : !InLowerRight(pt);
}

void CDiagScroll::Scroll() {
    const WPARAM code = (m_wState & kDownPressed) ? SB_LINEDOWN : SB_LINEUP;
    SendNotice((m_dwStyle & kVertical) ? WM_VSCROLL : WM_HSCROLL, code, reinterpret_cast<LPARAM>(m_hWnd));
}

// Stops both timers, since the button may come up before or after the first delay has run out.
void CDiagScroll::StopRepeat() {
    KillTimer(kFirstTimer);
    KillTimer(kRepeatTimer);
    ::ReleaseCapture();
}

void CDiagScroll::OnLButtonDown(UINT, CPoint pt) {
    // Clears what an earlier press left but keeps the other bits, such as kDisabled.
    m_wState = static_cast<WORD>((m_wState & ~(kUpPressed | kDownPressed | kOutside)) |
                                 (InLowerRight(pt) ? kDownPressed : kUpPressed));
    Invalidate(FALSE);
    UpdateWindow();
    Scroll();
    SetCapture();
    // The first step has already been sent; a held button steps again after about 400 ms and then
    // about every 50 ms.
    SetTimer(kFirstTimer, kFirstDelay, nullptr);
}

void CDiagScroll::OnTimer(UINT_PTR nId) {
    if (nId == kFirstTimer) {
        KillTimer(kFirstTimer);
        SetTimer(kRepeatTimer, kRepeatDelay, nullptr);
    } else if (nId != kRepeatTimer) {
        return;
    }
    // The first timer's tick also reaches this line and steps. While the mouse is outside, the
    // repeat timer runs on without stepping, so coming back resumes the steps without a new press.
    if ((m_wState & (kUpPressed | kDownPressed)) && !(m_wState & kOutside)) Scroll();
}

void CDiagScroll::OnMouseMove(UINT, CPoint pt) {
    if (!(m_wState & (kUpPressed | kDownPressed))) return;
    const WORD outside = InPressedHalf(pt) ? 0 : kOutside;
    // Repaints only when the mouse crosses the edge of the pressed half, not at each move.
    if ((m_wState & kOutside) != outside) {
        m_wState = static_cast<WORD>((m_wState & ~kOutside) | outside);
        Invalidate(FALSE);
    }
}

void CDiagScroll::OnLButtonUp(UINT, CPoint) {
    StopRepeat();
    m_wState &= ~(kUpPressed | kDownPressed | kOutside);
    Invalidate(FALSE);
}

// Ends a press that the system breaks off, for instance when a modal dialog opens; the button-up
// may then never arrive and the repeat would go on.
void CDiagScroll::OnCancelMode() {
    StopRepeat();
    m_wState &= ~(kUpPressed | kDownPressed | kOutside);
}

void CDiagScroll::OnPaint() {
    CPaintDC dc(this);
    HDC hdc = dc.m_hDC;
    CRect c;
    GetClientRect(&c);
    ::FillRect(hdc, &c, ::GetSysColorBrush(COLOR_BTNFACE));
    const int w = c.Width(), h = c.Height();
    const bool outside = (m_wState & kOutside) != 0;
    // A pressed half is drawn raised again while the mouse is outside it, matching the pause in
    // stepping.
    const bool upDown = (m_wState & kUpPressed) && !outside, downDown = (m_wState & kDownPressed) && !outside;
    // LineTo leaves out its end point, so the end is given one pixel further: in an 18 by 18 area
    // the line runs from (17, 0) to (0, 17).
    Line(hdc, w - 1, 0, -1, h, COLOR_BTNTEXT);  // the diagonal
    // Upper-left half: top and left edges, and a line just inside the diagonal.
    Line(hdc, 0, 0, w - 1, 0, upDown ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    Line(hdc, 0, 0, 0, h - 1, upDown ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    Line(hdc, w - 2, 0, -1, h - 1, COLOR_BTNSHADOW);
    // Lower-right half: bottom and right edges, and a line just inside.
    Line(hdc, w - 1, 1, w - 1, h, COLOR_BTNSHADOW);
    Line(hdc, 1, h - 1, w, h - 1, COLOR_BTNSHADOW);
    Line(hdc, w, 1, 0, h + 1, downDown ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    const bool vertical = (m_dwStyle & kVertical) != 0, disabled = (m_wState & kDisabled) != 0;
    // In an 18 by 18 area the arrows are centred at (6, 4) and (12, 13); a pressed one moves a
    // pixel right and down.
    Arrow(hdc, w / 3 + (upDown ? 1 : 0), h / 4 + (upDown ? 1 : 0), vertical, true, disabled);
    Arrow(hdc, 2 * w / 3 + (downDown ? 1 : 0), 3 * h / 4 + (downDown ? 1 : 0), vertical, false, disabled);
}

// ---- CDiagSpinEdit

BEGIN_MESSAGE_MAP(CDiagSpinEdit, CEdit)
    ON_WM_SHOWWINDOW()
    ON_WM_ENABLE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CDiagSpinEdit::~CDiagSpinEdit() { delete m_pArrows; }

BOOL CDiagSpinEdit::AttachSpinButtons() {
    // A second call keeps the existing arrows, so the edit is not shrunk twice.
    if (!m_pArrows) m_pArrows = AttachDiagScroll(this);
    return m_pArrows != nullptr;
}

void CDiagSpinEdit::OnShowWindow(BOOL bShow, UINT) {
    if (m_pArrows && m_pArrows->m_hWnd) m_pArrows->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
    Default();
}

void CDiagSpinEdit::OnEnable(BOOL bEnable) {
    if (m_pArrows && m_pArrows->m_hWnd) m_pArrows->EnableWindow(bEnable);
    Default();
}

void CDiagSpinEdit::OnDestroy() {
    // The arrows are a sibling of the edit, not its child, so the parent may have destroyed their
    // window first.
    if (m_pArrows && m_pArrows->m_hWnd) m_pArrows->DestroyWindow();
    delete m_pArrows;
    // Cleared so that the destructor does not delete the arrows a second time.
    m_pArrows = nullptr;
    Default();
}

// ---- CTimeSpinner

BEGIN_MESSAGE_MAP(CTimeSpinner, CDiagSpinEdit)
    ON_WM_CREATE()
    ON_WM_CHAR()
    ON_WM_VSCROLL()
END_MESSAGE_MAP()

int CTimeSpinner::OnCreate(LPCREATESTRUCT) {
    // The edit control must handle its own creation before it can take a text limit; five
    // characters hold a time such as 12:34.
    const LRESULT r = Default();
    LimitText(5);
    return static_cast<int>(r);
}

void CTimeSpinner::FormatHeld() {
    // The user's leading-zero setting is read at each formatting, so a change shows the next time
    // the text is built.
    const bool zero = ::GetProfileIntA("intl", "iTLzero", 0) != 0;
    m_strHeld = zytsadm::FormatTime(m_nHour, m_nMinute, static_cast<LPCSTR>(m_strSeparator), zero).c_str();
}

// Hour and minute change only when the text parses; callers rely on the old values surviving a
// failure.
BOOL CTimeSpinner::ParseHeld() {
    auto t = zytsadm::ParseTime(static_cast<LPCSTR>(m_strHeld), static_cast<LPCSTR>(m_strSeparator));
    if (!t) return FALSE;
    m_nHour = t->nHour;
    m_nMinute = t->nMinute;
    return TRUE;
}

void CTimeSpinner::SetTime(int nHour, int nMinute) {
    m_nHour = nHour;
    m_nMinute = nMinute;
    FormatHeld();
    ShowAllSelected(this, m_strHeld);
}

BOOL CTimeSpinner::ValidateTime(LPSTR pszBuffer) {
    const CString held = m_strHeld;
    GetWindowText(m_strHeld);
    // The buffer must have room for 101 bytes. It receives the text as typed, before FormatHeld,
    // even when that is not a time.
    if (pszBuffer) lstrcpynA(pszBuffer, m_strHeld, 101);
    if (ParseHeld()) {
        FormatHeld();
        return TRUE;
    }
    // Puts the last valid text back, so a failed check leaves the held time as it was.
    m_strHeld = held;
    return FALSE;
}

void CTimeSpinner::OnChar(UINT nChar, UINT, UINT) {
    int start = 0, end = 0;
    GetSel(start, end);
    if (!zytsadm::TimeKeyAccepted(static_cast<char>(nChar), static_cast<LPCSTR>(m_strSeparator), GetWindowTextLength(),
                                  start == end))
        return;
    // The edit takes the key first, so that the text read below includes it. The window is not
    // rewritten afterwards, which leaves the caret alone while typing.
    Default();
    const CString held = m_strHeld;
    GetWindowText(m_strHeld);
    if (ParseHeld()) FormatHeld();
    else m_strHeld = held;
}

void CTimeSpinner::OnVScroll(UINT nSBCode, UINT, CScrollBar*) {
    if (nSBCode != SB_LINEUP && nSBCode != SB_LINEDOWN) {
        Default();
        return;
    }
    // Steps from the last valid text, not from an unfinished one in the window, which the step
    // overwrites. Hour and minute are set from that text when it parses, so a value assigned
    // straight to m_nHour is lost here; SetTime keeps text and numbers together.
    ParseHeld();
    const auto t = zytsadm::StepTime({m_nHour, m_nMinute}, nSBCode == SB_LINEUP);
    m_nHour = t.nHour;
    m_nMinute = t.nMinute;
    FormatHeld();
    ShowAllSelected(this, m_strHeld);
}



// ---- CDiagSpinButton

BEGIN_MESSAGE_MAP(CDiagSpinButton, CDiagSpinEdit)
    ON_WM_CREATE()
    ON_WM_CHAR()
    ON_WM_VSCROLL()
END_MESSAGE_MAP()

int CDiagSpinButton::OnCreate(LPCREATESTRUCT) {
    const LRESULT r = Default();
    LimitText(m_nTextLimit);
    return static_cast<int>(r);
}

void CDiagSpinButton::ShowValue() {
    // A WORD has at most five digits, so eight bytes suffice.
    char sz[8];
    wsprintfA(sz, "%u", static_cast<unsigned>(m_nValue));
    ShowAllSelected(this, sz);
}

void CDiagSpinButton::OnChar(UINT nChar, UINT, UINT) {
    int start = 0, end = 0;
    GetSel(start, end);
    if (!zytsadm::NumberKeyAccepted(static_cast<char>(nChar), GetWindowTextLength(), start == end, m_nTextLimit)) return;
    Default();
    CString text;
    GetWindowText(text);
    // The number is stored as typed; m_nLow and m_nHigh come in only when an arrow steps it.
    m_nValue = static_cast<WORD>(zytsadm::NumberOfText(static_cast<LPCSTR>(text)));
}

void CDiagSpinButton::OnVScroll(UINT nSBCode, UINT, CScrollBar*) {
    if (nSBCode != SB_LINEUP && nSBCode != SB_LINEDOWN) {
        Default();
        return;
    }
    // When StepNumber gives no value, the number, the text and the focus stay as they are.
    if (auto v = zytsadm::StepNumber(m_nValue, m_nLow, m_nHigh, nSBCode == SB_LINEUP)) {
        m_nValue = static_cast<WORD>(*v);
        ShowValue();
    }
}
