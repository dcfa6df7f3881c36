// Control bars (see ControlBars.h). The toolbar resource is the classic
// one: version 1, button width, height, count, then one command id per
// button (0 = separator), all 16-bit, with a bitmap of the same id.
#include "WndInternal.h"

#include "cvxmfc/ControlBars.h"
#include "cvxmfc/FrameWnd.h"
#include "cvxmfc/WinApp.h"

#include <algorithm>

// Wraps the toolbar, status bar, rebar and dialog bar windows and keeps their items in step with
// the frame's commands. Child notifications enter the shared window procedure, are offered to the
// sending control's own object, then passed up to the parent. Idle updates take the opposite path:
// the frame is looked up and handed to the bar's OnUpdateCmdUI, which walks its items with a small
// CCmdUI adapter that turns the answers into control messages. The status bar keeps its panes in
// m_panes and pushes them to the control after changes, so that list, not the control, is the
// source of truth.
IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)
IMPLEMENT_DYNAMIC(CReBar, CControlBar)
IMPLEMENT_DYNAMIC(CDialogBar, CControlBar)

namespace {

// Update requests for one toolbar button.
class CToolCmdUI : public CCmdUI {
public:
    // TB_ENABLEBUTTON finds the button by command id, not by position, so m_nID must be set before
    // each update.
    void Enable(BOOL bOn) override
    {
        m_bEnableChanged = TRUE;
        m_pOther->SendMessage(TB_ENABLEBUTTON, m_nID, MAKELONG(bOn, 0));
    }
    void SetCheck(int nCheck) override { m_pOther->SendMessage(TB_CHECKBUTTON, m_nID, MAKELONG(nCheck != 0, 0)); }
    // Command text is ignored, so an update never changes a button's label.
    void SetText(LPCSTR) override {}
};

// Update requests for one status bar pane.
class CStatusCmdUI : public CCmdUI {
public:
    // Only the disabled bit is changed; the pane's other style bits are read back first and kept.
    // SetPaneStyle then lays out the whole bar again.
    void Enable(BOOL bOn) override
    {
        m_bEnableChanged = TRUE;
        auto* pBar = static_cast<CStatusBar*>(m_pOther);
        UINT nStyle = pBar->GetPaneStyle(static_cast<int>(m_nIndex)) & ~SBPS_DISABLED;
        pBar->SetPaneStyle(static_cast<int>(m_nIndex), bOn ? nStyle : nStyle | SBPS_DISABLED);
    }
    void SetCheck(int) override {}
    void SetText(LPCSTR lpszText) override { static_cast<CStatusBar*>(m_pOther)->SetPaneText(static_cast<int>(m_nIndex), lpszText); }
};

// Update requests for a control of a dialog bar.
class CDialogBarCmdUI : public CCmdUI {
public:
    void Enable(BOOL bOn) override
    {
        m_bEnableChanged = TRUE;
        if (m_pOther != nullptr) m_pOther->EnableWindow(bOn);
    }
};

// Carries the bar being created into DialogBarProc, since the dialog procedure has no object yet.
// It is per thread, so dialog bars created on two threads at once cannot take each other's
// pointer.
thread_local CDialogBar* t_pDialogBarInit = nullptr;

INT_PTR CALLBACK DialogBarProc(HWND hWnd, UINT nMsg, WPARAM, LPARAM)
{
    // Messages that arrive before WM_INITDIALOG get default handling; the bar's object sees
    // messages only once it is subclassed below.
    if (nMsg != WM_INITDIALOG || t_pDialogBarInit == nullptr) return FALSE;
    CDialogBar* pBar = t_pDialogBarInit;
    // Cleared before subclassing, so a dialog created from inside that call cannot claim this bar
    // a second time.
    t_pDialogBarInit = nullptr;
    pBar->SubclassWindow(hWnd);
    return TRUE;
}

} // namespace

CCmdTarget* CvxCommandTargetOfApp() { return AfxGetApp(); }

