// What the extension's self-drawn controls (the calendar, the drop button,
// the diagonal arrows) share: the disabled and hidden state flags, the
// window that hears their notices (an owner or buddy, else the parent) with
// the notices of a change of it, and their window class.
// User-interface thread only.
#pragma once

#include <afxwin.h>

class CDrawnControl : public CWnd {
public:
    ~CDrawnControl() override;

protected:
    enum : WORD { kDisabled = 1, kHidden = 2 };  // the controls' own flags start at 4

    // Registers (once per style) a class with the arrow cursor and no brush.
    static CString RegisteredClass(UINT nClassStyle);
    // The old window (or the parent) hears nGone, the new one nSet, both
    // with this control's handle in wParam; gives the old one.
    CWnd* ChangeOwner(CWnd* pOwner, UINT nSet, UINT nGone);
    CWnd* NoticeTarget() const { return m_pOwner ? m_pOwner : GetParent(); }
    LRESULT SendNotice(UINT nMessage, WPARAM wParam, LPARAM lParam);

    afx_msg void OnEnable(BOOL bEnable);
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg BOOL OnEraseBkgnd(CDC*) { return TRUE; }  // painting covers every pixel
    DECLARE_MESSAGE_MAP()

    WORD m_wState = 0;
    CWnd* m_pOwner = nullptr;
};
