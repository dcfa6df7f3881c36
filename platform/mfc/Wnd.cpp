// CWnd and CCmdTarget: the handle map, window procedure routing, message map
// dispatch with reflection to child controls, and the thin Win32 wrappers
// that need more than one call. See Wnd.h for the threading rules.
//
// Layout: thread state and maps; AfxWndProc and the creation hook;
// CCmdTarget dispatch; CWnd dispatch; CWnd operations; CMenu; CWaitCursor.
#include "WndInternal.h"

#include "cvxmfc/Dialog.h"
#include "cvxmfc/FrameWnd.h"
#include "cvxmfc/GdiObjects.h"
#include "cvxmfc/MessageBox.h"
#include "cvxmfc/WinAppState.h"

#include <vector>

// Ties Win32 window and menu handles to C++ objects and turns window messages into member function
// calls. A window procedure looks the object up by handle, records the message in per-thread state
// and calls WindowProc, which tries the message maps from the derived class to the base and then
// the window's previous procedure. Control notifications can be offered to the control's own
// object through reflection, which rereads the recorded message instead of taking it as arguments.
// New windows are claimed by a thread hook during creation, and WM_NCDESTROY undoes the link. The
// rest wraps Win32 calls for modal loops, styles, owners, text, placement and menus.
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)
IMPLEMENT_DYNAMIC(CMenu, CObject)

namespace {
// These setters are handed to the handle maps as function pointers, so one map template can write
// the handle into m_hWnd of a window or m_hMenu of a menu.
void SetWndHandle(CWnd* p, HWND h) { p->m_hWnd = h; }
void SetMenuHandle(CMenu* p, HMENU h) { p->m_hMenu = h; }
} // namespace

// Each thread gets its own current message, creation hook and window awaiting its handle, so a
// message handled on one thread does not disturb Default() or creation on another. The handle maps
// below are, in contrast, shared by the whole process.
CvxWndThreadState& CvxWndState()
{
    thread_local CvxWndThreadState state;
    return state;
}

CvxHandleMap<HWND, CWnd>& CvxWndMap()
{
    static CvxHandleMap<HWND, CWnd> map(&SetWndHandle);
    return map;
}

namespace {

CvxHandleMap<HMENU, CMenu>& MenuMap()
{
    static CvxHandleMap<HMENU, CMenu> map(&SetMenuHandle);
    return map;
}

// Notifications that the parent's default handling offers to the control first.
bool IsReflectable(UINT m)
{
    // Only messages whose originating control ReflectSource can work out belong here. WM_COMMAND
    // and WM_NOTIFY are absent because OnCommand and OnNotify reflect them on their own path.
    switch (m) {
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}

// The control that sent a reflectable message.
HWND ReflectSource(HWND hParent, UINT m, WPARAM w, LPARAM l)
{
    // Returns null when no control is behind the message, which tells OnWndMsg to skip reflection.
    // Owner-drawn menus are such a case: they use the same structures, but their item is not a
    // control window.
    switch (m) {
    case WM_DRAWITEM: {
        auto* p = reinterpret_cast<LPDRAWITEMSTRUCT>(l);
        return p->CtlType == ODT_MENU ? nullptr : p->hwndItem;
    }
    case WM_MEASUREITEM: {
        auto* p = reinterpret_cast<LPMEASUREITEMSTRUCT>(l);
        // MEASUREITEMSTRUCT carries no window handle, so the control has to be found through its
        // ID in the parent.
        return p->CtlType == ODT_MENU ? nullptr : ::GetDlgItem(hParent, static_cast<int>(p->CtlID));
    }
    case WM_DELETEITEM:
        return reinterpret_cast<LPDELETEITEMSTRUCT>(l)->hwndItem;
    case WM_COMPAREITEM:
        return reinterpret_cast<LPCOMPAREITEMSTRUCT>(l)->hwndItem;
    default:
        (void)w;
        return reinterpret_cast<HWND>(l);  // scroll bars and colour messages
    }
}

// Runs inside CreateWindowExA, before the new window gets WM_NCCREATE, so the object already
// receives the messages sent during creation. It claims one window for the object left in pWndInit
// by AfxHookWindowCreate and passes each call on to the next hook.
LRESULT CALLBACK CbtFilterHook(int code, WPARAM wParam, LPARAM lParam)
{
    CvxWndThreadState& ts = CvxWndState();
    if (code == HCBT_CREATEWND && ts.pWndInit != nullptr) {
        HWND hWnd = reinterpret_cast<HWND>(wParam);
        CWnd* pWnd = ts.pWndInit;
        // Cleared before anything else runs: a window created from within PreSubclassWindow or a
        // creation handler would otherwise be attached to this same object.
        ts.pWndInit = nullptr;
        pWnd->Attach(hWnd);
        pWnd->PreSubclassWindow();
        auto old = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
        // AfxWndProc must not become its own predecessor, since DefWindowProc would then call back
        // into it without end.
        if (old != &AfxWndProc) pWnd->m_pfnSuper = old;
    }
    return ::CallNextHookEx(ts.hHookCbt, code, wParam, lParam);
}

} // namespace

// ---------------------------------------------------------------------------
// Window procedure

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    // Looks for permanent objects only. Once Detach has removed the map entry, late messages for
    // the handle get the system's default handling.
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (pWnd == nullptr) return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
    return AfxCallWndProc(pWnd, hWnd, nMsg, wParam, lParam);
}