// ---------------------------------------------------------------------------
// CControlBar

CFrameWnd* CControlBar::GetDockingFrame() const
{
    // Looks only at the direct parent. A bar that sits in a rebar therefore gets null here and
    // depends on CReBar::OnUpdateCmdUI for its updates.
    return DYNAMIC_DOWNCAST(CFrameWnd, FromHandlePermanent(::GetParent(m_hWnd)));
}

// Default for bars without a layout of their own: the current window size, with both arguments
// ignored.
CSize CControlBar::CalcFixedLayout(BOOL, BOOL)
{
    CRect r;
    GetWindowRect(&r);
    return r.Size();
}

void CControlBar::OnUpdateCmdUI(CFrameWnd*, BOOL) {}

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM: {
        // A control of the bar reports to the frame; its own object may take it first.
        LRESULT lResult = 0;
        // Only WM_COMMAND and WM_NOTIFY yield a sender here. The owner-draw and list messages
        // leave it null and go straight to the parent.
        HWND hCtl = message == WM_COMMAND ? reinterpret_cast<HWND>(lParam)
                    : message == WM_NOTIFY ? reinterpret_cast<NMHDR*>(lParam)->hwndFrom
                                           : nullptr;
        // When the control's own object handles the message, its result is final and the frame
        // never sees it. A message that names the bar itself as sender is not reflected.
        if (hCtl != nullptr && hCtl != m_hWnd && ReflectLastMsg(hCtl, &lResult)) return lResult;
        // The target is the parent window, not the frame. For a bar inside a rebar the rebar
        // receives it first and, being a control bar too, passes it on by this same code.
        if (HWND hOwner = ::GetParent(m_hWnd)) return ::SendMessageA(hOwner, message, wParam, lParam);
        break;
    }
    case WM_IDLEUPDATECMDUI:
        // Hidden bars skip the work. wParam tells whether items without a handler are to be
        // disabled.
        if (IsWindowVisible()) {
            if (CFrameWnd* pFrame = GetDockingFrame()) OnUpdateCmdUI(pFrame, static_cast<BOOL>(wParam));
        }
        return 0;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// CToolBar

CToolBar::~CToolBar()
{
    if (m_hBitmap != nullptr) ::DeleteObject(m_hBitmap);
}

BOOL CToolBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID)
{
    return CreateEx(pParentWnd, 0, dwStyle, CRect(0, 0, 0, 0), nID);
}

BOOL CToolBar::CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, CRect, UINT nID)
{
    // The CBRS_ bits are kept in m_dwStyle and stay out of the window style, which takes only
    // WS_CHILD and WS_VISIBLE from dwStyle.
    m_dwStyle = dwStyle & CBRS_ALL_MASK_CVX;
    // The CCS_ flags stop the control from moving or sizing itself against its parent, which
    // leaves placement to the frame or rebar. The caller's rectangle is not used.
    DWORD dwWndStyle = (dwStyle & (WS_CHILD | WS_VISIBLE)) | WS_CHILD | dwCtrlStyle | CCS_NOPARENTALIGN | CCS_NORESIZE |
                       CCS_NODIVIDER | TBSTYLE_TOOLTIPS;
    if (!CWnd::CreateEx(0, TOOLBARCLASSNAMEA, nullptr, dwWndStyle, CRect(0, 0, 100, 28), pParentWnd, nID)) return FALSE;
    // The control must know the size of TBBUTTON before the first button is added, so this comes
    // ahead of any SetButtons call.
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT nIDResource) { return LoadToolBar(MAKEINTRESOURCEA(nIDResource)); }

