// The date edit and its drop button (see EditDate.h).
#include "EditDate.h"

#include "resource.h"

using zytsadm::CDate;

namespace {

CDate DateOf(const CTime& t) { return {t.GetYear(), t.GetMonth(), t.GetDay()}; }
// Gives local midnight, so a value that passes through here loses its time of day.
CTime TimeOf(const CDate& d) { return CTime(d.nYear, d.nMonth, d.nDay, 0, 0, 0); }

}  // namespace

zytsadm::CDateFormat ReadDateFormat() {
    // Room for one character and the terminator, so a longer "sDate" is cut to its first
    // character.
    char sep[2] = "";
    ::GetProfileStringA("Intl", "sDate", "", sep, sizeof sep);
    char pattern[11] = "";
    ::GetProfileStringA("Intl", "sShortDate", "", pattern, sizeof pattern);
    // An empty pattern reads as a missing one: both give month first.
    return zytsadm::DateFormatFromSettings(sep, pattern[0] ? std::optional<std::string_view>(pattern) : std::nullopt);
}

// ---- CFauxCmb

BEGIN_MESSAGE_MAP(CFauxCmb, CDrawnControl)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONUP()
    ON_WM_CANCELMODE()
END_MESSAGE_MAP()

BOOL CFauxCmb::Create(DWORD dwStyle, const RECT& rect, CWnd* pParent, int nWidth, int nHeight) {
    // Registered on the first call and reused. CS_DBLCLKS turns the second press of a quick pair
    // into a double-click message, which the class handles as another press.
    static const CString cls = RegisteredClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);
    // Stored before CreateEx, because OnCreate runs inside that call and reads both sizes.
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    return CreateEx(0, cls, "", dwStyle, rect, pParent, 0);
}

int CFauxCmb::OnCreate(LPCREATESTRUCT lpcs) {
    m_dwStyle = lpcs->style;
    const int cx = m_nWidth > 0 ? m_nWidth : ::GetSystemMetrics(SM_CXVSCROLL);
    const int cy = m_nHeight > 0 ? m_nHeight : ::GetSystemMetrics(SM_CYVSCROLL);
    // Replaces the size of the rectangle given to Create and keeps its position.
    SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // An owner set before the window exists is dropped here, so SetOwner has to follow Create.
    m_pOwner = nullptr;
    m_wState = 0;
    return 0;
}

CWnd* CFauxCmb::SetOwner(CWnd* pOwner) { return ChangeOwner(pOwner, FCN_OWNERSET, FCN_OWNERGONE); }

void CFauxCmb::OnPaint() {
    CPaintDC dc(this);
    HDC hdc = dc.m_hDC;
    CRect r;
    GetClientRect(&r);
    // The system owns this brush, so it is not deleted; the frame brush below is created here and
    // is.
    HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);
    ::FillRect(hdc, &r, face);
    HBRUSH frame = ::CreateSolidBrush(::GetSysColor(COLOR_BTNTEXT));
    ::FrameRect(hdc, &r, frame);
    ::DeleteObject(frame);
    // While the mouse is held but dragged off the button, it is drawn raised, which shows that a
    // release there does nothing.
    const bool down = (m_wState & kPressed) && !(m_wState & kOutside);
    auto line = [hdc](int x1, int y1, int x2, int y2, int color) {
        HPEN pen = ::CreatePen(PS_SOLID, 1, ::GetSysColor(color));
        HGDIOBJ old = ::SelectObject(hdc, pen);
        ::MoveToEx(hdc, x1, y1, nullptr);
        ::LineTo(hdc, x2, y2);
        ::SelectObject(hdc, old);
        ::DeleteObject(pen);
    };
    // The edges just inside the frame: in a client 17 wide the frame takes columns 0 and 16, l is
    // 1 and rr is 15. LineTo leaves out its end point, hence the + 1 on some ends below.
    const int l = r.left + 1, t = r.top + 1, rr = r.right - 2, b = r.bottom - 2;
    if (down) {
        line(l, b, l, t, COLOR_BTNSHADOW);
        line(l, t, rr + 1, t, COLOR_BTNSHADOW);
    } else {
        line(l, b, l, t, COLOR_BTNHIGHLIGHT);
        line(l, t, rr + 1, t, COLOR_BTNHIGHLIGHT);
        line(rr, t, rr, b + 1, COLOR_BTNSHADOW);
        line(rr - 1, t + 1, rr - 1, b, COLOR_BTNSHADOW);
        line(l, b, rr + 1, b, COLOR_BTNSHADOW);
        line(l + 1, b - 1, rr, b - 1, COLOR_BTNSHADOW);
    }
    if (HBITMAP arrow = ::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDB_DROP_ARROW))) {
        BITMAP bm{};
        ::GetObjectA(arrow, sizeof bm, &bm);
        HDC mem = ::CreateCompatibleDC(hdc);
        HGDIOBJ old = ::SelectObject(mem, arrow);
        // The arrow moves one pixel right and down with the pressed look. SRCAND leaves the face
        // colour where the bitmap is white; a disabled button gets the bitmap's own colours
        // through SRCCOPY.
        const int shift = down ? 1 : 0;
        ::BitBlt(hdc, (r.Width() - bm.bmWidth) / 2 + shift, (r.Height() - bm.bmHeight) / 2 + shift, bm.bmWidth,
                 bm.bmHeight, mem, 0, 0, (m_wState & kDisabled) ? SRCCOPY : SRCAND);
        ::SelectObject(mem, old);
        ::DeleteDC(mem);
        ::DeleteObject(arrow);
    }
}

