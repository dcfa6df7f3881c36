// The ON_ forms of message map entries for window messages, control
// notifications and reflected messages. Each cracks WPARAM/LPARAM the way
// the handler's documented signature expects. Included by Wnd.h.
#pragma once

#include "CmdTarget.h"

// Builds message map entries: each entry macro expands to a braced initialiser of message,
// notification code, first id, last id and a thunk calling the handler, with a trailing comma so
// entries need no separators. In the thunk, p is the handler's object and c the message context;
// arguments come from c, and a reply goes back through c.result. Window messages leave code and
// ids at zero, while WM_COMMAND and WM_NOTIFY entries are selected by them too. Reflected entries
// add WM_REFLECT_BASE to the message, which keeps them distinct from a parent's entry for the same
// message.
#define ON_MESSAGE(message, memberFxn) \
    {(UINT)(message), 0, 0, 0, AFX_THUNK(c.result = p->memberFxn(c.wParam, c.lParam))},

// Control notifications through WM_COMMAND.
#define ON_CONTROL(wNotifyCode, id, memberFxn) \
    {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), AFX_THUNK(p->memberFxn())},
// One handler serves every control from id to idLast, so it is passed c.nID to tell them apart.
// ON_CONTROL writes its single id as both ends, which makes it a range of one; both ends therefore
// belong to the range, and 100 to 105 covers six controls.
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn) \
    {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(idLast), AFX_THUNK(p->memberFxn(c.nID))},
// BN_CLICKED is 0, the code WM_COMMAND also carries for a menu choice, so a button and a menu item
// with the same id are described by the same entry.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
// Buttons send the focus notifications only if they have the BS_NOTIFY style.
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
// Sent after the edit control has redrawn, whereas EN_UPDATE comes before the new text is drawn. A
// handler that changes the text of the same control can be entered again before it returns.
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
// The list box needs LBS_NOTIFY to send this, and a selection made by LB_SETCURSEL does not send
// it.
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_LBN_SETFOCUS(id, memberFxn) ON_CONTROL(LBN_SETFOCUS, id, memberFxn)
#define ON_LBN_KILLFOCUS(id, memberFxn) ON_CONTROL(LBN_KILLFOCUS, id, memberFxn)
#define ON_LBN_SELCANCEL(id, memberFxn) ON_CONTROL(LBN_SELCANCEL, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DBLCLK(id, memberFxn) ON_CONTROL(CBN_DBLCLK, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_SELENDCANCEL(id, memberFxn) ON_CONTROL(CBN_SELENDCANCEL, id, memberFxn)
// Static controls stay silent unless they have SS_NOTIFY.
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)
// Check state of a check-list box item changed (sent by CCheckListBox).
#define CLBN_CHKCHANGE 40
// Takes the ON_CONTROL route, so the handler has no arguments and must ask the list box which item
// changed.
#define ON_CLBN_CHKCHANGE(id, memberFxn) ON_CONTROL(CLBN_CHKCHANGE, id, memberFxn)

// Notifications through WM_NOTIFY; the handler gets the header and the result.
#define ON_NOTIFY(wNotifyCode, id, memberFxn) \
    {WM_NOTIFY, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), \
     AFX_THUNK(p->memberFxn(static_cast<NMHDR*>(c.pExtra), &c.result))},
// The id comes before the header in the handler's arguments. The reply is written through the
// result pointer, not returned.
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn) \
    {WM_NOTIFY, (UINT)(wNotifyCode), (UINT)(id), (UINT)(idLast), \
     AFX_THUNK(p->memberFxn(c.nID, static_cast<NMHDR*>(c.pExtra), &c.result))},
// The handler returns a BOOL, which AFX_THUNK_EX receives: by the MFC convention TRUE ends the
// routing and FALSE lets it go on. The reply to the sender is separate and still goes through the
// result pointer.
#define ON_NOTIFY_EX(wNotifyCode, id, memberFxn) \
    {WM_NOTIFY, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), \
     AFX_THUNK_EX(p->memberFxn(c.nID, static_cast<NMHDR*>(c.pExtra), &c.result))},

