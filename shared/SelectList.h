// CSelectList: the modal dialog that edits the scan targets of an on-demand
// scan (mailboxes through CMBoxSelect, public folders through
// CFolderPicker), keeping the list free of repeats and of folders another
// listed folder covers, at most 450 targets. User-interface thread only.
#pragma once

#include "AVSess.h"
#include "ConfigRecords.h"
#include "PickerResource.h"

#include <afxcmn.h>
#include <afxcoll.h>
#include <afxwin.h>

#include <mapix.h>

#include <utility>
#include <vector>

class CSelectList : public CDialog {
public:
    // nMode: 0 mailboxes and folders, 1 folders only, 2 mailboxes only.
    CSelectList(IMAPISession* pSession, int nMode, CObList& callerList, CWnd* pParent);
    ~CSelectList() override;

    static constexpr int kMaxTargets = 450;

    // The dialog's targets (CScanObject*, owned by the dialog); read after IDOK.
    CObList m_TargetList{10};

    static int CALLBACK CompareFunc(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);

protected:
    CListCtrl m_SelList;
    CImageList m_imageList;
    SafeInterfacePtr<IMAPISession> m_session;
    int m_nMode;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnAddMail();
    afx_msg void OnAddFolder();
    afx_msg void OnRemove();
    afx_msg void OnClickSelList(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnItemchangedSelList(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

private:
    typedef std::vector<std::pair<CScanObject*, POSITION>> Collected;
    void AddRow(CScanObject* pTarget);
    void SetSubFolderColumn(int nRow, const CScanObject* pTarget);
    void RemoveCoveredTargets(const Collected& collected);
    void SortAndSelect();
    void UpdateRemoveButton();
    BOOL SameTarget(const CScanObject* p1, const BYTE* pEntryID, ULONG cbEntryID);
};
