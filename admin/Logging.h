// CLogging: the logging page (dialog 2022). It edits which classes of events
// the product logs and the log database file (configuration properties),
// and how long the log database keeps its records: a number of days or a
// record limit, written straight into the server's LogDB and product keys.
// It starts the outside log viewer on the log database. User-interface
// thread only.
#pragma once

#include "InitDLL.h"

#include <afxcmn.h>

class CLogging : public CAdminDialog {
public:
    CLogging();

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    int m_nModified = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSwitch();
    afx_msg void OnServerSwitch();
    afx_msg void OnLimitChange();
    afx_msg void OnKeepByRecords();
    afx_msg void OnKeepByDays();
    afx_msg void OnBrowse();
    afx_msg void OnLogViewer();
    DECLARE_MESSAGE_MAP()

private:
    void OnKeepMode(bool bDays);
    void UpdateServerDetail();
    void ShowKeepMode(bool bDays);
    void ReadKeepDays();
    void WriteKeepRule();

    CString m_strLogPath;
    int m_nSys = 0, m_nError = 0, m_nInfo = 0, m_nWarn = 0;
    int m_nUser = 0;  // no control: kept as loaded
    int m_nServ = 0;
    int m_nServer = 0;        // box 1031: the server's log on or off
    int m_nServerEvents = 0;  // box 1124: its second level (stored as 2)
    int m_nLogSize = 1;
    int m_nKeepDays = 1;
    bool m_bReady = false;  // set once the page has filled its controls
    CButton m_radioRecords, m_radioDays;
    CEdit m_editDays, m_editSize;
};