// Reflected to the control's own object before the parent sees them.
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn) \
    {WM_REFLECT_BASE + WM_NOTIFY, (UINT)(wNotifyCode), 0, 0, \
     AFX_THUNK(p->memberFxn(static_cast<NMHDR*>(c.pExtra), &c.result))},
// The BOOL form of the reflected notification: returning FALSE lets the parent handle it as well,
// so a control can watch a notification without taking it away.
#define ON_NOTIFY_REFLECT_EX(wNotifyCode, memberFxn) \
    {WM_REFLECT_BASE + WM_NOTIFY, (UINT)(wNotifyCode), 0, 0, \
     AFX_THUNK_EX(p->memberFxn(static_cast<NMHDR*>(c.pExtra), &c.result))},
// The ids are zero because the control itself receives the message and has no need to be told
// which control sent it.
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn) \
    {WM_REFLECT_BASE + WM_COMMAND, (UINT)(wNotifyCode), 0, 0, AFX_THUNK(p->memberFxn())},
#define ON_CONTROL_REFLECT_EX(wNotifyCode, memberFxn) \
    {WM_REFLECT_BASE + WM_COMMAND, (UINT)(wNotifyCode), 0, 0, AFX_THUNK_EX(p->memberFxn())},
// Win32 has a separate colour message for each kind of control, but this entry names just
// WM_CTLCOLOR; the kind reaches the handler as c.nCode. The brush it returns becomes the message
// result.
#define ON_WM_CTLCOLOR_REFLECT() \
    {WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0, \
     AFX_THUNK(c.result = (LRESULT)p->CtlColor(CDC::FromHandle((HDC)c.wParam), (UINT)c.nCode))},
#define ON_WM_DRAWITEM_REFLECT() \
    {WM_REFLECT_BASE + WM_DRAWITEM, 0, 0, 0, AFX_THUNK(p->DrawItem((LPDRAWITEMSTRUCT)c.lParam))},
// The handler answers by filling in the structure behind lParam; c.result is not touched.
#define ON_WM_MEASUREITEM_REFLECT() \
    {WM_REFLECT_BASE + WM_MEASUREITEM, 0, 0, 0, AFX_THUNK(p->MeasureItem((LPMEASUREITEMSTRUCT)c.lParam))},
#define ON_WM_HSCROLL_REFLECT() \
    {WM_REFLECT_BASE + WM_HSCROLL, 0, 0, 0, AFX_THUNK(p->HScroll(LOWORD(c.wParam), HIWORD(c.wParam)))},
#define ON_WM_VSCROLL_REFLECT() \
    {WM_REFLECT_BASE + WM_VSCROLL, 0, 0, 0, AFX_THUNK(p->VScroll(LOWORD(c.wParam), HIWORD(c.wParam)))},

