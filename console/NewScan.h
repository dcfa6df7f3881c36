// COnDemand (template 5022): the console's new-scan dialog. What the next
// run scans (all mailboxes and folders, the chosen ones, or all but them;
// scan, resolve or both), the chosen targets through the picker, the
// attachment and message options through their dialogs, the auto-report
// and its administrator mailbox from the address book. The application
// fills it from its option record and writes it back after IDOK
// (CVarnelApp::PrefillNewScan, CVarnelApp::ApplyNewScan). UI thread only.
#pragma once

#include <afxcmn.h>
#include <afxcoll.h>
#include <afxwin.h>

#include "ScanTaskControls.h"
#include "Vantol5.h"
#include "resource.h"

class COnDemand : public CDialog {
public:
    explicit COnDemand(CWnd* pParent = nullptr);
    ~COnDemand() override;

    CDisabledListCtrl m_messageSummary, m_attachmentSummary, m_adminSummary;
    BOOL m_bReport = FALSE;
    int m_nScanType = 0;
    CObList m_targets{10};  // CScanObject, owned
    CStringList* m_pExtensions = nullptr;  // the record's list, worked on directly
    const CStringList* m_pEngineExtensions = nullptr;
    CStringList m_subjects{10};
    BOOL m_bSubjectFilter = TRUE;
    BOOL m_bScanBodies = TRUE;
    int m_nMessageAction = 0x400;
    BOOL m_bQuarantineMatches = TRUE;
    CVantolData m_scanOptions;
    CString m_strAdminMailbox;
    CString m_strTitle;
    CString m_strServer;  // the server of the server combo, for the pickers' sessions
    CFont m_font;

    // Replaces the targets by copies, each put at the head of the list.
    void SetTargets(const CObList& from);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnAttachmentOptions();
    afx_msg void OnMessageOptions();
    afx_msg void OnAdminMailbox();
    afx_msg void OnSelchangeScanWhat();
    afx_msg void OnSelectButton();
    afx_msg void OnReport() { UpdateData(TRUE); }
    afx_msg void OnDropdownScanWhat();
    afx_msg void OnCloseupScanWhat();
    DECLARE_MESSAGE_MAP()

private:
    void CheckTargets();
    void FillSummaries();
    CComboBox* ScanTypeCombo() { return static_cast<CComboBox*>(GetDlgItem(IDC_ND_SCANWHAT)); }
    int ScanMode() const { return m_nScanType & ~0x30; }
};

// Replaces the targets by copies of `from`, each put at the head of the list.
void ReplaceWithCopies(CObList& targets, const CObList& from);
// The target picker over a session for the server; true when the
// administrator chose (targets replaced by copies of the choice). An
// exception is shown and gives false.
bool PickScanTargets(CWnd* pParent, const CString& strServer, CObList& targets);
// The administrator's mailbox from the server's address book; true when one
// was chosen (its display name in strMailbox).
bool PickAdminMailbox(CWnd* pParent, const CString& strServer, CString& strMailbox);

// Engine extensions from an "EngineExtensions" value: split at "|", empty
// pieces dropped; the 84 built-in ones when none is left.
void SplitEngineExtensions(const CString& strValue, CStringList& list);
// The object name "/LIST=" carries for one target. pRootName and pRootPath
// are the public store's display name and its full root path ("name\top");
// both null when no session could be made.
CString ScanObjectName(const CString& strName, ULONG nType, ULONG bSubFolders, const CString* pRootName,
                       const CString* pRootPath);
