// CSelectList (see SelectList.h). Paths compare with a trailing backslash
// on each, case-insensitively over the shorter one's length, so "A\B"
// lies inside "A" but not inside "AB".
#include "SelectList.h"

#include "ConfigTrace.h"
#include "FolderPicker.h"
#include "MBoxSelect.h"
#include "PickerHost.h"

#include <mbstring.h>

namespace {

// Keeps a private list of scan targets and shows it as rows of a list control. The constructor
// clones the caller's objects into m_TargetList, OnInitDialog makes rows of them, and the button
// and click handlers then change list and rows together. A row's item data points at an object
// that m_TargetList owns, so the row has to go before its object is deleted. Whether two targets
// are the same is decided by entry ID through SameTarget; whether one folder covers another is
// decided by comparing their names as paths.
const char kModule[] = "SelectList";
constexpr LONG kTypeMailbox = 6;  // MAPI_MAILUSER
constexpr LONG kTypeFolder = 3;   // MAPI_FOLDER

// Gives both sides of a path comparison the same ending: "A" becomes "A\", "A\" stays as it is and
// an empty string becomes "\". The test for empty keeps the index from becoming -1.
CString WithSlash(const CString& s) {
    if (!s.IsEmpty() && s[s.GetLength() - 1] == '\\') return s;
    return s + "\\";
}

// pszText begins with pszPrefix, without regard to case.
bool BeginsWith(const CString& text, const CString& prefix) {
    // The count is the prefix's length in bytes. A text shorter than the prefix differs at its
    // terminating NUL, so it does not match.
    return _mbsnbicmp(reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(text)),
                      reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(prefix)), prefix.GetLength()) == 0;
}

// A string missing from the resources gives an empty text, not an error.
CString LoadText(UINT nID) {
    CString s;
    s.LoadString(nID);
    return s;
}

}  // namespace

BEGIN_MESSAGE_MAP(CSelectList, CDialog)
    ON_BN_CLICKED(IDC_SEL_ADDMAIL, OnAddMail)
    ON_BN_CLICKED(IDC_SEL_ADDFOLDER, OnAddFolder)
    ON_BN_CLICKED(IDC_SEL_REMOVE, OnRemove)
    ON_NOTIFY(NM_CLICK, IDC_SEL_LIST, OnClickSelList)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_SEL_LIST, OnItemchangedSelList)
END_MESSAGE_MAP()

CSelectList::CSelectList(IMAPISession* pSession, int nMode, CObList& callerList, CWnd* pParent)
    : CDialog(IDD_SELECTLIST, pParent), m_nMode(nMode) {
    CFGTRACE("CSelectList::CSelectList START");
    try {
        // The AddRef gives the dialog a reference of its own to the session. Without a session
        // m_session keeps its initial state.
        if (pSession) {
            pSession->AddRef();
            *&m_session = pSession;
        }
        // Cloning lets the dialog delete its objects without touching the caller's. AddHead
        // reverses the caller's order, which the view does not show because the rows are sorted.
        for (POSITION pos = callerList.GetHeadPosition(); pos;)
            m_TargetList.AddHead(new CScanObject(*static_cast<CScanObject*>(callerList.GetNext(pos))));
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CSelectList::CSelectList END");
}

CSelectList::~CSelectList() {
    CFGTRACE("CSelectList::~CSelectList START");
    try {
        while (!m_TargetList.IsEmpty()) delete static_cast<CScanObject*>(m_TargetList.RemoveHead());
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CSelectList::~CSelectList END");
}

void CSelectList::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SEL_LIST, m_SelList);
}

// The parameters are the rows' item data, so this works on the targets and not on the displayed
// text. Folders (3) come before mailboxes (6), and equal types are ordered by name. The name
// comparison respects case, so "Zoo" comes before "alpha".
int CALLBACK CSelectList::CompareFunc(LPARAM lParam1, LPARAM lParam2, LPARAM) {
    auto* p1 = reinterpret_cast<CScanObject*>(lParam1);
    auto* p2 = reinterpret_cast<CScanObject*>(lParam2);
    if (!p1 || !p2) return 0;
    if (p1->m_nType != p2->m_nType) return p1->m_nType < p2->m_nType ? -1 : 1;
    int n = _mbscmp(reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(p1->m_strName)),
                    reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(p2->m_strName)));
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