// Window messages with their crackers.
#define AFX_WM(msg, body) {(UINT)(msg), 0, 0, 0, AFX_THUNK(body)},
// The return value must reach c.result, because -1 from OnCreate makes the window's creation fail.
#define ON_WM_CREATE() AFX_WM(WM_CREATE, c.result = p->OnCreate(reinterpret_cast<LPCREATESTRUCT>(c.lParam)))
#define ON_WM_DESTROY() AFX_WM(WM_DESTROY, p->OnDestroy())
#define ON_WM_NCDESTROY() AFX_WM(WM_NCDESTROY, p->OnNcDestroy())
#define ON_WM_CLOSE() AFX_WM(WM_CLOSE, p->OnClose())
#define ON_WM_PAINT() AFX_WM(WM_PAINT, p->OnPaint())
// A nonzero result tells the system that the background has been erased.
#define ON_WM_ERASEBKGND() AFX_WM(WM_ERASEBKGND, c.result = p->OnEraseBkgnd(CDC::FromHandle((HDC)c.wParam)))
// The client size is packed in lParam: 0x00C80140 gives a width of 0x0140 = 320 and a height of
// 0x00C8 = 200.
#define ON_WM_SIZE() AFX_WM(WM_SIZE, p->OnSize((UINT)c.wParam, (short)LOWORD(c.lParam), (short)HIWORD(c.lParam)))
// The casts to short keep the sign, which matters for windows left of or above the origin: lParam
// 0xFFF60014 gives x = 20 and y = -10, not 65526.
#define ON_WM_MOVE() AFX_WM(WM_MOVE, p->OnMove((short)LOWORD(c.lParam), (short)HIWORD(c.lParam)))
#define ON_WM_TIMER() AFX_WM(WM_TIMER, p->OnTimer(c.wParam))
// wParam is the device context to set up and lParam the control about to be painted. c.nCode says
// which kind of control it is, and the returned brush paints its background.
#define ON_WM_CTLCOLOR() \
    {WM_CTLCOLOR, 0, 0, 0, \
     AFX_THUNK(c.result = (LRESULT)p->OnCtlColor(CDC::FromHandle((HDC)c.wParam), CWnd::FromHandle((HWND)c.lParam), \
                                                 (UINT)c.nCode))},
#define ON_WM_ENABLE() AFX_WM(WM_ENABLE, p->OnEnable((BOOL)c.wParam))
#define ON_WM_SHOWWINDOW() AFX_WM(WM_SHOWWINDOW, p->OnShowWindow((BOOL)c.wParam, (UINT)c.lParam))
// The low word of lParam is the repeat count and the high word the key flags: 0x401E0001 gives
// count 1 and flags 0x401E, where 0x1E is the scan code and 0x4000 says the key was already down.
#define ON_WM_CHAR() AFX_WM(WM_CHAR, p->OnChar((UINT)c.wParam, LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_KEYDOWN() AFX_WM(WM_KEYDOWN, p->OnKeyDown((UINT)c.wParam, LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_KEYUP() AFX_WM(WM_KEYUP, p->OnKeyUp((UINT)c.wParam, LOWORD(c.lParam), HIWORD(c.lParam)))
// The window passed is the one losing the focus; in ON_WM_KILLFOCUS it is the one gaining it.
#define ON_WM_SETFOCUS() AFX_WM(WM_SETFOCUS, p->OnSetFocus(CWnd::FromHandle((HWND)c.wParam)))
#define ON_WM_KILLFOCUS() AFX_WM(WM_KILLFOCUS, p->OnKillFocus(CWnd::FromHandle((HWND)c.wParam)))
// Shared by the button and move entries: wParam holds the MK_ key and button flags, lParam the
// position in client coordinates.
#define AFX_WM_MOUSE(msg, fn) AFX_WM(msg, p->fn((UINT)c.wParam, CPoint(c.lParam)))
#define ON_WM_LBUTTONDOWN() AFX_WM_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_WM_MOUSE(WM_LBUTTONUP, OnLButtonUp)
// Sent in place of the second button-down, and only to windows whose class has CS_DBLCLKS.
#define ON_WM_LBUTTONDBLCLK() AFX_WM_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_WM_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_WM_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() AFX_WM_MOUSE(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MOUSEMOVE() AFX_WM_MOUSE(WM_MOUSEMOVE, OnMouseMove)
// The cast to short lets negative thumb positions through: a high word of 0xFFF6 arrives as -10.
// lParam is the scroll bar control, and is null when the window's own scroll bar sent the message.
#define ON_WM_HSCROLL() \
    AFX_WM(WM_HSCROLL, p->OnHScroll(LOWORD(c.wParam), (short)HIWORD(c.wParam), (CScrollBar*)CWnd::FromHandle((HWND)c.lParam)))
#define ON_WM_VSCROLL() \
    AFX_WM(WM_VSCROLL, p->OnVScroll(LOWORD(c.wParam), (short)HIWORD(c.wParam), (CScrollBar*)CWnd::FromHandle((HWND)c.lParam)))
