// CFrameWnd (see FrameWnd.h): creation from a menu resource, the layout of
// control bars and view, command routing and update of menu items.
#include "WndInternal.h"

#include "cvxmfc/ControlBars.h"
#include "cvxmfc/FrameWnd.h"
#include "cvxmfc/WinAppState.h"

// Runs a top-level frame: it creates the window, places control bars and a view inside it, and
// passes commands on. LoadFrame gathers the resources that share one id and calls Create. Size
// changes and ShowControlBar lead to RecalcLayout, which gives the view whatever space the bars
// leave. Commands go through OnCmdMsg to the active view, the frame and the application in turn.
// Closing destroys the window, and the object deletes itself at the end.
IMPLEMENT_DYNAMIC(CFrameWnd, CWnd)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
    ON_WM_SIZE()
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_WM_SETFOCUS()
    ON_WM_INITMENUPOPUP()
    ON_WM_ERASEBKGND()
    ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

BOOL CFrameWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       LPCSTR lpszMenuName, DWORD dwExStyle, void* pContext)
{
    HMENU hMenu = nullptr;
    if (lpszMenuName != nullptr) {
        CMenu menu;
        if (!menu.LoadMenu(lpszMenuName)) return FALSE;
        // Detached so that the local CMenu does not destroy the menu on leaving the block. A
        // created window owns its menu; if creation fails it is destroyed below.
        hMenu = menu.Detach();
    }
    m_strTitle = lpszWindowName;
    if (lpszClassName == nullptr)
        lpszClassName = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)),
                                            reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    int cx = rect.right - rect.left, cy = rect.bottom - rect.top;
    // With a default left edge the system picks the size too, so the extents worked out from the
    // rectangle do not apply.
    if (rect.left == CW_USEDEFAULT) cx = cy = CW_USEDEFAULT;
    if (!CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, cx, cy,
                  pParentWnd->GetSafeHwnd(), hMenu, pContext)) {
        if (hMenu != nullptr) ::DestroyMenu(hMenu);
        return FALSE;
    }
    return TRUE;
}

// The one id names the title string, icon, menu and accelerator table. A title resource of
// "Editor\nDocument" gives the caption "Editor".
BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, void* pContext)
{
    m_nIDHelp = nIDResource;
    HINSTANCE hInst = AfxGetResourceHandle();
    // The title is the resource string's text up to the first '\n'.
    CString strFull(MAKEINTRESOURCEA(nIDResource));
    int nNewLine = strFull.Find('\n');
    CString strTitle = nNewLine >= 0 ? strFull.Left(nNewLine) : strFull;
    HICON hIcon = ::LoadIconA(hInst, MAKEINTRESOURCEA(nIDResource));
    LPCSTR lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)),
                                           reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), hIcon);
    // The menu is looked up first because Create fails on a menu name it cannot load, while a null
    // name simply means a frame without a menu.
    LPCSTR lpszMenu = ::FindResourceA(hInst, MAKEINTRESOURCEA(nIDResource), MAKEINTRESOURCEA(4))
                          ? MAKEINTRESOURCEA(nIDResource)
                          : nullptr;
    if (!Create(lpszClass, strTitle, dwDefaultStyle & ~FWS_ADDTOTITLE, rectDefault, pParentWnd, lpszMenu, 0, pContext))
        return FALSE;
    HRSRC hAccel = ::FindResourceA(hInst, MAKEINTRESOURCEA(nIDResource), MAKEINTRESOURCEA(9));
    // A missing accelerator table is no failure; PreTranslateMessage then skips translation.
    if (hAccel != nullptr) m_hAccelTable = ::LoadAcceleratorsA(hInst, MAKEINTRESOURCEA(nIDResource));
    return TRUE;
}

// Each visible bar shrinks rcClient before the next one is placed. In a client area 600 high, a
// 28-pixel top bar and a 20-pixel bottom bar leave the view 552 pixels starting at y = 28.
void CFrameWnd::RecalcLayout(BOOL)
{
    if (m_hWnd == nullptr) return;
    CRect rcClient;
    GetClientRect(&rcClient);
    // Bars take their height off the top (or bottom, for CBRS_BOTTOM bars)
    // in the order of their ids; the view gets what is left.
    for (UINT nID = AFX_IDW_TOOLBAR; nID <= AFX_IDW_TOOLBAR + 0xFF; ++nID) {
        HWND hBar = ::GetDlgItem(m_hWnd, static_cast<int>(nID));
        // Hidden bars take no space, which is why ShowControlBar lays out again after each change.
        if (hBar == nullptr || !::IsWindowVisible(hBar)) continue;
        CControlBar* pBar = DYNAMIC_DOWNCAST(CControlBar, FromHandlePermanent(hBar));
        // Only windows with a permanent CControlBar object whose parent is this frame are placed.
        if (pBar == nullptr || pBar->GetParent()->GetSafeHwnd() != m_hWnd) continue;
        CSize size = pBar->CalcFixedLayout(TRUE, TRUE);
        if (pBar->GetBarStyle() & CBRS_ALIGN_BOTTOM) {
            ::MoveWindow(hBar, rcClient.left, rcClient.bottom - size.cy, rcClient.Width(), size.cy, TRUE);
            rcClient.bottom -= size.cy;
        } else {
            ::MoveWindow(hBar, rcClient.left, rcClient.top, rcClient.Width(), size.cy, TRUE);
            rcClient.top += size.cy;
        }
    }
    // Must come after the loop, when rcClient has lost the space of every placed bar.
    if (HWND hView = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST))
        ::MoveWindow(hView, rcClient.left, rcClient.top, rcClient.Width(), rcClient.Height(), TRUE);
}

