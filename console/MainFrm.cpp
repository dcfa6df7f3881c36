// CMainFrame: the console's main window, its bars and commands.
#include "MainFrm.h"

#include <lm.h>

#include "ConsoleOptions.h"
#include "ProcAddress.h"
#include "ScannerLink.h"
#include "TraceLib.h"
#include "VarnelApp.h"
#include "resource.h"

namespace {

// These three types must match the DLL exports exactly in arguments and calling convention, since
// the compiler cannot check a function that is looked up at run time.
typedef UINT(WINAPI* PFN_I_SystemFocusDialog)(HWND, UINT, LPWSTR, UINT, BOOL*, LPWSTR, DWORD);
typedef BOOL(WINAPI* PFN_ZYTCOMN_GetText)(HINSTANCE, LPSTR, UINT);
typedef BOOL(WINAPI* PFN_ZYTCOMN_DisplayAbout)(HWND, LPCSTR, LPCSTR, LPCSTR, DWORD, DWORD, DWORD, LPCSTR, DWORD);

// Servers only, in all domains.
const UINT kFocusServersAllDomains = 0x1F0002;

CString LoadText(UINT nID)
{
    CString str;
    str.LoadString(nID);
    return str;
}

} // namespace

// Null without an application object, without a main window, or when the main window is of another
// class, so callers must expect null.
CMainFrame* MainFrame() { return dynamic_cast<CMainFrame*>(AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr); }

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_SETFOCUS()
    ON_CBN_DROPDOWN(IDC_SERVER_COMBO, OnServerDropDown)
    ON_CBN_SELCHANGE(IDC_SERVER_COMBO, OnServerSelChange)
    ON_COMMAND(ID_SCAN_START, OnScan)
    ON_COMMAND(ID_SCAN_STOP, OnStop)
    ON_COMMAND(ID_SCAN_PAUSE, OnPause)
    ON_COMMAND(ID_SELECT_COMPUTER, OnSelectComputer)
    ON_COMMAND(ID_APP_ABOUT, OnAbout)
    ON_UPDATE_COMMAND_UI(ID_SCAN_START, OnUpdateScan)
    ON_UPDATE_COMMAND_UI(ID_SCAN_STOP, OnUpdateScanActive)
    ON_UPDATE_COMMAND_UI(ID_SCAN_PAUSE, OnUpdateScanActive)
    ON_UPDATE_COMMAND_UI(ID_SELECT_COMPUTER, OnUpdateNotSAdmin)
    ON_UPDATE_COMMAND_UI(ID_SCAN_NEW, OnUpdateNewScan)
END_MESSAGE_MAP()

