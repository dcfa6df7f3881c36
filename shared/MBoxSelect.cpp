// CMBoxSelect (see MBoxSelect.h): the available list is filled from the
// address book's first container (mailboxes homed on the server) and from
// the site's connections container in the directory (connectors).
#include "MBoxSelect.h"

#include "ConfigTrace.h"
#include "MapiInit.h"

#include "Edk.h"

#include <emsabtag.h>
#include <mapitags.h>
#include <mbstring.h>

namespace {

// Fills a list with a server's mailboxes and its site's connectors and lets the user move entries
// between it and a list of chosen ones. Every row carries a heap-allocated MBObject in its item
// data, and that pointer is the thread through the whole class: InsertEntry creates it, MoveRows
// hands it from list to list, and sorting reads it. OnOK passes the chosen records to m_ResultList
// and deletes the others, while OnCancel deletes both sets. The destructor frees the result
// records, so a caller must copy them while the dialog object still exists.
const char kModule[] = "MBoxSelect";
const char kServersPart[] = "/cn=Servers";
const char kObjectPart[] = "/cn=ZytSAdm5";
const char kConfigurationPart[] = "/cn=Configuration";

constexpr ULONG kTagEntryId = PR_ENTRYID;
constexpr ULONG kTagDisplayName = PR_DISPLAY_NAME_A;
constexpr ULONG kTagHomeServer = PR_EMS_AB_HOME_MTA_A;

// The closing nullptr ends the list for HrEnumDirObjects, which gets no count; new classes go
// before it.
const char* const kConnectorClasses[] = {"MS-Mail-Connector",     "Mail-Connector",    "Mail-Gateway",
                                         "NNTP-Newsfeed",         "Replication-Connector", "Site-Connector",
                                         "X400-Link",             "TP4-X400-Link",     "Eicon-X25-X400-Link",
                                         "RAS-X400-Link",         "RFC1006-X400-Link", nullptr};
constexpr ULONG kConnectorExportFlags = 0x8000;

// Releases a MAPI object at the end of a scope.
template <class T>
struct Releaser {
    // Filled through its address by the call that opens the object, and null when that call gave
    // none. A Releaser must not be copied, since both copies would release the same object.
    T* p = nullptr;
    ~Releaser() {
        if (p) p->Release();
    }
};

}  // namespace

// A double-click runs the same handler as the button, and the focus notifications switch which
// button the Enter key presses.
BEGIN_MESSAGE_MAP(CMBoxSelect, CDialog)
    ON_BN_CLICKED(IDC_SEL_ADDMAIL, OnAddMail)
    ON_BN_CLICKED(IDC_SEL_REMOVE, OnRemove)
    ON_NOTIFY(NM_DBLCLK, IDC_SEL_LIST, OnDblclkSelList)
    ON_NOTIFY(NM_DBLCLK, IDC_MB_CHOSEN, OnDblclkChosenList)
    ON_NOTIFY(NM_SETFOCUS, IDC_SEL_LIST, OnSetfocusSelList)
    ON_NOTIFY(NM_KILLFOCUS, IDC_SEL_LIST, OnKillfocusSelList)
END_MESSAGE_MAP()

CMBoxSelect::CMBoxSelect(IMAPISession* pSession, const CString& strObjectName, CWnd* pParent)
    : CDialog(IDD_MBOXSELECT, pParent), m_strObjectName(strObjectName) {
    if (pSession) {
        // The dialog takes a reference of its own, so the session outlives a release by the
        // caller; the destructor gives it back.
        pSession->AddRef();
        *&m_session = pSession;
    }
}

CMBoxSelect::~CMBoxSelect() {
    CFGTRACE("CMBoxSelect::~CMBoxSelect START");
    try {
        while (!m_ResultList.IsEmpty()) delete static_cast<MBObject*>(m_ResultList.RemoveHead());
        m_session.Release();
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CMBoxSelect::~CMBoxSelect END");
}

void CMBoxSelect::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_MB_CHOSEN, m_ChosenList);
    DDX_Control(pDX, IDC_SEL_LIST, m_SelList);
}

