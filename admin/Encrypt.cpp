// The encryption trust page (see Encrypt.h). Each list item carries a copy
// of its CTrustObject; the configuration object's list is rebuilt from these
// copies at save, so the page and the configuration never share a record.
#include "Encrypt.h"

#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "PageHelpers.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

#include <mapix.h>
#include <mbstring.h>

#include <cstring>

namespace {

// The argument is a statement, not a value: handlers with a result pass a return, the others a
// lone semicolon.
#define ENCRYPT_CATCH(onFailure) ZYT_CATCH(".\\Encrypt", onFailure)

// Column indexes for SetItemText; their order has to match the InsertColumn calls in OnInitDialog.
enum { kColName, kColType, kColOrgSite, kColEmail };

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

bool SameBytes(const BYTE* a, ULONG ca, const BYTE* b, ULONG cb) {
    // Two empty ids are equal whatever their pointers; a null pointer with a length above 0
    // matches nothing.
    return ca == cb && (ca == 0 || (a && b && std::memcmp(a, b, ca) == 0));
}

}  // namespace

// The trust type lives in m_nTrustType as 0 for everyone, 1 for no one and 2 for the listed
// senders. The handlers change it and the list in the page only; bSaveData then puts both into the
// configuration object, and bCommitData asks the application to save the settings.
BEGIN_MESSAGE_MAP(CEncrypt, CAdminDialog)
    ON_BN_CLICKED(IDC_TRUST_ADD, OnAddmb)
    ON_BN_CLICKED(IDC_TRUST_REMOVE, OnRemovemb)
    ON_CBN_SELCHANGE(IDC_TRUST_TYPE, OnSelchangeTrustcombo)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_TRUST_LIST, OnItemChanged)
    ON_BN_CLICKED(IDC_TRUST_PGP, OnPgpClicked)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CEncrypt::CEncrypt() : CAdminDialog(IDD_ENCRYPT, IDS_TITLE_ENCRYPT) {}

// Sorts by display name, case-sensitively and by multibyte characters. An item whose data is 0
// compares equal to any other.
int CALLBACK CEncrypt::EncryptCompareFunc(LPARAM a, LPARAM b, LPARAM) {
    auto* x = reinterpret_cast<CTrustObject*>(a);
    auto* y = reinterpret_cast<CTrustObject*>(b);
    if (!x || !y) return 0;
    return _mbscmp(reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(x->m_strDisplayName)),
                   reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(y->m_strDisplayName)));
}

// The trust type combo is not exchanged here: ShowType writes it and OnSelchangeTrustcombo reads
// it.
void CEncrypt::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_TRUST_LIST, m_list);
    DDX_Check(pDX, IDC_TRUST_PGP, m_nPgp);
}

// The item takes ownership of p, which OnRemovemb or DeleteItemRecords frees. Each record goes in
// at index 0, so a run of them stands in reverse until the caller sorts the list.
void CEncrypt::InsertRecord(CTrustObject* p) {
    int i = m_list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, p->m_strDisplayName, 0, 0, 1,
                              reinterpret_cast<LPARAM>(p));
    m_list.SetItemText(i, kColType, p->m_strAddressType);
    m_list.SetItemText(i, kColOrgSite, p->m_strOrgSite);
    m_list.SetItemText(i, kColEmail, p->m_strEmailAddress);
}

void CEncrypt::ShowType() {
    const CString& text = m_nTrustType == 0 ? m_strEveryone : m_nTrustType == 1 ? m_strNoOne : m_strListed;
    // Chosen by text rather than by index, so the combo's order, or a label that failed to load
    // and was not added, does not shift the choice.
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_TRUST_TYPE))) combo->SelectString(-1, text);
}

void CEncrypt::UpdateButtons() {
    const bool listed = m_nTrustType == 2;
    m_list.EnableWindow(listed);
    if (CWnd* add = GetDlgItem(IDC_TRUST_ADD)) add->EnableWindow(listed);
    // Remove also needs a selection, which is why OnItemChanged calls this method again.
    if (CWnd* remove = GetDlgItem(IDC_TRUST_REMOVE)) remove->EnableWindow(listed && m_list.GetSelectedCount() > 0);
}

