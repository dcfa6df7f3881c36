// COASummary: the on-access page of the server sheet (dialog 5021, fourth
// tab): read-only summaries of the attachment and message settings, the two
// dialogs that edit them, and at the commit the switch of the server's
// scanning method when it changed (ScanMethodSwitch.h). User-interface
// thread only.
#pragma once

#include "InitDLL.h"
#include "PageHelpers.h"
#include "SummaryLists.h"

class COASummary : public CAdminDialog {
public:
    COASummary();

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    CDisabledListCtrl m_msgList;
    CDisabledListCtrl m_attList;
    int m_nChanged = 0;
    CSummarySettings m_s;  // the attachment and message settings the on-demand page keeps too
    DWORD m_dwAttMethod = 0;
    DWORD m_dwMsgMethod = 0;
    // The store's scanning-interface options (its "Pestscan" values and "UpdateVersion").
    DWORD m_dwBackground = 0;
    DWORD m_dwVersionUpdate = 1;
    DWORD m_dwOpenRetryDelay = 500;
    DWORD m_dwSendRetryInterval = 60000;
    DWORD m_dwSendRetries = 4;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnScanOptions();
    afx_msg void OnSubjectList();
    DECLARE_MESSAGE_MAP()

private:
    void MarkChanged();
    void LoadAttachmentSettings();
    void LoadMessageSettings();
    void FillAttachmentSummary();
    void FillMessageSummary();
    CString BannerText();
};