// Orders rows by name through their MBObject pointers, byte for byte and so with regard to case. A
// row whose record is already gone compares as equal.
int CALLBACK CMBoxSelect::MBCompareFunc(LPARAM lParam1, LPARAM lParam2, LPARAM) {
    auto* p1 = reinterpret_cast<MBObject*>(lParam1);
    auto* p2 = reinterpret_cast<MBObject*>(lParam2);
    if (!p1 || !p2) return 0;
    int n = _mbscmp(reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(p1->m_strName)),
                    reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(p2->m_strName)));
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

// Cuts the text between the two markers. In "/o=A/cn=Servers/cn=EX1/cn=ZytSAdm5" the first marker
// is at 4, the name starts at 19 and the second marker is at 22, so three characters, "EX1", come
// back. The markers are matched with regard to case.
CString CMBoxSelect::ServerFromObjectName(const CString& strObjectName) {
    int nServers = strObjectName.Find(kServersPart);
    int nObject = strObjectName.Find(kObjectPart);
    // "/cn=Servers/cn=" is 15 characters.
    int nStart = nServers + 15;
    // A missing object part gives -1, which is below nStart and so is caught by the second test.
    if (nServers < 0 || nObject < nStart) return CString();
    return strObjectName.Mid(nStart, nObject - nStart);
}

BOOL CMBoxSelect::IsHomedOn(LPCSTR pszHomeServer, const CString& strServer) {
    // An empty server name matches nothing, so a failed ServerFromObjectName leads to a list
    // without mailboxes.
    if (!pszHomeServer || strServer.IsEmpty()) return FALSE;
    CString home(pszHomeServer);
    // The lower-case copy serves to find the marker; the name is cut from the original at the same
    // offset.
    CString lower = home;
    lower.MakeLower();
    int n = lower.Find("/cn=servers/cn=");
    if (n < 0) return FALSE;
    CString rest = home.Mid(n + 15);
    // Taking the whole component up to the next slash keeps "EX1" from matching a mailbox on
    // "EX10".
    int nEnd = rest.Find('/');
    CString server = nEnd >= 0 ? rest.Left(nEnd) : rest;
    return server.CompareNoCase(strServer) == 0;
}

void CMBoxSelect::InsertEntry(const CString& strName, const BYTE* pEntryID, ULONG cbEntryID) {
    auto* pObj = new MBObject;
    pObj->m_strName = strName;
    // The id is copied because both callers free their buffer after this call.
    if (cbEntryID) {
        pObj->m_pEntryID = new BYTE[cbEntryID];
        memcpy(pObj->m_pEntryID, pEntryID, cbEntryID);
        pObj->m_cbEntryID = cbEntryID;
    }
    // The new row owns the record. When the insert fails no row holds the pointer, so it is
    // deleted here.
    if (m_SelList.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, strName, 0, 0, 1,
                             reinterpret_cast<LPARAM>(pObj)) < 0)
        delete pObj;
}