// Records the message as the thread's current one, runs WindowProc and puts the earlier record
// back. GetCurrentMessage, Default and ReflectLastMsg depend on this record, so code that delivers
// a message to an object directly has to come through here, as SendMessageToDescendants does.
LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    CvxWndThreadState& ts = CvxWndState();
    // Messages nest: a handler for WM_SIZE may send WM_SETFONT to another window. Restoring the
    // copy afterwards lets a later Default() in the outer handler still forward WM_SIZE.
    MSG saved = ts.msgCur;
    ts.msgCur.hwnd = hWnd;
    ts.msgCur.message = nMsg;
    ts.msgCur.wParam = wParam;
    ts.msgCur.lParam = lParam;
    LRESULT lResult = 0;
    // Nothing may unwind into the system's window code: a handler's
    // exception ends here, is reported, and the message counts as failed.
    try {
        lResult = pWnd->WindowProc(nMsg, wParam, lParam);
    } catch (CException* e) {
        char sz[512] = "";
        e->GetErrorMessage(sz, sizeof(sz));
        ::OutputDebugStringA("cvxmfc: exception in a message handler: ");
        ::OutputDebugStringA(sz);
        e->Delete();
        // A result of -1 from WM_CREATE makes the system destroy the window and CreateWindowExA
        // return null. For other messages 0 is returned, which also refuses creation in the case
        // of WM_NCCREATE.
        lResult = (nMsg == WM_CREATE) ? -1 : 0;
    } catch (...) {
        ::OutputDebugStringA("cvxmfc: exception in a message handler");
        lResult = (nMsg == WM_CREATE) ? -1 : 0;
    }
    // Both catch blocks fall through to this line, so the outer message is restored after an
    // exception as well.
    ts.msgCur = saved;
    // The handle comparison skips the cleanup if a handler has already detached the object. If
    // someone else has subclassed the window on top of AfxWndProc, the procedure is left alone so
    // that their chain stays intact.
    if (nMsg == WM_NCDESTROY && pWnd->m_hWnd == hWnd) {
        // The window is gone: give the class procedure back, drop the map
        // entry, then let the object clean up (it may delete itself).
        if (reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hWnd, GWLP_WNDPROC)) == &AfxWndProc && pWnd->m_pfnSuper)
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pWnd->m_pfnSuper));
        pWnd->m_pfnSuper = nullptr;
        pWnd->Detach();
        // Must stay the last use of pWnd, because an override may delete the object. What follows
        // reads only a local variable.
        pWnd->PostNcDestroy();
    }
    return lResult;
}

// Arms the hook for the next window created on this thread. Pair it with AfxUnhookWindowCreate
// directly after the creation call. When creations nest, a hook that is still installed is reused
// instead of adding a second one.
void AFXAPI AfxHookWindowCreate(CWnd* pWnd)
{
    CvxWndThreadState& ts = CvxWndState();
    if (ts.hHookCbt == nullptr)
        ts.hHookCbt = ::SetWindowsHookExA(WH_CBT, &CbtFilterHook, nullptr, ::GetCurrentThreadId());
    ts.pWndInit = pWnd;
}

// Removes the hook and returns FALSE if pWndInit is still set, meaning that no window was claimed
// for the object. In a nested creation the inner call removes the hook. The outer call then finds
// nothing to remove and still returns TRUE, as its object was claimed earlier.
BOOL AFXAPI AfxUnhookWindowCreate()
{
    CvxWndThreadState& ts = CvxWndState();
    if (ts.hHookCbt != nullptr) {
        ::UnhookWindowsHookEx(ts.hHookCbt);
        ts.hHookCbt = nullptr;
    }
    if (ts.pWndInit != nullptr) {
        ts.pWndInit = nullptr;
        return FALSE;
    }
    return TRUE;
}

// The returned name lives in a per-thread buffer and is overwritten by the next call on the same
// thread, so use or copy it before then. Equal attributes give the same name and reuse the
// registered class. A failed registration throws a resource exception instead of returning null.
LPCSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon)
{
    // One class per distinct set of attributes, named after them.
    thread_local char szName[96];
    HINSTANCE hInst = AfxGetInstanceHandle();
    // With 64-bit pointers the longest name is 4 + 16 + 1 + 8 + 3 * 17 = 80 characters plus the
    // terminator, which fits the 96 bytes.
    wsprintfA(szName, "Cvx:%p:%x:%p:%p:%p", static_cast<void*>(hInst), nClassStyle, static_cast<void*>(hCursor),
              static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
    WNDCLASSA wc{};
    if (::GetClassInfoA(hInst, szName, &wc)) return szName;
    wc.style = nClassStyle;
    // The class starts with the default procedure. CbtFilterHook swaps in AfxWndProc for each
    // claimed window and keeps this one in m_pfnSuper, where unhandled messages end up.
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = hInst;
    wc.hCursor = hCursor;
    wc.hbrBackground = hbrBackground;
    wc.hIcon = hIcon;
    wc.lpszClassName = szName;
    if (!::RegisterClassA(&wc)) AfxThrowResourceException();
    return szName;
}

void AFXAPI AfxInitCommonControls()
{
    // A function-local static runs its initialiser once, even if several threads arrive together,
    // so CreateEx can call this for every window at little cost. A failed result is remembered and
    // not retried.
    static const BOOL done = [] {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_COOL_CLASSES |
                                                  ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS};
        return ::InitCommonControlsEx(&icc);
    }();
    (void)done;
}