void CFrameWnd::ShowControlBar(CWnd* pBar, BOOL bShow, BOOL)
{
    pBar->ShowWindow(bShow ? SW_SHOWNA : SW_HIDE);
    RecalcLayout();
}

void CFrameWnd::SetMessageText(LPCSTR lpszText)
{
    // The bar is looked up on each call, so a frame without a status bar just drops the text.
    if (CWnd* pBar = FromHandlePermanent(::GetDlgItem(m_hWnd, AFX_IDW_STATUS_BAR)))
        pBar->SendMessage(SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(lpszText));
}

void CFrameWnd::SetMessageText(UINT nID) { SetMessageText(CString(MAKEINTRESOURCEA(nID))); }

// The first target that handles the command ends the search, so a handler in the active view hides
// one for the same id in the frame or the application.
BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (m_pViewActive != nullptr && m_pViewActive->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    if (CCmdTarget* pApp = CvxCommandTargetOfApp(); pApp != nullptr && pApp->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    return FALSE;
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Commands from control bars (toolbar buttons) are the frame's commands.
    HWND hWndCtrl = reinterpret_cast<HWND>(lParam);
    // lParam holds the control's window for control commands and is zero for menus and
    // accelerators, which go on to the base class.
    if (hWndCtrl != nullptr && ::GetParent(hWndCtrl) == m_hWnd && DYNAMIC_DOWNCAST(CControlBar, FromHandlePermanent(hWndCtrl)))
        return OnCmdMsg(LOWORD(wParam), CN_COMMAND, nullptr, nullptr);
    return CWnd::OnCommand(wParam, lParam);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* pMsg)
{
    // Only keyboard messages can match an accelerator. TRUE tells the caller that the message has
    // been used up and must not be dispatched again.
    if (m_hAccelTable != nullptr && pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST)
        return ::TranslateAcceleratorA(m_hWnd, m_hAccelTable, pMsg);
    return FALSE;
}

// Create frames with new, and do not touch the object after DestroyWindow returns.
void CFrameWnd::PostNcDestroy() { delete this; }  // frames live on the heap

void CFrameWnd::OnSize(UINT nType, int, int)
{
    Default();
    // A minimized frame has no useful client area, so bars and view keep their places until it is
    // restored.
    if (nType != SIZE_MINIMIZED) RecalcLayout();
}

// Destroying the window leads to OnDestroy and, last of all, to PostNcDestroy.
void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::OnDestroy()
{
    // The main window's end is the end of the thread's message loop.
    if (CvxMessageBoxOwner() == m_hWnd) ::PostQuitMessage(0);
    Default();
}

// Hands the keyboard on to the active view, so that typing reaches it when the frame is activated.
void CFrameWnd::OnSetFocus(CWnd*)
{
    if (m_pViewActive != nullptr && m_pViewActive->m_hWnd != nullptr) m_pViewActive->SetFocus();
    else Default();
}

BOOL CFrameWnd::OnEraseBkgnd(CDC* pDC)
{
    // The view covers the client area; erasing under it only flickers.
    if (m_pViewActive != nullptr && m_pViewActive->m_hWnd != nullptr) return TRUE;
    return CWnd::OnEraseBkgnd(pDC);
}

// Brings the items up to date just before the popup is shown. One CCmdUI serves the whole menu,
// with only its index and id changing from item to item.
void CFrameWnd::OnInitMenuPopup(CMenu* pMenu, UINT, BOOL bSysMenu)
{
    // The system menu's items are looked after by Windows, not by command handlers.
    if (bSysMenu) return;
    CCmdUI state;
    state.m_pMenu = pMenu;
    state.m_nIndexMax = pMenu->GetMenuItemCount();
    for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
        state.m_nID = pMenu->GetMenuItemID(static_cast<int>(state.m_nIndex));
        if (state.m_nID == 0 || state.m_nID == static_cast<UINT>(-1)) continue;  // separators and popups
        state.DoUpdate(this, TRUE);
    }
}

LRESULT CFrameWnd::OnIdleUpdateCmdUI(WPARAM, LPARAM)
{
    // The frame has no items of its own to update here; it passes the message down so that its
    // child windows can update theirs.
    SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
    return 0;
}