BOOL CToolBar::LoadToolBar(LPCSTR lpszResourceName)
{
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceA(hInst, lpszResourceName, MAKEINTRESOURCEA(241));
    if (hRes == nullptr) return FALSE;
    DWORD cb = ::SizeofResource(hInst, hRes);
    HGLOBAL hData = ::LoadResource(hInst, hRes);
    auto* p = hData ? static_cast<const WORD*>(::LockResource(hData)) : nullptr;
    // Bound every read by the resource's size.
    if (p == nullptr || cb < 8 || p[0] != 1) return FALSE;
    WORD cx = p[1], cy = p[2], n = p[3];
    // The four header words take 8 bytes and each id takes 2: with 3 buttons the resource must
    // hold at least 14 bytes. A larger resource is accepted.
    if (cb < 8u + 2u * n) return FALSE;
    // Widens the 16-bit ids to UINT, the element type SetButtons expects.
    std::vector<UINT> ids(p + 4, p + 4 + n);

    m_sizeImage = CSize(cx, cy);
    SendMessage(TB_SETBITMAPSIZE, 0, MAKELONG(cx, cy));
    // A button is 7 pixels larger than its image each way, so a 16 x 15 image gives a 23 x 22
    // button.
    SendMessage(TB_SETBUTTONSIZE, 0, MAKELONG(cx + 7, cy + 7));
    // A missing bitmap is not an error: the buttons are still created, only without new images.
    HBITMAP hbm = static_cast<HBITMAP>(
        ::LoadImageA(hInst, lpszResourceName, IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS | LR_CREATEDIBSECTION));
    if (hbm != nullptr) {
        BITMAP bm{};
        ::GetObjectA(hbm, sizeof(bm), &bm);
        // With a null instance, the second member is read as a bitmap handle instead of a resource
        // id.
        TBADDBITMAP ab{nullptr, reinterpret_cast<UINT_PTR>(hbm)};
        // The image count comes from the strip's width: 80 pixels at 16 per image makes 5. A zero
        // width in the resource gives 0 rather than a division by zero.
        SendMessage(TB_ADDBITMAP, cx ? static_cast<WPARAM>(bm.bmWidth / cx) : 0, reinterpret_cast<LPARAM>(&ab));
        if (m_hBitmap != nullptr) ::DeleteObject(m_hBitmap);
        // The bar owns this bitmap from here on; the destructor deletes it.
        m_hBitmap = hbm;
    }
    return SetButtons(ids.data(), static_cast<int>(ids.size()));
}

// Replaces all buttons. A null array yields nIDCount separators, and a count of 0 leaves the bar
// empty. If an add fails, the buttons added before it remain.
BOOL CToolBar::SetButtons(const UINT* lpIDArray, int nIDCount)
{
    while (GetCount() > 0) SendMessage(TB_DELETEBUTTON, 0, 0);
    int iImage = 0;
    for (int i = 0; i < nIDCount; ++i) {
        TBBUTTON b{};
        UINT nID = lpIDArray ? lpIDArray[i] : 0;
        if (nID == ID_SEPARATOR) {
            b.fsStyle = TBSTYLE_SEP;
        } else {
            // Only real buttons use up an image. For the ids 101, 0, 102 the buttons get images 0
            // and 1, so the strip holds no gap for the separator.
            b.iBitmap = iImage++;
            b.idCommand = static_cast<int>(nID);
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = TBSTYLE_BUTTON;
        }
        if (!SendMessage(TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&b))) return FALSE;
    }
    return TRUE;
}

// The struct starts zeroed, so a failed query returns 0, the same value a separator gives.
UINT CToolBar::GetItemID(int nIndex) const
{
    TBBUTTON b{};
    SendMessage(TB_GETBUTTON, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&b));
    return static_cast<UINT>(b.idCommand);
}

UINT CToolBar::GetButtonStyle(int nIndex) const
{
    TBBUTTON b{};
    SendMessage(TB_GETBUTTON, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&b));
    // Style goes in the low word and state in the high word: a check button (2) that is enabled
    // (4) reads as 0x00040002. SetButtonStyle unpacks the same layout.
    return MAKELONG(b.fsStyle, b.fsState);
}

