// Three small modal option dialogs of the scan settings: CDlgAvapiConfig
// (template 179) the options of scanning through the store's interface,
// CDlgBlockOpts (template 169) how attachments are blocked, with the
// extension and file-name list dialogs, and CDlgDisableDays (template 172)
// week days. Each works on its members, which the caller fills before
// DoModal and reads back after IDOK. User-interface thread only.
#pragma once

#include "PageHelpers.h"

#include <afxcoll.h>

class CDlgAvapiConfig : public CZYTBaseDialog {
public:
    explicit CDlgAvapiConfig(CWnd* pParent = nullptr);

    BOOL m_bBackgroundScanning = FALSE;
    BOOL m_bVersionUpdate = TRUE;
    int m_nOpenRetryDelay = 500;
    int m_nSendRetryInterval = 60000;
    int m_nSendRetries = 4;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnBackgroundScanning();
    DECLARE_MESSAGE_MAP()

private:
    int m_nOldOpenRetryDelay = 0;
    int m_nOldSendRetryInterval = 0;
    int m_nOldSendRetries = 0;
    BOOL m_bNoticeShown = FALSE;
};

class CDlgBlockOpts : public CZYTBaseDialog {
public:
    explicit CDlgBlockOpts(CWnd* pParent = nullptr);

    BOOL m_bByExtension = FALSE;
    BOOL m_bByName = FALSE;
    BOOL m_bBySize = FALSE;
    int m_nSize = 0;  // in KB
    BOOL m_bEncrypted = FALSE;
    CStringList m_extensions;
    CStringList m_names;

    // A list as the edits show it: joined with "," (nothing after the last).
    static CString Joined(const CStringList& list);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnBlockByExtension();
    afx_msg void OnBlockByName();
    afx_msg void OnBlockBySize();
    afx_msg void OnEditExtensions();
    afx_msg void OnEditNames();
    DECLARE_MESSAGE_MAP()

private:
    void ApplyRules();
    void EditList(CStringList& list, int nMode, BOOL& bBlock);
};

class CDlgDisableDays : public CZYTBaseDialog {
public:
    explicit CDlgDisableDays(CWnd* pParent = nullptr);

    CCheckListBox m_days;
    int m_nDayMask = 0;  // Sunday 1, Monday 2, ... Saturday 64

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    DECLARE_MESSAGE_MAP()
};
