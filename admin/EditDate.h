// CEditDate: an edit holding one calendar date in the user's short-date
// form (WIN.INI "Intl"), with a forgiving parser, single-key date jumps and
// a drop button (CFauxCmb) that drops down a month calendar. It validates
// only when asked or when the user steps the date; typing only edits the
// text. User-interface thread only.
#pragma once

#include "Calendar.h"
#include "DateTimeText.h"
#include "DrawnControl.h"

#include <afxwin.h>

// Notices of the drop button to its owner (or parent): pressed, and the
// old and new owner when the owner changes.
#define FCN_DROPDOWN (WM_USER + 120)
#define FCN_OWNERSET (WM_USER + 121)
#define FCN_OWNERGONE (WM_USER + 122)

class CFauxCmb : public CDrawnControl {
public:
    // A width or height of 0 or less takes the scroll bar's.
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParent, int nWidth, int nHeight);
    CWnd* SetOwner(CWnd* pOwner);

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint pt);
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint pt) { OnLButtonDown(nFlags, pt); }
    afx_msg void OnMouseMove(UINT nFlags, CPoint pt);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint pt);
    afx_msg void OnCancelMode();
    DECLARE_MESSAGE_MAP()

private:
    enum : WORD { kOutside = 4, kPressed = 8 };
    int m_nWidth = 0, m_nHeight = 0;
    DWORD m_dwStyle = 0;
};

class CEditDate : public CEdit {
public:
    CEditDate();
    ~CEditDate() override;

    BOOL AttachDropButton();
    // Shows the value (first field selected) and takes the focus.
    void Refresh() { Show(TRUE); }
    // Parses the text, shows the result with the focus and gives it; a text
    // that does not parse gives today. TRUE when the text parsed.
    BOOL ValidateDate(CTime* pValue = nullptr);

    CCalendar* GetCalendar() const { return m_pCalendar; }
    CFauxCmb* GetDropButton() const { return m_pDropButton; }
    const zytsadm::CDateFormat& Format() const { return m_format; }

    CTime m_value;  // only its local year, month and day count

protected:
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSetFocus(CWnd* pOld);
    afx_msg void OnEnable(BOOL bEnable);
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg void OnLButtonDown(UINT nFlags, CPoint pt);
    afx_msg void OnDestroy();
    afx_msg LRESULT OnCalendarDateChanged(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnCalendarClose(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnDropDown(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    BOOL Parse();
    void Show(BOOL bFocus);
    void SelectFirstField();
    void SelectNextField();
    void ShowCalendar();

    zytsadm::CDateFormat m_format;
    BOOL m_bTyped = FALSE;
    BOOL m_bEnabled = TRUE;
    BOOL m_bClosing = FALSE;
    CCalendar* m_pCalendar = nullptr;
    CFauxCmb* m_pDropButton = nullptr;
};

// The user's short-date form from WIN.INI ("Intl": "sDate", "sShortDate").
zytsadm::CDateFormat ReadDateFormat();
