// CWnd: a C++ object bound to a real window. The handle map ties each
// attached window to its object (process-wide, guarded); a window without an
// object gets a temporary wrapper owned by the calling thread. Messages of
// subclassed windows go through AfxWndProc to the object's message map.
// An object is used on the thread that owns its window.
#pragma once

#include "AfxBase.h"
#include "CmdTarget.h"
#include "Geometry.h"
#include "MsgMap.h"
#include "Exception.h"
#include "MessageBox.h"
#include "String.h"
#include "WinAppState.h"
#include <commctrl.h>

// CWnd::GetNextWindow is a member here.
#undef GetNextWindow

// Wraps Win32 windows, menus and scroll bars in C++ objects that hold the raw handle. Outgoing
// calls pass that handle straight to the system, and window or menu handles that come back become
// object pointers through FromHandle. A handle enters an object by creation, Attach or
// subclassing, and the forwarding methods expect it to be there already. Incoming messages go the
// opposite way, from AfxWndProc to the object's virtual message methods and its typed handlers.
// Dialogs and sheets use the same object with a modal loop and data exchange added.
class CWnd;
// Forward declarations are enough because the inline code below never looks inside a CDC, CFont,
// CDataExchange or CFrameWnd. The headers at the end of this file are included there because CWnd
// must be complete first.
class CDC;
class CFont;
class CMenu;
class CScrollBar;
class CDataExchange;
class CFrameWnd;

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// The dialog procedure of every dialog and property page this library makes.
// A host that attaches a CDialog to a window itself before WM_INITDIALOG can
// pass the message on here.
INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// Registers (once) a window class that goes to DefWindowProc and returns its name.
LPCSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                                  HICON hIcon = nullptr);
// InitCommonControlsEx for the classes this library wraps (idempotent).
void AFXAPI AfxInitCommonControls();

// Owns the menu handle it holds: the destructor goes through DestroyMenu. Use Detach to take the
// handle out when the menu has to outlive the object.
class CMenu : public CObject {
    DECLARE_DYNAMIC(CMenu)
public:
    HMENU m_hMenu = nullptr;

    CMenu() = default;
    ~CMenu() override { DestroyMenu(); }
    static CMenu* PASCAL FromHandle(HMENU hMenu);
    BOOL Attach(HMENU hMenu);
    HMENU Detach();
    HMENU GetSafeHmenu() const { return this ? m_hMenu : nullptr; }
    operator HMENU() const { return GetSafeHmenu(); }

    // A failed ::CreateMenu is not tested here. It reaches Attach as a null handle, so the BOOL
    // that callers see is Attach's answer.
    BOOL CreateMenu() { return Attach(::CreateMenu()); }
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    // From the current resource module (AfxGetResourceHandle).
    BOOL LoadMenu(LPCSTR lpszResourceName);
    // MAKEINTRESOURCEA packs the id into a pointer-sized value with a zero high part, so the id
    // must fit in 16 bits. The result is not a readable string.
    BOOL LoadMenu(UINT nIDResource) { return LoadMenu(MAKEINTRESOURCEA(nIDResource)); }
    BOOL DestroyMenu();