#define ON_WM_CANCELMODE() AFX_WM(WM_CANCELMODE, p->OnCancelMode())
#define ON_WM_DRAWITEM() AFX_WM(WM_DRAWITEM, p->OnDrawItem((int)c.wParam, (LPDRAWITEMSTRUCT)c.lParam))
#define ON_WM_MEASUREITEM() AFX_WM(WM_MEASUREITEM, p->OnMeasureItem((int)c.wParam, (LPMEASUREITEMSTRUCT)c.lParam))
#define ON_WM_GETDLGCODE() AFX_WM(WM_GETDLGCODE, c.result = p->OnGetDlgCode())
// A nonzero result stops further processing, so a handler that has set its own cursor must return
// TRUE or the default handling may replace it.
#define ON_WM_SETCURSOR() \
    AFX_WM(WM_SETCURSOR, c.result = p->OnSetCursor(CWnd::FromHandle((HWND)c.wParam), LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_HELPINFO() AFX_WM(WM_HELP, c.result = p->OnHelpInfo((HELPINFO*)c.lParam))
// The point is in screen coordinates. lParam is -1 when the menu was asked for from the keyboard,
// so a handler must choose its own place then.
#define ON_WM_CONTEXTMENU() AFX_WM(WM_CONTEXTMENU, p->OnContextMenu(CWnd::FromHandle((HWND)c.wParam), CPoint(c.lParam)))
// The system uses the low four bits of wParam itself, so handlers must mask before comparing:
// 0xF012 & 0xFFF0 is 0xF010, SC_MOVE.
#define ON_WM_SYSCOMMAND() AFX_WM(WM_SYSCOMMAND, p->OnSysCommand((UINT)c.wParam, c.lParam))
#define ON_WM_GETMINMAXINFO() AFX_WM(WM_GETMINMAXINFO, p->OnGetMinMaxInfo((MINMAXINFO*)c.lParam))
// Unlike the mouse entries above, the point here is in screen coordinates. The returned HT code
// goes out as the result.
#define ON_WM_NCHITTEST() AFX_WM(WM_NCHITTEST, c.result = p->OnNcHitTest(CPoint(c.lParam)))
#define ON_WM_ACTIVATE() \
    AFX_WM(WM_ACTIVATE, p->OnActivate(LOWORD(c.wParam), CWnd::FromHandle((HWND)c.lParam), HIWORD(c.wParam)))
#define ON_WM_QUERYDRAGICON() AFX_WM(WM_QUERYDRAGICON, c.result = (LRESULT)p->OnQueryDragIcon())
// Default processing of this message is what sends WM_SIZE and WM_MOVE, so a handler that does not
// pass it on silences OnSize and OnMove.
#define ON_WM_WINDOWPOSCHANGED() AFX_WM(WM_WINDOWPOSCHANGED, p->OnWindowPosChanged((WINDOWPOS*)c.lParam))
// Sent before the change takes effect, so the handler may still edit the structure to alter the
// new position or size.
#define ON_WM_WINDOWPOSCHANGING() AFX_WM(WM_WINDOWPOSCHANGING, p->OnWindowPosChanging((WINDOWPOS*)c.lParam))
#define ON_WM_INITMENUPOPUP() \
    AFX_WM(WM_INITMENUPOPUP, p->OnInitMenuPopup(CMenu::FromHandle((HMENU)c.wParam), LOWORD(c.lParam), HIWORD(c.lParam)))
// The data belongs to the sender and is valid only during the call, so a handler must copy what it
// wants to keep.
#define ON_WM_COPYDATA() \
    AFX_WM(WM_COPYDATA, c.result = p->OnCopyData(CWnd::FromHandle((HWND)c.wParam), (COPYDATASTRUCT*)c.lParam))
#define ON_WM_CAPTURECHANGED() AFX_WM(WM_CAPTURECHANGED, p->OnCaptureChanged(CWnd::FromHandle((HWND)c.lParam)))
#define ON_WM_SYSCOLORCHANGE() AFX_WM(WM_SYSCOLORCHANGE, p->OnSysColorChange())
