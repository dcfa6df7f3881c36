// The console's option dialogs of a new scan: CMailbox (template 106), the
// scan options of the scan-options control Vantol5 and the attachment action,
// always in task mode; CBodyScan (template 5019), body scanning and its
// action and the subject lines whose messages are blocked; CDlgSubjectAdd
// (template 5020), one subject line. Callers set the members before DoModal
// and read them back after IDOK. UI thread only.
#pragma once

#include <afxcmn.h>
#include <afxcoll.h>
#include <afxwin.h>

#include "Vantol5.h"

// The dialog's own font made 24 units high with weight 800 for control 1001,
// with the title text.
void ShowDialogTitle(CDialog* pDlg, CFont& font, const CString* pTitle);

class CMailbox : public CDialog {
public:
    explicit CMailbox(CWnd* pParent = nullptr);

    CVantolData m_scanOptions;
    DWORD m_dwBlockMode = 0;
    BOOL m_bTaskMode = TRUE;
    CFont m_font;
    const CString* m_pTitle = nullptr;

    virtual BOOL bSaveData() { return TRUE; }
    virtual BOOL bApplyData() { return TRUE; }
    virtual BOOL HelpAvailable() { return TRUE; }
    virtual void ShowPageHelp();

    static void CALLBACK MailboxControlCallback(int nCode, LPARAM lValue, LPVOID pContext);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnSelchangeMethod() { ::MessageBeep(0); }
    afx_msg void OnBlockAll();
    afx_msg void OnHelpButton() { ShowPageHelp(); }
    DECLARE_MESSAGE_MAP()

private:
    BOOL m_bControlReady = FALSE;
};

class CBodyScan : public CDialog {
public:
    explicit CBodyScan(CWnd* pParent = nullptr);

    CListCtrl m_list;
    BOOL m_bSubjectFilter = FALSE;
    BOOL m_bScanBodies = TRUE;
    BOOL m_bQuarantine = TRUE;
    CStringList m_subjects{10};
    int m_nMessageAction = 0;
    int m_nScope = 0;
    BOOL m_bRestricted = FALSE;
    BOOL m_bChanged = FALSE;
    CFont m_font;
    const CString* m_pTitle = nullptr;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnAdd();
    afx_msg void OnEdit();
    afx_msg void OnRemove();
    afx_msg void OnDblClk(NMHDR*, LRESULT* pResult);
    afx_msg void OnItemChanged(NMHDR*, LRESULT* pResult);
    afx_msg void OnEndLabelEdit(NMHDR* pNotify, LRESULT* pResult);
    afx_msg void OnCheckClicked();
    afx_msg void OnHelpButton();
    DECLARE_MESSAGE_MAP()

private:
    void UpdateControls();
    void ShowEntry(int nItem);
    int FindSubject(const CString& strText, int nSkip = -1) const;
};

class CDlgSubjectAdd : public CDialog {
public:
    explicit CDlgSubjectAdd(CWnd* pParent = nullptr);

    CString m_strCaption;
    CString m_strSubject;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void UpdateOkButton();
    DECLARE_MESSAGE_MAP()
};