void CToolBar::SetButtonStyle(int nIndex, UINT nStyle)
{
    TBBUTTONINFOA info{};
    info.cbSize = sizeof(info);
    // TBIF_BYINDEX makes the control treat wParam as a position; without it the index would be
    // taken for a command id.
    info.dwMask = TBIF_STYLE | TBIF_STATE | TBIF_BYINDEX;
    info.fsStyle = static_cast<BYTE>(LOWORD(nStyle));
    info.fsState = static_cast<BYTE>(HIWORD(nStyle));
    SendMessage(TB_SETBUTTONINFOA, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&info));
}

BOOL CToolBar::SetButtonText(int nIndex, LPCSTR lpszText)
{
    TBBUTTONINFOA info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT | TBIF_BYINDEX;
    info.pszText = const_cast<LPSTR>(lpszText);
    return static_cast<BOOL>(SendMessage(TB_SETBUTTONINFOA, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&info)));
}

CSize CToolBar::CalcFixedLayout(BOOL, BOOL)
{
    SIZE s{};
    SendMessage(TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&s));
    DWORD dw = static_cast<DWORD>(SendMessage(TB_GETBUTTONSIZE, 0, 0));
    // The height follows one button, so a 22-pixel button asks for 26. The width falls back to 100
    // while the bar has no buttons.
    int cy = HIWORD(dw) + 4;
    return CSize(s.cx > 0 ? s.cx : 100, cy);
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler)
{
    CToolCmdUI state;
    state.m_pOther = this;
    state.m_nIndexMax = static_cast<UINT>(GetCount());
    for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
        TBBUTTON b{};
        SendMessage(TB_GETBUTTON, state.m_nIndex, reinterpret_cast<LPARAM>(&b));
        // Separators have no command to ask about.
        if (b.fsStyle & TBSTYLE_SEP) continue;
        state.m_nID = static_cast<UINT>(b.idCommand);
        state.DoUpdate(pTarget, bDisableIfNoHndler);
    }
}

// ---------------------------------------------------------------------------
// CStatusBar

BEGIN_MESSAGE_MAP(CStatusBar, CControlBar)
    ON_WM_SIZE()
END_MESSAGE_MAP()

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID)
{
    // The bar is aligned to the bottom whatever alignment bits the caller passes.
    m_dwStyle = (dwStyle & CBRS_ALL_MASK_CVX) | CBRS_ALIGN_BOTTOM;
    DWORD dwWndStyle = (dwStyle & WS_VISIBLE) | WS_CHILD | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NOMOVEY | CCS_BOTTOM;
    return CWnd::CreateEx(0, STATUSCLASSNAMEA, nullptr, dwWndStyle, CRect(0, 0, 100, 20), pParentWnd, nID);
}

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount)
{
    m_panes.clear();
    CClientDC dc(this);
    // Widths must be measured in the bar's own font, not the one a new device context starts with.
    // The old font goes back before the context is released.
    HGDIOBJ hOld = dc.SelectObject(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT, 0, 0)));
    for (int i = 0; i < nIDCount; ++i) {
        Pane pane{lpIDArray ? lpIDArray[i] : 0, SBPS_NORMAL, 0, CString()};
        if (pane.nID != ID_SEPARATOR) {
            // The pane's id doubles as a string resource id. Its text, as loaded here, fixes the
            // pane's width.
            pane.strText = CString(MAKEINTRESOURCEA(pane.nID));
            pane.cxText = dc.GetTextExtent(pane.strText).cx;
        } else if (i == 0) {
            // A separator in first place becomes the borderless stretching message pane. A later
            // one stays a normal pane with no text and zero text width.
            pane.nStyle = SBPS_STRETCH | SBPS_NOBORDERS;
        }
        m_panes.push_back(pane);
    }
    dc.SelectObject(hOld);
    UpdateParts();
    return TRUE;
}

