// CCmdTarget and message maps: each class's table of (message, code, id
// range) -> handler, chained to its base class's table. The ON_ macros
// (MsgMap.h) make a small captureless function per entry that cracks the
// message parameters and calls the handler by name, so a handler hidden in
// a derived class is found just as the class would call it. Tables are
// built once and read-only afterwards.
#pragma once

#include "Object.h"

class CCmdTarget;
class CCmdUI;

// One message being dispatched: its parameters, the result the window
// procedure returns, and for commands and notifications the id, code and
// extra data (CCmdUI* for update requests, NMHDR* for notifications).
struct AFX_MSGCALL {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    UINT nID = 0;
    int nCode = 0;
    void* pExtra = nullptr;
};

// Returns FALSE when the handler declined (the _EX forms), so the search goes on.
typedef BOOL (*AFX_PMSGTHUNK)(CCmdTarget* pTarget, AFX_MSGCALL& call);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // window message; WM_COMMAND/WM_NOTIFY with code and ids; 0 ends the table
    UINT nCode;     // command or notification code
    UINT nID;       // first control or command id
    UINT nLastID;   // last id of the range
    AFX_PMSGTHUNK pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (PASCAL* pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Codes carried by WM_COMMAND entries beside controls' own notification codes.
#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI (static_cast<UINT>(-1))
// Reflected messages are looked up as WM_REFLECT_BASE + the message.
#define WM_REFLECT_BASE 0xBC00
// Old single colour message; its entries match every WM_CTLCOLORxxx.
#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019
#endif

struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;

    // Runs the handler of a command (nCode CN_COMMAND or a control code) or
    // of an update request (CN_UPDATE_COMMAND_UI, pExtra = CCmdUI*).
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

    // Searches this object's tables for a window message entry.
    BOOL DispatchMapMessage(AFX_MSGCALL& call);
    // Searches for a WM_COMMAND/WM_NOTIFY/reflected entry with this code and id.
    BOOL DispatchMapCommand(UINT nMessage, UINT nCode, UINT nID, AFX_MSGCALL& call);

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP() \
protected: \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override; \
protected:

#define BEGIN_MESSAGE_MAP(theClass, baseClass) \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() \
    { \
        typedef theClass ThisClass; \
        typedef baseClass TheBaseClass; \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP() \
            {0, 0, 0, 0, nullptr}}; \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap; \
    }

// A handler entry body: `p` is the target as ThisClass, `c` the call.
#define AFX_THUNK(body) \
    [](CCmdTarget* pT_, AFX_MSGCALL& c) -> BOOL { \
        ThisClass* p = static_cast<ThisClass*>(pT_); \
        (void)p; (void)c; \
        body; \
        return TRUE; \
    }
// The same for handlers whose BOOL result says whether they handled it.
#define AFX_THUNK_EX(expr) \
    [](CCmdTarget* pT_, AFX_MSGCALL& c) -> BOOL { \
        ThisClass* p = static_cast<ThisClass*>(pT_); \
        (void)p; (void)c; \
        return (expr) ? TRUE : FALSE; \
    }

// Update requests for menu items and toolbar buttons.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    class CMenu* m_pMenu = nullptr;
    class CMenu* m_pSubMenu = nullptr;
    class CWnd* m_pOther = nullptr;   // the toolbar or status bar, else null
    UINT m_nIndexMax = 0;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bContinueRouting = FALSE;

    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL bOn = TRUE);
    virtual void SetCheck(int nCheck = 1);
    virtual void SetRadio(BOOL bOn = TRUE);
    virtual void SetText(LPCSTR lpszText);
    void ContinueRouting() { m_bContinueRouting = TRUE; }
    // Asks the target; when nobody handles the id and bDisableIfNoHndler, disables it.
    BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);
};

#define ON_COMMAND(id, memberFxn) {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), AFX_THUNK(p->memberFxn())},
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(idLast), AFX_THUNK(p->memberFxn(c.nID))},
#define ON_COMMAND_EX(id, memberFxn) {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), AFX_THUNK_EX(p->memberFxn(c.nID))},
#define ON_UPDATE_COMMAND_UI(id, memberFxn) \
    {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(id), AFX_THUNK(p->memberFxn(static_cast<CCmdUI*>(c.pExtra)))},
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn) \
    {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(idLast), AFX_THUNK(p->memberFxn(static_cast<CCmdUI*>(c.pExtra)))},
