// CFolderPicker: the modal dialog that shows a MAPI session's message stores
// as a tree below "Microsoft Exchange" (stores, then their IPM subtrees level
// by level) and collects the selected folders' entry ids and display paths
// into a CEIDlist; CMultiTreeCtrl, its tree with Ctrl-click multiple
// selection. User-interface thread of the caller only.
#pragma once

#include "AVSess.h"
#include "EIDList.h"
#include "PickerResource.h"

#include <afxcmn.h>
#include <afxwin.h>

#include <mapix.h>

enum PickType { PickPublicStore = 0, PickStoreByName = 1, PickPrivateStore = 2, PickAllStores = 3 };

// One tree item's record, one MAPI allocation chain.
struct MailID {
    ULONG ulObjType;  // MAPI_SESSION (root), MAPI_STORE, MAPI_FOLDER
    ULONG cbEntryID;
    LPENTRYID lpEntryID;
    LPSTR lpszDisplayName;
    LPSTR lpszPath;  // null for the root
    LPMDB lpMDB;     // a store item's store once opened
};

class CMultiTreeCtrl : public CTreeCtrl {
public:
    CMultiTreeCtrl() = default;

protected:
    BOOL m_bCtrlClick = FALSE;

    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()
};

class CFolderPicker : public CDialog {
public:
    CFolderPicker(IMAPISession* pSession, CWnd* pParent, PickType ePickType = PickAllStores, int bOneShot = 0,
                  UINT nHelpID = IDD_FOLDERPICKER);
    ~CFolderPicker() override;

    // The picker's own list (deleted with the picker).
    CEIDlist* GetEIDList() { return m_pEIDList; }

protected:
    CButton m_btnOK;
    CButton m_btnCancel;
    CMultiTreeCtrl m_tree;
    int m_bOneShot;
    SafeInterfacePtr<IMAPISession> m_session;
    LPMAPIFOLDER m_pCurrentFolder = nullptr;
    CImageList m_imageList;
    ULONG m_cSlots = 0;
    LPMDB* m_rgpMDB = nullptr;
    ULONG* m_rgcbStoreID = nullptr;
    LPENTRYID* m_rgpStoreID = nullptr;
    CString m_strCurrentPath;
    PickType m_ePickType;
    CEIDlist* m_pEIDList = nullptr;
    BOOL m_bMapiInitialized = FALSE;  // MAPIUninitialize only after our own MAPIInitialize

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnClose();
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    afx_msg void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnItemExpanding(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnSelChanging(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

    HRESULT HrInitialize();
    void HrUninitialize();
    HRESULT OpenMsgStore(ULONG cbEntryID, LPENTRYID lpEntryID, LPMDB* ppMDB);
    void LogoffMessageStore();
    HRESULT AddTreeViewItems();
    HTREEITEM AddOneItem(HTREEITEM hParent, HTREEITEM hAfter, MailID* pRecord);
    HRESULT CreateMailID(ULONG ulObjType, ULONG cbEntryID, LPENTRYID lpEntryID, LPCSTR pszDisplayName,
                         const MailID* pParent, MailID** ppRecord);
    HRESULT FirstTimeExpand(HTREEITEM hItem);
    HRESULT TvmtFromRoot(HTREEITEM hItem);
    HRESULT TvmtFromFolder(HTREEITEM hItem, LPMAPIFOLDER pFolder);
    HRESULT AddRows(HTREEITEM hParent, LPMAPITABLE pTable, int nLevel);
    HRESULT OpenFolder(MailID* pRecord, LPMAPIFOLDER* ppFolder);
    HRESULT GetFolder(HTREEITEM hItem);
    HRESULT GetFolderEntryID();
    HRESULT AppendToEIDList(HTREEITEM hItem);
    static int MapTypeToExchangeImageListIndex(ULONG ulObjType, BOOL bSelected);

private:
    BOOL ResizeSlots(ULONG n);
};
