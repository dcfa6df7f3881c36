// CDialogSettings (template 132): a settings dialog of the console that no
// command opens: what a scan covers (mode 1 the chosen mailboxes, 2 all but
// them, 0 all) with its targets from the picker, the scan options of the
// Vantol5 control, and a report to the administrator's mailbox picked from
// the address book. UI thread only.
#pragma once

#include <afxcoll.h>
#include <afxwin.h>

#include "Vantol5.h"

class CDialogSettings : public CDialog {
public:
    explicit CDialogSettings(CWnd* pParent = nullptr);
    ~CDialogSettings() override;

    CObList m_scanObjects{10};  // CScanObject, owned
    int m_nMode = 0;
    CVantolData m_scanOptions;
    CString m_strAdminMailbox;
    BOOL m_bReport = FALSE;
    CString m_strServer;  // for the pickers' sessions

    static void CALLBACK OptionsCallback(int nCode, LPARAM lValue, LPVOID pContext);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnSelchangeMode();
    afx_msg void OnReport();
    afx_msg void OnSelect();
    afx_msg void OnPickAdmin();
    DECLARE_MESSAGE_MAP()

private:
    CComboBox* ModeCombo() { return static_cast<CComboBox*>(GetDlgItem(1005)); }
    BOOL m_bControlReady = FALSE;
};