// ---------------------------------------------------------------------------
// CCmdTarget

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap()
{
    // The end of every map chain: an entry with a null pfn stops the entry loop, and a null
    // pfnGetBaseMap stops the walk to base classes.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches from the most derived map to the base for a handler by message number. A handler that
// returns FALSE declines the message and the search goes on, possibly into a base class.
// WM_COMMAND and WM_NOTIFY entries are skipped because they also need a code and an ID range,
// which DispatchMapCommand checks.
BOOL CCmdTarget::DispatchMapMessage(AFX_MSGCALL& call)
{
    UINT nLookup = call.message;
    // The seven colour messages share one WM_CTLCOLOR entry, and nCode tells the handler the
    // control type. WM_CTLCOLORSTATIC (0x138) minus WM_CTLCOLORMSGBOX (0x132) gives 6, which
    // equals CTLCOLOR_STATIC.
    if (call.message >= WM_CTLCOLORMSGBOX && call.message <= WM_CTLCOLORSTATIC) {
        nLookup = WM_CTLCOLOR;
        call.nCode = static_cast<int>(call.message - WM_CTLCOLORMSGBOX);
    }
    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage == nLookup && e->nMessage != WM_COMMAND && e->nMessage != WM_NOTIFY && (*e->pfn)(this, call))
                return TRUE;
        }
    }
    return FALSE;
}

// Finds a handler by message, notification code and ID range, with both ends of the range
// included. Like DispatchMapMessage, it keeps searching when a handler returns FALSE.
BOOL CCmdTarget::DispatchMapCommand(UINT nMessage, UINT nCode, UINT nID, AFX_MSGCALL& call)
{
    const bool bReflected = nMessage >= WM_REFLECT_BASE;
    call.nID = nID;
    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage != nMessage || e->nCode != nCode) continue;
            // A reflected entry sits in the control's own class, which does not know the ID its
            // parent gave it, so the ID is not compared.
            if (!bReflected && (nID < e->nID || nID > e->nLastID)) continue;
            if ((*e->pfn)(this, call)) return TRUE;
        }
    }
    return FALSE;
}

// Command routing with two modes. Without pHandlerInfo the matching handler runs; with it, the
// maps are only searched, pTarget is filled in and no handler is called. An override that routes
// to further targets has to pass pHandlerInfo along to keep the query free of side effects.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    AFX_MSGCALL call;
    call.message = WM_COMMAND;
    call.nCode = nCode;
    call.pExtra = pExtra;
    if (pHandlerInfo != nullptr) {
        // Only asking whether a handler exists (update routing).
        for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
             pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
            for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->pfn != nullptr; ++e) {
                if (e->nMessage == WM_COMMAND && e->nCode == static_cast<UINT>(nCode) && nID >= e->nID &&
                    nID <= e->nLastID) {
                    pHandlerInfo->pTarget = this;
                    return TRUE;
                }
            }
        }
        return FALSE;
    }
    return DispatchMapCommand(WM_COMMAND, static_cast<UINT>(nCode), nID, call);
}

void CCmdTarget::BeginWaitCursor() { ::SetCursor(::LoadCursorA(nullptr, MAKEINTRESOURCEA(32514))); }
// Sets a fixed cursor rather than the one shown before, and no nesting count is kept: the first
// EndWaitCursor ends the wait display however many BeginWaitCursor calls came earlier.
void CCmdTarget::EndWaitCursor() { ::SetCursor(::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512))); }
void CCmdTarget::RestoreWaitCursor() { BeginWaitCursor(); }

// Works on a menu item by position or, without a menu, on the control in m_pOther. Items that open
// a submenu are left untouched. Setting m_bEnableChanged tells DoUpdate that a handler has decided
// the state, so it does not apply its automatic one.
void CCmdUI::Enable(BOOL bOn)
{
    if (m_pMenu != nullptr) {
        if (m_pSubMenu != nullptr) return;
        m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
    } else if (m_pOther != nullptr) {
        m_pOther->EnableWindow(bOn);
    }
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck)
{
    if (m_pMenu != nullptr) {
        if (m_pSubMenu != nullptr) return;
        m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (nCheck ? MF_CHECKED : MF_UNCHECKED));
    } else if (m_pOther != nullptr) {
        m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck), 0);
    }
}

void CCmdUI::SetRadio(BOOL bOn) { SetCheck(bOn ? 1 : 0); }