    // nPos counts from zero. An item that opens no submenu makes the system return a null handle,
    // and that null is what FromHandle gets.
    CMenu* GetSubMenu(int nPos) const { return FromHandle(::GetSubMenu(m_hMenu, nPos)); }
    // The system reports failure as -1, which the cast turns into 0xFFFFFFFF. Test for that value
    // before using the count as a loop limit.
    UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
    // Returns 0xFFFFFFFF for an item that opens a submenu, since such an item has no command id.
    UINT GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }
    // Returns 0xFFFFFFFF when the item does not exist. For an item with a submenu the low byte
    // holds the flags and the next byte the number of its items: 0x0310 is a popup (0x10) with
    // three entries.
    UINT GetMenuState(UINT nID, UINT nFlags) const { return ::GetMenuState(m_hMenu, nID, nFlags); }
    int GetMenuString(UINT nID, CString& rString, UINT nFlags) const;
    // nEnable carries the new state together with MF_BYCOMMAND or MF_BYPOSITION, which decides how
    // nID is read. The result is the previous state, or 0xFFFFFFFF for a missing item, not a
    // success flag.
    UINT EnableMenuItem(UINT nID, UINT nEnable) { return ::EnableMenuItem(m_hMenu, nID, nEnable); }
    UINT CheckMenuItem(UINT nID, UINT nCheck) { return static_cast<UINT>(::CheckMenuItem(m_hMenu, nID, nCheck)); }
    // nIDNewItem is pointer-sized because with MF_POPUP it carries the HMENU of the submenu
    // instead of a command id. The submenu then belongs to this menu and is destroyed with it.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr)
    {
        return ::AppendMenuA(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    }
    BOOL InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr)
    {
        return ::InsertMenuA(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
    }
    BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr)
    {
        return ::ModifyMenuA(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
    }
    // Takes the item out but leaves its submenu alive, so the submenu's handle can be used again
    // and has to be destroyed by whoever keeps it.
    BOOL RemoveMenu(UINT nPosition, UINT nFlags) { return ::RemoveMenu(m_hMenu, nPosition, nFlags); }
    // Unlike RemoveMenu, this also destroys the submenu the item opens, so handles to that submenu
    // are dead afterwards.
    BOOL DeleteMenu(UINT nPosition, UINT nFlags) { return ::DeleteMenu(m_hMenu, nPosition, nFlags); }
    BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr);
};

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
    // Null while no window is attached. The inline wrappers hand it to the system as it is, and
    // for some calls null has a meaning of its own, noted where it matters.
    HWND m_hWnd = nullptr;

    CWnd() = default;
    ~CWnd() override;
    // Copying is ruled out because two objects would then claim the same window, while the handle
    // map ties a window to one object.
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Handle map.
    static CWnd* PASCAL FromHandle(HWND hWnd);
    static CWnd* PASCAL FromHandlePermanent(HWND hWnd);
    BOOL Attach(HWND hWndNew);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();
    HWND GetSafeHwnd() const { return this ? m_hWnd : nullptr; }
    operator HWND() const { return GetSafeHwnd(); }

    // Creation and destruction.
    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                        CWnd* pParentWnd, UINT nID, void* pContext = nullptr);
    // nIDorHMenu follows CreateWindowEx: for a WS_CHILD window the system reads it as the control
    // id, for other windows as a menu handle.
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                  int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
    virtual BOOL DestroyWindow();

    // Messages.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        // Returns after the window procedure has finished. If another thread owns the window, the
        // caller blocks until that thread takes in the message.
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        // Returns before the message is handled, so memory that lParam points to must still exist
        // when the window gets to it. With a null m_hWnd the message goes to the calling thread's
        // own queue.
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL SendNotifyMessage(UINT message, WPARAM wParam, LPARAM lParam) const
    {
        // Acts like SendMessage for a window of the calling thread, but does not wait when another
        // thread owns the window.
        return ::SendNotifyMessageA(m_hWnd, message, wParam, lParam);
    }
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL bDeep = TRUE,
                                  BOOL bOnlyPerm = FALSE);
    // The message being handled on this thread (for Default()).
    static const MSG* PASCAL GetCurrentMessage();
    LRESULT Default();

    // Styles, ids and relatives.
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    // Returns the previous id. Zero can mean failure as well as a previous id of zero.
    int SetDlgCtrlID(int nID) { return static_cast<int>(::SetWindowLongPtrA(m_hWnd, GWLP_ID, nID)); }
    // For a top-level popup ::GetParent gives the owner, not a parent, so a dialog's result here
    // is typically the window it was opened from.
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* SetParent(CWnd* pWndNewParent) { return FromHandle(::SetParent(m_hWnd, pWndNewParent->GetSafeHwnd())); }
    CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
    CWnd* GetTopLevelParent() const;
    CWnd* GetTopLevelOwner() const;
    CFrameWnd* GetParentFrame() const;
    CWnd* GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }
    // Gives out the raw handle and skips FromHandle, so no temporary wrapper is made for a control
    // without an object.
    void GetDlgItem(int nID, HWND* phWnd) const { *phWnd = ::GetDlgItem(m_hWnd, nID); }
    CWnd* GetWindow(UINT nCmd) const { return FromHandle(::GetWindow(m_hWnd, nCmd)); }
    CWnd* GetNextWindow(UINT nFlag = GW_HWNDNEXT) const { return FromHandle(::GetWindow(m_hWnd, nFlag)); }
    CWnd* GetTopWindow() const { return FromHandle(::GetTopWindow(m_hWnd)); }
    CWnd* GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const
    {
        return FromHandle(::GetNextDlgTabItem(m_hWnd, pWndCtl->GetSafeHwnd(), bPrevious));
    }
    CWnd* GetNextDlgGroupItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const
    {
        return FromHandle(::GetNextDlgGroupItem(m_hWnd, pWndCtl->GetSafeHwnd(), bPrevious));
    }
    BOOL IsChild(const CWnd* pWnd) const { return ::IsChild(m_hWnd, pWnd->GetSafeHwnd()); }
    // The point is in client coordinates. A point inside the window but over no child yields this
    // window itself, and one outside yields null; hidden and disabled children count too.
    CWnd* ChildWindowFromPoint(POINT point) const { return FromHandle(::ChildWindowFromPoint(m_hWnd, point)); }
    // The top-level window that should own a dialog opened from pParent
    // (or from the application's main window); *pWndTop gets the top window.
    static CWnd* PASCAL GetSafeOwner(CWnd* pParent = nullptr, HWND* pWndTop = nullptr);
    static HWND PASCAL GetSafeOwner_(HWND hParent, HWND* pWndTop);

    // Dialog items.
    void SetDlgItemText(int nID, LPCSTR lpszString) { ::SetDlgItemTextA(m_hWnd, nID, lpszString); }
    // nMaxCount includes the terminating null while the result does not: a ten-character text read
    // with nMaxCount 5 stores four characters and returns 4.
    int GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const
    {
        return static_cast<int>(::GetDlgItemTextA(m_hWnd, nID, lpStr, nMaxCount));
    }
    int GetDlgItemText(int nID, CString& rString) const;
    // bSigned decides how the bits are shown: 0xFFFFFFFF appears as -1 when it is TRUE and as
    // 4294967295 when it is FALSE.
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE) { ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned); }
    // A result of 0 is ambiguous, so pass lpTrans to tell a typed 0 from text that is no number. A
    // signed -5 comes back as 0xFFFFFFFB and must be cast to int.
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const
    {
        return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
    }
    void CheckDlgButton(int nIDButton, UINT nCheck) { ::CheckDlgButton(m_hWnd, nIDButton, nCheck); }
    UINT IsDlgButtonChecked(int nIDButton) const { return ::IsDlgButtonChecked(m_hWnd, nIDButton); }
    // Checks nIDCheck and clears the other buttons whose ids lie from nIDFirst to nIDLast, so the
    // group needs consecutive ids.
    void CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck) { ::CheckRadioButton(m_hWnd, nIDFirst, nIDLast, nIDCheck); }
    int GetCheckedRadioButton(int nIDFirst, int nIDLast) const;
    // Returns 0 when no control has this id, which looks the same as a control that answered 0.
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
    }

    // Text.
    void SetWindowText(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }
    int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const { return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount); }
    void GetWindowText(CString& rString) const;
    // May be larger than the real length, for instance with double-byte text. Use it to size a
    // buffer, not as the exact count.
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    CFont* GetFont() const;

    // State and position.
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    // The result tells whether the window was visible before the call, not whether the call
    // worked.
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    // Checks the WS_VISIBLE style of the window and of its parents. A window fully covered by
    // others still counts as visible.
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    // Focus and active window belong to the calling thread's message queue, so this and
    // GetActiveWindow give null when another thread's window has them. GetForegroundWindow looks
    // across the whole system.
    static CWnd* PASCAL GetFocus() { return FromHandle(::GetFocus()); }
    static CWnd* PASCAL GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
    static CWnd* PASCAL GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
    static CWnd* PASCAL GetDesktopWindow() { return FromHandle(::GetDesktopWindow()); }
    static CWnd* PASCAL FindWindow(LPCSTR lpszClassName, LPCSTR lpszWindowName)
    {
        return FromHandle(::FindWindowA(lpszClassName, lpszWindowName));
    }
    CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE)
    {
        ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE)
    {
        // Turns edges into a size: the rectangle (10, 20, 110, 70) becomes x 10, y 20, width 100
        // and height 50. For a child window the position is relative to the parent's client area.
        MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, bRepaint);
    }
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags)
    {
        // A null pWndInsertAfter equals HWND_TOP, so the window moves to the top of the Z order
        // unless nFlags contains SWP_NOZORDER.
        return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
    }
    void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void ClientToScreen(LPPOINT lpPoint) const { ::ClientToScreen(m_hWnd, lpPoint); }
    void ClientToScreen(LPRECT lpRect) const;
    void ScreenToClient(LPPOINT lpPoint) const { ::ScreenToClient(m_hWnd, lpPoint); }
    void ScreenToClient(LPRECT lpRect) const;
    void MapWindowPoints(CWnd* pwndTo, LPPOINT lpPoint, UINT nCount) const
    {
        ::MapWindowPoints(m_hWnd, pwndTo->GetSafeHwnd(), lpPoint, nCount);
    }
    // A RECT is laid out like two POINTs, hence the cast and the count of 2. Passing both corners
    // in one call also lets the system keep left below right when one of the windows is mirrored.
    void MapWindowPoints(CWnd* pwndTo, LPRECT lpRect) const
    {
        ::MapWindowPoints(m_hWnd, pwndTo->GetSafeHwnd(), reinterpret_cast<LPPOINT>(lpRect), 2);
    }
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    virtual void CalcWindowRect(LPRECT lpClientRect, UINT nAdjustType = 0);

    // Painting.
    void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
    // A null lpRect marks the whole client area. A null window handle makes the system invalidate
    // the windows on the whole screen, so call this with a window attached.
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, lpRect, bErase); }
    void ValidateRect(LPCRECT lpRect) { ::ValidateRect(m_hWnd, lpRect); }
    // Sends WM_PAINT straight to the window procedure, past the queue, and does nothing when no
    // part of the window needs painting.
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    // The default flags repaint before the call returns. If hrgn is given, the system ignores
    // lpRectUpdate.
    BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, HRGN hrgn = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE)
    {
        return ::RedrawWindow(m_hWnd, lpRectUpdate, hrgn, flags);
    }
    // Turning redraw back on does not repaint what changed meanwhile, so follow it with an
    // Invalidate.
    void SetRedraw(BOOL bRedraw = TRUE) { SendMessage(WM_SETREDRAW, bRedraw, 0); }
    CDC* GetDC();
    CDC* GetWindowDC();
    int ReleaseDC(CDC* pDC);
    CDC* BeginPaint(LPPAINTSTRUCT lpPaint);
    // Needs the structure that BeginPaint filled in and must follow each BeginPaint; it also
    // brings back a caret that BeginPaint hid.
    void EndPaint(LPPAINTSTRUCT lpPaint) { ::EndPaint(m_hWnd, lpPaint); }

    // Timers, capture, scrolling.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr)
    {
        // Without lpfnTimer the ticks arrive as WM_TIMER messages. Using an nIDEvent that this
        // window already has replaces that timer. With a null handle the system picks its own id,
        // so keep the result for KillTimer.
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
    }
    // WM_TIMER messages already in the queue are not removed, so a handler may still run once
    // after this.
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    static CWnd* PASCAL GetCapture() { return FromHandle(::GetCapture()); }
    // Returns the previous position. A position outside the scroll range is moved to the nearest
    // end.
    int SetScrollPos(int nBar, int nPos, BOOL bRedraw = TRUE) { return ::SetScrollPos(m_hWnd, nBar, nPos, bRedraw); }
    int GetScrollPos(int nBar) const { return ::GetScrollPos(m_hWnd, nBar); }
    void SetScrollRange(int nBar, int nMinPos, int nMaxPos, BOOL bRedraw = TRUE)
    {
        ::SetScrollRange(m_hWnd, nBar, nMinPos, nMaxPos, bRedraw);
    }
    void ShowScrollBar(UINT nBar, BOOL bShow = TRUE) { ::ShowScrollBar(m_hWnd, static_cast<int>(nBar), bShow); }

    // Menus and icons.
    CMenu* GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
    // The system destroys the menu a window has when the window is destroyed, but not the one
    // replaced here; that one stays with the caller.
    BOOL SetMenu(CMenu* pMenu) { return ::SetMenu(m_hWnd, pMenu->GetSafeHmenu()); }
    // Needed after changing the items of a menu bar, because the system does not redraw the bar by
    // itself.
    void DrawMenuBar() { ::DrawMenuBar(m_hWnd); }
    // With bRevert TRUE the system drops the window's changed copy of the menu and returns null.
    // Pass FALSE to get a menu that can be edited.
    CMenu* GetSystemMenu(BOOL bRevert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert)); }
    HICON SetIcon(HICON hIcon, BOOL bBigIcon)
    {
        // The BOOL doubles as the icon type: TRUE is ICON_BIG (1) and FALSE is ICON_SMALL (0). The
        // previous icon comes back.
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon, reinterpret_cast<LPARAM>(hIcon)));
    }
    HICON GetIcon(BOOL bBigIcon) const { return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bBigIcon, 0)); }

    // Message boxes go through the library's message-box path (answerable in tests).
    int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);
    void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);
    BOOL FlashWindow(BOOL bInvert) { return ::FlashWindow(m_hWnd, bInvert); }

    // Dialog data exchange (CDialog and pages override DoDataExchange).
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

    // Overridables of the message path.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Whether the message was handled and what it answers travel separately, because 0 is a valid
    // answer of a handled message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    static BOOL PASCAL ReflectLastMsg(HWND hWndChild, LRESULT* pResult = nullptr);
    virtual void PreSubclassWindow();
    virtual void PostNcDestroy();

    // A modal loop of this window's own (dialogs and sheets): runs until
    // EndModalLoop, calling PreTranslateMessage along the target's parents.
    int RunModalLoop();
    virtual BOOL ContinueModal();
    virtual void EndModalLoop(int nResult);
    BOOL IsInModalLoop() const { return m_bInModalLoop; }
    // PreTranslateMessage of the permanent objects from pMsg's window up to hWndStop.
    static BOOL PASCAL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg);

    // Window procedure routing (AfxWndProc), public for the window hooks.
    WNDPROC m_pfnSuper = nullptr;

