// COnDemand (template 5022): the what-to-scan page of a scan task: the scan
// type (all, the chosen targets, all but them; scan, resolve or both), the
// targets through the picker, and the attachment, message and incremental
// options with read-only summaries of each. COnDemandPP: the modal scan-task
// sheet with the when-to-run page (CSchedDlg) and this page; the Schedule
// page loads both before DoModal and reads them back after IDOK.
// User-interface thread only.
#pragma once

#include "PageHelpers.h"
#include "SchedDlg.h"
#include "Vantol5.h"

#include <afxcoll.h>
#include <afxdlgs.h>
#include <mapix.h>

class COnDemand : public CPropertyPage {
public:
    COnDemand(IMAPISession* pSession, CWnd* pParent);
    ~COnDemand() override;

    CDisabledListCtrl m_messageSummary, m_attachmentSummary, m_incrementalSummary;
    BOOL m_bReport = FALSE;
    IMAPISession* m_pSession = nullptr;
    CString m_strCaption;
    CImageList m_images;
    CStringList* m_pWorkingExtensions = nullptr;
    CStringList* m_pEngineExtensions = nullptr;
    CStringList* m_pWorkingSubjects = nullptr;
    int m_nScanType = 0;  // 0 all, 1 the targets, 2 all but them; | 0x10 resolve, | 0x20 scan and resolve
    CObList m_targets{10};  // CScanObject, owned
    DWORD m_dwBlockMode = 0;
    CStringList m_blockedExtensions{10}, m_blockedNames{10};
    DWORD m_dwBlockSize = 0, m_dwBlockCriteria = 0;
    CStringList m_subjects{10};
    BOOL m_bSubjectFilter = TRUE;
    BOOL m_bScanBodies = TRUE;
    int m_nMessageAction = 0x400;
    BOOL m_bQuarantineMatches = TRUE;
    CVantolData m_scanOptions;
    int m_nIncrementalMode = 0;  // 0 none, 1 since the last scan, 2 since m_tSince
    CTime m_tSince;
    CFont m_font;
    const CString* m_pServerText = nullptr;

    void ReplaceTargets(const CObList& from);
    // The mode without the resolve bits.
    int ScanMode() const { return m_nScanType & ~0x30; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnAttachmentOptions();
    afx_msg void OnMessageOptions();
    afx_msg void OnIncremental();
    afx_msg void OnSelchangeScanWhat();
    afx_msg void OnSelectButton();
    afx_msg void OnReport() { UpdateData(TRUE); }
    afx_msg void OnDropdownScanWhat();
    afx_msg void OnCloseupScanWhat();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

    void CheckTargets();
    CComboBox* ScanTypeCombo();
    void FillAttachmentSummary();
    void FillMessageSummary();
    void FillIncrementalSummary();
};

class COnDemandPP : public CPropertySheet {
    DECLARE_DYNAMIC(COnDemandPP)
public:
    COnDemandPP(IMAPISession* pSession, LPCSTR pszCaption, BOOL bNoSchedule, BOOL bNameLocked, CWnd* pParent,
                UINT nSelectPage, const CString* pServerText);

    COnDemand m_whatToScan;
    CSchedDlg m_whenToRun;
    const CString* m_pServerText;
};