void CCmdUI::SetText(LPCSTR lpszText)
{
    if (m_pMenu != nullptr) {
        if (m_pSubMenu != nullptr) return;
        // ModifyMenu replaces the item's state along with its text, so the grey, disabled and
        // check bits are read first and passed back in. A checked, greyed item therefore stays
        // that way under its new text.
        UINT nState = m_pMenu->GetMenuState(m_nIndex, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        m_pMenu->ModifyMenu(m_nIndex, MF_BYPOSITION | MF_STRING | nState, m_nID, lpszText);
    } else if (m_pOther != nullptr) {
        m_pOther->SetWindowText(lpszText);
    }
}

// Lets the target's update handler set the state. If that handler did not call Enable and
// bDisableIfNoHndler is set, the item is enabled exactly when a command handler for the ID exists.
BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler)
{
    // Cleared on each call, since one CCmdUI object can be reused for several items and an old
    // flag would suppress the automatic state.
    m_bEnableChanged = FALSE;
    m_bContinueRouting = FALSE;
    BOOL bResult = pTarget->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this, nullptr);
    if (bDisableIfNoHndler && !m_bEnableChanged) {
        AFX_CMDHANDLERINFO info{nullptr};
        // Passing info makes this a query: OnCmdMsg reports whether a command handler exists
        // without carrying out the command.
        BOOL bHandler = pTarget->OnCmdMsg(m_nID, CN_COMMAND, this, &info);
        Enable(bHandler);
    }
    return bResult;
}

// ---------------------------------------------------------------------------
// CWnd: map and subclassing

CWnd::~CWnd()
{
    // The map check keeps a wrapper that merely refers to a window from destroying it; the
    // registered permanent object alone does so. Messages sent during this DestroyWindow reach
    // CWnd's own virtual functions, as the derived parts are already destroyed. A derived class
    // that needs its handlers then must destroy the window in its own destructor.
    if (m_hWnd != nullptr && CvxWndMap().LookupPermanent(m_hWnd) == this) {
        // Destroying the object destroys its window, as the framework does.
        ::DestroyWindow(m_hWnd);
        // WM_NCDESTROY normally clears m_hWnd through AfxCallWndProc. If destruction failed, the
        // map entry must still go before the object does.
        if (m_hWnd != nullptr) Detach();
    }
}

CWnd* PASCAL CWnd::FromHandle(HWND hWnd) { return CvxWndMap().FromHandle(hWnd); }

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd) { return hWnd ? CvxWndMap().LookupPermanent(hWnd) : nullptr; }

// Only links the object and the handle. The window procedure is unchanged, so messages do not
// reach the object until SubclassWindow or the creation hook installs AfxWndProc.
BOOL CWnd::Attach(HWND hWndNew)
{
    if (hWndNew == nullptr) return FALSE;
    CvxWndMap().SetPermanent(hWndNew, this);
    m_hWnd = hWndNew;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h != nullptr) CvxWndMap().RemovePermanent(h, this);
    m_hWnd = nullptr;
    return h;
}

// Takes over an existing window. Attach comes before the procedure swap because AfxWndProc finds
// the object through the map; in the opposite order, a message arriving in between would miss it
// and bypass the control's real procedure.
BOOL CWnd::SubclassWindow(HWND hWnd)
{
    if (hWnd == nullptr || !Attach(hWnd)) return FALSE;
    PreSubclassWindow();
    auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (old != &AfxWndProc) m_pfnSuper = old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    HWND hCtl = ::GetDlgItem(pParent->GetSafeHwnd(), static_cast<int>(nID));
    return hCtl != nullptr && SubclassWindow(hCtl);
}

// Gives the window back its earlier procedure and returns the handle. The window lives on and
// PostNcDestroy is not called, so the caller still has to deal with the object.
HWND CWnd::UnsubclassWindow()
{
    if (m_pfnSuper != nullptr) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

void CWnd::PreSubclassWindow() {}
void CWnd::PostNcDestroy() {}

// ---------------------------------------------------------------------------
// CWnd: creation

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs)
{
    // Supplies a default class when the caller named none. COLOR_WINDOW + 1 is the Win32
    // convention for a system colour used as a class brush. An override can change the fields of
    // cs, and returning FALSE cancels the creation.
    if (cs.lpszClass == nullptr) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)),
                                                                 reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    return TRUE;
}

// Every window object is created through this overload. The arguments are gathered in cs,
// PreCreateWindow may alter them, and CreateWindowExA reads its values from cs. For a child window
// nIDorHMenu holds the control ID instead of a menu.
BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam)
{
    AfxInitCommonControls();
    CREATESTRUCT cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = static_cast<LONG>(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    if (!PreCreateWindow(cs)) {
        // No window will exist to send WM_NCDESTROY, so the cleanup is called here. An object that
        // deletes itself in PostNcDestroy is gone once this returns.
        PostNcDestroy();
        return FALSE;
    }
    AfxHookWindowCreate(this);
    HWND hWnd = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                  cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    AfxUnhookWindowCreate();
    // Tests the local handle and not m_hWnd: if creation failed after the hook claimed the window,
    // WM_NCDESTROY may already have let the object delete itself.
    return hWnd != nullptr;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam)
{
    // Converts edges to sizes: left 10, top 20, right 110, bottom 50 becomes position 10,20 with
    // width 100 and height 30.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, pParentWnd->GetSafeHwnd(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)),
                    lpParam);
}

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, void* pContext)
{
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID, pContext);
}

