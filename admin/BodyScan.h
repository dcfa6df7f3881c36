// CBodyScan (template 5019): the modal dialog of how message bodies are
// scanned: the message scanning method the server supports, body scanning
// and its action, and the subject lines that block a message. CDlgSubjectAdd
// (template 5020) asks for one subject line. Callers fill the members before
// DoModal and read them back after IDOK. User-interface thread only.
#pragma once

#include "PageHelpers.h"

#include <afxcmn.h>
#include <afxcoll.h>

class CBodyScan : public CZYTBaseDialog {
public:
    explicit CBodyScan(CWnd* pParent = nullptr);

    CListCtrl m_list;
    BOOL m_bSubjectBlocking = FALSE;
    BOOL m_bScanBodies = TRUE;
    BOOL m_bQuarantineOnSubject = TRUE;
    CStringList m_subjects;
    int m_nMessageAction = 0;
    int m_nMessageMethod = 0;
    int m_nAttachmentMethod = 0;  // not shown; the method rules may change it
    BOOL m_bOnDemand = FALSE;
    BOOL m_bChanged = FALSE;
    CFont m_bannerFont;
    const CString* m_pBanner = nullptr;

    // Whether a caller's subject rule asks the ESE notice (string 2390) at OK.
    static bool NeedsEseSubjectNotice(int nMethod, BOOL bOnDemand, BOOL bBlocking, BOOL bQuarantine, int nSubjects);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnAdd();
    afx_msg void OnEdit();
    afx_msg void OnRemove();
    afx_msg void OnDblClk(NMHDR*, LRESULT* pResult);
    afx_msg void OnItemChanged(NMHDR*, LRESULT* pResult);
    afx_msg void OnEndLabelEdit(NMHDR* pNotify, LRESULT* pResult);
    afx_msg void OnCheckClicked();
    afx_msg void OnMethodChanged();
    afx_msg void OnHelpButton();
    DECLARE_MESSAGE_MAP()

private:
    void UpdateControls();
    void FillMethods();
    int SelectedMethod() const;  // -1: nothing selected
    int FindSubject(const CString& strText, int nSkip = -1) const;  // case ignored
    void ShowEntry(int nItem);

    CString m_strServer;
};

class CDlgSubjectAdd : public CZYTBaseDialog {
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