void CFauxCmb::OnLButtonDown(UINT, CPoint) {
    m_wState |= kPressed;
    Invalidate(FALSE);
    // With the capture, moves and the release arrive here even off the button, which OnMouseMove
    // and OnLButtonUp need to track kOutside.
    SetCapture();
}

void CFauxCmb::OnMouseMove(UINT, CPoint pt) {
    if (!(m_wState & kPressed)) return;
    CRect r;
    GetClientRect(&r);
    const WORD outside = r.PtInRect(pt) ? 0 : kOutside;
    // Repaints only when the pointer crosses the button's edge, not on every move.
    if ((m_wState & kOutside) != outside) {
        m_wState = static_cast<WORD>((m_wState & ~kOutside) | outside);
        Invalidate(FALSE);
    }
}

void CFauxCmb::OnLButtonUp(UINT, CPoint) {
    ::ReleaseCapture();
    // Decided before the flags are cleared. The notice goes last, so the capture and the pressed
    // state are already gone when the owner drops its calendar and moves the focus.
    const bool fire = (m_wState & kPressed) && !(m_wState & kOutside);
    m_wState &= ~(kPressed | kOutside);
    Invalidate(FALSE);
    if (fire) SendNotice(FCN_DROPDOWN, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CFauxCmb::OnCancelMode() {
    // With kPressed gone, a release that still arrives sends no notice.
    m_wState &= ~kPressed;
    ::ReleaseCapture();
}

// ---- CEditDate

BEGIN_MESSAGE_MAP(CEditDate, CEdit)
    ON_WM_CHAR()
    ON_WM_SETFOCUS()
    ON_WM_ENABLE()
    ON_WM_SHOWWINDOW()
    ON_WM_LBUTTONDOWN()
    ON_WM_DESTROY()
    ON_MESSAGE(CALN_DATECHANGED, OnCalendarDateChanged)
    ON_MESSAGE(CALN_CLOSE, OnCalendarClose)
    ON_MESSAGE(FCN_DROPDOWN, OnDropDown)
END_MESSAGE_MAP()

CEditDate::CEditDate() : m_value(CTime::GetCurrentTime()), m_format(ReadDateFormat()) {}

// OnDestroy leaves both pointers null, and then these deletes do nothing.
CEditDate::~CEditDate() {
    delete m_pCalendar;
    delete m_pDropButton;
}

BOOL CEditDate::AttachDropButton() {
    if (m_pDropButton) return TRUE;
    CWnd* parent = GetParent();
    CRect r;
    GetWindowRect(&r);
    parent->ScreenToClient(&r);
    // r keeps the rectangle from before the shrink. With an edit 100 wide and a scroll bar of 17,
    // the edit becomes 78 wide and the button takes the last 17, leaving a gap of 5.
    SetWindowPos(nullptr, 0, 0, r.Width() - ::GetSystemMetrics(SM_CXVSCROLL) - 5, r.Height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_pDropButton = new CFauxCmb;
    const int cx = ::GetSystemMetrics(SM_CXVSCROLL);
    // The rectangle has no width of its own: the button's OnCreate takes the scroll bar's width
    // for the 0 passed here and the edit's height for its height.
    if (!m_pDropButton->Create(WS_CHILD | WS_CLIPSIBLINGS, CRect(r.right - cx, r.top, r.right - cx, r.bottom), parent,
                               0, r.Height())) {
        delete m_pDropButton;
        m_pDropButton = nullptr;
        return FALSE;
    }
    // The edit's own style: a page being set up is not visible yet.
    m_pDropButton->ShowWindow((GetStyle() & WS_VISIBLE) ? SW_SHOW : SW_HIDE);
    m_pDropButton->EnableWindow(IsWindowEnabled());
    // From here on the button's FCN_DROPDOWN comes to this edit instead of the parent, whose child
    // the button is.
    m_pDropButton->SetOwner(this);
    return TRUE;
}

BOOL CEditDate::Parse() {
    const CTime now = CTime::GetCurrentTime();
    // Set before the text is read, so a text that does not parse leaves today in m_value. The same
    // clock reading fills in a missing year or day.
    m_value = now;
    CString text;
    GetWindowText(text);
    auto d = zytsadm::ParseDate(static_cast<LPCSTR>(text), m_format, DateOf(now));
    if (d) m_value = TimeOf(*d);
    return d.has_value();
}

BOOL CEditDate::ValidateDate(CTime* pValue) {
    // Parsed first, because Show overwrites the typed text whether or not it was a date.
    const BOOL ok = Parse();
    Show(TRUE);
    if (pValue) *pValue = m_value;
    return ok;
}

void CEditDate::SelectFirstField() {
    CString text;
    GetWindowText(text);
    SetSel(0, zytsadm::FirstDateFieldEnd(static_cast<LPCSTR>(text), m_format.chSeparator));
}

void CEditDate::Show(BOOL bFocus) {
    SetWindowText(zytsadm::FormatDate(m_format, DateOf(m_value)).c_str());
    SelectFirstField();
    // SetFocus runs OnSetFocus, which selects the first field again. The calendar's date notice
    // passes FALSE, so that the focus stays in the calendar.
    if (bFocus && ::GetFocus() != m_hWnd) SetFocus();
}

void CEditDate::SelectNextField() {
    CString text;
    GetWindowText(text);
    int start = 0, end = 0, s = 0, e = 0;
    GetSel(start, end);
    zytsadm::NextDateField(static_cast<LPCSTR>(text), m_format.chSeparator, start, end, &s, &e);
    SetSel(s, e);
}

// Only a key classed as Edit reaches the edit control's own procedure, through Default; for the
// others the text changes through Show or not at all.
void CEditDate::OnChar(UINT nChar, UINT, UINT) {
    CString text;
    GetWindowText(text);
    int start = 0, end = 0;
    GetSel(start, end);
    const char ch = static_cast<char>(nChar);
    int separators = 0;
    for (int i = 0; i < text.GetLength(); ++i) separators += text[i] == m_format.chSeparator;
    const CDate today = DateOf(CTime::GetCurrentTime());
    // The third argument counts the characters that would survive typing over the selection: in
    // "10/25/2024" with "25" selected it is 10 - 2 = 8. The separator count covers the whole text,
    // selection included.
    switch (zytsadm::ClassifyDateKey(ch, m_format.chSeparator, text.GetLength() - (end - start), separators)) {
    case zytsadm::DateKey::Ignore: return;
    case zytsadm::DateKey::Edit:
        m_bTyped = TRUE;
        Default();
        return;
    case zytsadm::DateKey::NextDay:
    case zytsadm::DateKey::PreviousDay: {
        // Typing does not update m_value, so the text is parsed before the step; if it is no date,
        // the step starts from today.
        if (m_bTyped) {
            Parse();
            m_bTyped = FALSE;
        }
        // The direction comes from the character, not from the DateKey, so a further character
        // classed as NextDay would step back unless it is added here.
        const int delta = (ch == '+' || ch == '=') ? 1 : -1;
        m_value = TimeOf(zytsadm::StepDay(DateOf(m_value), delta));
        Show(TRUE);
        return;
    }
    case zytsadm::DateKey::Jump:
        if (auto to = zytsadm::JumpDate(DateOf(m_value), ch, today)) m_value = TimeOf(*to);
        Show(TRUE);
        return;
    case zytsadm::DateKey::NextField: SelectNextField(); return;
    case zytsadm::DateKey::Beep: ::MessageBeep(MB_ICONEXCLAMATION); return;
    }
}

void CEditDate::OnSetFocus(CWnd*) {
    SetSel(0, 0);
    SelectFirstField();
    // Default passes the message being handled on to the edit control's own procedure.
    Default();
}

void CEditDate::OnEnable(BOOL bEnable) {
    m_bEnabled = bEnable;
    // The button is a sibling of the edit, not a child, so the enabled state, like the visible
    // state in OnShowWindow, has to be passed on by hand.
    if (m_pDropButton) m_pDropButton->EnableWindow(bEnable);
    Default();
}

void CEditDate::OnShowWindow(BOOL bShow, UINT) {
    if (m_pDropButton) m_pDropButton->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
    Default();
}

void CEditDate::OnLButtonDown(UINT, CPoint) {
    if (m_bEnabled) Default();
}

void CEditDate::OnDestroy() {
    // Calendar and button are created on the edit's parent, so destroying the edit would not take
    // them along. The pointers are cleared for the destructor and for the null checks in the
    // notice handlers.
    if (m_pCalendar) m_pCalendar->DestroyWindow();
    delete m_pCalendar;
    m_pCalendar = nullptr;
    if (m_pDropButton) m_pDropButton->DestroyWindow();
    delete m_pDropButton;
    m_pDropButton = nullptr;
    Default();
}

LRESULT CEditDate::OnCalendarDateChanged(WPARAM wParam, LPARAM) {
    // The notice carries the sender's window handle; one from another calendar is ignored.
    if (!m_pCalendar || reinterpret_cast<HWND>(wParam) != m_pCalendar->m_hWnd) return 0;
    m_value = m_pCalendar->GetDate();
    Show(FALSE);
    return 0;
}

LRESULT CEditDate::OnCalendarClose(WPARAM wParam, LPARAM) {
    if (!m_pCalendar || reinterpret_cast<HWND>(wParam) != m_pCalendar->m_hWnd) return 0;
    // Taking the focus back makes the calendar lose it, which closes again.
    if (m_bClosing) return 0;
    // Set ahead of the hide as well as of SetFocus, since hiding a window that has the focus can
    // also move it.
    m_bClosing = TRUE;
    m_pCalendar->ShowWindow(SW_HIDE);
    SelectFirstField();
    SetFocus();
    m_bClosing = FALSE;
    return 0;
}

LRESULT CEditDate::OnDropDown(WPARAM wParam, LPARAM) {
    if (m_pDropButton && reinterpret_cast<HWND>(wParam) == m_pDropButton->m_hWnd) ShowCalendar();
    return 0;
}

void CEditDate::ShowCalendar() {
    CRect r;
    GetClientRect(&r);
    ClientToScreen(&r);
    if (!m_pCalendar) {
        // Created at the first drop and then only hidden and shown again, until OnDestroy deletes
        // it.
        m_pCalendar = new CCalendar;
        if (!m_pCalendar->Create(WS_POPUP | WS_CLIPCHILDREN | WS_BORDER | CCalendar::kDropDownStyles, CRect(0, 0, 0, 0),
                                 GetParent())) {
            delete m_pCalendar;
            m_pCalendar = nullptr;
            return;
        }
        m_pCalendar->SetOwner(this);
    }
    const int cx = m_pCalendar->GetPreferredWidth(), cy = m_pCalendar->GetPreferredHeight();
    int left = r.left;
    // Shifts the calendar left to fit: on a screen 1024 wide, a calendar of 200 at 900 moves to
    // 824. The check below keeps the left edge visible if the calendar is wider than the screen.
    if (left + cx > ::GetSystemMetrics(SM_CXSCREEN)) left = ::GetSystemMetrics(SM_CXSCREEN) - cx;
    if (left < 0) left = 0;
    int top = r.bottom - 1;
    // Without room below, the calendar goes above the edit.
    if (top + cy > ::GetSystemMetrics(SM_CYSCREEN)) top = r.top - cy - 1;
    // Brings typed text into m_value before the calendar reads it, with today for a text that does
    // not parse. It also takes the focus, so the calendar's SetFocus has to come last.
    ValidateDate();
    m_pCalendar->SetDate(m_value);
    m_pCalendar->SetWindowPos(nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    m_pCalendar->SetFocus();
}