// WM_NCDESTROY arrives before this returns. It detaches the object and calls PostNcDestroy, so do
// not touch an object of a self-deleting class afterwards.
BOOL CWnd::DestroyWindow()
{
    if (m_hWnd == nullptr) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// ---------------------------------------------------------------------------
// CWnd: dispatch

const MSG* PASCAL CWnd::GetCurrentMessage() { return &CvxWndState().msgCur; }

// Forwards the message as it was recorded on arrival. A handler that changed its own parameters
// has no effect here; it must call DefWindowProc with the new values. Use it only while a message
// is being handled.
LRESULT CWnd::Default()
{
    const MSG& m = CvxWndState().msgCur;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper != nullptr) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT lResult = 0;
    if (!OnWndMsg(message, wParam, lParam, &lResult)) lResult = DefWindowProc(message, wParam, lParam);
    return lResult;
}

// Returns TRUE when the message was handled, with the answer in pResult. FALSE sends it on to the
// window's previous procedure. The window's own message map goes first for ordinary messages, and
// reflection is tried only if nothing there took the message.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        *pResult = 1;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        auto* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
        if (pNMHDR == nullptr || pNMHDR->hwndFrom == nullptr) return FALSE;
        LRESULT lResult = 0;
        if (!OnNotify(wParam, lParam, &lResult)) return FALSE;
        *pResult = lResult;
        return TRUE;
    }
    AFX_MSGCALL call;
    call.message = message;
    call.wParam = wParam;
    call.lParam = lParam;
    if (DispatchMapMessage(call)) {
        *pResult = call.result;
        return TRUE;
    }
    // Unhandled notifications from controls: the control's own object may take them.
    if (IsReflectable(message)) {
        HWND hChild = ReflectSource(m_hWnd, message, wParam, lParam);
        // A dialog gets WM_CTLCOLORDLG with its own handle as the source, so the comparison stops
        // a window from treating itself as its child.
        if (hChild != nullptr && hChild != m_hWnd) {
            if (CWnd* pChild = FromHandlePermanent(hChild)) {
                LRESULT lResult = 0;
                if (pChild->OnChildNotify(message, wParam, lParam, &lResult)) {
                    *pResult = lResult;
                    return TRUE;
                }
            }
        }
    }
    return FALSE;
}

// Splits the command and offers it to the sending control before this window. With wParam
// 0x03000065 the ID is 0x65 (101) and the code is 0x0300 (EN_CHANGE).
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT nID = LOWORD(wParam);
    HWND hWndCtrl = reinterpret_cast<HWND>(lParam);
    int nCode = HIWORD(wParam);
    if (hWndCtrl == nullptr) {
        // Accelerators arrive with 1 in the high word and menu items with 0. Using one code lets
        // the same map entry serve both.
        nCode = CN_COMMAND;  // a menu item or an accelerator
    } else {
        if (CvxWndState().hWndLockoutNotify == m_hWnd) return TRUE;  // data exchange under way
        if (ReflectLastMsg(hWndCtrl)) return TRUE;
    }
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult)
{
    auto* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
    HWND hWndCtrl = pNMHDR->hwndFrom;
    // Reflection has the first say here: if the control's own object handles the notification, the
    // parent's map is not searched.
    if (ReflectLastMsg(hWndCtrl, pResult)) return TRUE;
    AFX_MSGCALL call;
    call.message = WM_NOTIFY;
    call.lParam = lParam;
    call.pExtra = pNMHDR;
    call.nCode = static_cast<int>(pNMHDR->code);
    if (!DispatchMapCommand(WM_NOTIFY, pNMHDR->code, static_cast<UINT>(pNMHDR->idFrom), call)) return FALSE;
    *pResult = call.result;
    return TRUE;
}

// Offers the thread's current message to the child's object. Call it only while the parent is
// handling that message, because the contents come from msgCur. Returns FALSE if the child has no
// permanent object or declines; pResult may be null if the answer does not matter.
BOOL PASCAL CWnd::ReflectLastMsg(HWND hWndChild, LRESULT* pResult)
{
    CWnd* pChild = FromHandlePermanent(hWndChild);
    if (pChild == nullptr) return FALSE;
    const MSG& m = CvxWndState().msgCur;
    LRESULT lResult = 0;
    return pChild->OnChildNotify(m.message, m.wParam, m.lParam, pResult ? pResult : &lResult);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    return ReflectChildNotify(message, wParam, lParam, pResult);
}

// Looks the message up in the control's own map under WM_REFLECT_BASE plus its number. The offset
// separates a control's handling of its own notification from its handling of the same message
// sent by its children. Messages without a notification code are looked up with code 0.
BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    AFX_MSGCALL call;
    call.message = message;
    call.wParam = wParam;
    call.lParam = lParam;
    BOOL bHandled = FALSE;
    if (message == WM_COMMAND) {
        call.nCode = HIWORD(wParam);
        bHandled = DispatchMapCommand(WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0, call);
    } else if (message == WM_NOTIFY) {
        auto* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
        call.pExtra = pNMHDR;
        call.nCode = static_cast<int>(pNMHDR->code);
        bHandled = DispatchMapCommand(WM_REFLECT_BASE + WM_NOTIFY, pNMHDR->code, 0, call);
    } else if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        call.nCode = static_cast<int>(message - WM_CTLCOLORMSGBOX);
        bHandled = DispatchMapCommand(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, call);
        if (bHandled && call.result == 0) bHandled = FALSE;  // a null brush means "not mine"
    } else {
        bHandled = DispatchMapCommand(WM_REFLECT_BASE + message, 0, 0, call);
    }
    if (bHandled && pResult != nullptr) *pResult = call.result;
    return bHandled;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Gives each window object from the message's target upwards the chance to consume a message
