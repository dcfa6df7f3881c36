// CFolderPicker and CMultiTreeCtrl (see FolderPicker.h). The file runs:
// the tree's Ctrl-click selection; the picker's set-up and store cache;
// tree filling (stores, folder levels); collecting the selection on OK.
#include "FolderPicker.h"

#include "ConfigTrace.h"
#include "MapiInit.h"
#include "MiscUtil.h"
#include "PickerHost.h"

#include <mapitags.h>

#include <cstring>
#include <vector>

namespace {

const char kModule[] = "FLDPICK";
const char kRootName[] = "Microsoft Exchange";
const char kPublicAdminName[] = "MSEMS_PF_Admin";
const char kPrivateAdminName[] = "MSEMS_MDB_Admin";

constexpr ULONG kTagObjectType = PR_OBJECT_TYPE;
constexpr ULONG kTagEntryId = PR_ENTRYID;
constexpr ULONG kTagStoreRecordKey = PR_STORE_RECORD_KEY;
constexpr ULONG kTagDisplayName = PR_DISPLAY_NAME_A;
constexpr ULONG kTagProviderDisplay = PR_PROVIDER_DISPLAY_A;
constexpr ULONG kTagIpmSubtree = PR_IPM_SUBTREE_ENTRYID;

// IID_IMsgStore and IID_IMAPIFolder.
const IID kIidMsgStore = {0x00020306, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kIidMapiFolder = {0x0002030C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A string that cannot be loaded comes back empty; AddRows tests for that before it filters by
// such a text.
CString LoadText(UINT nID) {
    CString s;
    s.LoadString(nID);
    return s;
}

}  // namespace

// ---- CMultiTreeCtrl

BEGIN_MESSAGE_MAP(CMultiTreeCtrl, CTreeCtrl)
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

void CMultiTreeCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
    try {
        // A Ctrl-click is kept from the base class, which would otherwise move the selection to
        // the clicked item and drop the others. The focus, which the base class would have set, is
        // set by hand.
        if (nFlags & MK_CONTROL) {
            // The toggle happens when the button comes up.
            m_bCtrlClick = TRUE;
            SetFocus();
            return;
        }
        // Every item, also those below collapsed ones.
        std::vector<HTREEITEM> todo{GetRootItem()};
        // A plain click ends any multiple selection. The control itself tracks a single selected
        // item, so the highlight bits set by OnLButtonUp have to be cleared one by one. The stack
        // holds the first child of each level still to be walked; the inner loop then follows the
        // siblings.
        while (!todo.empty()) {
            HTREEITEM h = todo.back();
            todo.pop_back();
            for (; h; h = GetNextSiblingItem(h)) {
                SetItemState(h, 0, TVIS_SELECTED);
                if (HTREEITEM c = GetChildItem(h)) todo.push_back(c);
            }
        }
    }
    CVX_SHARED_CATCH(kModule, return)
    CTreeCtrl::OnLButtonDown(nFlags, point);
}

void CMultiTreeCtrl::OnLButtonUp(UINT nFlags, CPoint point) {
    try {
        if (m_bCtrlClick) {
            UINT uHit = 0;
            HTREEITEM hItem = HitTest(point, &uHit);
            // Clicks on the expand button, the indent or the empty space right of the label do not
            // count, and the root cannot be toggled.
            if (hItem && (uHit & TVHT_ONITEM) && hItem != GetRootItem()) {
                // SelectItem takes the highlight from the old item, so both states are read before
                // it. Example: A is selected and B is Ctrl-clicked; SelectItem clears A, the next
                // line restores it, and B, which was clear, is set. A second Ctrl-click on B finds
                // it set and clears it while A stays highlighted.
                HTREEITEM hOld = GetSelectedItem();
                UINT oldState = hOld ? GetItemState(hOld, TVIS_SELECTED) : 0;
                UINT itemState = GetItemState(hItem, TVIS_SELECTED);
                SelectItem(hItem);
                if (hOld && hOld != hItem) SetItemState(hOld, oldState, TVIS_SELECTED);
                SetItemState(hItem, itemState ? 0 : TVIS_SELECTED, TVIS_SELECTED);
            }
        }
    }
    CVX_SHARED_CATCH(kModule, m_bCtrlClick = FALSE; return)
    m_bCtrlClick = FALSE;
    CTreeCtrl::OnLButtonUp(nFlags, point);
}

// ---- CFolderPicker: set-up, store cache, teardown

BEGIN_MESSAGE_MAP(CFolderPicker, CDialog)
    ON_BN_CLICKED(IDC_FP_CLOSE, OnClose)
    ON_WM_HELPINFO()
    ON_NOTIFY(TVN_GETDISPINFOA, IDC_FP_TREE, OnGetDispInfo)
    ON_NOTIFY(TVN_ITEMEXPANDINGA, IDC_FP_TREE, OnItemExpanding)
    ON_NOTIFY(TVN_SELCHANGINGA, IDC_FP_TREE, OnSelChanging)
    ON_NOTIFY(TVN_SELCHANGEDA, IDC_FP_TREE, OnSelChanged)
    ON_NOTIFY(TVN_DELETEITEMA, IDC_FP_TREE, OnDeleteItem)
END_MESSAGE_MAP()

CFolderPicker::CFolderPicker(IMAPISession* pSession, CWnd* pParent, PickType ePickType, int bOneShot, UINT nHelpID)
    : CDialog(IDD_FOLDERPICKER, pParent), m_bOneShot(bOneShot), m_ePickType(ePickType) {
    try {
        m_nIDHelp = nHelpID;
        if (pSession) {
            pSession->AddRef();
            *&m_session = pSession;
        }
        // The picker owns this list: OK fills it and the destructor deletes it, so pointers to its
        // entries end with the picker.
        m_pEIDList = new CEIDlist;
    }
    CVX_SHARED_CATCH(kModule, return)
}

CFolderPicker::~CFolderPicker() {
    try {
        delete m_pEIDList;
        m_pEIDList = nullptr;
        // This must come before HrUninitialize, which frees the slot arrays and sets the slot
        // count to 0; in the other order the cached stores would not be released.
        LogoffMessageStore();
        HrUninitialize();
        if (m_pCurrentFolder) m_pCurrentFolder->Release();
        m_pCurrentFolder = nullptr;
    }
    CVX_SHARED_CATCH(kModule, return)
}

void CFolderPicker::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDOK, m_btnOK);
    DDX_Control(pDX, IDCANCEL, m_btnCancel);
    DDX_Control(pDX, IDC_FP_TREE, m_tree);
}