CMainFrame::~CMainFrame() = default;

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    RECT rc;
    // The stored rectangle holds edges while CREATESTRUCT wants a size: left 100 and right 900
    // give x 100 and cx 800. If the text does not parse, the position and size passed in stay as
    // they are.
    if (ParseWindowPlacement(AfxGetApp()->GetProfileString(VARNEL_PLACEMENT_SECTION, VARNEL_PLACEMENT_ENTRY, ""), &rc)) {
        cs.x = rc.left;
        cs.y = rc.top;
        cs.cx = rc.right - rc.left;
        cs.cy = rc.bottom - rc.top;
    }
    cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
    WNDCLASSA wc{};
    HINSTANCE hInst = AfxGetInstanceHandle();
    // The class is registered only if this instance does not have it yet, as registering the same
    // name twice fails.
    if (!::GetClassInfoA(hInst, VARNEL_FRAME_CLASS, &wc)) {
        // MFC puts its own window procedure in place while the window is being created, so the
        // plain default is enough for the class.
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = hInst;
        wc.hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
        wc.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = VARNEL_FRAME_CLASS;
        if (!::RegisterClassA(&wc)) return FALSE;
    }
    cs.lpszClass = VARNEL_FRAME_CLASS;
    return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct)
{
    // Each -1 returned from here on makes the creation of the frame fail.
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
    CVarnelApp* pApp = VarnelApp();
    if (!m_wndView.CreateEx(0, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 0, 0), this,
                            AFX_IDW_PANE_FIRST))
        return -1;
    SetActiveView(&m_wndView);
    CRect rcView;
    m_wndView.GetClientRect(&rcView);
    // The view owns the image list, so the list must not destroy it too.
    if (!m_wndView.m_list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHAREIMAGELISTS,
                                 CRect(0, 120, rcView.right - 4, rcView.bottom - 53), &m_wndView, IDC_RUNLIST))
        return -1;
    m_wndView.InitControls();

    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME)) {
        MTRACE("CMainFrame::OnCreate no toolbar");
        return -1;
    }
    if (!m_wndServerBar.Create(this, IDR_MAINFRAME, CBRS_ALIGN_TOP, AFX_IDW_DIALOGBAR)) {
        MTRACE("CMainFrame::OnCreate no server bar");
        return -1;
    }
    if (CWnd* pCombo = m_wndServerBar.GetDlgItem(IDC_SERVER_COMBO)) {
        // In this mode the server is fixed: the combo is disabled, and the focus set on the frame
        // is passed on to the run view by OnSetFocus.
        if (pApp->m_bSAdmin) {
            pCombo->EnableWindow(FALSE);
            SetFocus();
        } else {
            pCombo->SetFocus();
        }
    }
    // The bands take existing windows, so the server bar and the toolbar have to be created before
    // this.
    if (!m_wndReBar.Create(this) || !m_wndReBar.AddBar(&m_wndServerBar) || !m_wndReBar.AddBar(&m_wndToolBar)) {
        MTRACE("CMainFrame::OnCreate no rebar");
        return -1;
    }
    static const UINT panes[] = {ID_SEPARATOR, ID_SEPARATOR};
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(panes, 2)) return -1;
    // Pane 1 is 100 pixels wide and DrawItem paints one pixel for each unit, so "40" covers 40
    // pixels and "100" fills the pane. Another width needs a matching change in DrawItem.
    m_wndStatusBar.SetPaneInfo(1, ID_SEPARATOR, SBPS_OWNERDRAW, 100);
    m_wndStatusBar.SetPaneText(1, "0");
    // Has to follow the creation of the server bar; before that SetServerText finds no combo and
    // only writes a trace.
    SetServerText(pApp->m_strServer);
    RecalcLayout();
    return 0;
}

void CMainFrame::OnDestroy()
{
    WINDOWPLACEMENT wp{};
    // GetWindowPlacement needs the length filled in. The normal position is the restored
    // rectangle, so closing a maximised or minimised window does not store that state's size.
    wp.length = sizeof wp;
    if (::GetWindowPlacement(m_hWnd, &wp))
        AfxGetApp()->WriteProfileString(VARNEL_PLACEMENT_SECTION, VARNEL_PLACEMENT_ENTRY,
                                        FormatWindowPlacement(wp.rcNormalPosition));
    CFrameWnd::OnDestroy();
    // The console's life is this window's.
    if (AfxGetApp()->m_pMainWnd == this) ::PostQuitMessage(0);
}

void CMainFrame::OnSetFocus(CWnd*)
{
    // The focus can arrive before OnCreate has made the view.
    if (m_wndView.m_hWnd) m_wndView.SetFocus();
}

CString CMainFrame::GetServerText() const
{
    CString str;
    // The bar's handle is tested first because GetDlgItem needs a live window; without the bar or
    // the combo the result is an empty string.
    if (CWnd* pCombo = m_wndServerBar.m_hWnd ? m_wndServerBar.GetDlgItem(IDC_SERVER_COMBO) : nullptr)
        pCombo->GetWindowText(str);
    return str;
}

void CMainFrame::SetServerText(LPCSTR pszServer)
{
    CWnd* pCombo = m_wndServerBar.m_hWnd ? m_wndServerBar.GetDlgItem(IDC_SERVER_COMBO) : nullptr;
    if (pCombo)
        pCombo->SetWindowText(pszServer);
    else
        MTRACE("CMainFrame::SetServerText no server combo");
}

void CMainFrame::SetPercent(LPCSTR pszPercent)
{
    if (!m_wndStatusBar.m_hWnd) return;
    m_wndStatusBar.SetPaneText(1, pszPercent);
    CRect rc;
    m_wndStatusBar.GetItemRect(1, &rc);
    m_wndStatusBar.InvalidateRect(&rc);
    // Paints the pane at once instead of waiting for the message queue, so the bar moves even
    // while this thread is busy.
    m_wndStatusBar.UpdateWindow();
}