// Leaves the comparison to CvxSameEntryID with the dialog's session and does not look at names.
// The cast drops const because LPENTRYID is not a const pointer.
BOOL CSelectList::SameTarget(const CScanObject* p1, const BYTE* pEntryID, ULONG cbEntryID) {
    return CvxSameEntryID(m_session, cbEntryID, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(pEntryID)),
                          p1->m_cbEntryID, reinterpret_cast<LPENTRYID>(p1->m_pEntryID));
}

// Writes column 2 from the target's present state, so it must be called again after m_bSubFolders
// changes. A value other than 1 is shown as "no".
void CSelectList::SetSubFolderColumn(int nRow, const CScanObject* pTarget) {
    if (pTarget->m_nType == kTypeMailbox)
        m_SelList.SetItem(nRow, 2, LVIF_TEXT, LoadText(IDS_SEL_SUB_NA), 0, 0, 0, 0);
    else if (pTarget->m_bSubFolders == 1)
        m_SelList.SetItem(nRow, 2, LVIF_TEXT | LVIF_IMAGE, LoadText(IDS_SEL_SUB_YES), 6, 0, 0, 0);
    else
        m_SelList.SetItem(nRow, 2, LVIF_TEXT | LVIF_IMAGE, LoadText(IDS_SEL_SUB_NO), 5, 0, 0, 0);
}

// The target must already be in m_TargetList, or about to outlive the row, because the row stores
// the bare pointer and owns nothing.
void CSelectList::AddRow(CScanObject* pTarget) {
    bool bMailbox = pTarget->m_nType == kTypeMailbox;
    int nRow = m_SelList.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0,
                                    LoadText(bMailbox ? IDS_SEL_MAILBOX : IDS_SEL_FOLDER), 0, 0, bMailbox ? 1 : 0,
                                    reinterpret_cast<LPARAM>(pTarget));
    // If the insertion fails, the target stays in m_TargetList without a row. Otherwise the
    // returned index, not the requested 0, is used for the other columns.
    if (nRow < 0) return;
    m_SelList.SetItemText(nRow, 1, pTarget->m_strName);
    SetSubFolderColumn(nRow, pTarget);
}

void CSelectList::UpdateRemoveButton() {
    if (CWnd* pRemove = GetDlgItem(IDC_SEL_REMOVE))
        pRemove->EnableWindow(m_SelList.GetItemCount() > 0 && m_SelList.GetSelectedCount() > 0);
}

