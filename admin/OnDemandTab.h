// Server pages that no part of the sheet creates: COnDemandTab (the older
// on-demand settings page, template 2026) and CPubFolder (the public-folder
// scan settings, template 107), both over CScanSettingsPage: what to scan
// and its targets, the scan-options control of Vantol5, the action, the file
// selection and the extension list of their kind of scan. CDlgTimePick is
// the date-and-time picker the on-demand page opens for its since-time.
// User-interface thread only.
#pragma once

#include "InitDLL.h"
#include "PageHelpers.h"
#include "Vantol5.h"

#include <afxcoll.h>

class CConfigObject;

// Which settings of the configuration a page keeps, and where.
struct CScanPageKind {
    LPCSTR pszClass;  // for the traces
    ULONG ulWhat, ulOptions, ulAction, ulSelectFiles;
    LPCSTR pszWhat, pszOptions, pszAction, pszSelectFiles;  // the tags' names in the traces
    CStringList CConfigObject::*pExtensions;
    CObList CConfigObject::*pTargets;  // CScanObject
    int nOptionsControl;
    int nPickerMode;  // of CSelectList
    UINT nLogText;
    UINT nHelp;
};

class CScanSettingsPage : public CAdminDialog {
public:
    CScanSettingsPage(UINT nIDTemplate, UINT nIDTitle, const CScanPageKind& kind);
    ~CScanSettingsPage() override;

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    int m_nModified = 0;
    int m_nScanWhat = 0;  // 0 all, 1 the targets, 2 all but the targets
    CVantolData m_scanOptions;
    CObList m_targets;  // CScanObject copies, owned

    static void CALLBACK OptionsCallback(int nCode, LPARAM lValue, LPVOID pContext);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // Reads a number setting (traced and left as it is when that fails).
    void Read(ULONG ulTag, LPCSTR pszTag, DWORD& v);
    void Write(ULONG ulTag, LPCSTR pszTag, DWORD v);
    void Changed() { MarkChanged(m_nModified); }

    afx_msg void OnSelchangeScanwhat();
    afx_msg void OnSelectButton();
    DECLARE_MESSAGE_MAP()

    const CScanPageKind& m_kind;

private:
    void CheckTargets();
    void DeleteTargets();
    void FollowScanWhat();
    BOOL m_bControlReady = FALSE;
};

class COnDemandTab : public CScanSettingsPage {
public:
    COnDemandTab();
    BOOL bSaveData() override;

    int m_nIncremental = 0;  // 0 every message, 1 since the last scan, 2 since m_dwSince
    DWORD m_dwSince = 0;
    BOOL m_bReport = FALSE;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnIncremental();
    afx_msg void OnPickSince();
    afx_msg void OnReport();
    afx_msg void OnStartConsole();
    DECLARE_MESSAGE_MAP()

private:
    void ShowSince();
};

class CPubFolder : public CScanSettingsPage {
public:
    CPubFolder();
};

// A date and a time (template 5031).
class CDlgTimePick : public CZYTBaseDialog {
public:
    explicit CDlgTimePick(CWnd* pParent = nullptr);
    CTime m_time;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
};