// Sends the whole pane list to the control: right edges first, then types and texts. In a
// 400-pixel client with a stretch pane and text widths 40 and 30, the fixed panes take 48 + 38 =
// 86, the stretch pane gets 314, and the edges are 314, 362 and 400.
void CStatusBar::UpdateParts()
{
    if (m_hWnd == nullptr || m_panes.empty()) return;
    CRect rc;
    GetClientRect(&rc);
    int nFixed = 0;
    for (const Pane& p : m_panes)
        if (!(p.nStyle & SBPS_STRETCH)) nFixed += p.cxText + 8;
    std::vector<int> edges;
    int x = 0;
    for (const Pane& p : m_panes) {
        // In a window narrower than the fixed panes the stretch pane shrinks to 0 instead of going
        // negative, which would move later edges left.
        int w = (p.nStyle & SBPS_STRETCH) ? std::max(0, rc.Width() - nFixed) : p.cxText + 8;
        x += w;
        edges.push_back(x);
    }
    SendMessage(SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    for (size_t i = 0; i < m_panes.size(); ++i) {
        const Pane& p = m_panes[i];
        // The drawing type travels in the same parameter as the index, above its low byte: pane 2
        // without borders is sent as 0x0102.
        UINT nType = p.nStyle & (SBT_NOBORDERS | SBT_POPOUT | SBT_OWNERDRAW);
        SendMessage(SB_SETTEXTA, i | nType, (p.nStyle & SBT_OWNERDRAW) ? 0 : reinterpret_cast<LPARAM>(LPCSTR(p.strText)));
    }
}

// cxWidth is the text width; UpdateParts adds the 8-pixel margin. An index out of range is
// ignored.
void CStatusBar::SetPaneInfo(int nIndex, UINT nID, UINT nStyle, int cxWidth)
{
    if (nIndex < 0 || nIndex >= GetCount()) return;
    Pane& p = m_panes[static_cast<size_t>(nIndex)];
    p.nID = nID;
    p.nStyle = nStyle;
    p.cxText = cxWidth;
    UpdateParts();
}

// An index out of range leaves the three outputs untouched, so callers should set them beforehand.
void CStatusBar::GetPaneInfo(int nIndex, UINT& nID, UINT& nStyle, int& cxWidth) const
{
    if (nIndex < 0 || nIndex >= GetCount()) return;
    const Pane& p = m_panes[static_cast<size_t>(nIndex)];
    nID = p.nID;
    nStyle = p.nStyle;
    cxWidth = p.cxText;
}

UINT CStatusBar::GetPaneStyle(int nIndex) const
{
    return (nIndex >= 0 && nIndex < GetCount()) ? m_panes[static_cast<size_t>(nIndex)].nStyle : 0;
}

void CStatusBar::SetPaneStyle(int nIndex, UINT nStyle)
{
    if (nIndex < 0 || nIndex >= GetCount()) return;
    m_panes[static_cast<size_t>(nIndex)].nStyle = nStyle;
    UpdateParts();
}

BOOL CStatusBar::SetPaneText(int nIndex, LPCSTR lpszNewText, BOOL bUpdate)
{
    if (nIndex < 0 || nIndex >= GetCount()) return FALSE;
    Pane& p = m_panes[static_cast<size_t>(nIndex)];
    // Stored first, so that later layouts send the new text again. The pane's width stays as it
    // was, even if the text is longer.
    p.strText = lpszNewText;
    UINT nType = p.nStyle & (SBT_NOBORDERS | SBT_POPOUT | SBT_OWNERDRAW);
    // An owner-drawn pane keeps its text with us; the control only redraws it.
    SendMessage(SB_SETTEXTA, static_cast<WPARAM>(nIndex) | nType,
                (p.nStyle & SBT_OWNERDRAW) ? 0 : reinterpret_cast<LPARAM>(LPCSTR(p.strText)));
    if (bUpdate) {
        RECT r;
        GetItemRect(nIndex, &r);
        InvalidateRect(&r, TRUE);
    }
    return TRUE;
}

CString CStatusBar::GetPaneText(int nIndex) const
{
    return (nIndex >= 0 && nIndex < GetCount()) ? m_panes[static_cast<size_t>(nIndex)].strText : CString();
}

// Returns the first match, or -1. Searching for the separator id finds the first separator pane.
int CStatusBar::CommandToIndex(UINT nIDFind) const
{
    for (size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].nID == nIDFind) return static_cast<int>(i);
    return -1;
}

