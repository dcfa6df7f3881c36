// CEncrypt: the encryption trust page (dialog 2025). Whose encrypted mail the
// product trusts (everyone, no one, or the senders listed here, picked from
// the address book) and whether PGP mail is trusted; saved into the
// configuration object's trust type, trusted-sender list and PGP switch.
// User-interface thread only.
#pragma once

#include "InitDLL.h"

#include <afxcmn.h>

class CTrustObject;

class CEncrypt : public CAdminDialog {
public:
    CEncrypt();

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    // The list's order: display names in byte order (multibyte-aware), so
    // upper case sorts before lower case.
    static int CALLBACK EncryptCompareFunc(LPARAM a, LPARAM b, LPARAM);

    int m_nModified = 0;
    int m_nTrustType = 0;  // 0 everyone, 1 no one, 2 the listed senders
    int m_nPgp = 1;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnAddmb();
    afx_msg void OnRemovemb();
    afx_msg void OnSelchangeTrustcombo();
    afx_msg void OnItemChanged(NMHDR* pNotify, LRESULT* pResult);
    afx_msg void OnPgpClicked();
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    void UpdateButtons();
    void ShowType();  // the combo shows the text of m_nTrustType
    void InsertRecord(CTrustObject* pRecord);
    bool IsListed(const BYTE* pEntryID, ULONG cbEntryID);
    void DeleteItemRecords();

    CListCtrl m_list;
    CImageList m_images;
    CString m_strEveryone, m_strNoOne, m_strListed;
};
