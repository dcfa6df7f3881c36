// CFontStatic: labels of the run view.
#include "FontStatic.h"

#include "resource.h"

BEGIN_MESSAGE_MAP(CFontStatic, CWnd)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

BOOL CFontStatic::Create(LPCSTR pszText, const RECT& rect, CWnd* pParent)
{
    m_strText = pszText;
    // The font is created once and kept, so a later Create uses the handle it already has.
    if (!m_font.GetSafeHandle()) m_font.CreateFromResource(IDS_LABEL_FONT, AfxGetResourceHandle(), 0, 0, nullptr);
    LPCSTR pszClass = AfxRegisterWndClass(0, ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)), nullptr);
    return CWnd::Create(pszClass, pszText, WS_CHILD | WS_VISIBLE, rect, pParent, IDC_RUNLIST);
}

void CFontStatic::SetText(LPCSTR pszText)
{
    m_strText = pszText;
    if (m_hWnd) {
        SetWindowText(m_strText);
        // OnPaint draws m_strText itself, so the new text shows only after a repaint.
        Invalidate();
    }
}

// Reports the background as erased to avoid flicker; OnPaint must therefore keep filling the whole
// client area.
BOOL CFontStatic::OnEraseBkgnd(CDC*) { return TRUE; }

void CFontStatic::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    ::FillRect(dc.m_hDC, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
    // Without a font handle the text is drawn in the DC's own font and there is nothing to select
    // back.
    HGDIOBJ hOld = m_font.GetSafeHandle() ? ::SelectObject(dc.m_hDC, m_font.GetSafeHandle()) : nullptr;
    ::SetTextColor(dc.m_hDC, ::GetSysColor(COLOR_BTNTEXT));
    ::SetBkMode(dc.m_hDC, TRANSPARENT);
    ::DrawTextA(dc.m_hDC, m_strText, m_strText.GetLength(), &rc, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (hOld) ::SelectObject(dc.m_hDC, hOld);
}