BOOL CFolderPicker::OnInitDialog() {
    try {
        CWaitCursor wait;
        // The base class runs DoDataExchange, which attaches m_tree and the buttons, so they can
        // be used only after this call.
        CDialog::OnInitDialog();
        if (m_bOneShot) {
            if (CWnd* pClose = GetDlgItem(IDC_FP_CLOSE)) pClose->ShowWindow(SW_HIDE);
            m_btnOK.SetWindowText(LoadText(IDS_FP_OK_ONESHOT));
        }
        HrInitialize();
        if (m_imageList.Create(16, 16, ILC_COLOR24 | ILC_MASK, 8, 1)) {
            HINSTANCE hRes = AfxGetResourceHandle();
            // Image i: root 0 and 1, store 2 and 3, folder 4 and 5 (normal, selected).
            for (UINT id : {IDI_FP_ROOT, IDI_FP_ROOT, IDI_FP_STORE, IDI_FP_STORE_SEL, IDI_FP_FOLDER,
                            IDI_FP_FOLDER_SEL, IDI_FP_OTHER, IDI_FP_OTHER_SEL}) {
                HICON hIcon = static_cast<HICON>(::LoadImageA(hRes, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0));
                if (!hIcon) continue;
                // The image list keeps its own copy of the icon, so the handle can be destroyed at
                // once.
                int n = m_imageList.Add(hIcon);
                ::DestroyIcon(hIcon);
                if (n < 0) break;
            }
            m_tree.SetImageList(&m_imageList, TVSIL_NORMAL);
        }
        // Comes last because filling the tree expands the root, which reads the stores through the
        // session and uses the images set above.
        AddTreeViewItems();
    }
    CVX_SHARED_CATCH(kModule, return TRUE)
    return TRUE;
}

