// CCalendar: the extension's self-drawn month calendar (title with month
// buttons, weekday row, six rows of seven day cells, Sunday first), which
// the date edit drops down. It keeps its date within 1970 .. 2037, draws
// through an off-screen bitmap, and tells its owner (or parent) with
// CALN_DATECHANGED and CALN_CLOSE, the calendar's handle in wParam.
// User-interface thread only.
#pragma once

#include "DateTimeText.h"
#include "DrawnControl.h"
#include "LanguageResource.h"

#include <afxwin.h>

// Notices of the calendar to its owner, and to the old and new owner when
// the owner changes.
#define CALN_DATECHANGED (WM_USER + 110)
#define CALN_OWNERSET (WM_USER + 111)
#define CALN_OWNERGONE (WM_USER + 112)
#define CALN_CLOSE (WM_USER + 113)

class CCalendar : public CDrawnControl {
public:
    // Calendar style bits (the low bits of the window style).
    enum : DWORD {
        kAutoSize = 1,
        kShowOtherMonths = 2,  // not built: the date edit does not use it
        kOtherMonthsClick = 4,
        kSelectionFrame = 8,
        kMonthButtons = 16,
        kKeyboard = 32,
        kCloseOnChoice = 64,
        kPopup = 128,
        kDropDownStyles = 0xF9,
    };

    CCalendar();

    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParent);
    CWnd* SetOwner(CWnd* pOwner);
    void SetDate(const CTime& t);
    CTime GetDateOfCell(int nCell) const;
    CTime GetDate() const { return GetDateOfCell(m_nSelected); }
    int GetSelectedCell() const { return m_nSelected; }
    int GetPreferredWidth() const;
    int GetPreferredHeight() const;

    // Geometry, in client coordinates.
    CRect CellRect(int nCell) const;
    CRect PreviousButtonRect() const;
    CRect NextButtonRect() const;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint pt);
    afx_msg void OnMouseMove(UINT nFlags, CPoint pt);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint pt);
    afx_msg void OnCancelMode();
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg UINT OnGetDlgCode();
    afx_msg void OnSetFocus(CWnd* pOld);
    afx_msg void OnKillFocus(CWnd* pNew);
    DECLARE_MESSAGE_MAP()

private:
    enum : WORD { kOutside = 4, kPrevPressed = 8, kNextPressed = 16, kSelecting = 32 };

    zytsadm::CDate SelectedDate() const;
    void ShowDate(const zytsadm::CDate& d);  // SetDate's work on a plain date
    void SelectCell(int nCell);
    void StepMonth(int nDelta);
    void MoveDays(int n);
    int HitTest(CPoint pt) const;
    CRect TitleRect() const;
    CRect DayAreaRect() const;
    void Notify(UINT nMessage);
    void Paint(HDC hdc, const CRect& clip);
    void PaintButton(HDC hdc, const CRect& r, bool bPressed, bool bLeft);

    BOOL m_bCreated = FALSE;
    DWORD m_dwCalStyle = 0;
    int m_nYear, m_nMonth;  // the shown month
    int m_nSelected = 0;
    COLORREF m_colors[13] = {};
    int m_nUnit = 8, m_nRow = 16;
    CIFont m_font;
};
