// CUtils: the update settings page (dialog 2024). Where the servers get
// engine and DAT updates (the internet, a folder or share the update
// service reads, or a local folder this page copies from), the servers that
// take part, the download settings through the outside "wendoconf.dll", and
// "Update now" with its progress window. User-interface thread only; the
// update run's callback runs on the run's thread and reaches the progress
// window only through its CProgressReport.
#pragma once

#include "InitDLL.h"

#include <afxcoll.h>

class CProgressReport;
class CUpdateSystem;

class CUtils : public CAdminDialog {
public:
    CUtils();
    ~CUtils() override;

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override;
    void DoHelp() override;

    // Source choice 2's folder rule: at least two characters, ":\" as the
    // second and third or a leading "\\".
    static BOOL IsValidSourceFolder(const CString& strFolder);
    // The text handed to "wendoconf.dll": "s%d=%s\r\n" per server (within
    // 4096 characters), "/source=", "/rootkey=".
    static CString ConfigureText(const CStringList& servers, int nSource);
    // The progress callback of the update run.
    static void ProgressCallBack(int nPercent, LPCSTR pszState, CUpdateSystem* pWorker);

    enum { kSourceInternet = 0, kSourceShare = 1, kSourceCopy = 2 };

    int m_nModified = 0;
    CString m_strServer;
    CStringList m_selected;
    int m_nSource = kSourceCopy;
    int m_nInstall = 0;
    CString m_strSourceDir = "A:\\";
    BOOL m_bBusy = FALSE;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSourceInternet() { OnSource(kSourceInternet); }
    afx_msg void OnSourceShare() { OnSource(kSourceShare); }
    afx_msg void OnSourceCopy() { OnSource(kSourceCopy); }
    afx_msg void OnInstallClicked();
    afx_msg void OnFolderChanged();
    afx_msg void OnBrowse();
    afx_msg void OnConfigure();
    afx_msg void OnAddServer();
    afx_msg void OnRemoveServer();
    afx_msg void OnServerSelChange() { UpdateButtons(); }
    afx_msg void OnUpdateNow();
    DECLARE_MESSAGE_MAP()

private:
    void OnSource(int nSource);
    void SetSource(int nSource);
    int GetSource();
    void TakeValues();
    void CollectSelected();
    BOOL Validate();
    void UpdateButtons();
    BOOL RunConfigure();
    void RunUpdate();
    int Message(UINT nId, LPCSTR pszName = nullptr, LPCSTR pszFormat = nullptr);
    BOOL m_bInitialised = FALSE;
};