HRESULT CFolderPicker::HrInitialize() {
    LPMAPITABLE pTable = nullptr;
    LPSRowSet pRows = nullptr;
    HRESULT hr = S_OK;
    try {
        hr = CvxMapiInitialize(0);
        // Remembered so that HrUninitialize undoes the initialisation only if it succeeded.
        m_bMapiInitialized = SUCCEEDED(hr);
        if (SUCCEEDED(hr) && m_session) hr = m_session->GetMsgStoresTable(0, &pTable);
        if (SUCCEEDED(hr) && pTable) hr = CvxHrQueryAllRows(pTable, nullptr, &pRows);
        // One slot for each row of the store table, reserved up front; OpenMsgStore adds another
        // if it runs out.
        if (SUCCEEDED(hr) && pRows && !ResizeSlots(pRows->cRows)) hr = E_OUTOFMEMORY;
    }
    CVX_SHARED_CATCH(kModule, hr = E_FAIL)
    FreeSRowSet(pRows);
    if (pTable) pTable->Release();
    if (FAILED(hr)) CFGTRACE("<CFolderPicker::HrInitialize> failed <%x>", static_cast<unsigned>(hr));
    return hr;
}

namespace {
void FreeThree(void* p1, void* p2, void* p3) {
    CvxMAPIFreeBuffer(p1);
    CvxMAPIFreeBuffer(p2);
    CvxMAPIFreeBuffer(p3);
}
}  // namespace

// Frees the arrays themselves, not the stores and ids they point to; LogoffMessageStore does that.
// Members are reset, so a second call does not uninitialise MAPI twice.
void CFolderPicker::HrUninitialize() {
    m_imageList.DeleteImageList();
    FreeThree(m_rgpMDB, m_rgcbStoreID, m_rgpStoreID);
    m_rgpMDB = nullptr;
    m_rgcbStoreID = nullptr;
    m_rgpStoreID = nullptr;
    m_cSlots = 0;
    if (m_bMapiInitialized) CvxMapiUninitialize();
    m_bMapiInitialized = FALSE;
}

// The three slot arrays at n slots (n >= the current count), new slots
// free; the arrays stay as they were when an allocation fails.
BOOL CFolderPicker::ResizeSlots(ULONG n) {
    void *pStores = nullptr, *pCounts = nullptr, *pIds = nullptr;
    // One byte more, so that a table without rows still gets arrays.
    SCODE sc = CvxMAPIAllocateBuffer(n * sizeof(LPMDB) + 1, &pStores);
    if (SUCCEEDED(sc)) sc = CvxMAPIAllocateBuffer(n * sizeof(ULONG) + 1, &pCounts);
    if (SUCCEEDED(sc)) sc = CvxMAPIAllocateBuffer(n * sizeof(LPENTRYID) + 1, &pIds);
    // All three allocations must succeed before a member is touched; otherwise the new blocks are
    // given back and the old arrays stay in use.
    if (FAILED(sc)) {
        FreeThree(pStores, pCounts, pIds);
        return FALSE;
    }
    auto* rgpMDB = static_cast<LPMDB*>(pStores);
    auto* rgcb = static_cast<ULONG*>(pCounts);
    auto* rgpId = static_cast<LPENTRYID*>(pIds);
    // Growing from 3 to 4 copies slots 0 to 2 and leaves slot 3 empty. Store references and id
    // buffers move over as plain pointers, so no AddRef is needed and only the old arrays are
    // freed afterwards.
    for (ULONG i = 0; i < n; ++i) {
        bool bOld = i < m_cSlots;
        rgpMDB[i] = bOld ? m_rgpMDB[i] : nullptr;
        rgcb[i] = bOld ? m_rgcbStoreID[i] : 0;
        rgpId[i] = bOld ? m_rgpStoreID[i] : nullptr;
    }
    FreeThree(m_rgpMDB, m_rgcbStoreID, m_rgpStoreID);
    m_rgpMDB = rgpMDB;
    m_rgcbStoreID = rgcb;
    m_rgpStoreID = rgpId;
    m_cSlots = n;
    return TRUE;
}