// Sets up columns and images and then fills the available list. Its failure paths return TRUE as
// well, so the dialog still opens, with whatever was listed up to then.
BOOL CMBoxSelect::OnInitDialog() {
    CFGTRACE("CMBoxSelect::OnInitDialog START");
    try {
        CWaitCursor wait;
        CDialog::OnInitDialog();
        CConfigWinApp* pApp = CvxGetConfigWinApp();
        if (!pApp) return TRUE;
        // The application's object name replaces the one given to the constructor, and
        // ListConnectors reads it later.
        m_strObjectName = pApp->GetObjectName();
        CString strServer = ServerFromObjectName(m_strObjectName);

        CString text;
        if (text.LoadString(IDS_MB_AVAILABLE)) m_SelList.InsertColumn(0, text, LVCFMT_LEFT, 200);
        if (text.LoadString(IDS_MB_CHOSEN)) m_ChosenList.InsertColumn(0, text, LVCFMT_LEFT, 200);
        if (m_imageList.Create(IDB_SEL_IMAGES, 16, 1, RGB(255, 255, 255))) {
            m_imageList.SetOverlayImage(2, 1);
            m_SelList.SetImageList(&m_imageList, LVSIL_SMALL);
            m_ChosenList.SetImageList(&m_imageList, LVSIL_SMALL);
        }

        Releaser<IAddrBook> ab;
        HRESULT hr = m_session ? m_session->OpenAddressBook(reinterpret_cast<ULONG_PTR>(m_hWnd), nullptr, 0, &ab.p)
                               : E_FAIL;
        if (FAILED(hr) || !ab.p) {
            CFGTRACE("CMBoxSelect::InitDialog - OpenAddressbook or is NULL failed <hr = %x>",
                     static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
            return TRUE;
        }
        ListMailboxes(ab.p, strServer);
        ListConnectors(ab.p, strServer);
        // Sorting waits until both sources are in, so mailboxes and connectors are mixed by name;
        // the first row is selected after that.
        m_SelList.SortItems(MBCompareFunc, 0);
        m_SelList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    CVX_SHARED_CATCH(kModule, return TRUE)
    CFGTRACE("CMBoxSelect::OnInitDialog END");
    return TRUE;
}

// Throws nothing; a failed step stops the mailboxes (connectors follow).
void CMBoxSelect::ListMailboxes(LPADRBOOK pAddrBook, const CString& strServer) {
    ULONG ulType = 0;
    Releaser<IABContainer> root;
    // No entry id asks for the root container of the address book, whose hierarchy table lists the
    // containers below it.
    HRESULT hr = pAddrBook->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &ulType,
                                      reinterpret_cast<LPUNKNOWN*>(&root.p));
    if (FAILED(hr)) {
        CFGTRACE("CMBoxSelect::InitDialog - OpenEntry failed <hr = %x>", static_cast<unsigned>(hr));
        return;
    }
    Releaser<IMAPITable> hierarchy;
    hr = root.p->GetHierarchyTable(0, &hierarchy.p);
    if (FAILED(hr)) {
        CFGTRACE("CMBoxSelect::InitDialog - GetHeirarchy failed <hr = %x>", static_cast<unsigned>(hr));
        return;
    }
    // The column order fixes the index in lpProps: entry id at 0, display name at 1.
    SizedSPropTagArray(2, rootCols) = {2, {kTagEntryId, kTagDisplayName}};
    LPSRowSet pRows = nullptr;
    hr = CvxHrQueryAllRows(hierarchy.p, reinterpret_cast<LPSPropTagArray>(&rootCols), &pRows);
    if (FAILED(hr)) {
        CFGTRACE("CMBoxSelect::InitDialog - HrQueryRows failed <hr = %x>", static_cast<unsigned>(hr));
        return;
    }
    // No container at all: no mailboxes to list.
    if (!pRows || pRows->cRows == 0 || pRows->aRow[0].lpProps[0].ulPropTag != kTagEntryId) {
        FreeSRowSet(pRows);
        return;
    }
    Releaser<IABContainer> container;
    // This refers to memory inside the row set, so FreeSRowSet must wait until OpenEntry has used
    // it.
    const SBinary& first = pRows->aRow[0].lpProps[0].Value.bin;
    hr = pAddrBook->OpenEntry(first.cb, reinterpret_cast<LPENTRYID>(first.lpb), nullptr, MAPI_BEST_ACCESS, &ulType,
                              reinterpret_cast<LPUNKNOWN*>(&container.p));
    FreeSRowSet(pRows);
    // The variable is used again for the contents rows, so it must not keep the freed pointer.
    pRows = nullptr;
    if (FAILED(hr)) {
        CFGTRACE("CMBoxSelect::InitDialog - OpenEntry (2) failed <hr = %x>", static_cast<unsigned>(hr));
        return;
    }
    Releaser<IMAPITable> contents;
    hr = container.p->GetContentsTable(0, &contents.p);
    if (FAILED(hr)) {
        CFGTRACE("CMBoxSelect::InitDialog - GetContentsTable failed <hr = %x>", static_cast<unsigned>(hr));
        return;
    }
    SizedSPropTagArray(3, cols) = {3, {kTagDisplayName, kTagEntryId, kTagHomeServer}};
    hr = CvxHrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&cols), &pRows);
    if (FAILED(hr)) {
        CFGTRACE("CMBoxSelect::InitDialog - HrQueryRows(2) failed <hr = %x>", static_cast<unsigned>(hr));
        return;
    }
    for (ULONG i = 0; pRows && i < pRows->cRows; ++i) {
        const SRow& row = pRows->aRow[i];
        // MAPI marks a property it could not supply with an error type in the tag. The tags are
        // therefore compared before the values are read, and a row lacking one of the three is
        // skipped.
        if (row.cValues < 3 || row.lpProps[0].ulPropTag != kTagDisplayName ||
            row.lpProps[1].ulPropTag != kTagEntryId || row.lpProps[2].ulPropTag != kTagHomeServer ||
            !IsHomedOn(row.lpProps[2].Value.lpszA, strServer)) {
            CFGTRACE("CMBoxSelect::InitDialog - Couldnt find server");
            continue;
        }
        const SBinary& id = row.lpProps[1].Value.bin;
        InsertEntry(row.lpProps[0].Value.lpszA, id.lpb, id.cb);
    }
    FreeSRowSet(pRows);
}