// before it is dispatched. GetParent also returns the owner of a popup, so the walk can cross from
// a popup into its owner.
BOOL PASCAL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg)
{
    for (HWND h = pMsg->hwnd; h != nullptr; h = ::GetParent(h)) {
        if (CWnd* p = FromHandlePermanent(h)) {
            if (p->PreTranslateMessage(pMsg)) return TRUE;
        }
        // Tested after the window was asked, so hWndStop itself still takes part and its parents
        // do not.
        if (h == hWndStop) break;
    }
    return FALSE;
}

int CWnd::RunModalLoop()
{
    // The caller sets m_bContinueModal before creating the window, so an
    // EndModalLoop during creation ends the loop before it starts.
    m_bInModalLoop = TRUE;
    MSG msg;
    // Checked again after each message, since a handler may have ended the loop or destroyed the
    // window.
    while (ContinueModal() && m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        BOOL r = ::GetMessageA(&msg, nullptr, 0, 0);
        if (r == -1) break;
        if (r == 0) {
            // A quit request ends the loop and is passed on to the outer loop.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!WalkPreTranslateTree(m_hWnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    m_bInModalLoop = FALSE;
    return m_nModalResult;
}

BOOL CWnd::ContinueModal() { return m_bContinueModal; }

// Stores the result and asks RunModalLoop to stop. The loop may be blocked in GetMessageA, so an
// empty message is posted to wake it and make it test the flag. A second call replaces the result
// but posts nothing more.
void CWnd::EndModalLoop(int nResult)
{
    m_nModalResult = nResult;
    if (m_bContinueModal) {
        m_bContinueModal = FALSE;
        ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
    }
}

// Default handlers: the window's own procedure.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
// The default handlers here ignore their arguments and pass the recorded message on through
// Default(), so an override that calls the base with changed arguments gets the original
// behaviour.
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* pWnd, UINT)
{
    LRESULT lResult = 0;
    // Once a map handler has taken the message, OnWndMsg no longer reaches its own reflection
    // step. An override that calls this base version still gives the control the chance to supply
    // its brush.
    if (pWnd != nullptr && pWnd->m_hWnd != m_hWnd && ReflectLastMsg(pWnd->m_hWnd, &lResult))
        return reinterpret_cast<HBRUSH>(lResult);
    return reinterpret_cast<HBRUSH>(Default());
}
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar* pScrollBar)
{
    // As in OnCtlColor, the control gets its chance when an override calls the base. A window's
    // built-in scroll bar has no CScrollBar and goes straight to Default().
    if (pScrollBar != nullptr && ReflectLastMsg(pScrollBar->m_hWnd)) return;
    Default();
}
void CWnd::OnVScroll(UINT, UINT, CScrollBar* pScrollBar)
{
    if (pScrollBar != nullptr && ReflectLastMsg(pScrollBar->m_hWnd)) return;
    Default();
}
void CWnd::OnCancelMode() { Default(); }
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT p)
{
    if (p->CtlType != ODT_MENU && ReflectLastMsg(p->hwndItem)) return;
    Default();
}
void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT p)
{
    if (p->CtlType != ODT_MENU && ReflectLastMsg(::GetDlgItem(m_hWnd, static_cast<int>(p->CtlID)))) return;
    Default();
}
UINT CWnd::OnGetDlgCode() { return static_cast<UINT>(Default()); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
void CWnd::OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
void CWnd::OnCaptureChanged(CWnd*) { Default(); }
void CWnd::OnSysColorChange() { Default(); }

// ---------------------------------------------------------------------------
// CWnd: operations

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep, BOOL bOnlyPerm)
{
    for (HWND h = ::GetTopWindow(m_hWnd); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT)) {
        // With bOnlyPerm the message goes directly to the C++ objects and windows without one are
        // passed over, though their children are still visited when bDeep is set.
        if (!bOnlyPerm)
            ::SendMessageA(h, message, wParam, lParam);
        else if (CWnd* p = FromHandlePermanent(h))
            AfxCallWndProc(p, h, message, wParam, lParam);
        if (bDeep && ::GetTopWindow(h) != nullptr) FromHandle(h)->SendMessageToDescendants(message, wParam, lParam, bDeep, bOnlyPerm);
    }
}

