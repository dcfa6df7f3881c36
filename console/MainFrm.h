// CMainFrame: the console's main window: the run view, a rebar with the
// server bar and the toolbar, and the status bar whose second pane shows the
// run's percentage as a bar. Its window class has a fixed name, by which a
// second console of the same mode finds it. UI thread.
#pragma once

#include <afxext.h>
#include <afxwin.h>

#include "ChildView.h"

#define VARNEL_FRAME_CLASS "VarnelFrame"

// Pane 1 is owner-drawn: a blue bar as many pixels wide as its number, the
// number in white across the whole pane.
class CODStatusBar : public CStatusBar {
public:
    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
};

class CServerBar : public CDialogBar {
public:
    CStringList m_ServerNames{10};
    BOOL m_bEnumerated = FALSE;
};

class CMainFrame : public CFrameWnd {
public:
    CMainFrame() = default;
    ~CMainFrame() override;

    CString GetServerText() const;
    void SetServerText(LPCSTR pszServer);
    void SetPercent(LPCSTR pszPercent);

    CChildView m_wndView;
    CToolBar m_wndToolBar;
    CODStatusBar m_wndStatusBar;
    CServerBar m_wndServerBar;
    CReBar m_wndReBar;

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnDestroy();
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnServerDropDown();
    afx_msg void OnServerSelChange();
    afx_msg void OnScan();
    afx_msg void OnStop();
    afx_msg void OnPause();
    afx_msg void OnSelectComputer();
    afx_msg void OnAbout();
    afx_msg void OnUpdateScan(CCmdUI* pCmdUI);
    afx_msg void OnUpdateScanActive(CCmdUI* pCmdUI);
    afx_msg void OnUpdateNotSAdmin(CCmdUI* pCmdUI);
    afx_msg void OnUpdateNewScan(CCmdUI* pCmdUI);
    DECLARE_MESSAGE_MAP()
};

CMainFrame* MainFrame();
