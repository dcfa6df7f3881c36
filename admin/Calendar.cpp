// The month calendar (see Calendar.h). Divided into creation and the
// public operations, selection and moves, painting, and input.
#include "Calendar.h"

#include "resource.h"

#include <cstdio>

using zytsadm::CDate;

namespace {

// The system colours of the calendar's colour entries.
const int kColorIndex[13] = {COLOR_BTNFACE,   COLOR_BTNTEXT, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_WINDOWFRAME,
                             COLOR_BTNFACE,   COLOR_BTNFACE, COLOR_BTNFACE,   COLOR_HIGHLIGHT,    COLOR_BTNTEXT,
                             COLOR_BTNSHADOW, COLOR_BTNTEXT, COLOR_HIGHLIGHTTEXT};
// Positions in kColorIndex, and so in m_colors; keep the order of both in step. Entries without a
// name here can still be used, as PaintButton does with entry 1.
enum { kFace = 0, kShadow = 2, kHighlight = 3, kFrame = 4, kTextBack = 5, kText = 9 };

// Drops the time of day; TimeOf goes the other way and gives local midnight.
CDate DateOf(const CTime& t) { return {t.GetYear(), t.GetMonth(), t.GetDay()}; }
// CTime cannot hold dates before 1970, so d must be a date it can represent.
CTime TimeOf(const CDate& d) { return CTime(d.nYear, d.nMonth, d.nDay, 0, 0, 0); }

// An opaque text output with no text fills the rectangle without creating a brush. It leaves the
// background colour of the device context changed.
void Fill(HDC hdc, const CRect& r, COLORREF c) {
    ::SetBkColor(hdc, c);
    ::ExtTextOutA(hdc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

void Line(HDC hdc, int x1, int y1, int x2, int y2, COLORREF c) {
    HPEN pen = ::CreatePen(PS_SOLID, 1, c);
    // The previous pen is put back before the deletion, since a pen still selected into a device
    // context must not be deleted.
    HGDIOBJ old = ::SelectObject(hdc, pen);
    ::MoveToEx(hdc, x1, y1, nullptr);
    ::LineTo(hdc, x2, y2);
    ::SelectObject(hdc, old);
    ::DeleteObject(pen);
}

// A raised (highlight top-left, shadow bottom-right) or sunken edge.
void Edge(HDC hdc, const CRect& r, COLORREF topLeft, COLORREF bottomRight) {
    // LineTo leaves out its end point, so the ends are chosen to close the corners. For a 10 by 10
    // rectangle at 0,0 the last line runs from x 9 to x -1 and paints pixels 9 to 0. It therefore
    // also gives the bottom-left corner the second colour.
    Line(hdc, r.left, r.bottom - 1, r.left, r.top, topLeft);
    Line(hdc, r.left, r.top, r.right - 1, r.top, topLeft);
    Line(hdc, r.right - 1, r.top, r.right - 1, r.bottom - 1, bottomRight);
    Line(hdc, r.right - 1, r.bottom - 1, r.left - 1, r.bottom - 1, bottomRight);
}

void CentredText(HDC hdc, const CRect& r, const CString& text) {
    // DrawText takes a rectangle it may change, so it gets a copy.
    CRect box = r;
    ::DrawTextA(hdc, text, text.GetLength(), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// A text loaded once per process.
template <UINT nId>
const CString& TextOnce() {
    // Each string id makes its own instance of the template with its own static. The text is
    // loaded on the first call and does not follow a later change of resources.
    static const CString s = [] {
        CString t;
        t.LoadString(nId);
        return t;
    }();
    return s;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCalendar, CDrawnControl)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONUP()
    ON_WM_CANCELMODE()
    ON_WM_KEYDOWN()
    ON_WM_CHAR()
    ON_WM_GETDLGCODE()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

// ---- creation and the public operations

CCalendar::CCalendar() {
    // Starts on today, with the month shown and the cell selected in it, so the object holds a
    // valid date before its window exists.
    const CTime now = CTime::GetCurrentTime();
    m_nYear = now.GetYear();
    m_nMonth = now.GetMonth();
    m_nSelected = zytsadm::CellOfDate(DateOf(now));
}

// Creates the window, then gives it its font. OnCreate runs inside CreateEx, so the layout is
// already fixed when the font arrives. A font that cannot be created is no failure: painting falls
// back on the stock font.
BOOL CCalendar::Create(DWORD dwStyle, const RECT& rect, CWnd* pParent) {
    static const CString cls = RegisteredClass(CS_BYTEALIGNWINDOW | CS_SAVEBITS | CS_PARENTDC);
    if (!CreateEx(0, cls, "", dwStyle, rect, pParent, 0)) return FALSE;
    HDC screen = ::GetDC(nullptr);
    // A negative height asks for character height rather than cell height. Nine points at 96 dots
    // per inch give -9 * 96 / 72 = -12.
    const int height = -9 * ::GetDeviceCaps(screen, LOGPIXELSY) / 72;
    ::ReleaseDC(nullptr, screen);
    if (m_font.CreateFromResource(IDS_CAL_FONT, AfxGetResourceHandle(), height, 0, nullptr)) SetFont(&m_font, FALSE);
    return TRUE;
}

int CCalendar::OnCreate(LPCREATESTRUCT lpcs) {
    // The low byte of the window style carries the calendar's own flags, which the other methods
    // test in m_dwCalStyle.
    m_dwCalStyle = lpcs->style & 0xFF;
    // Measured with the window's default font: the calendar font comes later.
    HDC hdc = ::GetDC(m_hWnd);
    TEXTMETRICA tm{};
    ::GetTextMetricsA(hdc, &tm);
    ::ReleaseDC(m_hWnd, hdc);
    // A unit is about 1.6 average characters and a row 1.33 text heights, in whole numbers. An
    // average width of 7 gives 7 + 4 = 11, and a height of 16 gives 16 + 5 = 21.
    m_nUnit = tm.tmAveCharWidth + tm.tmAveCharWidth * 6 / 10;
    m_nRow = tm.tmHeight + tm.tmHeight / 3;
    if (m_dwCalStyle & kAutoSize) {
        // The grid is seven columns of three units by eight rows: title, weekday names and six
        // weeks. Units of 11 and rows of 21 give a client area of 239 by 173. AdjustWindowRectEx
        // then adds the borders.
        CRect r(0, 0, 21 * m_nUnit + 8, 8 * m_nRow + 5);
        ::AdjustWindowRectEx(&r, lpcs->style, FALSE, lpcs->dwExStyle);
        SetWindowPos(nullptr, 0, 0, r.Width(), r.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        CRect c;
        GetClientRect(&c);
        // Without automatic size the cells are fitted to the window instead. Division drops the
        // remainder, so a few pixels at the right and bottom may belong to no cell.
        m_nUnit = (c.Width() - 8) / 21;
        m_nRow = (c.Height() - 4) / 8;
    }
    for (int i = 0; i < 13; ++i) m_colors[i] = ::GetSysColor(kColorIndex[i]);
    m_wState = 0;
    m_pOwner = nullptr;
    m_bCreated = TRUE;
    return 0;
}

CWnd* CCalendar::SetOwner(CWnd* pOwner) { return ChangeOwner(pOwner, CALN_OWNERSET, CALN_OWNERGONE); }

// The window handle goes along so that an owner of several controls can tell which one sent the
// notice.
void CCalendar::Notify(UINT nMessage) { SendNotice(nMessage, reinterpret_cast<WPARAM>(m_hWnd), 0); }

void CCalendar::SetDate(const CTime& t) { ShowDate(DateOf(t)); }

// Shows the month of d and selects its day. A date out of range is ignored without a notice.
void CCalendar::ShowDate(const CDate& d) {
    if (!zytsadm::InRange(d)) return;
    if (d.nYear != m_nYear || d.nMonth != m_nMonth) {
        m_nYear = d.nYear;
        m_nMonth = d.nMonth;
    }
    // Must follow the month change, because a cell number has meaning only together with m_nYear
    // and m_nMonth.
    m_nSelected = zytsadm::CellOfDate(d);
    // The date may be set before the window is created; then there is nothing to repaint.
    if (m_hWnd) {
        CRect title = TitleRect(), days = DayAreaRect();
        InvalidateRect(&title, FALSE);
        InvalidateRect(&days, FALSE);
    }
    // Sent even if d was already selected. StepMonth and MoveDays compare the dates first, so they
    // stay silent when nothing moves.
    Notify(CALN_DATECHANGED);
}

// The cell may lie before or after the shown month, in which case the date belongs to a
// neighbouring month.
CTime CCalendar::GetDateOfCell(int nCell) const { return TimeOf(zytsadm::DateOfCell(m_nYear, m_nMonth, nCell)); }

int CCalendar::GetPreferredWidth() const {
    CRect c;
    GetClientRect(&c);
    return c.Width();
}

int CCalendar::GetPreferredHeight() const {
    CRect c;
    GetClientRect(&c);
    return c.Height();
}

CRect CCalendar::PreviousButtonRect() const { return CRect(4, 4, 3 * m_nUnit + 4, m_nRow); }

CRect CCalendar::NextButtonRect() const {
    CRect c;
    GetClientRect(&c);
    return CRect(c.Width() - 3 * m_nUnit - 4, 4, c.Width() - 4, m_nRow);
}

// Fills the space between the two button rectangles, which is kept free whether or not the buttons
// are drawn.
CRect CCalendar::TitleRect() const {
    return CRect(PreviousButtonRect().right + 1, 2, NextButtonRect().left - 1, m_nRow + 2);
}

CRect CCalendar::DayAreaRect() const {
    CRect c;
    GetClientRect(&c);
    return CRect(4, 2 * m_nRow + 2, c.Width() - 2, c.Height() - 1);
}

// Columns are three units wide, and the weeks begin below the title and weekday rows. With units
// of 11 and rows of 21, cell 9 is column 2, week 1: left 70, top 65, right 103, bottom 86.
CRect CCalendar::CellRect(int i) const {
    return CRect((i % 7) * 3 * m_nUnit + 4, (i / 7 + 2) * m_nRow + 2, (i % 7 + 1) * 3 * m_nUnit + 4,
                 (i / 7 + 3) * m_nRow + 2);
}

// ---- selection and moves

CDate CCalendar::SelectedDate() const { return zytsadm::DateOfCell(m_nYear, m_nMonth, m_nSelected); }

// Moves the selection inside the grid shown, without changing the month. Invalid cells, including
// the -1 of HitTest, and the cell already selected are ignored, so dragging within one cell sends
// no repeated notices.
void CCalendar::SelectCell(int nCell) {
    if (nCell < 0 || nCell >= zytsadm::kCalendarCells || nCell == m_nSelected) return;
    if (!zytsadm::InRange(zytsadm::DateOfCell(m_nYear, m_nMonth, nCell))) return;
    const int old = m_nSelected;
    m_nSelected = nCell;
    // Only the selection frame shows the selection, so without that style nothing needs
    // repainting. With it, the old and the new cell are enough.
    if (m_dwCalStyle & kSelectionFrame) {
        CRect a = CellRect(old), b = CellRect(nCell);
        InvalidateRect(&a, FALSE);
        InvalidateRect(&b, FALSE);
    }
    Notify(CALN_DATECHANGED);
}

void CCalendar::StepMonth(int nDelta) {
    const CDate from = SelectedDate(), to = zytsadm::CalendarStepMonth(from, nDelta);
    // An unchanged date means no step was made, so there is no repaint and no notice.
    if (to == from) return;
    ShowDate(to);
}

void CCalendar::MoveDays(int n) {
    const CDate from = SelectedDate(), to = zytsadm::CalendarMoveDays(from, n);
    if (to == from) return;
    // Within the shown month only two cells need repainting, so SelectCell does. A move into
    // another month needs the new title and day grid from ShowDate.
    if (to.nYear == m_nYear && to.nMonth == m_nMonth) SelectCell(zytsadm::CellOfDate(to));
    else ShowDate(to);
}

int CCalendar::HitTest(CPoint pt) const {
    for (int i = 0; i < zytsadm::kCalendarCells; ++i) {
        if (!CellRect(i).PtInRect(pt)) continue;
        const CDate d = zytsadm::DateOfCell(m_nYear, m_nMonth, i);
        const bool inMonth = d.nMonth == m_nMonth;
        // A day of a neighbouring month counts as hit only when both styles are set; otherwise the
        // result is -1.
        const DWORD others = kShowOtherMonths | kOtherMonthsClick;
        return inMonth || (m_dwCalStyle & others) == others ? i : -1;
    }
    // A point on no cell, such as the leftover pixels at the edge, yields the current selection,
    // which SelectCell then ignores.
    return m_nSelected;
}

// ---- painting

void CCalendar::OnPaint() {
    CPaintDC dc(this);
    CRect client, clip;
    GetClientRect(&client);
    ::GetClipBox(dc.m_hDC, &clip);
    // Everything is drawn on a bitmap in memory and copied in one step, which avoids flicker.
    HDC mem = ::CreateCompatibleDC(dc.m_hDC);
    HBITMAP bmp = ::CreateCompatibleBitmap(dc.m_hDC, client.Width(), client.Height());
    HGDIOBJ oldBmp = ::SelectObject(mem, bmp);
    HGDIOBJ oldFont = ::SelectObject(mem, m_font.GetSafeHandle() ? m_font.GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(mem, TRANSPARENT);
    Paint(mem, clip);
    ::BitBlt(dc.m_hDC, clip.left, clip.top, clip.Width(), clip.Height(), mem, clip.left, clip.top, SRCCOPY);
    ::SelectObject(mem, oldFont);
    ::SelectObject(mem, oldBmp);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
}

// Draws on the memory bitmap. The face is filled over the whole client area, but parts outside the
// clip rectangle are skipped, since OnPaint copies only the clip rectangle. In these tests area
// matters only for being empty or not.
void CCalendar::Paint(HDC hdc, const CRect& clip) {
    CRect client, area;
    GetClientRect(&client);
    const COLORREF* c = m_colors;
    Fill(hdc, client, c[kFace]);
    Edge(hdc, client, c[kHighlight], c[kShadow]);
    ::SetTextColor(hdc, c[kText]);

    CRect title = TitleRect();
    if (area.IntersectRect(&title, &clip)) {
        Fill(hdc, title, c[kTextBack]);
        CString name;
        // All month names come from one string resource. If no name can be taken from it, a
        // substitute text is shown.
        if (auto n = zytsadm::MonthName(static_cast<LPCSTR>(TextOnce<IDS_CAL_MONTHS>()), m_nMonth)) name = n->c_str();
        else name.LoadString(IDS_CAL_NO_MONTH);
        char year[16];
        std::snprintf(year, sizeof year, " %04i", m_nYear);
        ::SetBkMode(hdc, TRANSPARENT);
        CentredText(hdc, title, name + year);
    }

    const CRect week(4, m_nRow + 2, client.Width() - 4, 2 * m_nRow + 2);
    if (area.IntersectRect(&week, &clip)) {
        const CString& names = TextOnce<IDS_CAL_WEEKDAYS>();
        for (int i = 0; i < 7; ++i) {
            CRect cell((i % 7) * 3 * m_nUnit + 4, week.top, (i % 7 + 1) * 3 * m_nUnit + 4, week.bottom);
            Fill(hdc, cell, c[kTextBack]);
            // The weekday names are packed two characters each. Column 3 uses characters 6 and 7
            // and needs a length of at least 8; a shorter text leaves the cell blank.
            CentredText(hdc, cell, names.GetLength() >= 2 * i + 2 ? names.Mid(2 * i, 2) : CString());
        }
        Line(hdc, 4, week.bottom - 1, client.Width() - 4, week.bottom - 1, c[kShadow]);
    }

    if (m_dwCalStyle & kMonthButtons) {
        // A held button looks pressed only while the pointer is over it.
        const bool outside = (m_wState & kOutside) != 0;
        PaintButton(hdc, PreviousButtonRect(), (m_wState & kPrevPressed) && !outside, true);
        PaintButton(hdc, NextButtonRect(), (m_wState & kNextPressed) && !outside, false);
    }

    const int days = zytsadm::DaysInMonth(m_nYear, m_nMonth);
    const int first = zytsadm::CellOfDate({m_nYear, m_nMonth, 1});
    for (int i = 0; i < zytsadm::kCalendarCells; ++i) {
        CRect cell = CellRect(i);
        if (!area.IntersectRect(&cell, &clip)) continue;
        Fill(hdc, cell, c[kFace]);
        // Turns the cell number into a day by way of the cell of the 1st. If that is cell 3, cell
        // 3 gives day 1 and cell 2 gives 0, which gets no number.
        const int day = i - first + 1;
        if (day >= 1 && day <= days) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "%2i", day);
            CentredText(hdc, cell, sz);
        }
        // Drawn after the fill and the number so that the frame stays on top. Shadow first and
        // highlight second make it look sunken.
        if ((m_dwCalStyle & kSelectionFrame) && i == m_nSelected) Edge(hdc, cell, c[kShadow], c[kHighlight]);
    }
}

void CCalendar::PaintButton(HDC hdc, const CRect& r, bool bPressed, bool bLeft) {
    const COLORREF* c = m_colors;
    HBRUSH face = ::CreateSolidBrush(c[kFace]);
    HPEN frame = ::CreatePen(PS_SOLID, 1, c[kFrame]);
    HGDIOBJ oldBrush = ::SelectObject(hdc, face), oldPen = ::SelectObject(hdc, frame);
    ::Rectangle(hdc, r.left, r.top, r.right, r.bottom);
    ::SelectObject(hdc, oldBrush);
    ::SelectObject(hdc, oldPen);
    ::DeleteObject(face);
    ::DeleteObject(frame);
    // The edge lies one pixel inside the frame. Swapping its two colours makes the button look
    // pushed in, and the arrows shift by one pixel with it.
    CRect inner(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
    if (bPressed) Edge(hdc, inner, c[kShadow], c[kHighlight]);
    else Edge(hdc, inner, c[kHighlight], c[kShadow]);
    // Two small triangles side by side, 3 wide and 6 high.
    const int shift = bPressed ? 1 : 0;
    const int cx = (r.left + r.right) / 2 + shift, cy = (r.top + r.bottom) / 2 + shift;
    for (int t = 0; t < 2; ++t) {
        // The triangles start at cx - 3 and cx, so the pair covers six columns around the centre.
        const int x0 = cx - 3 + t * 3;
        for (int col = 0; col < 3; ++col) {
            const int half = bLeft ? col : 2 - col;  // the tip is one pixel, the base six
            // LineTo leaves out the end point: half 0 paints rows cy - 1 and cy, half 2 paints cy
            // - 3 to cy + 2.
            Line(hdc, x0 + col, cy - half - 1, x0 + col, cy + half + 1, c[1]);
        }
    }
}

// ---- input

void CCalendar::OnLButtonDown(UINT, CPoint pt) {
    CRect client;
    GetClientRect(&client);
    // A popup holds the mouse capture while it has the focus, so clicks elsewhere arrive here too.
    // Such a click closes the calendar.
    if ((m_dwCalStyle & kPopup) && !client.PtInRect(pt)) {
        ShowWindow(SW_HIDE);
        ::ReleaseCapture();
        Notify(CALN_CLOSE);
        return;
    }
    if (::GetFocus() != m_hWnd) SetFocus();
    const bool buttons = (m_dwCalStyle & kMonthButtons) != 0;
    if (buttons && PreviousButtonRect().PtInRect(pt)) {
        m_wState |= kPrevPressed;
        CRect r = PreviousButtonRect();
        InvalidateRect(&r, FALSE);
    } else if (buttons && NextButtonRect().PtInRect(pt)) {
        m_wState |= kNextPressed;
        CRect r = NextButtonRect();
        InvalidateRect(&r, FALSE);
    } else if (DayAreaRect().PtInRect(pt)) {
        m_wState |= kSelecting;
        SelectCell(HitTest(pt));
    } else {
        // A click on the title or the weekday names starts nothing and must not take the capture.
        return;
    }
    // The capture ensures that the button release arrives even outside the window. A popup already
    // has it from OnSetFocus.
    if (!(m_dwCalStyle & kPopup)) SetCapture();
}

void CCalendar::OnMouseMove(UINT, CPoint pt) {
    if (m_wState & (kPrevPressed | kNextPressed)) {
        const CRect r = (m_wState & kPrevPressed) ? PreviousButtonRect() : NextButtonRect();
        const WORD outside = r.PtInRect(pt) ? 0 : kOutside;
        // Repaints only when the pointer crosses the button's border, not at each mouse move.
        if ((m_wState & kOutside) != outside) {
            m_wState = static_cast<WORD>((m_wState & ~kOutside) | outside);
            InvalidateRect(&r, FALSE);
        }
    } else if (m_wState & kSelecting) {
        if (DayAreaRect().PtInRect(pt)) {
            m_wState &= ~kOutside;
            // Dragging over the days moves the selection along, with a notice for each newly
            // selected cell.
            SelectCell(HitTest(pt));
        } else {
            m_wState |= kOutside;
        }
    }
}

void CCalendar::OnLButtonUp(UINT, CPoint pt) {
    if (!(m_dwCalStyle & kPopup)) ::ReleaseCapture();
    // The flags are saved and then cleared before acting, so that the repaint shows the button
    // released and owners notified below find the calendar idle.
    const WORD state = m_wState;
    m_wState &= ~(kPrevPressed | kNextPressed | kSelecting | kOutside);
    const bool inside = !(state & kOutside);
    if ((state & (kPrevPressed | kNextPressed)) && inside) {
        // The month changes on release, and only with the pointer still on the button. ShowDate
        // repaints just the title and the days, so the button is invalidated separately.
        StepMonth((state & kPrevPressed) ? -1 : 1);
        CRect r = (state & kPrevPressed) ? PreviousButtonRect() : NextButtonRect();
        InvalidateRect(&r, FALSE);
    } else if ((state & kSelecting) && inside && (m_dwCalStyle & kCloseOnChoice)) {
        const int cell = HitTest(pt);
        // The day itself was selected and reported on the way down or while dragging; this only
        // ends the choice. A result of -1, a neighbouring day that cannot be chosen, keeps the
        // calendar open.
        if (cell >= 0 && DayAreaRect().PtInRect(pt)) Notify(CALN_CLOSE);
    }
}

void CCalendar::OnCancelMode() {
    // Windows sends this message when, for example, a message box opens. A button press in
    // progress is dropped, so the month does not step later.
    m_wState &= ~(kPrevPressed | kNextPressed);
    ::ReleaseCapture();
}

void CCalendar::OnKeyDown(UINT nChar, UINT, UINT) {
    // Without the keyboard style the keys go on to default handling.
    if (!(m_dwCalStyle & kKeyboard)) {
        Default();
        return;
    }
    switch (nChar) {
    case VK_RETURN:
        if (m_dwCalStyle & kCloseOnChoice) Notify(CALN_CLOSE);
        break;
    // Escape sends the same notice as Return and does not restore an earlier date, since each move
    // has already been reported.
    case VK_ESCAPE: Notify(CALN_CLOSE); break;
    case VK_PRIOR: StepMonth(-1); break;
    case VK_NEXT: StepMonth(1); break;
    // Home and End go to the first and last day of the shown year, not of the month.
    case VK_HOME: ShowDate({m_nYear, 1, 1}); break;
    case VK_END: ShowDate({m_nYear, 12, 31}); break;
    case VK_LEFT: MoveDays(-1); break;
    case VK_RIGHT: MoveDays(1); break;
    // A week is one grid row, so seven days move the selection straight up or down.
    case VK_UP: MoveDays(-7); break;
    case VK_DOWN: MoveDays(7); break;
    default: Default(); break;
    }
}

void CCalendar::OnChar(UINT nChar, UINT, UINT) {
    if (!(m_dwCalStyle & kKeyboard)) {
        Default();
        return;
    }
    const char ch = static_cast<char>(nChar);
    // The first cell of the selected week: cell 17 gives 14. K then selects cell 20, the end of
    // the row, and W selects cell 14.
    const int row = m_nSelected / 7 * 7;
    switch (ch) {
    case '+': case '=': MoveDays(1); return;
    case '-': case '_': MoveDays(-1); return;
    case 'K': case 'k': SelectCell(row + 6); return;
    case 'W': case 'w': SelectCell(row); return;
    default: break;
    }
    // H, M, R and Y count from the shown month; T is today.
    if (auto to = zytsadm::JumpDate({m_nYear, m_nMonth, 1}, ch, DateOf(CTime::GetCurrentTime()))) ShowDate(*to);
}

// In a dialog the arrow keys and characters would otherwise be used to move between controls and
// would not reach OnKeyDown and OnChar.
UINT CCalendar::OnGetDlgCode() { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

void CCalendar::OnSetFocus(CWnd*) {
    if (m_dwCalStyle & kSelectionFrame) {
        CRect r = CellRect(m_nSelected);
        InvalidateRect(&r, FALSE);
    }
    // From now on clicks anywhere in the program's windows come to OnLButtonDown, which closes the
    // popup when they fall outside it.
    if (m_dwCalStyle & kPopup) SetCapture();
}

void CCalendar::OnKillFocus(CWnd*) {
    if (m_dwCalStyle & kPopup) {
        ShowWindow(SW_HIDE);
        ::ReleaseCapture();
    }
    // Sent by every calendar that loses the focus, popup or not. After a closing key the owner can
    // get this notice a second time, so its handling must bear repeats.
    Notify(CALN_CLOSE);
}