// Rows are inserted unsorted, so the add handlers call this once after their loop. An existing
// selection is kept; otherwise row 0 is selected, and the change notification this raises updates
// the Remove button through OnItemchangedSelList.
void CSelectList::SortAndSelect() {
    m_SelList.SortItems(CompareFunc, 0);
    if (m_SelList.GetSelectedCount() == 0 && m_SelList.GetItemCount() > 0)
        m_SelList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

BOOL CSelectList::OnInitDialog() {
    CFGTRACE("CSelectList::OnInitDialog START");
    try {
        // Must come first: the base class runs DoDataExchange, which attaches m_SelList to its
        // control. Before that the list calls below have no window to act on.
        CDialog::OnInitDialog();
        if (m_imageList.Create(IDB_SEL_IMAGES, 16, 1, RGB(255, 255, 255))) {
            m_imageList.SetOverlayImage(2, 1);
            m_SelList.SetImageList(&m_imageList, LVSIL_SMALL);
        }
        m_SelList.SetExtendedStyle(0x122);
        CString text;
        if (text.LoadString(IDS_SEL_COL_TYPE)) m_SelList.InsertColumn(0, text, LVCFMT_LEFT, 80);
        if (text.LoadString(IDS_SEL_COL_NAME)) m_SelList.InsertColumn(1, text, LVCFMT_LEFT, 210);
        if (text.LoadString(IDS_SEL_COL_SUB)) m_SelList.InsertColumn(2, text, LVCFMT_LEFT, 110);
        for (POSITION pos = m_TargetList.GetHeadPosition(); pos;)
            AddRow(static_cast<CScanObject*>(m_TargetList.GetNext(pos)));

        CWnd* pAddMail = GetDlgItem(IDC_SEL_ADDMAIL);
        CWnd* pAddFolder = GetDlgItem(IDC_SEL_ADDFOLDER);
        CWnd* pRemove = GetDlgItem(IDC_SEL_REMOVE);
        // Mode 0 keeps the layout of the template. The other two modes hide one add button and
        // close the gap it leaves.
        if (pAddMail && pAddFolder && pRemove && (m_nMode == 1 || m_nMode == 2)) {
            CRect rcMail, rcFolder;
            // Both rectangles are read before a button moves, since mode 2 puts the mail button in
            // the folder button's place and Remove in the mail button's old place. MoveWindow
            // expects coordinates of the parent's client area, hence the conversion from screen
            // coordinates.
            pAddMail->GetWindowRect(&rcMail);
            pAddFolder->GetWindowRect(&rcFolder);
            ScreenToClient(&rcMail);
            ScreenToClient(&rcFolder);
            if (m_nMode == 2) {
                pAddFolder->ShowWindow(SW_HIDE);
                pAddMail->MoveWindow(&rcFolder);
                pRemove->MoveWindow(&rcMail);
            } else {
                pAddMail->ShowWindow(SW_HIDE);
                pRemove->MoveWindow(&rcMail);
            }
        }
        m_SelList.SortItems(CompareFunc, 0);
        if (m_SelList.GetItemCount() > 0)
            m_SelList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        UpdateRemoveButton();
    }
    CVX_SHARED_CATCH(kModule, return TRUE)
    CFGTRACE("CSelectList::OnInitDialog END");
    return TRUE;
}

void CSelectList::OnAddMail() {
    CFGTRACE("CSelectList::OnAddMail START");
    try {
        CConfigWinApp* pApp = CvxGetConfigWinApp();
        if (!pApp) return;
        CMBoxSelect dlg(m_session, pApp->GetObjectName(), this);
        if (dlg.DoModal() != IDOK) return;
        int nChosen = dlg.m_ResultList.GetCount();
        // Repeats count towards the limit because they are not known yet. With 448 targets listed,
        // choosing 3 mailboxes makes 451 and the whole choice is refused, even if one of them is
        // already listed.
        if (nChosen + m_TargetList.GetCount() > kMaxTargets) {
            CString msg;
            msg.Format(LoadText(IDS_SEL_TOO_MANY), kMaxTargets);
            AfxMessageBox(msg, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        int nRepeats = 0;
        for (POSITION pos = dlg.m_ResultList.GetHeadPosition(); pos;) {
            auto* pChosen = static_cast<MBObject*>(dlg.m_ResultList.GetNext(pos));
            bool bRepeat = false;
            // The search includes targets added earlier in this same loop, so a mailbox that
            // occurs twice in the result is added once.
            for (POSITION t = m_TargetList.GetHeadPosition(); t && !bRepeat;)
                bRepeat = SameTarget(static_cast<CScanObject*>(m_TargetList.GetNext(t)), pChosen->m_pEntryID,
                                     pChosen->m_cbEntryID);
            if (bRepeat) {
                // Repeats are counted and reported together after the loop, so a large choice does
                // not raise a message box for each one.
                ++nRepeats;
                continue;
            }
            auto* pTarget = new CScanObject(pChosen->m_strName, pChosen->m_pEntryID, pChosen->m_cbEntryID,
                                            kTypeMailbox, 1);
            m_TargetList.AddTail(pTarget);
            AddRow(pTarget);
        }
        SortAndSelect();
        // A single repeat has two wordings: one for when it was the whole choice and one for when
        // other mailboxes were chosen with it.
        if (nRepeats == 1)
            AfxMessageBox(LoadText(nChosen > 1 ? IDS_SEL_ONE_REPEAT_OF_MANY : IDS_SEL_REPEAT), MB_OK | MB_ICONEXCLAMATION);
        else if (nRepeats > 1)
            AfxMessageBox(LoadText(IDS_SEL_REPEATS), MB_OK | MB_ICONEXCLAMATION);
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CSelectList::OnAddMail END");
}

void CSelectList::OnAddFolder() {
    CFGTRACE("CSelectList::OnAddFolder START");
    try {
        CFolderPicker picker(m_session, this, PickPublicStore, 1, IDD_FOLDERPICKER);
        // This picker reports success with 0, unlike the mailbox dialog, which returns IDOK.
        if (picker.DoModal() != 0) return;
        CEIDlist* pPicked = picker.GetEIDList();
        if (pPicked->GetCount() + m_TargetList.GetCount() > kMaxTargets) {
            CString msg;
            msg.Format(LoadText(IDS_SEL_TOO_MANY), kMaxTargets);
            AfxMessageBox(msg, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        for (POSITION pos = pPicked->GetHeadPosition(); pos;) {
            auto* pEntry = static_cast<CEIDOb*>(pPicked->GetNext(pos));
            CString entryPath = WithSlash(pEntry->GetFolderName());
            bool bRepeat = false, bCovered = false;
            Collected inside;
            // One pass answers three questions about the picked folder: is it listed already, does
            // a listed folder cover it, and which listed targets lie inside it. Folders added for
            // earlier picks take part too.
            for (POSITION t = m_TargetList.GetHeadPosition(); t;) {
                if (bRepeat && bCovered && !inside.empty()) break;
                // GetNext advances t, so the node's own position is saved first;
                // RemoveCoveredTargets needs it for RemoveAt.
                POSITION here = t;
                auto* pTarget = static_cast<CScanObject*>(m_TargetList.GetNext(t));
                CString targetPath = WithSlash(pTarget->m_strName);
                if (SameTarget(pTarget, reinterpret_cast<const BYTE*>(pEntry->GetEntryID()), pEntry->GetEntryCB()))
                    bRepeat = true;
                // Only a target with subfolders switched on covers others, and its path must be
                // strictly shorter. "Sales\" (6 characters) covers "Sales\East\" (11), but not
                // "Sales2\", which differs at the sixth character.
                if (pTarget->m_bSubFolders == 1 && targetPath.GetLength() < entryPath.GetLength() &&
                    BeginsWith(entryPath, targetPath))
                    bCovered = true;
                if (BeginsWith(targetPath, entryPath)) inside.emplace_back(pTarget, here);
            }
            // The repeat test comes first because a folder with an equal path also lands in
            // inside. Without this order the user would be asked to replace a folder with itself.
            if (bRepeat) {
                AfxMessageBox(LoadText(IDS_SEL_REPEAT), MB_OK | MB_ICONEXCLAMATION);
                continue;
            }
            if (bCovered) {
                AfxMessageBox(LoadText(IDS_SEL_COVERED), MB_OK | MB_ICONEXCLAMATION);
                continue;
            }
            if (!inside.empty()) {
                // Cancel skips this folder alone; the loop goes on with the next pick.
                if (AfxMessageBox(LoadText(IDS_SEL_REPLACES), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) continue;
                RemoveCoveredTargets(inside);
            }
            auto* pTarget = new CScanObject(pEntry->GetFolderName(), reinterpret_cast<const BYTE*>(pEntry->GetEntryID()),
                                            pEntry->GetEntryCB(), kTypeFolder, 1);
            m_TargetList.AddTail(pTarget);
            AddRow(pTarget);
        }
        SortAndSelect();
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CSelectList::OnAddFolder END");
}

// Takes each collected target out of the list and the view, then deletes it. The saved positions
// stay valid because removing one node of a CObList does not move the others, but the list must
// not lose these nodes between collecting and this call.
void CSelectList::RemoveCoveredTargets(const Collected& collected) {
    for (const auto& [pTarget, pos] : collected) {
        int nRow = -1;
        // The row is looked up afresh for each target, since an earlier DeleteItem shifts the rows
        // below it.
        for (int i = 0; i < m_SelList.GetItemCount() && nRow < 0; ++i) {
            auto* pRowTarget = reinterpret_cast<CScanObject*>(m_SelList.GetItemData(i));
            if (pRowTarget && SameTarget(pRowTarget, pTarget->m_pEntryID, pTarget->m_cbEntryID)) nRow = i;
        }
        m_TargetList.RemoveAt(pos);
        if (nRow >= 0) m_SelList.DeleteItem(nRow);
        // Comes last: SameTarget reads the object above, and the row points at it until
        // DeleteItem.
        delete pTarget;
    }
}

void CSelectList::OnRemove() {
    CFGTRACE("CSelectList::OnRemove START");
    try {
        int nFailed = 0;
        // The search restarts at -1 each time because deleting a row shifts the indices after it.
        // Each successful pass removes one selected row, so the loop ends when none is left.
        for (int nRow; (nRow = m_SelList.GetNextItem(-1, LVNI_SELECTED)) >= 0 && nFailed < 10000;) {
            auto* pRowTarget = reinterpret_cast<CScanObject*>(m_SelList.GetItemData(nRow));
            POSITION found = nullptr;
            for (POSITION t = m_TargetList.GetHeadPosition(); t && !found && pRowTarget;) {
                POSITION here = t;
                auto* pTarget = static_cast<CScanObject*>(m_TargetList.GetNext(t));
                if (SameTarget(pTarget, pRowTarget->m_pEntryID, pRowTarget->m_cbEntryID)) found = here;
            }
            // A row without a matching list entry stays selected and is found again on the next
            // pass, so it is the limit on nFailed that ends the loop in that case.
            if (!found) {
                ++nFailed;
                continue;
            }
            auto* pTarget = static_cast<CScanObject*>(m_TargetList.GetAt(found));
            m_TargetList.RemoveAt(found);
            m_SelList.DeleteItem(nRow);
            delete pTarget;
        }
        // Clicking the button took the focus away; it goes back to the list, and row 0 is selected
        // if rows remain.
        m_SelList.SetFocus();
        if (m_SelList.GetSelectedCount() == 0 && m_SelList.GetItemCount() > 0)
            m_SelList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        UpdateRemoveButton();
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CSelectList::OnRemove END");
}

void CSelectList::OnClickSelList(NMHDR*, LRESULT* pResult) {
    CFGTRACE("CSelectList::OnClickSelList START");
    *pResult = 0;
    try {
        // The notification data is not used; the cursor position is converted to list coordinates
        // and tested instead.
        LVHITTESTINFO hit{};
        ::GetCursorPos(&hit.pt);
        m_SelList.ScreenToClient(&hit.pt);
        m_SelList.SubItemHitTest(&hit);
        // Only a click on the icon in column 2 switches the flag; clicks on its text or on other
        // columns just select.
        if (hit.iItem < 0 || hit.iSubItem != 2 || !(hit.flags & LVHT_ONITEMICON)) return;
        auto* pRowTarget = reinterpret_cast<CScanObject*>(m_SelList.GetItemData(hit.iItem));
        if (!pRowTarget || pRowTarget->m_nType != kTypeFolder) return;
        ULONG bNewFlag = pRowTarget->m_bSubFolders == 1 ? 0 : 1;
        CString rowPath = WithSlash(m_SelList.GetItemText(hit.iItem, 1));
        Collected collected;
        // Switching subfolders on can make other targets redundant, so they are collected and
        // confirmed before anything changes. Switching off leaves collected empty, and the removal
        // at the end does nothing.
        if (bNewFlag) {
            for (POSITION t = m_TargetList.GetHeadPosition(); t;) {
                POSITION here = t;
                auto* pTarget = static_cast<CScanObject*>(m_TargetList.GetNext(t));
                CString targetPath = WithSlash(pTarget->m_strName);
                // The second test excludes the row's own path, which begins with itself. For
                // "Sales\", "Sales\East\" is collected and "sales\" is not.
                if (BeginsWith(targetPath, rowPath) && targetPath.CompareNoCase(rowPath) != 0)
                    collected.emplace_back(pTarget, here);
            }
            if (!collected.empty() &&
                AfxMessageBox(LoadText(IDS_SEL_SUB_COVERS), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
                return;
        }
        for (POSITION t = m_TargetList.GetHeadPosition(); t;) {
            auto* pTarget = static_cast<CScanObject*>(m_TargetList.GetNext(t));
            if (WithSlash(pTarget->m_strName) != rowPath) continue;
            if (pTarget->m_nType == kTypeFolder) {
                pTarget->m_bSubFolders = bNewFlag;
                SetSubFolderColumn(hit.iItem, pTarget);
            }
            break;
        }
        // Must follow the column update: hit.iItem is an index, and deleting rows above it would
        // make it point at another row.
        RemoveCoveredTargets(collected);
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CSelectList::OnClickSelList END");
}

void CSelectList::OnItemchangedSelList(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    // Also runs for selection changes made by code, such as SetItemState in SortAndSelect.
    UpdateRemoveButton();
}
