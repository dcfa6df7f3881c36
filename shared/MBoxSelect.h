// CMBoxSelect: the modal dialog in which the user chooses mailboxes (homed
// on the administered server) and connectors of its site to scan; the
// chosen entries come back as MBObject records with address-book entry ids.
// User-interface thread of the caller only.
#pragma once

#include "AVSess.h"
#include "PickerHost.h"
#include "PickerResource.h"

#include <afxcmn.h>
#include <afxcoll.h>
#include <afxwin.h>

#include <mapix.h>

class CMBoxSelect : public CDialog {
public:
    CMBoxSelect(IMAPISession* pSession, const CString& strObjectName, CWnd* pParent);
    ~CMBoxSelect() override;

    // After IDOK: the chosen entries (owned by the dialog; copy them).
    CObList m_ResultList{10};

    static int CALLBACK MBCompareFunc(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
    // The server component of a configuration object's name, or empty.
    static CString ServerFromObjectName(const CString& strObjectName);
    // TRUE when the home-server text (a DN such as ".../cn=Servers/cn=EX1/cn=Microsoft MTA")
    // names exactly this server (without regard to case).
    static BOOL IsHomedOn(LPCSTR pszHomeServer, const CString& strServer);

protected:
    CListCtrl m_ChosenList;
    CListCtrl m_SelList;
    SafeInterfacePtr<IMAPISession> m_session;
    CString m_strObjectName;
    CImageList m_imageList;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnAddMail();
    afx_msg void OnRemove();
    afx_msg void OnDblclkSelList(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDblclkChosenList(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnSetfocusSelList(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnKillfocusSelList(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

private:
    void ListMailboxes(LPADRBOOK pAddrBook, const CString& strServer);
    void ListConnectors(LPADRBOOK pAddrBook, const CString& strServer);
    void InsertEntry(const CString& strName, const BYTE* pEntryID, ULONG cbEntryID);
    // bAdd: available to chosen (rows get the focused state).
    void MoveRows(CListCtrl& from, CListCtrl& to, BOOL bAdd);
    static void DeleteRowObjects(CListCtrl& list);
};
