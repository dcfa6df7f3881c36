// A frame with a menu from the language DLL, a toolbar, a status bar and a
// view: commands from the menu and the toolbar reach the view's message map
// first, update handlers enable toolbar buttons and menu items, and the bars
// and the view are laid out in the client area.
#include "gui_test_ids.h"
#include "gui_test_support.h"
#include "../testkit/GuiTestKit.h"

#include <afxext.h>
#include <gtest/gtest.h>

namespace {

class CTestView : public CWnd {
public:
    int m_nStops = 0;

protected:
    afx_msg void OnStop() { ++m_nStops; }
    DECLARE_MESSAGE_MAP()
};

// Only the stop command is handled here; pause has no entry and so passes on to the frame.
BEGIN_MESSAGE_MAP(CTestView, CWnd)
    ON_COMMAND(ID_SCAN_STOP, OnStop)
END_MESSAGE_MAP()

class CTestFrame : public CFrameWnd {
public:
    CTestView m_view;
    CToolBar m_toolBar;
    CStatusBar m_statusBar;
    BOOL m_bScanActive = FALSE;
    int m_nPauses = 0;

protected:
    // Returning -1 makes the creation of the frame fail, and with it Create in the test. The base
    // class goes first, then the bars and the view as children of the frame.
    afx_msg int OnCreate(LPCREATESTRUCT lpcs)
    {
        if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
        // The separator takes up a place of its own, so the count passed to SetButtons is 3 for
        // two real buttons.
        static const UINT buttons[] = {ID_SCAN_STOP, ID_SEPARATOR, ID_SCAN_PAUSE};
        static const UINT panes[] = {ID_SEPARATOR, ID_SEPARATOR};
        if (!m_toolBar.Create(this) || !m_toolBar.SetButtons(buttons, 3)) return -1;
        if (!m_statusBar.Create(this) || !m_statusBar.SetIndicators(panes, 2)) return -1;
        m_statusBar.SetPaneInfo(1, ID_SEPARATOR, SBPS_NORMAL, 100);
        m_statusBar.SetPaneText(1, "0");
        // The layout gives the space left by the bars to the child with the ID AFX_IDW_PANE_FIRST,
        // so the 10 by 10 rectangle does not last.
        if (!m_view.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, AFX_IDW_PANE_FIRST))
            return -1;
        // The frame offers commands to its active view first; without this call OnStop would not
        // be reached.
        SetActiveView(&m_view);
        return 0;
    }
    // The quit message makes GetMessageA return 0, which ends the loop in the test's thread
    // function.
    afx_msg void OnDestroy()
    {
        CFrameWnd::OnDestroy();
        ::PostQuitMessage(0);
    }
    afx_msg void OnPause() { ++m_nPauses; }
    // Serves both commands, and toolbar buttons as well as menu items: pCmdUI stands for whichever
    // is being updated.
    afx_msg void OnUpdateScan(CCmdUI* pCmdUI) { pCmdUI->Enable(m_bScanActive); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_COMMAND(ID_SCAN_PAUSE, OnPause)
    ON_UPDATE_COMMAND_UI(ID_SCAN_STOP, OnUpdateScan)
    ON_UPDATE_COMMAND_UI(ID_SCAN_PAUSE, OnUpdateScan)
END_MESSAGE_MAP()

TEST(FrameWindow, CommandsReachTheViewFirstAndUpdateHandlersEnableButtons)
{
    ASSERT_NE(nullptr, CvxLoadTestResources());
    CTestFrame* pFrame = new CTestFrame;  // frames delete themselves when destroyed
    // The frame is created and pumped in one thread, because Windows delivers a window's messages
    // to the thread that created it.
    CvxGuiThread ui([&]() -> INT_PTR {
        if (!pFrame->Create(nullptr, "Console", WS_OVERLAPPEDWINDOW, CRect(0, 0, 400, 300), nullptr,
                            MAKEINTRESOURCEA(IDR_CONSOLE)))
            return -1;
        pFrame->ShowWindow(SW_SHOW);
        pFrame->RecalcLayout();
        MSG msg;
        while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // Gives the MFC windows from the target upwards the chance to consume a message before
            // it is translated and dispatched.
            if (!CWnd::WalkPreTranslateTree(msg.hwnd, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
        }
        return 0;
    });
    HWND hFrame = nullptr, hToolBar = nullptr, hStatus = nullptr;
    int nStops = 0, nPauses = 0;
    CRect rcClient, rcView, rcTool, rcStatus;
    ASSERT_TRUE(ui.Invoke([&] {
        hFrame = pFrame->m_hWnd;
        hToolBar = pFrame->m_toolBar.m_hWnd;
        hStatus = pFrame->m_statusBar.m_hWnd;
        pFrame->GetClientRect(&rcClient);
        pFrame->m_view.GetWindowRect(&rcView);
        // GetWindowRect returns screen coordinates; each rectangle is moved into the frame's
        // client area so that the edges can be compared.
        pFrame->ScreenToClient(&rcView);
        pFrame->m_toolBar.GetWindowRect(&rcTool);
        pFrame->ScreenToClient(&rcTool);
        pFrame->m_statusBar.GetWindowRect(&rcStatus);
        pFrame->ScreenToClient(&rcStatus);
    }));
    ASSERT_NE(nullptr, hFrame);
    // Toolbar on top, status bar at the bottom, the view between them.
    EXPECT_EQ(0, rcTool.top);
    EXPECT_EQ(rcClient.bottom, rcStatus.bottom);
    EXPECT_EQ(rcTool.bottom, rcView.top);
    EXPECT_EQ(rcStatus.top, rcView.bottom);

    char sz[32] = "";
    SendMessageA(hStatus, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(sz));
    EXPECT_STREQ("0", sz);

    // The update handler follows the frame's state.
    SendMessageA(hFrame, WM_IDLEUPDATECMDUI, TRUE, 0);
    EXPECT_FALSE(SendMessageA(hToolBar, TB_ISBUTTONENABLED, ID_SCAN_STOP, 0));
    ui.Invoke([&] { pFrame->m_bScanActive = TRUE; });
    // The loop above has no idle step of its own, so the test sends the message that makes the
    // bars run their update handlers.
    SendMessageA(hFrame, WM_IDLEUPDATECMDUI, TRUE, 0);
    EXPECT_TRUE(SendMessageA(hToolBar, TB_ISBUTTONENABLED, ID_SCAN_STOP, 0));
    HMENU hScan = GetSubMenu(GetMenu(hFrame), 0);
    ui.Invoke([&] { pFrame->m_bScanActive = FALSE; });
    // A frame updates a popup's items when the popup is about to open. The flag was set to FALSE
    // just before, so Pause must turn grey without a toolbar update.
    SendMessageA(hFrame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hScan), 0);
    EXPECT_TRUE(GetMenuState(hScan, ID_SCAN_PAUSE, MF_BYCOMMAND) & MF_GRAYED);

    // A menu command and a toolbar button: the view's handler, then the frame's.
    SendMessageA(hFrame, WM_COMMAND, MAKEWPARAM(ID_SCAN_STOP, 0), 0);
    // BN_CLICKED is 0, so this differs from the menu command only in the toolbar handle; both
    // count, which makes 2 stops.
    SendMessageA(hFrame, WM_COMMAND, MAKEWPARAM(ID_SCAN_STOP, BN_CLICKED), reinterpret_cast<LPARAM>(hToolBar));
    SendMessageA(hFrame, WM_COMMAND, MAKEWPARAM(ID_SCAN_PAUSE, BN_CLICKED), reinterpret_cast<LPARAM>(hToolBar));
    ui.Invoke([&] {
        nStops = pFrame->m_view.m_nStops;
        nPauses = pFrame->m_nPauses;
        CvxSaveWindowPng(hFrame, CvxScreenshotPath("frame.png").c_str());
    });
    EXPECT_EQ(2, nStops);
    EXPECT_EQ(1, nPauses);

    // Closing destroys the frame, OnDestroy posts the quit message and the loop returns 0. The
    // frame object deletes itself on the way, so pFrame must not be used from here on.
    PostMessageA(hFrame, WM_CLOSE, 0, 0);
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(0, ui.Result());
}

} // namespace