UINT CStatusBar::GetItemID(int nIndex) const
{
    return (nIndex >= 0 && nIndex < GetCount()) ? m_panes[static_cast<size_t>(nIndex)].nID : 0;
}

void CStatusBar::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CStatusBar::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // The parent reflects WM_DRAWITEM back to the bar. It is reported as handled even though
    // DrawItem here draws nothing.
    if (message != WM_DRAWITEM) return CControlBar::OnChildNotify(message, wParam, lParam, pResult);
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (pResult) *pResult = TRUE;
    return TRUE;
}

void CStatusBar::OnSize(UINT, int, int)
{
    // The control must process the new size first, because UpdateParts reads the client width to
    // compute the stretch pane.
    Default();
    UpdateParts();
}

CSize CStatusBar::CalcFixedLayout(BOOL, BOOL)
{
    CClientDC dc(this);
    TEXTMETRICA tm{};
    HGDIOBJ hOld = dc.SelectObject(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT, 0, 0)));
    dc.GetTextMetrics(&tm);
    dc.SelectObject(hOld);
    // The width asks for all the room there is; the height is the font's plus 8, so a 13-pixel
    // font gives 21.
    return CSize(32767, tm.tmHeight + 8);
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler)
{
    CStatusCmdUI state;
    state.m_pOther = this;
    state.m_nIndexMax = static_cast<UINT>(GetCount());
    for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
        state.m_nID = GetItemID(static_cast<int>(state.m_nIndex));
        if (state.m_nID == ID_SEPARATOR) continue;
        state.DoUpdate(pTarget, FALSE);  // panes without a handler stay as they are
    }
    (void)bDisableIfNoHndler;
}

// ---------------------------------------------------------------------------
// CReBar

BOOL CReBar::Create(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, UINT nID)
{
    m_dwStyle = dwStyle & CBRS_ALL_MASK_CVX;
    DWORD dwWndStyle = (dwStyle & (WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN)) | WS_CHILD | dwCtrlStyle |
                       CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
    if (!CWnd::CreateEx(WS_EX_TOOLWINDOW, REBARCLASSNAMEA, nullptr, dwWndStyle, CRect(0, 0, 100, 30), pParentWnd, nID))
        return FALSE;
    REBARINFO info{};
    info.cbSize = sizeof(info);
    SendMessage(RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&info));
    return TRUE;
}

BOOL CReBar::AddBar(CWnd* pBar, LPCSTR pszText, CBitmap* pbmp, DWORD dwStyle)
{
    // The bar becomes the band's child; its commands still reach the frame.
    ::SetParent(pBar->m_hWnd, m_hWnd);
    CSize size;
    // A control bar reports its preferred size; any other window is taken at its current size.
    if (auto* pCtl = DYNAMIC_DOWNCAST(CControlBar, pBar)) size = pCtl->CalcFixedLayout(FALSE, TRUE);
    else {
        CRect r;
        pBar->GetWindowRect(&r);
        size = r.Size();
    }
    REBARBANDINFOA band{};
    band.cbSize = sizeof(band);
    // The control reads only the fields named in the mask, so text and background add their bits
    // when they are supplied.
    band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE;
    band.fStyle = dwStyle;
    band.hwndChild = pBar->m_hWnd;
    // The band may be narrowed until its child has no width, but it keeps the child's full height.
    band.cxMinChild = 0;
    band.cyMinChild = size.cy;
    band.cx = size.cx;
    if (pszText != nullptr) {
        band.fMask |= RBBIM_TEXT;
        band.lpText = const_cast<LPSTR>(pszText);
    }
    if (pbmp != nullptr) {
        band.fMask |= RBBIM_BACKGROUND;
        band.hbmBack = static_cast<HBITMAP>(pbmp->GetSafeHandle());
    }
    // Index -1 appends the band after the existing ones.
    return static_cast<BOOL>(SendMessage(RB_INSERTBANDA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band)));
}

