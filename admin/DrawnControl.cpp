// The self-drawn controls' shared part (see DrawnControl.h).
#include "DrawnControl.h"

// Keeps the disabled and hidden flags in step with the window's messages and sends notices to the
// owner, or to the parent while no owner is set.
BEGIN_MESSAGE_MAP(CDrawnControl, CWnd)
    ON_WM_ENABLE()
    ON_WM_SHOWWINDOW()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CDrawnControl::~CDrawnControl() {
    // The derived part is already gone here, so messages sent during the destruction reach only
    // this class's handlers and those below it.
    if (m_hWnd) DestroyWindow();
}

CString CDrawnControl::RegisteredClass(UINT nClassStyle) {
    // A copy: the library's name lives in a buffer of the registering thread.
    return AfxRegisterWndClass(nClassStyle, ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)), nullptr);
}

CWnd* CDrawnControl::ChangeOwner(CWnd* pOwner, UINT nSet, UINT nGone) {
    CWnd* old = m_pOwner;
    // NoticeTarget is read before m_pOwner changes; with no owner yet, the parent hears nGone
    // although null is returned.
    if (CWnd* was = NoticeTarget()) was->SendMessage(nGone, reinterpret_cast<WPARAM>(m_hWnd));
    m_pOwner = pOwner;
    if (pOwner) pOwner->SendMessage(nSet, reinterpret_cast<WPARAM>(m_hWnd));
    return old;
}

LRESULT CDrawnControl::SendNotice(UINT nMessage, WPARAM wParam, LPARAM lParam) {
    CWnd* to = NoticeTarget();
    return to ? to->SendMessage(nMessage, wParam, lParam) : 0;
}

void CDrawnControl::OnEnable(BOOL bEnable) {
    if (bEnable) m_wState &= ~kDisabled;
    else m_wState |= kDisabled;
    Invalidate(FALSE);
}

void CDrawnControl::OnShowWindow(BOOL bShow, UINT) {
    if (bShow) m_wState &= ~kHidden;
    else m_wState |= kHidden;
}