HRESULT CFolderPicker::OpenMsgStore(ULONG cbEntryID, LPENTRYID lpEntryID, LPMDB* ppMDB) {
    try {
        *ppMDB = nullptr;
        // Looks for the store among those already open, so that one store shared by several
        // records is opened once. A nonzero id length marks a slot in use. The session does the
        // comparison because different bytes can name the same store.
        for (ULONG i = 0; i < m_cSlots; ++i) {
            if (m_rgcbStoreID[i] && m_rgpMDB[i] &&
                CvxSameEntryID(m_session, cbEntryID, lpEntryID, m_rgcbStoreID[i], m_rgpStoreID[i])) {
                m_rgpMDB[i]->AddRef();
                *ppMDB = m_rgpMDB[i];
                return S_OK;
            }
        }
        ULONG slot = 0;
        while (slot < m_cSlots && m_rgcbStoreID[slot]) ++slot;
        // No free slot (more stores than the table had rows): one more slot.
        if (slot == m_cSlots && !ResizeSlots(m_cSlots + 1)) return E_FAIL;
        LPMDB pMDB = nullptr;
        // With MAPI_DEFERRED_ERRORS the call may succeed before the store has been reached, so a
        // failure can first show in a later call on the store.
        HRESULT hr = m_session->OpenMsgStore(0, cbEntryID, lpEntryID, const_cast<LPIID>(&kIidMsgStore),
                                             MDB_WRITE | MAPI_DEFERRED_ERRORS, &pMDB);
        if (FAILED(hr)) return hr;
        void* pCopy = nullptr;
        // The cache needs its own copy of the id, since the caller's belongs to a tree record that
        // may be freed earlier. The slot is filled only after this succeeds, so a failure leaves
        // it free.
        if (FAILED(CvxMAPIAllocateBuffer(cbEntryID, &pCopy))) {
            pMDB->Release();
            return E_OUTOFMEMORY;
        }
        std::memcpy(pCopy, lpEntryID, cbEntryID);
        m_rgpMDB[slot] = pMDB;
        m_rgcbStoreID[slot] = cbEntryID;
        m_rgpStoreID[slot] = static_cast<LPENTRYID>(pCopy);
        // There are now two references: the one from opening belongs to the slot and is released
        // by LogoffMessageStore, this one belongs to the caller.
        pMDB->AddRef();
        *ppMDB = pMDB;
        return S_OK;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

// Releases the cache's own references and marks each slot free. A tree record that holds the same
// store has a separate reference, released in OnDeleteItem.
void CFolderPicker::LogoffMessageStore() {
    for (ULONG i = 0; i < m_cSlots; ++i) {
        if (m_rgpMDB[i]) m_rgpMDB[i]->Release();
        CvxMAPIFreeBuffer(m_rgpStoreID[i]);
        m_rgpMDB[i] = nullptr;
        m_rgpStoreID[i] = nullptr;
        m_rgcbStoreID[i] = 0;
    }
}

// ---- tree filling

HRESULT CFolderPicker::CreateMailID(ULONG ulObjType, ULONG cbEntryID, LPENTRYID lpEntryID, LPCSTR pszDisplayName,
                                    const MailID* pParent, MailID** ppRecord) {
    *ppRecord = nullptr;
    void* p = nullptr;
    if (FAILED(CvxMAPIAllocateBuffer(sizeof(MailID), &p))) return E_OUTOFMEMORY;
    auto* pRecord = static_cast<MailID*>(p);
    // The allocator does not clear memory. Later code relies on null members: OpenFolder opens the
    // store only while lpMDB is null, and OnDeleteItem releases it only when it is not.
    std::memset(pRecord, 0, sizeof(MailID));
    pRecord->ulObjType = ulObjType;
    HRESULT hr = S_OK;
    if (cbEntryID && lpEntryID) {
        // Blocks from AllocateMore are chained to the record, so freeing the record frees the id,
        // name and path with it. They must not be freed one at a time.
        hr = CvxMAPIAllocateMore(cbEntryID, pRecord, &p);
        if (SUCCEEDED(hr)) {
            std::memcpy(p, lpEntryID, cbEntryID);
            pRecord->lpEntryID = static_cast<LPENTRYID>(p);
            pRecord->cbEntryID = cbEntryID;
        }
    }
    CString name = pszDisplayName ? pszDisplayName : "";
    if (SUCCEEDED(hr)) hr = CvxMAPIAllocateMore(name.GetLength() + 1, pRecord, &p);
    if (SUCCEEDED(hr)) {
        std::memcpy(p, static_cast<LPCSTR>(name), name.GetLength() + 1);
        pRecord->lpszDisplayName = static_cast<LPSTR>(p);
    }
    if (SUCCEEDED(hr) && pParent) {
        // The root is created without a parent and so has no path; a store below it gets just its
        // name. A folder "Inbox" under the store "Mailbox" gets "Mailbox\Inbox", the text that
        // ends up in the entry list.
        CString path = pParent->lpszPath && *pParent->lpszPath ? CString(pParent->lpszPath) + "\\" + name : name;
        hr = CvxMAPIAllocateMore(path.GetLength() + 1, pRecord, &p);
        if (SUCCEEDED(hr)) {
            std::memcpy(p, static_cast<LPCSTR>(path), path.GetLength() + 1);
            pRecord->lpszPath = static_cast<LPSTR>(p);
        }
    }
    if (FAILED(hr)) {
        CvxMAPIFreeBuffer(pRecord);
        return hr;
    }
    *ppRecord = pRecord;
    return S_OK;
}

// The item stores only the record pointer; text, images and the child flag are requested through
// OnGetDispInfo. Once inserted, the record belongs to the tree and OnDeleteItem frees it. On a
// null result it is still the caller's to free.
HTREEITEM CFolderPicker::AddOneItem(HTREEITEM hParent, HTREEITEM hAfter, MailID* pRecord) {
    TVINSERTSTRUCTA tvis{};
    tvis.hParent = hParent;
    tvis.hInsertAfter = hAfter;
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
    tvis.item.pszText = LPSTR_TEXTCALLBACKA;
    tvis.item.iImage = I_IMAGECALLBACK;
    tvis.item.iSelectedImage = I_IMAGECALLBACK;
    tvis.item.cChildren = I_CHILDRENCALLBACK;
    tvis.item.lParam = reinterpret_cast<LPARAM>(pRecord);
    return m_tree.InsertItem(&tvis);
}

HRESULT CFolderPicker::AddTreeViewItems() {
    try {
        MailID* pRoot = nullptr;
        HRESULT hr = CreateMailID(MAPI_SESSION, 0, nullptr, kRootName, nullptr, &pRoot);
        if (FAILED(hr)) return hr;
        HTREEITEM hRoot = AddOneItem(TVI_ROOT, TVI_FIRST, pRoot);
        if (!hRoot) {
            CvxMAPIFreeBuffer(pRoot);
            return E_FAIL;
        }
        // The first expansion sends TVN_ITEMEXPANDING, so OnItemExpanding fills in the stores
        // during this call.
        m_tree.Expand(hRoot, TVE_EXPAND);
        // Refused by OnSelChanging: nothing is selected at first.
        m_tree.SelectItem(hRoot);
        return S_OK;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

HRESULT CFolderPicker::FirstTimeExpand(HTREEITEM hItem) {
    try {
        CWaitCursor wait;
        auto* pRecord = reinterpret_cast<MailID*>(m_tree.GetItemData(hItem));
        if (!pRecord) return E_UNEXPECTED;
        // The root stands for the session and has no folder to open; its children come from the
        // store table. Stores and folders both go through OpenFolder, and their children are
        // subfolders.
        if (pRecord->ulObjType == MAPI_SESSION) return TvmtFromRoot(hItem);
        LPMAPIFOLDER pFolder = nullptr;
        HRESULT hr = OpenFolder(pRecord, &pFolder);
        if (SUCCEEDED(hr)) hr = TvmtFromFolder(hItem, pFolder);
        if (pFolder) pFolder->Release();
        return hr;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

HRESULT CFolderPicker::TvmtFromRoot(HTREEITEM hItem) {
    LPMAPITABLE pTable = nullptr;
    HRESULT hr = m_session ? m_session->GetMsgStoresTable(0, &pTable) : E_UNEXPECTED;
    // Level 0 marks store rows, to which the pick type's filter applies.
    if (SUCCEEDED(hr)) hr = AddRows(hItem, pTable, 0);
    if (pTable) pTable->Release();
    return hr;
}

HRESULT CFolderPicker::TvmtFromFolder(HTREEITEM hItem, LPMAPIFOLDER pFolder) {
    LPMAPITABLE pTable = nullptr;
    HRESULT hr = pFolder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, &pTable);
    // Level 1 marks folder rows, which pass the filter for each pick type. The hierarchy table
    // lists direct subfolders only, so each expansion loads one level.
    if (SUCCEEDED(hr)) hr = AddRows(hItem, pTable, 1);
    if (pTable) pTable->Release();
    return hr;
}

HRESULT CFolderPicker::AddRows(HTREEITEM hParent, LPMAPITABLE pTable, int nLevel) {
    try {
        char szPublic[128] = "";
        MISCUTIL_GetExchangePublicFoldersText(m_session, szPublic, nullptr, nullptr);
        CString strByName = LoadText(IDS_FP_STORE_BY_NAME);
        CString strPrivate = LoadText(IDS_FP_PRIVATE_STORE);
        auto* pParent = reinterpret_cast<MailID*>(m_tree.GetItemData(hParent));

        SizedSPropTagArray(5, cols) = {
            5, {kTagObjectType, kTagEntryId, kTagStoreRecordKey, kTagDisplayName, kTagProviderDisplay}};
        // TBL_BATCH lets the provider put the work off, so a bad column set may be reported only
        // by the first QueryRows.
        HRESULT hr = pTable->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), TBL_BATCH);
        if (FAILED(hr)) return hr;

        HTREEITEM hAfter = TVI_FIRST;
        int nRows = 0;
        for (;;) {
            LPSRowSet pRows = nullptr;
            hr = pTable->QueryRows(256, 0, &pRows);
            // A batch may hold fewer than 256 rows before the table ends, so only an empty one
            // ends the loop. On an error the items added so far stay, and hr carries the error to
            // the caller.
            if (FAILED(hr) || !pRows || pRows->cRows == 0) {
                FreeSRowSet(pRows);
                break;
            }
            nRows += static_cast<int>(pRows->cRows);
            for (ULONG r = 0; r < pRows->cRows; ++r) {
                const SRow& row = pRows->aRow[r];
                ULONG ulType = 0;
                const SBinary* pId = nullptr;
                CString name, provider, tableName;
                int nKnown = 0;
                for (ULONG v = 0; v < row.cValues; ++v) {
                    const SPropValue& pv = row.lpProps[v];
                    // A property the row lacks comes back with an error type in its tag, so it
                    // matches no case and is not counted.
                    switch (pv.ulPropTag) {
                    case kTagObjectType: ulType = pv.Value.ul; ++nKnown; break;
                    case kTagEntryId: pId = &pv.Value.bin; ++nKnown; break;
                    case kTagDisplayName:
                        // tableName keeps the table's own text, because name may be replaced by
                        // the display text on the next line and the public store filter needs
                        // both.
                        name = tableName = pv.Value.lpszA;
                        if (name == kPublicAdminName) name = szPublic;
                        ++nKnown;
                        break;
                    case kTagProviderDisplay: provider = pv.Value.lpszA; ++nKnown; break;
                    default: break;
                    }
                }
                // Four columns are counted, so a row may lack one of them, such as the provider
                // name, but a row with only two is skipped.
                if (nKnown < 3) continue;
                MailID* pRecord = nullptr;
                // The record copies the id and name out of the row, which is why the row set can
                // be freed below while the tree items live on.
                if (FAILED(CreateMailID(ulType, pId ? pId->cb : 0, pId ? reinterpret_cast<LPENTRYID>(pId->lpb) : nullptr,
                                        name, pParent, &pRecord)))
                    continue;
                bool bShow = false;
                // Each store filter first checks that its comparison text is not empty. Without
                // that check an empty text would let stores through: Find returns 0 for an empty
                // string, which counts as a match.
                if (m_ePickType == PickPublicStore)
                    bShow = nLevel == 1 || tableName == kPublicAdminName || (*szPublic && name == szPublic);
                else if (m_ePickType == PickStoreByName)
                    bShow = nLevel == 1 || (!strByName.IsEmpty() && (name == strByName || provider == strByName));
                else if (m_ePickType == PickPrivateStore)
                    bShow = nLevel == 1 || name == kPrivateAdminName ||
                            (!strPrivate.IsEmpty() && name.Find(strPrivate) >= 0);
                else
                    bShow = true;
                HTREEITEM hItem = bShow ? AddOneItem(hParent, hAfter, pRecord) : nullptr;
                // hAfter moves on only for inserted items, which keeps the table's order. A record
                // that was filtered out or could not be inserted has no owner, so it is freed
                // here.
                if (hItem)
                    hAfter = hItem;
                else
                    CvxMAPIFreeBuffer(pRecord);
            }
            FreeSRowSet(pRows);
        }
        TVITEMA item{};
        item.mask = TVIF_CHILDREN;
        item.hItem = hParent;
        // Replaces the callback value with a fixed one: with 0 rows the expand button disappears,
        // any other number keeps it.
        item.cChildren = nRows;
        m_tree.SetItem(&item);
        return hr;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

// For a folder, 4 is the normal image and 5 the selected one. An unknown type gets the normal
// folder image in both states.
int CFolderPicker::MapTypeToExchangeImageListIndex(ULONG ulObjType, BOOL bSelected) {
    switch (ulObjType) {
    case MAPI_SESSION: return bSelected ? 1 : 0;
    case MAPI_STORE: return bSelected ? 3 : 2;
    case MAPI_FOLDER: return bSelected ? 5 : 4;
    default: return 4;
    }
}

void CFolderPicker::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    try {
        auto* pInfo = reinterpret_cast<NMTVDISPINFOA*>(pNMHDR);
        auto* pRecord = reinterpret_cast<MailID*>(pInfo->item.lParam);
        if (!pRecord) return;
        // The tree supplies the buffer; a longer name is cut to cchTextMax - 1 characters.
        if (pInfo->item.mask & TVIF_TEXT) lstrcpynA(pInfo->item.pszText, pRecord->lpszDisplayName, pInfo->item.cchTextMax);
        // An item that is expanded but not selected shows the image of the selected state, so an
        // open folder looks open.
        BOOL bExpanded = (m_tree.GetItemState(pInfo->item.hItem, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
        if (pInfo->item.mask & TVIF_IMAGE)
            pInfo->item.iImage = MapTypeToExchangeImageListIndex(pRecord->ulObjType, bExpanded);
        if (pInfo->item.mask & TVIF_SELECTEDIMAGE)
            pInfo->item.iSelectedImage = MapTypeToExchangeImageListIndex(pRecord->ulObjType, TRUE);
        // Until the first expansion every item shows an expand button.
        if (pInfo->item.mask & TVIF_CHILDREN) pInfo->item.cChildren = 1;
    }
    CVX_SHARED_CATCH(kModule, return)
}

void CFolderPicker::OnItemExpanding(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    try {
        auto* pNM = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
        if (pNM->action & TVE_EXPAND) {
            // The tree sets this state after the first expansion, so the children are loaded once
            // and are not added again when the item is closed and reopened.
            if (!(m_tree.GetItemState(pNM->itemNew.hItem, TVIS_EXPANDEDONCE) & TVIS_EXPANDEDONCE))
                FirstTimeExpand(pNM->itemNew.hItem);
        }
    }
    CVX_SHARED_CATCH(kModule, return)
}

// A nonzero result forbids the change, so the root cannot become the selected item, whether by
// mouse, by keyboard or from AddTreeViewItems.
void CFolderPicker::OnSelChanging(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* pNM = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
    *pResult = pNM->itemNew.hItem && pNM->itemNew.hItem == m_tree.GetRootItem();
}

void CFolderPicker::OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* pNM = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
    m_btnOK.EnableWindow(pNM->itemNew.hItem != m_tree.GetRootItem());
}

void CFolderPicker::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* pNM = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
    auto* pRecord = reinterpret_cast<MailID*>(pNM->itemOld.lParam);
    if (!pRecord) return;
    // This is the reference OpenFolder got from OpenMsgStore. It must be released before the
    // record that holds the pointer is freed.
    if (pRecord->lpMDB) pRecord->lpMDB->Release();
    CvxMAPIFreeBuffer(pRecord);
}

// ---- collecting

HRESULT CFolderPicker::OpenFolder(MailID* pRecord, LPMAPIFOLDER* ppFolder) {
    try {
        *ppFolder = nullptr;
        ULONG ulType = 0;
        if (pRecord->ulObjType == MAPI_STORE) {
            HRESULT hr = S_OK;
            // The store stays in the record, so a second call for the same item, say an expansion
            // followed by OK, does not look it up again.
            if (!pRecord->lpMDB) hr = OpenMsgStore(pRecord->cbEntryID, pRecord->lpEntryID, &pRecord->lpMDB);
            if (FAILED(hr)) return hr;
            LPSPropValue pProp = nullptr;
            // A store is not a folder itself; its message subtree folder stands for it. Picking a
            // store therefore lists that folder's id under the store's path.
            hr = CvxHrGetOneProp(pRecord->lpMDB, kTagIpmSubtree, &pProp);
            if (FAILED(hr)) return hr;
            hr = m_session->OpenEntry(pProp->Value.bin.cb, reinterpret_cast<LPENTRYID>(pProp->Value.bin.lpb),
                                      const_cast<LPIID>(&kIidMapiFolder), MAPI_MODIFY | MAPI_DEFERRED_ERRORS, &ulType,
                                      reinterpret_cast<LPUNKNOWN*>(ppFolder));
            // The id passed to OpenEntry lies inside pProp, so this can be freed only after the
            // call.
            CvxMAPIFreeBuffer(pProp);
            return hr;
        }
        if (pRecord->ulObjType == MAPI_FOLDER)
            return m_session->OpenEntry(pRecord->cbEntryID, pRecord->lpEntryID, const_cast<LPIID>(&kIidMapiFolder),
                                        MAPI_MODIFY | MAPI_DEFERRED_ERRORS, &ulType,
                                        reinterpret_cast<LPUNKNOWN*>(ppFolder));
        return E_UNEXPECTED;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

HRESULT CFolderPicker::GetFolder(HTREEITEM hItem) {
    try {
        auto* pRecord = reinterpret_cast<MailID*>(m_tree.GetItemData(hItem));
        if (!pRecord) return E_UNEXPECTED;
        // The path and m_pCurrentFolder are a pair that GetFolderEntryID reads. If opening fails,
        // the path is already new while the folder is still the former one, so GetFolderEntryID
        // must run only after success.
        m_strCurrentPath = pRecord->lpszPath ? pRecord->lpszPath : "";
        LPMAPIFOLDER pFolder = nullptr;
        HRESULT hr = OpenFolder(pRecord, &pFolder);
        if (FAILED(hr)) return hr;
        if (m_pCurrentFolder) m_pCurrentFolder->Release();
        m_pCurrentFolder = pFolder;
        return S_OK;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

HRESULT CFolderPicker::GetFolderEntryID() {
    try {
        if (!m_pCurrentFolder) return E_UNEXPECTED;
        LPSPropValue pProp = nullptr;
        // The id is read from the opened folder rather than from the tree record, because ids in
        // table rows may be short-term ones.
        HRESULT hr = CvxHrGetOneProp(m_pCurrentFolder, kTagEntryId, &pProp);
        if (FAILED(hr)) return hr;
        const SBinary& bin = pProp->Value.bin;
        // A short-term id (flags set) cannot be kept.
        if (bin.cb == 0 || bin.lpb[0] != 0) {
            CvxMAPIFreeBuffer(pProp);
            return E_FAIL;
        }
        // The entry copies the bytes and bin refers into pProp, so pProp is freed only after this
        // line.
        auto* pEntry = new CEIDOb(reinterpret_cast<LPENTRYID>(bin.lpb), bin.cb, m_strCurrentPath);
        CvxMAPIFreeBuffer(pProp);
        // A refused entry remains ours to delete. A duplicate is not an error: pressing OK twice
        // with the same selection leaves one entry.
        if (m_pEIDList->Add(pEntry, m_session, TRUE) != S_OK) delete pEntry;
        return S_OK;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

// Walks an item, its later siblings and all their loaded children, so highlighted items under
// collapsed parents count too. A selected folder does not bring in its subfolders; each must be
// selected itself. The first failure ends the walk, and entries added before it stay in the list.
HRESULT CFolderPicker::AppendToEIDList(HTREEITEM hItem) {
    try {
        for (; hItem; hItem = m_tree.GetNextSiblingItem(hItem)) {
            if (m_tree.GetItemState(hItem, TVIS_SELECTED) & TVIS_SELECTED) {
                HRESULT hr = GetFolder(hItem);
                if (SUCCEEDED(hr)) hr = GetFolderEntryID();
                if (FAILED(hr)) return hr;
            }
            if (HTREEITEM hChild = m_tree.GetChildItem(hItem)) {
                HRESULT hr = AppendToEIDList(hChild);
                if (FAILED(hr)) return hr;
            }
        }
        return S_OK;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

void CFolderPicker::OnOK() {
    try {
        CWaitCursor wait;
        HRESULT hr = AppendToEIDList(m_tree.GetRootItem());
        if (FAILED(hr)) {
            CFGTRACE("<CFolderPicker::OnOK> collecting failed <%x>", static_cast<unsigned>(hr));
            AfxMessageBox(LoadText(IDS_FP_COLLECT_FAILED), MB_OK);
            // 2 is also the value of IDCANCEL, so a caller that checks for that treats a failed
            // collection like a cancelled dialog.
            EndDialog(2);
            return;
        }
        // Otherwise the dialog stays open and further presses of OK add to the same list. With
        // nothing selected the walk still succeeds, so a result of 0 does not prove that the list
        // has entries.
        if (m_bOneShot) EndDialog(0);
    }
    CVX_SHARED_CATCH(kModule, return)
}

// Returns 1, distinct from 0 for a one-shot OK and 2 for a failed collection; entries gathered by
// earlier presses of OK stay in the list.
void CFolderPicker::OnClose() { EndDialog(1); }

BOOL CFolderPicker::OnHelpInfo(HELPINFO*) {
    WinHelp(IDH_PICKERS);
    return TRUE;
}