// Returns FALSE if nothing changes, and then nFlags has no effect. A bit in both masks ends up
// set, as dwAdd is applied last. From 0x50000000, removing WS_VISIBLE (0x10000000) and adding
// WS_BORDER (0x00800000) gives 0x40800000. Pass SWP_FRAMECHANGED in nFlags when the frame has to
// be recalculated.
BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    DWORD dwStyle = GetStyle();
    DWORD dwNew = (dwStyle & ~dwRemove) | dwAdd;
    if (dwStyle == dwNew) return FALSE;
    ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(dwNew));
    if (nFlags != 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    DWORD dwStyle = GetExStyle();
    DWORD dwNew = (dwStyle & ~dwRemove) | dwAdd;
    if (dwStyle == dwNew) return FALSE;
    ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(dwNew));
    if (nFlags != 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

// Climbs only while the window is a child, so it stops at a popup. GetTopLevelOwner goes on
// through the owners.
CWnd* CWnd::GetTopLevelParent() const
{
    if (m_hWnd == nullptr) return nullptr;
    HWND h = m_hWnd;
    while ((::GetWindowLongA(h, GWL_STYLE) & WS_CHILD) && ::GetParent(h) != nullptr) h = ::GetParent(h);
    return FromHandle(h);
}

CWnd* CWnd::GetTopLevelOwner() const
{
    if (m_hWnd == nullptr) return nullptr;
    HWND h = m_hWnd;
    HWND hOwner;
    while ((hOwner = ::GetParent(h)) != nullptr) h = hOwner;
    return FromHandle(h);
}

// Starts at the parent, so a frame does not return itself. The result is null if no ancestor or
// owner has a permanent CFrameWnd object.
CFrameWnd* CWnd::GetParentFrame() const
{
    if (m_hWnd == nullptr) return nullptr;
    for (HWND h = ::GetParent(m_hWnd); h != nullptr; h = ::GetParent(h)) {
        CWnd* p = FromHandlePermanent(h);
        if (p != nullptr && p->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return static_cast<CFrameWnd*>(p);
    }
    return nullptr;
}

// Picks a non-child owner for a modal window. If pWndTop is given and the topmost owner is a
// different, enabled window, that window is disabled and returned there. The caller must enable it
// again afterwards; null means nothing was disabled.
HWND PASCAL CWnd::GetSafeOwner_(HWND hParent, HWND* pWndTop)
{
    HWND hWnd = hParent;
    if (hWnd == nullptr) hWnd = CvxMessageBoxOwner();  // the application's main window
    while (hWnd != nullptr && (::GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD)) hWnd = ::GetParent(hWnd);
    HWND hWndTop = hWnd;
    if (hWndTop != nullptr) {
        for (HWND h; (h = ::GetParent(hWndTop)) != nullptr;) hWndTop = h;
    }
    // Without a given parent, the new window should sit above a popup that is already open. This
    // follows the search for hWndTop, so the main window can still be the one disabled while the
    // popup becomes the owner.
    if (hParent == nullptr && hWnd != nullptr) hWnd = ::GetLastActivePopup(hWnd);
    if (pWndTop != nullptr) {
        if (hWndTop != nullptr && ::IsWindowEnabled(hWndTop) && hWndTop != hWnd) {
            *pWndTop = hWndTop;
            ::EnableWindow(hWndTop, FALSE);
        } else {
            *pWndTop = nullptr;
        }
    }
    return hWnd;
}

CWnd* PASCAL CWnd::GetSafeOwner(CWnd* pParent, HWND* pWndTop)
{
    return FromHandle(GetSafeOwner_(pParent->GetSafeHwnd(), pWndTop));
}

int CWnd::GetDlgItemText(int nID, CString& rString) const
{
    HWND h = ::GetDlgItem(m_hWnd, nID);
    if (h == nullptr) {
        rString.Empty();
        return 0;
    }
    FromHandle(h)->GetWindowText(rString);
    return rString.GetLength();
}

int CWnd::GetCheckedRadioButton(int nIDFirst, int nIDLast) const
{
    for (int n = nIDFirst; n <= nIDLast; ++n)
        if (::IsDlgButtonChecked(m_hWnd, n)) return n;
    return 0;
}

// For the text "abc" n is 3: the buffer holds 5 zeroed bytes and up to 4 are filled, terminator
// included. The reported length may exceed the real one, so the string is taken up to the
// terminator.
void CWnd::GetWindowText(CString& rString) const
{
    int n = ::GetWindowTextLengthA(m_hWnd);
    std::vector<char> buf(static_cast<size_t>(n) + 2, '\0');
    ::GetWindowTextA(m_hWnd, buf.data(), n + 1);
    rString = buf.data();
}

// The control keeps using the font's handle and does not own it, so the font object must outlive
// that use.
void CWnd::SetFont(CFont* pFont, BOOL bRedraw)
{
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(pFont->GetSafeHandle()), bRedraw);
}

CFont* CWnd::GetFont() const
{
    return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0)));
}

// A RECT is laid out as two POINTs, so the first call converts left and top and the second
// converts right and bottom.
void CWnd::ClientToScreen(LPRECT lpRect) const
{
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}

void CWnd::ScreenToClient(LPRECT lpRect) const
{
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}