void CODStatusBar::DrawItem(LPDRAWITEMSTRUCT pDraw)
{
    if (pDraw->itemID != 1) return;
    const CString strText = GetPaneText(1);
    char* pEnd = nullptr;
    long n = strtol(strText, &pEnd, 10);
    // Text that does not start with a number, or a negative number, counts as 0; "42%" counts as
    // 42. The text itself is still drawn unchanged.
    if (pEnd == static_cast<LPCSTR>(strText) || n < 0) n = 0;
    RECT rc = pDraw->rcItem;
    RECT rcBar = rc;
    // A number larger than the pane is wide stops at its right edge, and 0 leaves an empty
    // rectangle that is not filled.
    rcBar.right = std::min<long>(rc.right, rc.left + n);
    if (rcBar.right > rcBar.left) {
        HBRUSH hBlue = ::CreateSolidBrush(RGB(0, 0, 255));
        ::FillRect(pDraw->hDC, &rcBar, hBlue);
        ::DeleteObject(hBlue);
    }
    ::SetTextColor(pDraw->hDC, RGB(255, 255, 255));
    ::SetBkMode(pDraw->hDC, TRANSPARENT);
    ::DrawTextA(pDraw->hDC, strText, strText.GetLength(), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// ---- the server bar

void CMainFrame::OnServerDropDown()
{
    // The servers are enumerated once for the life of the bar; later drop-downs use the entries
    // already in the combo.
    if (m_wndServerBar.m_bEnumerated || !m_wndServerBar.m_ServerNames.IsEmpty()) return;
    // Set before the work starts, because the message loop below can dispatch another drop-down
    // into this handler. It also means that a failed enumeration is not repeated.
    m_wndServerBar.m_bEnumerated = TRUE;
    CComboBox* pCombo = static_cast<CComboBox*>(m_wndServerBar.GetDlgItem(IDC_SERVER_COMBO));
    LPBYTE pBuf = nullptr;
    DWORD dwRead = 0, dwTotal = 0;
    NET_API_STATUS st =
        ::NetServerEnum(nullptr, 101, &pBuf, 65536, &dwRead, &dwTotal, SV_TYPE_SERVER_NT, nullptr, nullptr);
    // ERROR_MORE_DATA still delivers a usable part of the list, and dwRead counts just the entries
    // in the buffer.
    if (st != NERR_Success && st != ERROR_MORE_DATA) {
        MTRACE("CMainFrame::OnServerDropDown NetServerEnum failed %lu", static_cast<unsigned long>(st));
    } else {
        const SERVER_INFO_101* pInfo = reinterpret_cast<const SERVER_INFO_101*>(pBuf);
        for (DWORD i = 0; i < dwRead; ++i) {
            // The buffer is zeroed and the conversion is given one byte less than its size, so the
            // text always ends in a null.
            char sz[26] = {};
            ::WideCharToMultiByte(CP_ACP, 0, pInfo[i].sv101_name, -1, sz, 25, nullptr, nullptr);
            m_wndServerBar.m_ServerNames.AddTail(CString(sz));
            if (pCombo) pCombo->AddString(sz);
            MSG msg;
            // Handles waiting messages after each name so that the window stays responsive during
            // a long list. Other handlers of the console can therefore run in the middle of this
            // loop.
            while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
        }
    }
    // The buffer belongs to the network API and must go back through NetApiBufferFree, whichever
    // branch was taken.
    if (pBuf) ::NetApiBufferFree(pBuf);
}

// The same reset that OnSelectComputer makes after it takes over a new server.
void CMainFrame::OnServerSelChange() { VarnelApp()->m_settings.ResetSelection(); }

// ---- commands

void CMainFrame::OnScan()
{
    CVarnelApp* pApp = VarnelApp();
    const CString strServer = GetServerText();
    // The question appears only when automatic reports are on, no administrator mailbox is set and
    // the console is not in SAdmin mode. OK goes on to the server check, Cancel ends the command.
    if (!pApp->m_bSAdmin && pApp->m_settings.m_bAutoReport && pApp->m_settings.m_strAdminMailbox.IsEmpty() &&
        AfxMessageBox(IDS_AUTOREPORT_NO_ADMIN, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL)
        return;
    if (strServer.IsEmpty()) {
        AfxMessageBox(IDS_NO_SERVER, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_wndView.StartScan();
}

void CMainFrame::OnStop() { m_wndView.SendStop(); }

void CMainFrame::OnPause()
{
    CVarnelApp* pApp = VarnelApp();
    // Toggles between running and paused before the view sends the request. In any other state the
    // value stays as it is, but SendPause is still called.
    if (pApp->m_nScanState == kScanRunning)
        pApp->SetScanState(kScanPaused);
    else if (pApp->m_nScanState == kScanPaused)
        pApp->SetScanState(kScanRunning);
    m_wndView.SendPause();
}

void CMainFrame::OnSelectComputer()
{
    // Declared outside the try block so that the library is also freed after an exception.
    HMODULE hLib = nullptr;
    try {
        hLib = ::LoadLibraryA("ntlanman.dll");
        // The dialog function is looked up at run time, so a missing library or export costs only
        // this command and leaves a trace.
        auto pfn = hLib ? GetProcAddressAs<PFN_I_SystemFocusDialog>(hLib, "I_SystemFocusDialog")
                        : nullptr;
        if (pfn) {
            WCHAR szName[18] = {};
            BOOL bOK = FALSE;
            // The 18 is the size of szName in characters and must change together with the array.
            pfn(m_hWnd, kFocusServersAllDomains, szName, 18, &bOK, nullptr, 0);
            if (bOK) {
                char sz[64] = {};
                ::WideCharToMultiByte(CP_ACP, 0, szName, -1, sz, sizeof sz - 1, nullptr, nullptr);
                // Drops the two leading backslashes: "\\SRV1" becomes "SRV1". A result shorter
                // than three characters holds no name and gives an empty string.
                CString strName = lstrlenA(sz) < 3 ? CString() : CString(sz + 2);
                VarnelApp()->m_strServer = strName;
                SetServerText(strName);
                VarnelApp()->m_settings.ResetSelection();
            }
        } else {
            MTRACE("CMainFrame::OnSelectComputer no I_SystemFocusDialog");
        }
    } catch (CException* e) {
        AfxMessageBox(CString("Error Exception Caught Details <") + CvxExceptionCause(e) + ">");
        // An MFC exception caught by pointer has to be deleted by its handler, and only after its
        // cause has been read.
        e->Delete();
    } catch (...) {
        AfxMessageBox("Error Exception Caught Details <Unknown>");
    }
    if (hLib) ::FreeLibrary(hLib);
}

void CMainFrame::OnAbout()
{
    CVarnelApp* pApp = VarnelApp();
    HMODULE hLib = ::LoadLibraryA("zytcomn.dll");
    BOOL bShown = FALSE;
    if (hLib) {
        auto pfnVersion = GetProcAddressAs<PFN_ZYTCOMN_GetText>(hLib, "ZYTCOMN_GetProductVersionA");
        auto pfnDisplay = GetProcAddressAs<PFN_ZYTCOMN_DisplayAbout>(hLib, "ZYTCOMN_DisplayZYTAboutExA");
        auto pfnCopyright = GetProcAddressAs<PFN_ZYTCOMN_GetText>(hLib, "ZYTCOMN_GetProductCopyrightA");
        char szVersion[256] = {}, szLegal[1000] = {};
        // The conditions run left to right, so no function is called unless all three were found.
        // Any miss leaves bShown FALSE and the console's own about box is shown instead.
        if (pfnVersion && pfnDisplay && pfnCopyright && pfnVersion(pApp->m_hInstance, szVersion, sizeof szVersion) &&
            pfnCopyright(pApp->m_hInstance, szLegal, sizeof szLegal)) {
            pfnDisplay(m_hWnd, pApp->m_strTitle, szVersion, szLegal, 0, 0, 0, LoadText(IDS_ABOUT_TEXT), 0);
            bShown = TRUE;
        }
    }
    if (!bShown) {
        CDialog dlg(IDD_ABOUTBOX, this);
        dlg.DoModal();
    }
    // Freed last, since the display function runs code of this library until its window closes.
    if (hLib) ::FreeLibrary(hLib);
}

// Start and the Stop and Pause pair are enabled by opposite values of the same flag, so they are
// never available together.
void CMainFrame::OnUpdateScan(CCmdUI* pCmdUI) { pCmdUI->Enable(!VarnelApp()->m_bScanActive); }

void CMainFrame::OnUpdateScanActive(CCmdUI* pCmdUI) { pCmdUI->Enable(VarnelApp()->m_bScanActive); }

void CMainFrame::OnUpdateNotSAdmin(CCmdUI* pCmdUI) { pCmdUI->Enable(!VarnelApp()->m_bSAdmin); }

void CMainFrame::OnUpdateNewScan(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(!VarnelApp()->m_bSAdmin && !VarnelApp()->m_bScanActive);
}