void CMBoxSelect::ListConnectors(LPADRBOOK pAddrBook, const CString& strServer) {
    int nConfig = m_strObjectName.Find(kConfigurationPart);
    if (nConfig < 0) return;
    // The site's part of the name, up to "/cn=Configuration", gets the path of the connections
    // container appended.
    CString strContainer = m_strObjectName.Left(nConfig) + "/cn=Configuration/cn=Connections";
    LPSTR pszDNs = nullptr, pszNames = nullptr;
    HRESULT hr = HrEnumDirObjects(strServer, strContainer, kConnectorExportFlags,
                                  const_cast<LPCSTR*>(kConnectorClasses), &pszDNs, &pszNames);
    // Either block may have been returned without the other, so each is freed on its own.
    if (FAILED(hr) || !pszDNs || !pszNames) {
        if (pszDNs) GlobalFree(pszDNs);
        if (pszNames) GlobalFree(pszNames);
        return;
    }
    LPCSTR pName = pszNames;
    // Both blocks hold strings ended by a zero byte and are walked in step. The DN block alone
    // decides the end, because an empty name is a valid entry.
    for (LPCSTR pDN = pszDNs; *pDN; pDN += strlen(pDN) + 1) {
        CString strDN(pDN), strName(pName);
        // Moved on before the checks below, so that a connector skipped by continue does not shift
        // the names of those after it.
        pName += strlen(pName) + 1;
        if (strName.IsEmpty()) {
            CString lower = strDN;
            lower.MakeLower();
            int nCn = -1;
            // Keeps the position of the last "/cn=", so an unnamed "/o=A/cn=Connections/cn=Link1"
            // is listed as "Link1".
            for (int k = lower.Find("/cn="); k >= 0; k = lower.Find("/cn=", k + 1)) nCn = k;
            strName = nCn >= 0 ? strDN.Mid(nCn + 4) : strDN;
        }
        ULONG cbEntryID = 0;
        LPENTRYID lpEntryID = nullptr;
        hr = HrCreateDirEntryIdEx(pAddrBook, strDN, &cbEntryID, &lpEntryID);
        if (FAILED(hr)) {
            CFGTRACE("CMBoxSelect::InitDialog - HrCreateDirEntryIdEx failed <hr = %x>", static_cast<unsigned>(hr));
            continue;
        }
        InsertEntry(strName, reinterpret_cast<const BYTE*>(lpEntryID), cbEntryID);
        CvxMAPIFreeBuffer(lpEntryID);
    }
    GlobalFree(pszDNs);
    GlobalFree(pszNames);
}