// Centres on the given window, or else on the parent of a child or the owner of a popup. A
// missing, hidden or minimised owner is replaced by the work area.
void CWnd::CenterWindow(CWnd* pAlternateOwner)
{
    HWND hCenter = pAlternateOwner ? pAlternateOwner->m_hWnd : nullptr;
    if (hCenter == nullptr) hCenter = (GetStyle() & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    RECT rcDlg, rcArea, rcCenter;
    ::GetWindowRect(m_hWnd, &rcDlg);
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcArea, 0);
    // SetWindowPos places a child in its parent's client coordinates, so both the limits and the
    // centre rectangle are brought into that system. Top-level windows use screen coordinates.
    if (GetStyle() & WS_CHILD) {
        ::GetClientRect(::GetParent(m_hWnd), &rcArea);
        rcCenter = rcArea;
        ::GetClientRect(hCenter, &rcCenter);
        ::MapWindowPoints(hCenter, ::GetParent(m_hWnd), reinterpret_cast<LPPOINT>(&rcCenter), 2);
    } else if (hCenter != nullptr && ::IsWindowVisible(hCenter) && !::IsIconic(hCenter)) {
        ::GetWindowRect(hCenter, &rcCenter);
    } else {
        rcCenter = rcArea;
    }
    int w = rcDlg.right - rcDlg.left, h = rcDlg.bottom - rcDlg.top;
    int x = (rcCenter.left + rcCenter.right) / 2 - w / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - h / 2;
    // With a centre range of 700 to 900 and a width of 400, x is 800 - 200 = 600. If the area ends
    // at 960, x moves back to 560. The left and top limits come last, so a window larger than the
    // area keeps its upper left corner visible.
    if (x + w > rcArea.right) x = rcArea.right - w;
    if (x < rcArea.left) x = rcArea.left;
    if (y + h > rcArea.bottom) y = rcArea.bottom - h;
    if (y < rcArea.top) y = rcArea.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Grows a client rectangle to the outer window size for the current styles. The menu argument is
// FALSE, so a menu bar's height is not included.
void CWnd::CalcWindowRect(LPRECT lpClientRect, UINT)
{
    ::AdjustWindowRectEx(lpClientRect, GetStyle(), FALSE, GetExStyle());
}

// A context from GetDC or GetWindowDC must be given back with ReleaseDC on the same window, while
// BeginPaint is matched by EndPaint.
CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
CDC* CWnd::GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
int CWnd::ReleaseDC(CDC* pDC) { return ::ReleaseDC(m_hWnd, pDC->GetSafeHdc()); }
CDC* CWnd::BeginPaint(LPPAINTSTRUCT lpPaint) { return CDC::FromHandle(::BeginPaint(m_hWnd, lpPaint)); }

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType)
{
    return CvxMessageBox(m_hWnd, lpszText, lpszCaption ? lpszCaption : CvxAppTitle(), nType);
}

void CWnd::WinHelp(DWORD_PTR dwData, UINT nCmd)
{
    // No help viewer exists here; the request is only traced.
    char sz[64];
    // The text takes at most 44 characters plus the terminator, and dwData is cut to 32 bits for
    // the trace.
    wsprintfA(sz, "cvxmfc: help request %u, %lu\n", nCmd, static_cast<unsigned long>(dwData));
    ::OutputDebugStringA(sz);
}

// ---------------------------------------------------------------------------
// CMenu

CMenu* PASCAL CMenu::FromHandle(HMENU hMenu) { return MenuMap().FromHandle(hMenu); }

BOOL CMenu::Attach(HMENU hMenu)
{
    if (hMenu == nullptr) return FALSE;
    MenuMap().SetPermanent(hMenu, this);
    m_hMenu = hMenu;
    return TRUE;
}

HMENU CMenu::Detach()
{
    HMENU h = m_hMenu;
    if (h != nullptr) MenuMap().RemovePermanent(h, this);
    m_hMenu = nullptr;
    return h;
}

BOOL CMenu::LoadMenu(LPCSTR lpszResourceName)
{
    // Read the template ourselves: the resource module may be a data file.
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceA(hInst, lpszResourceName, MAKEINTRESOURCEA(4));
    if (hRes == nullptr) return FALSE;
    HGLOBAL hData = ::LoadResource(hInst, hRes);
    const void* p = hData ? ::LockResource(hData) : nullptr;
    // Attach refuses a null handle, so a template that cannot be turned into a menu also makes
    // this return FALSE.
    return p != nullptr && Attach(::LoadMenuIndirectA(p));
}

BOOL CMenu::DestroyMenu()
{
    if (m_hMenu == nullptr) return FALSE;
    // Detaching first removes the map entry while the handle is still valid, so a later menu that
    // reuses the value is not mistaken for this object.
    return ::DestroyMenu(Detach());
}

// Text beyond 255 characters is cut off. If the item is not found, rString becomes empty and the
// result is 0.
int CMenu::GetMenuString(UINT nID, CString& rString, UINT nFlags) const
{
    char sz[256] = "";
    int n = ::GetMenuStringA(m_hMenu, nID, sz, sizeof(sz), nFlags);
    rString = sz;
    return n;
}

// With TPM_RETURNCMD in nFlags the result is the chosen item's ID, or 0 if none was chosen.
// Otherwise the choice reaches pWnd as a WM_COMMAND message.
BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect)
{
    return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd->GetSafeHwnd(), lpRect);
}

// ---------------------------------------------------------------------------
// CWaitCursor

CWaitCursor::CWaitCursor() { ::SetCursor(::LoadCursorA(nullptr, MAKEINTRESOURCEA(32514))); }
// Sets a fixed cursor instead of the previous one. When a nested CWaitCursor ends, an outer one
// that is still alive has to call Restore to show the wait cursor again.
CWaitCursor::~CWaitCursor() { ::SetCursor(::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512))); }
void CWaitCursor::Restore() { ::SetCursor(::LoadCursorA(nullptr, MAKEINTRESOURCEA(32514))); }