BOOL CEncrypt::OnInitDialog() {
    try {
        m_nModified = 0;
        CAdminDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_ENCRYPT_PAGE)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        if (m_images.Create(IDB_ADDRESS_IMAGES, 16, 1, RGB(255, 255, 255))) {
            ImageList_SetOverlayImage(m_images, 2, 1);
            m_list.SetImageList(&m_images, LVSIL_SMALL);
        }
        m_list.SetExtendedStyle(0x120);
        m_list.InsertColumn(kColName, Str(IDS_TRUST_COL_NAME), LVCFMT_LEFT, 150);
        // Type and site are filled in for each item, but a width of 0 keeps these two columns out
        // of sight.
        m_list.InsertColumn(kColType, Str(IDS_TRUST_COL_TYPE), LVCFMT_LEFT, 0);
        m_list.InsertColumn(kColOrgSite, Str(IDS_TRUST_COL_ORGSITE), LVCFMT_LEFT, 0);
        m_list.InsertColumn(kColEmail, Str(IDS_TRUST_COL_EMAIL), LVCFMT_LEFT, 300);
        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_TRUST_TYPE));
        combo->ResetContent();
        // The labels stay in use after this: OnSelchangeTrustcombo tells the types apart by
        // comparing the chosen text with them.
        for (CString* text : {&m_strEveryone, &m_strNoOne, &m_strListed}) text->Empty();
        if (m_strEveryone.LoadString(IDS_TRUST_EVERYONE)) combo->AddString(m_strEveryone);
        if (m_strNoOne.LoadString(IDS_TRUST_NOONE)) combo->AddString(m_strNoOne);
        if (m_strListed.LoadString(IDS_TRUST_LISTED)) combo->AddString(m_strListed);

        CSAdminApp* app = SAdminApp();
        app->SetDialogColors();
        CConfigObject* cfg = app->GetConfigObject();
        ULONG type = 0;
        // A property that cannot be read counts as 0, everyone. A stored value other than 0 or 1
        // becomes 2, so a 7 also shows as the listed senders.
        m_nTrustType = SUCCEEDED(cfg->GetProperty(PR_TRUST_TYPE, &type)) ? static_cast<int>(type) : 0;
        if (m_nTrustType != 0 && m_nTrustType != 1) m_nTrustType = 2;
        // DeleteAllItems does not free what the item data points to, so the records go first.
        DeleteItemRecords();
        m_list.DeleteAllItems();
        for (POSITION pos = cfg->m_TrustList.GetHeadPosition(); pos;)
            InsertRecord(new CTrustObject(*static_cast<CTrustObject*>(cfg->m_TrustList.GetNext(pos))));
        m_list.SortItems(&EncryptCompareFunc, 0);
        // Trusting the listed senders with nobody listed trusts no one.
        if (m_nTrustType == 2 && m_list.GetItemCount() == 0) m_nTrustType = 1;
        ShowType();
        ULONG pgp = 1;
        // Without a readable property the box is checked; any stored value but 0 becomes 1.
        m_nPgp = SUCCEEDED(cfg->GetProperty(PR_TRUST_PGP, &pgp)) ? (pgp ? 1 : 0) : 1;
        UpdateButtons();
        UpdateData(FALSE);
        if (CInitDLL::IsReadOnly()) SetPageReadOnly(m_hWnd);
        return TRUE;
    }
    ENCRYPT_CATCH(return TRUE)
}

void CEncrypt::DoHelp() { SAdminApp()->WinHelp(IDD_ENCRYPT, HELP_CONTEXT); }

void CEncrypt::OnSelchangeTrustcombo() {
    try {
        CString text;
        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_TRUST_TYPE));
        int sel = combo->GetCurSel();
        if (sel >= 0) combo->GetLBText(sel, text);
        // Text that is neither of the first two labels gives 2.
        m_nTrustType = text == m_strEveryone ? 0 : text == m_strNoOne ? 1 : 2;
        UpdateButtons();
        MarkChanged(m_nModified);
    }
    ENCRYPT_CATCH(;)
}

// Comes for changes made by code as well as by the user, such as the selection set in OnAddmb, so
// it only refreshes the buttons and does not mark the page changed.
void CEncrypt::OnItemChanged(NMHDR*, LRESULT* pResult) {
    try {
        UpdateButtons();
    }
    ENCRYPT_CATCH(;)
    *pResult = 0;
}

void CEncrypt::OnPgpClicked() {
    try {
        // bSaveData reads m_nPgp and not the check box, so each click has to be fetched here.
        UpdateData(TRUE);
        MarkChanged(m_nModified);
    }
    ENCRYPT_CATCH(;)
}

// Asks MAPI instead of comparing bytes, because different entry ids can stand for the same
// address. Without a session, or when a comparison fails, the address counts as not listed.
bool CEncrypt::IsListed(const BYTE* pEntryID, ULONG cbEntryID) {
    IMAPISession* session = CInitDLL::HostSession();
    if (!session) return false;
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
        auto* r = reinterpret_cast<CTrustObject*>(m_list.GetItemData(i));
        if (!r) continue;
        ULONG same = 0;
        HRESULT hr = session->CompareEntryIDs(cbEntryID, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(pEntryID)),
                                              r->m_cbEntryID, reinterpret_cast<LPENTRYID>(r->m_pEntryID), 0, &same);
        if (SUCCEEDED(hr) && same) return true;
    }
    return false;
}