CSize CReBar::CalcFixedLayout(BOOL, BOOL)
{
    return CSize(32767, static_cast<int>(SendMessage(RB_GETBARHEIGHT, 0, 0)));
}

// Works on direct children that have a permanent CControlBar object and skips other windows. The
// call is virtual, so a nested rebar passes the frame on in turn.
void CReBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler)
{
    // The bands' bars are our children now: update them for the frame.
    for (HWND h = ::GetTopWindow(m_hWnd); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT))
        if (auto* pBar = DYNAMIC_DOWNCAST(CControlBar, FromHandlePermanent(h))) pBar->OnUpdateCmdUI(pTarget, bDisableIfNoHndler);
}

// ---------------------------------------------------------------------------
// CDialogBar

BOOL CDialogBar::Create(CWnd* pParentWnd, UINT nIDTemplate, UINT nStyle, UINT nID)
{
    return Create(pParentWnd, MAKEINTRESOURCEA(nIDTemplate), nStyle, nID);
}

BOOL CDialogBar::Create(CWnd* pParentWnd, LPCSTR lpszTemplateName, UINT nStyle, UINT nID)
{
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceA(hInst, lpszTemplateName, MAKEINTRESOURCEA(5));
    HGLOBAL hData = hRes ? ::LoadResource(hInst, hRes) : nullptr;
    auto* tmpl = hData ? static_cast<LPCDLGTEMPLATEA>(::LockResource(hData)) : nullptr;
    // One check covers a missing resource, a failed load and a failed lock, since each step passes
    // null on to the next.
    if (tmpl == nullptr) return FALSE;
    m_dwStyle = nStyle & CBRS_ALL_MASK_CVX;
    // The template may contain common controls, whose classes must be registered before the dialog
    // is created.
    AfxInitCommonControls();
    t_pDialogBarInit = this;
    HWND hWnd = ::CreateDialogIndirectParamA(AfxGetInstanceHandle(), tmpl, pParentWnd->GetSafeHwnd(), &DialogBarProc, 0);
    // Creation can fail before WM_INITDIALOG arrives, so the pointer is cleared here as well.
    t_pDialogBarInit = nullptr;
    // m_hWnd matches only if DialogBarProc ran and attached this object; an unattached window
    // counts as failure.
    if (hWnd == nullptr || m_hWnd != hWnd) return FALSE;
    // The window must be a child rather than a popup before SetParent puts it into the parent.
    ModifyStyle(WS_POPUP | WS_CAPTION | DS_MODALFRAME, WS_CHILD);
    ::SetParent(hWnd, pParentWnd->GetSafeHwnd());
    SetDlgCtrlID(static_cast<int>(nID));
    CRect r;
    GetWindowRect(&r);
    // The template's size is remembered as the bar's fixed layout.
    m_sizeDefault = r.Size();
    if (nStyle & WS_VISIBLE) ShowWindow(SW_SHOWNA);
    return TRUE;
}

CSize CDialogBar::CalcFixedLayout(BOOL, BOOL) { return m_sizeDefault; }

void CDialogBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler)
{
    CDialogBarCmdUI state;
    for (HWND h = ::GetTopWindow(m_hWnd); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT)) {
        state.m_pOther = FromHandle(h);
        state.m_nID = static_cast<UINT>(::GetDlgCtrlID(h));
        // Labels usually carry the id -1, which is 0xFFFF in 16 bits; such controls and those with
        // id 0 take no part.
        if (state.m_nID == 0 || state.m_nID == 0xFFFF) continue;
        // Only buttons are disabled for want of a handler. An edit or list box in the bar stays
        // usable, because it does not report DLGC_BUTTON.
        state.DoUpdate(pTarget, bDisableIfNoHndler && (::SendMessageA(h, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON));
    }
}
