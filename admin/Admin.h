// CAdmin: the administration page, first of the server pages (dialog 108).
// Its initialisation loads the configuration for the whole sheet; it edits
// the administrator notification list, the quarantine location (a folder or
// a database) and the scan engine's time-out, which lives in the server's
// registry. User-interface thread only.
#pragma once

#include "InitDLL.h"

#include <afxcmn.h>

class CNotifyObject;

class CAdmin : public CAdminDialog {
public:
    CAdmin();
    ~CAdmin() override;

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    // The text id of an address type ("EX", "SMTP", ...; 400 for others).
    static UINT ExpandAdr(const CString& strType);

    int m_nModified = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL InitDialog();

    afx_msg void OnAddMb();
    afx_msg void OnRemMb();
    afx_msg void OnItemChanged(NMHDR* pNotify, LRESULT* pResult);
    afx_msg void OnChangeQt();
    afx_msg void OnSelectDatabaseType();
    afx_msg void OnSelectFolderType();
    afx_msg void OnEngineTimeoutChange();
    afx_msg void OnQuarantineViewer();
    // The configuration text export and import (AdminImport.cpp).
    afx_msg void OnExport();
    afx_msg void OnImport();
    DECLARE_MESSAGE_MAP()

private:
    // The imported scanning methods applied to the server as the on-access
    // page's commit applies its own.
    void ApplyScanMethods(DWORD dwAttMethod, DWORD dwMsgMethod);
    void UpdateRemoveButton();
    void ShowQuarantineLocation();
    void SizeAddressColumn();
    void InsertRecord(CNotifyObject* pRecord);
    void SortList();
    bool IsInList(const CString& strOrgSite, const CString& strName, const CString& strEmail) const;
    void ReadEngineTimeout();
    void WriteEngineTimeout();
    void DeleteRecords();

    CListCtrl m_list;
    CImageList m_images;
    CObList m_records;  // CNotifyObject copies, one per list item
    CString m_strLocation;
    CString m_strFolderPath;
    CString m_strDatabasePath;
    int m_nType = 1;
    int m_nEngineTimeout = 3600000;
    CButton m_btnViewer;
};

// Frees the import DLL if the import loaded it (at the extension's exit).
void UnloadImporra();

// Dialog data of the page: the engine time-out shown in minutes (1 to
// 2880) and kept in milliseconds.
void AFXAPI DDX_TimeoutMinutes(CDataExchange* pDX, int nIDC, int& nMilliseconds);