void CEncrypt::OnAddmb() {
    try {
        int chosen = 0, duplicates = 0;
        CByteArray last;
        PickAddresses(m_hWnd, IDS_TRUST_CAPTION, IDS_TRUST_WELL, "CEncrypt::OnAddmb", [&](const CPickedAddress& a) {
            ++chosen;
            // Kept for duplicates too, so that the existing item can be selected when the last
            // chosen address was already listed.
            last.SetSize(a.cbEntryID);
            if (a.cbEntryID) std::memcpy(last.GetData(), a.pEntryID, a.cbEntryID);
            // Records added earlier in the same pick are already in the list, so an address picked
            // twice counts as a duplicate the second time.
            if (IsListed(a.pEntryID, a.cbEntryID)) {
                ++duplicates;
                return;
            }
            InsertRecord(new CTrustObject(a.strOrgSite, a.strDisplayName, a.strAddressType, a.pEntryID, a.cbEntryID,
                                          a.strEmailAddress));
            MarkChanged(m_nModified);
        });
        if (!chosen) return;
        m_list.SortItems(&EncryptCompareFunc, 0);
        // Selects the item of the last chosen address and clears the others. It is found by its
        // entry id, because the sort has moved the items.
        for (int i = 0; i < m_list.GetItemCount(); ++i) {
            auto* r = reinterpret_cast<CTrustObject*>(m_list.GetItemData(i));
            const bool match = r && SameBytes(r->m_pEntryID, r->m_cbEntryID, last.GetData(),
                                              static_cast<ULONG>(last.GetSize()));
            const UINT state = match ? LVIS_SELECTED | LVIS_FOCUSED : 0;
            m_list.SetItemState(i, state, LVIS_SELECTED | LVIS_FOCUSED);
        }
        // One listed address picked alone gives the first message; one among three picked gives
        // the second; two or more give the plural one below.
        if (duplicates == 1)
            AfxMessageBox(Str(chosen == 1 ? IDS_TRUST_DUPLICATE : IDS_TRUST_DUPLICATE_OF_SEVERAL));
        else if (duplicates > 1)
            AfxMessageBox(Str(IDS_TRUST_DUPLICATES));
    }
    ENCRYPT_CATCH(;)
}

void CEncrypt::OnRemovemb() {
    try {
        if (m_list.GetSelectedCount() == 0) {
            AfxMessageBox(Str(IDS_TRUST_NO_SELECTION));
        } else {
            // Runs from the end because DeleteItem moves the later items down: once item 2 is
            // gone, the old item 3 is the new 2 and has already been looked at.
            for (int i = m_list.GetItemCount() - 1; i >= 0; --i) {
                if (!(m_list.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED)) continue;
                delete reinterpret_cast<CTrustObject*>(m_list.GetItemData(i));
                // Cleared before DeleteItem, so that a handler called during the removal does not
                // find a freed pointer.
                m_list.SetItemData(i, 0);
                m_list.DeleteItem(i);
            }
            MarkChanged(m_nModified);
        }
        m_list.SetFocus();
    }
    ENCRYPT_CATCH(;)
}

void CEncrypt::DeleteItemRecords() {
    if (!m_list.GetSafeHwnd()) return;
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
        delete reinterpret_cast<CTrustObject*>(m_list.GetItemData(i));
        // The items stay in the list with data 0, so a second call deletes only null pointers.
        m_list.SetItemData(i, 0);
    }
}

void CEncrypt::OnDestroy() {
    try {
        // WM_DESTROY reaches the page before its child windows are destroyed, so the list can
        // still give up its item data.
        DeleteItemRecords();
    }
    ENCRYPT_CATCH(;)
    CAdminDialog::OnDestroy();
}

BOOL CEncrypt::bSaveData() {
    try {
        // Refuses the save once and switches the page to no one, so that the user sees the change;
        // a second save then goes through with type 1.
        if (m_nTrustType == 2 && m_list.GetItemCount() == 0) {
            AfxMessageBox(Str(IDS_TRUST_EMPTY_LIST));
            m_nTrustType = 1;
            ShowType();
            UpdateButtons();
            return FALSE;
        }
        CConfigObject* cfg = SAdminApp()->GetConfigObject();
        // RemoveAll drops only the list's pointers, so the configuration's own records are deleted
        // before it.
        for (POSITION pos = cfg->m_TrustList.GetHeadPosition(); pos;) delete cfg->m_TrustList.GetNext(pos);
        cfg->m_TrustList.RemoveAll();
        // AddHead stores the page's order reversed: A, B, C is kept as C, B, A. OnInitDialog reads
        // from the head and inserts at index 0, which turns it round again.
        for (int i = 0; i < m_list.GetItemCount(); ++i)
            if (auto* r = reinterpret_cast<CTrustObject*>(m_list.GetItemData(i)))
                cfg->m_TrustList.AddHead(new CTrustObject(*r));
        HRESULT hr = cfg->SetProperty(PR_TRUST_TYPE, static_cast<ULONG>(m_nTrustType));
        if (FAILED(hr)) MTRACE("CEncrypt::bSaveData -  SetProperty failed <%x>", static_cast<unsigned>(hr));
        hr = cfg->SetProperty(PR_TRUST_PGP, static_cast<ULONG>(m_nPgp));
        if (FAILED(hr)) MTRACE("CEncrypt::bSaveData -  SetProperty failed <%x>", static_cast<unsigned>(hr));
        return TRUE;
    }
    ENCRYPT_CATCH(return FALSE)
}

BOOL CEncrypt::bCommitData() {
    try {
        // Passes the address of m_nModified, the same flag the handlers give to MarkChanged.
        SAdminApp()->SaveSettings(this, IDS_LOG_ENCRYPT_PAGE, &m_nModified);
    }
    ENCRYPT_CATCH(;)
    return TRUE;
}
