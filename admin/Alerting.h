// CAlerting: the alerting page (dialog 2201). It switches the product's
// alerting through the outside alert product on or off (a configuration
// property) and starts that product's configuration program from the
// administered server's administrative share, to edit its alert messages or
// for its general configuration. User-interface thread only.
#pragma once

#include "InitDLL.h"

class CAlerting : public CAdminDialog {
public:
    CAlerting();

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    // The configuration program as the administrator's computer reaches it:
    // "\\server\C$\folder\alarcnfg.exe" for the install folder "C:\folder"
    // (a trailing backslash dropped). FALSE for a folder that is not a path
    // on one of the server's drives (or holds a quote).
    static BOOL ConfigProgramPath(const CString& strServer, const CString& strInstallDir, CString& strFolder,
                                  CString& strProgram);

    int m_nModified = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnAlertingClicked();
    afx_msg void OnEditMessages();
    afx_msg void OnAlertConfig();
    DECLARE_MESSAGE_MAP()

private:
    void StartConfigProgram(bool bEditMessages);

    int m_nAlerting = 0;
};