// Moves the selected rows and their records; the pointer passes to the other list uncopied, so
// ownership goes with the row. Both lists are sorted afterwards, since rows go in at the top.
void CMBoxSelect::MoveRows(CListCtrl& from, CListCtrl& to, BOOL bFocus) {
    // Counted beforehand, because the selection shrinks with each deleted row.
    int nCount = static_cast<int>(from.GetSelectedCount());
    int nItem = -1;
    for (int i = 0; i < nCount; ++i) {
        // The search starts after nItem. With rows 1 and 2 selected, row 1 is deleted, the old row
        // 2 becomes row 1, nItem drops to 0 and the next search finds 1.
        nItem = from.GetNextItem(nItem, LVNI_SELECTED);
        if (nItem < 0) break;
        CString text = from.GetItemText(nItem, 0);
        if (bFocus)
            CFGTRACE("CMBoxSelect::OnAddMail -  User added mailbox <%s> <%d> of <%d>", static_cast<LPCSTR>(text), i,
                     nCount);
        else
            CFGTRACE("CMBoxSelect::OnRemove -  User added removed <%s> <%d> of <%d>", static_cast<LPCSTR>(text), i,
                     nCount);
        LPARAM lParam = static_cast<LPARAM>(from.GetItemData(nItem));
        to.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE, 0, text, bFocus ? LVIS_FOCUSED : 0,
                      bFocus ? LVIS_FOCUSED : 0, 1, lParam);
        from.DeleteItem(nItem);
        // The next selected row has moved into this place.
        --nItem;
    }
    from.SortItems(MBCompareFunc, 0);
    to.SortItems(MBCompareFunc, 0);
}

void CMBoxSelect::OnAddMail() {
    CFGTRACE("CMBoxSelect::OnAddMail START");
    try {
        MoveRows(m_SelList, m_ChosenList, TRUE);
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CMBoxSelect::OnAddMail END");
}

void CMBoxSelect::OnRemove() {
    CFGTRACE("CMBoxSelect::OnRemove START");
    try {
        MoveRows(m_ChosenList, m_SelList, FALSE);
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CMBoxSelect::OnRemove END");
}

void CMBoxSelect::OnDblclkSelList(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    // The first click of the pair has selected the row, so moving the selection moves it.
    OnAddMail();
}

void CMBoxSelect::OnDblclkChosenList(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    OnRemove();
}

void CMBoxSelect::OnSetfocusSelList(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    // While the available list has the focus, Enter adds the selection instead of closing the
    // dialog.
    SendMessage(DM_SETDEFID, IDC_SEL_ADDMAIL, 0);
}

void CMBoxSelect::OnKillfocusSelList(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    SendMessage(DM_SETDEFID, IDOK, 0);
}

void CMBoxSelect::DeleteRowObjects(CListCtrl& list) {
    for (int i = 0; i < list.GetItemCount(); ++i) {
        delete reinterpret_cast<MBObject*>(list.GetItemData(i));
        // Clearing the pointer keeps a second pass over the same rows from deleting a record
        // twice.
        list.SetItemData(i, 0);
    }
}

// Closes through EndDialog without the base class handler. The rows in the available list lose
// their records; those in the chosen list hand theirs over.
void CMBoxSelect::OnOK() {
    CFGTRACE("CMBoxSelect::OnOK START");
    try {
        CFGTRACE("CMBoxSelect::OnOK - remove unselected items from list");
        DeleteRowObjects(m_SelList);
        CFGTRACE("CMBoxSelect::OnOK - remove selected items from list and add to oblist");
        for (int i = 0; i < m_ChosenList.GetItemCount(); ++i) {
            auto* pObj = reinterpret_cast<MBObject*>(m_ChosenList.GetItemData(i));
            // Adding at the head reverses the order: rows A, B, C end up as C, B, A in the result.
            // The row's pointer is then cleared, so the record has one owner.
            if (pObj) m_ResultList.AddHead(pObj);
            m_ChosenList.SetItemData(i, 0);
        }
        EndDialog(IDOK);
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CMBoxSelect::OnOK END");
}

// Deletes the records of both lists and adds nothing to m_ResultList.
void CMBoxSelect::OnCancel() {
    CFGTRACE("CMBoxSelect::OnCancel START");
    try {
        CFGTRACE("CMBoxSelect::OnOK - remove unselected items from list");
        DeleteRowObjects(m_SelList);
        CFGTRACE("CMBoxSelect::OnOK - remove selected items from list");
        DeleteRowObjects(m_ChosenList);
        EndDialog(IDCANCEL);
    }
    CVX_SHARED_CATCH(kModule, return)
    CFGTRACE("CMBoxSelect::OnCancel END");
}
