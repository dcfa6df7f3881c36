// CODSummary: the on-demand page of the server sheet (dialog 5023, fifth
// tab): the defaults of the server's on-demand scans (what to scan and which
// mailboxes, the attachment, message and incremental settings, the report)
// in read-only summaries, the dialogs that edit them, and the start of the
// on-demand scan console for the server. User-interface thread only.
#pragma once

#include "InitDLL.h"
#include "PageHelpers.h"
#include "SummaryLists.h"

#include <afxcoll.h>

class CODSummary : public CAdminDialog {
public:
    CODSummary();
    ~CODSummary() override;

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    // The nine values of what to scan, in the short list's order.
    static const DWORD s_scanWhat[9];

    CDisabledListCtrl m_msgList;
    CDisabledListCtrl m_attList;
    CDisabledListCtrl m_incList;
    BOOL m_bSendReport = FALSE;
    int m_nChanged = 0;
    int m_nScanWhat = 0;
    CObList m_targets;  // CScanObject copies
    CSummarySettings m_s;  // the attachment and message settings the on-access page keeps too
    DWORD m_dwIncremental = 0;
    DWORD m_dwSince = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnScanOptions();
    afx_msg void OnSubjectList();
    afx_msg void OnIncremental();
    afx_msg void OnScanWhatChanged();
    afx_msg void OnScanWhatDropDown();
    afx_msg void OnScanWhatCloseUp();
    afx_msg void OnSelectButton();
    afx_msg void OnStartConsole();
    afx_msg void OnReportClicked();
    afx_msg void OnKillActive(NMHDR* pNotify, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

private:
    void MarkChanged();
    void LoadScanWhatSettings();
    void LoadAttachmentSettings();
    void LoadMessageSettings();
    void LoadIncrementalSettings();
    void FillSummaries();
    void FillShortList();
    void SelectScanWhat();
    void UpdateSelectButton();
    void CheckTargets();
    void DeleteTargets();
    CString BannerText();
};
