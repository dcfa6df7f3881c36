// The extension's spin controls: CDiagScroll, a square button split along
// its diagonal into an up and a down half with auto-repeat, which sends
// scroll messages to its buddy; CTimeSpinner, an edit holding an hour and a
// minute (24-hour form) that steps by a minute from its arrows; and
// CDiagSpinButton, an edit holding a bounded number that steps by one.
// User-interface thread only.
#pragma once

#include "DrawnControl.h"

#include <afxwin.h>

#include <string>

// Notices of the arrows to the old and the new buddy.
#define DSN_BUDDYSET (WM_USER + 130)
#define DSN_BUDDYGONE (WM_USER + 131)

class CDiagScroll : public CDrawnControl {
public:
    enum : DWORD { kVertical = 1, kSquare = 4 };
    enum : UINT_PTR { kFirstTimer = 500, kRepeatTimer = 501 };
    enum : UINT { kFirstDelay = 400, kRepeatDelay = 50 };

    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParent, UINT nID);
    CWnd* SetBuddy(CWnd* pBuddy);

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint pt);
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint pt) { OnLButtonDown(nFlags, pt); }
    afx_msg void OnMouseMove(UINT nFlags, CPoint pt);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint pt);
    afx_msg void OnCancelMode();
    afx_msg void OnTimer(UINT_PTR nId);
    DECLARE_MESSAGE_MAP()

private:
    enum : WORD { kOutside = 4, kUpPressed = 8, kDownPressed = 16 };
    bool InLowerRight(CPoint pt) const;
    bool InPressedHalf(CPoint pt) const;
    void Scroll();
    void StopRepeat();

    DWORD m_dwStyle = 0;
};

// An edit with diagonal arrows beside it, which follow its visibility,
// enabling and life.
class CDiagSpinEdit : public CEdit {
public:
    ~CDiagSpinEdit() override;
    BOOL AttachSpinButtons();
    CDiagScroll* GetSpinButtons() const { return m_pArrows; }

protected:
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg void OnEnable(BOOL bEnable);
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

    CDiagScroll* m_pArrows = nullptr;
};

class CTimeSpinner : public CDiagSpinEdit {
public:
    void SetSeparator(LPCSTR pszSeparator) { m_strSeparator = pszSeparator; }
    void SetTime(int nHour, int nMinute);
    // Parses the window text without changing it; TRUE when it is a time.
    BOOL ValidateTime(LPSTR pszBuffer = nullptr);

    int m_nHour = 0;
    int m_nMinute = 0;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    DECLARE_MESSAGE_MAP()

private:
    BOOL ParseHeld();
    void FormatHeld();

    CString m_strHeld;  // the last valid text, in canonical form
    CString m_strSeparator = ":";
};

class CDiagSpinButton : public CDiagSpinEdit {
public:
    void SetValue(WORD nValue) { m_nValue = nValue; }
    WORD GetValue() const { return m_nValue; }
    void ShowValue();

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    DECLARE_MESSAGE_MAP()

private:
    WORD m_nValue = 1;
    WORD m_nLow = 1, m_nHigh = 999;
    WORD m_nTextLimit = 3;
};