protected:
    // The handlers from here on are not virtual: a derived class's version is reached through its
    // own message map, and a call through a CWnd pointer binds to this one. Their arguments are
    // already unpacked; GetCurrentMessage has the raw ones. Returning -1 from this one makes the
    // window's creation fail.
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnDestroy();
    // WM_NCDESTROY is the last message a window gets. Its children are gone by then, whereas in
    // OnDestroy they still exist.
    afx_msg void OnNcDestroy();
    afx_msg void OnClose();
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    // cx and cy give the client area, not the window. Both are 0 when the window is minimized, so
    // layout code must cope with that.
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnMove(int x, int y);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnEnable(BOOL bEnable);
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnKillFocus(CWnd* pNewWnd);
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnRButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnRButtonDblClk(UINT nFlags, CPoint point);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);
    // pScrollBar stands for a scroll bar control; the window's own bar has none. nPos carries a
    // position for the thumb codes alone and has 16 bits, so longer ranges need the position from
    // the scroll bar itself.
    afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnCancelMode();
    afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
    afx_msg void OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMeasureItemStruct);
    afx_msg UINT OnGetDlgCode();
    afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    // pos is in screen coordinates and is (-1, -1) when the menu was asked for from the keyboard.
    afx_msg void OnContextMenu(CWnd* pWnd, CPoint pos);
    // The system uses the low four bits of nID for itself, so mask them before comparing: 0xF012 &
    // 0xFFF0 gives 0xF010, which is SC_MOVE.
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* lpMMI);
    afx_msg LRESULT OnNcHitTest(CPoint point);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg HCURSOR OnQueryDragIcon();
    // The system's default handling of this message is what sends WM_SIZE and WM_MOVE. A handler
    // that does not pass it on silences OnSize and OnMove.
    afx_msg void OnWindowPosChanged(WINDOWPOS* lpwndpos);
    // Comes before the change, so values written to lpwndpos take effect, unlike those in
    // OnWindowPosChanged.
    afx_msg void OnWindowPosChanging(WINDOWPOS* lpwndpos);
    afx_msg void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu);
    // The data is valid during this call alone, and the receiver must copy what it wants to keep.
    afx_msg BOOL OnCopyData(CWnd* pWnd, COPYDATASTRUCT* pCopyDataStruct);
    afx_msg void OnCaptureChanged(CWnd* pWnd);
    afx_msg void OnSysColorChange();

    int m_nModalResult = 0;
    BOOL m_bInModalLoop = FALSE;
    BOOL m_bContinueModal = FALSE;

    // A free function needs this to reach the protected members.
    friend LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
};

LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// Makes the next window created on this thread (by CreateWindowEx or a
// dialog function) attach to pWnd and route through AfxWndProc.
void AFXAPI AfxHookWindowCreate(CWnd* pWnd);
// Ends the hook; FALSE when no window was attached.
BOOL AFXAPI AfxUnhookWindowCreate();

// For a scroll bar that is a window of its own, hence SB_CTL in place of a bar number. These
// methods hide the CWnd ones of the same name, which take nBar first; write CWnd:: to reach those.
class CScrollBar : public CWnd {
    DECLARE_DYNAMIC(CScrollBar)
public:
    int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
    int SetScrollPos(int nPos, BOOL bRedraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, nPos, bRedraw); }
    void SetScrollRange(int nMinPos, int nMaxPos, BOOL bRedraw = TRUE)
    {
        ::SetScrollRange(m_hWnd, SB_CTL, nMinPos, nMaxPos, bRedraw);
    }
};

// The wait cursor for the lifetime of the object.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    // Begin and end of the wait are tied to one scope, and a copy would run the ending a second
    // time.
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();
};

// The rest of the window half that afxwin.h offers.
#include "GdiObjects.h"
#include "Dialog.h"
#include "Controls.h"
#include "FrameWnd.h"
