// The console's new-scan dialog (see NewScan.h) and the object names of its
// targets. The option dialogs get copies of the dialog's values and give
// them back on OK only; the pickers get a session of their own for the
// server of the server combo, released when they close.
#include "NewScan.h"

#include "AVSess.h"
#include "ConfigNames.h"
#include "ConfigRecords.h"
#include "PickerHost.h"
#include "ScanDialogs.h"
#include "SelectList.h"
#include "TraceLib.h"
#include "VarnelApp.h"
#include "resource.h"

#include <mapiutil.h>

namespace {

CString Load(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

void CopyList(const CStringList& from, CStringList& to) {
    // The target is emptied first, so both arguments must be different lists; passing one list
    // twice would lose its contents. The cast is needed because AddTail takes a non-const pointer,
    // though it only reads from it.
    to.RemoveAll();
    to.AddTail(const_cast<CStringList*>(&from));
}

void ShowCaught(CException* e) {
    char sz[256] = "";
    // A null exception, as passed from catch (...), shows empty brackets. The exception is not
    // deleted here; that stays with the caller.
    if (e) e->GetErrorMessage(sz, sizeof sz);
    AfxMessageBox(CString("Error Exception Caught Details <") + sz + ">");
}

// Everything after the first match of a prefix (case ignored), or null.
bool StartsWithNoCase(const CString& s, const CString& prefix) {
    // An empty prefix matches every text.
    return s.GetLength() >= prefix.GetLength() && s.Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

}  // namespace

// Splits at each bar and skips empty parts: "EXE||DLL|" gives EXE and DLL. A value without any
// part, such as an empty string or "|", gives the default extensions, so the list is not left
// empty unless the defaults are.
void SplitEngineExtensions(const CString& strValue, CStringList& list) {
    list.RemoveAll();
    int start = 0;
    while (start <= strValue.GetLength()) {
        int bar = strValue.Find('|', start);
        if (bar < 0) bar = strValue.GetLength();
        if (bar > start) list.AddTail(strValue.Mid(start, bar - start));
        start = bar + 1;
    }
    if (list.IsEmpty())
        for (const char* ext : g_cvxDefaultEngineExtensions) list.AddTail(ext);
}

// Only type 3 names are rewritten; for other types the name comes back unchanged and bSubFolders
// has no effect.
CString ScanObjectName(const CString& n, ULONG nType, ULONG bSubFolders, const CString* pRootName,
                       const CString* pRootPath) {
    CString name = n;
    if (nType == 3) {
        if (!pRootName || !pRootPath) {
            // Without both roots the first path element is cut off: "\Root\Inbox\Sub" becomes
            // "\Inbox\Sub", "\Root" becomes "\", and a name with no backslash, such as "Inbox",
            // becomes "\Inbox".
            const int first = n.Find('\\');
            const int second = first < 0 ? -1 : n.Find('\\', first + 1);
            if (first < 0) name = "\\" + n;
            else if (second < 0) name = "\\";
            else name = n.Mid(second);
        } else if (n.CompareNoCase(*pRootName) == 0) {
            // The exact matches are tested before the prefixes, because a name equal to a root
            // also starts with it and would be cut down to an empty string.
            name = "@PR_IPM_SUBTREE_ENTRYID";
        } else if (n.CompareNoCase(*pRootPath) == 0) {
            name = "@PR_IPM_PUBLIC_FOLDERS_ENTRYID";
        } else if (StartsWithNoCase(n, *pRootPath)) {
            // Keeps what follows the root: with root path "\Public", "\Public\News" becomes
            // "\News".
            name = n.Mid(pRootPath->GetLength());
        } else if (StartsWithNoCase(n, *pRootName)) {
            name = n.Mid(pRootName->GetLength());
        } else {
            name = "\\";
        }
        // Added after whichever case applied, so "\Inbox" becomes "\Inbox\*" and the two entry id
        // names get the suffix as well.
        if (bSubFolders) name += "\\*";
    }
    return name;
}

BEGIN_MESSAGE_MAP(COnDemand, CDialog)
    ON_BN_CLICKED(IDC_ND_ATTACHMENTS, OnAttachmentOptions)
    ON_BN_CLICKED(IDC_ND_MESSAGES, OnMessageOptions)
    ON_BN_CLICKED(IDC_ND_ADMIN, OnAdminMailbox)
    ON_CBN_SELCHANGE(IDC_ND_SCANWHAT, OnSelchangeScanWhat)
    ON_BN_CLICKED(IDC_ND_SELECT, OnSelectButton)
    ON_BN_CLICKED(IDC_ND_REPORT, OnReport)
    ON_CBN_DROPDOWN(IDC_ND_SCANWHAT, OnDropdownScanWhat)
    ON_CBN_CLOSEUP(IDC_ND_SCANWHAT, OnCloseupScanWhat)
END_MESSAGE_MAP()

COnDemand::COnDemand(CWnd* pParent) : CDialog(IDD_NEW_SCAN, pParent) {
    m_scanOptions.m_bHeuristics = m_scanOptions.m_bMacros = m_scanOptions.m_bCompressed = m_scanOptions.m_bArchives = TRUE;
    m_scanOptions.m_nSelectFiles = 0;
    m_scanOptions.m_nAction = 0x200;
}

COnDemand::~COnDemand() {
    while (!m_targets.IsEmpty()) delete static_cast<CScanObject*>(m_targets.RemoveHead());
}

// Frees the old targets and then makes new objects, so each list owns its own. The two lists must
// differ, or the source would be emptied first. AddHead reverses the order: A, B, C arrives as C,
// B, A.
void ReplaceWithCopies(CObList& targets, const CObList& from) {
    while (!targets.IsEmpty()) delete static_cast<CScanObject*>(targets.RemoveHead());
    for (POSITION pos = from.GetHeadPosition(); pos;)
        targets.AddHead(new CScanObject(*static_cast<const CScanObject*>(from.GetNext(pos))));
}

void COnDemand::SetTargets(const CObList& from) { ReplaceWithCopies(m_targets, from); }

void COnDemand::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // The first exchange attaches the three list members to their windows; FillSummaries, called
    // further down, depends on it.
    DDX_Control(pDX, IDC_ND_MSG_SUMMARY, m_messageSummary);
    DDX_Control(pDX, IDC_ND_ATT_SUMMARY, m_attachmentSummary);
    DDX_Control(pDX, IDC_ND_ADMIN_SUMMARY, m_adminSummary);
    DDX_Check(pDX, IDC_ND_REPORT, m_bReport);
    if (pDX->m_bSaveAndValidate) {
        // With nothing selected the last scan type is kept. The type comes from the item data and
        // not the index, since the combo is refilled with different entries when it opens and
        // closes.
        int sel = ScanTypeCombo()->GetCurSel();
        if (sel >= 0) m_nScanType = static_cast<int>(ScanTypeCombo()->GetItemData(sel));
    } else {
        SelectScanType(ScanTypeCombo(), m_nScanType);
        FillSummaries();
    }
}

void COnDemand::FillSummaries() {
    const CVantolData& o = m_scanOptions;
    CAttachmentSummary summary{{o.m_bHeuristics, o.m_bMacros, o.m_bCompressed, o.m_bArchives, o.m_bFindAllMacros,
                                o.m_bDeleteAllMacros, o.m_bMalware, o.m_bJokes},
                               o.m_nSelectFiles,
                               &o.m_extensions,
                               o.m_nAction};
    FillAttachmentSummary(m_attachmentSummary, summary);
    FillMessageSummary(m_messageSummary, m_bSubjectFilter, m_subjects, m_bScanBodies, m_nMessageAction);
    // Cleared first because each load of the controls fills the summary again and would otherwise
    // add another row.
    m_adminSummary.DeleteAllItems();
    AddSummaryRow(m_adminSummary, IDS_ST_ROW_INCREMENTAL, m_strAdminMailbox);
    FitSummaryList(m_adminSummary);
}

BOOL COnDemand::OnInitDialog() {
    try {
        // Attaches the controls through a first exchange, so the summary lists can be prepared
        // only after it. The scan type combo has not been filled yet at that point, which is why
        // UpdateData(FALSE) is repeated below.
        CDialog::OnInitDialog();
        ShowDialogTitle(this, m_font, &m_strTitle);
        FillCompactScanTypes(ScanTypeCombo());
        // Both extension lists are optional; without one the options keep their own values.
        if (m_pEngineExtensions) m_scanOptions.m_defaultExtensions.Copy(*m_pEngineExtensions);
        if (m_pExtensions) m_scanOptions.m_extensions.Copy(*m_pExtensions);
        if (CWnd* hidden = GetDlgItem(IDC_ND_HIDDEN)) hidden->ShowWindow(SW_HIDE);
        for (CListCtrl* list : {&m_messageSummary, &m_attachmentSummary, &m_adminSummary}) PrepareSummaryList(*list);
        UpdateData(FALSE);
        OnSelchangeScanWhat();
        return TRUE;
    } catch (CException* e) {
        char sz[256] = "";
        e->GetErrorMessage(sz, sizeof sz);
        e->Delete();
        AfxMessageBox(Load(IDS_ND_INIT_FAILED) + sz + ">");
    } catch (...) {
        AfxMessageBox(Load(IDS_ND_INIT_FAILED) + ">");
    }
    // Reached only after an exception: the dialog closes itself and DoModal returns IDCANCEL.
    EndDialog(IDCANCEL);
    return FALSE;
}

// Shows the longer entries while the list is open; OnCloseupScanWhat puts the compact ones back.
// Each refill is followed by a selection from m_nScanType.
void COnDemand::OnDropdownScanWhat() {
    FillOpenScanTypes(ScanTypeCombo());
    SelectScanType(ScanTypeCombo(), m_nScanType);
}

void COnDemand::OnCloseupScanWhat() {
    CComboBox* combo = ScanTypeCombo();
    int sel = combo->GetCurSel();
    // Has to be read before the refill replaces the entries along with their item data.
    if (sel >= 0) m_nScanType = static_cast<int>(combo->GetItemData(sel));
    FillCompactScanTypes(combo);
    SelectScanType(combo, m_nScanType);
}

void COnDemand::OnSelchangeScanWhat() {
    CComboBox* combo = ScanTypeCombo();
    int sel = combo->GetCurSel();
    if (sel < 0) return;
    // The bits 0x30 are kept apart from the mode: 0x12 has mode 2. Only a mode other than 0 takes
    // targets, so only then is the select button enabled.
    int mode = static_cast<int>(combo->GetItemData(sel)) & ~0x30;
    if (mode == 0) combo->SetFocus();
    GetDlgItem(IDC_ND_SELECT)->EnableWindow(mode != 0);
    UpdateData(TRUE);
}

// Returns true only when the picker was closed with OK, and leaves the targets alone otherwise. OK
// can also deliver an empty list, so callers test for that themselves.
bool PickScanTargets(CWnd* pParent, const CString& strServer, CObList& targets) {
    bool chosen = false;
    try {
        AVSess sess(strServer);
        IMAPISession* session = nullptr;
        HRESULT hr = sess.hrCreate(&session);
        // A failed logon is only traced; the picker still opens, with whatever session pointer
        // there is.
        if (FAILED(hr)) MTRACE("PickScanTargets - no session <hr = %x>", static_cast<unsigned>(hr));
        // The mailbox picker lists the mailboxes homed on the server of the
        // picker host's object name.
        VarnelApp()->m_strObjectName =
            sess.GetSiteDN() + "/cn=Configuration/cn=Servers/cn=" + strServer + "/cn=ZytSAdm5";
        {
            // The inner block destroys the dialog before the session it was given is released.
            CSelectList dlg(session, 0, targets, pParent);
            if (dlg.DoModal() == IDOK) {
                ReplaceWithCopies(targets, dlg.m_TargetList);
                chosen = true;
            }
        }
        if (session) session->Release();
    } catch (CException* e) {
        ShowCaught(e);
        e->Delete();
    } catch (...) {
        ShowCaught(nullptr);
    }
    return chosen;
}

void COnDemand::OnSelectButton() {
    MTRACE("COnDemand::OnSelectButton START");
    if (PickScanTargets(this, m_strServer, m_targets)) CheckTargets();
    MTRACE("COnDemand::OnSelectButton END");
}

// With no target a mode that needs targets falls back to scanning all.
void COnDemand::CheckTargets() {
    if (!m_targets.IsEmpty() || ScanMode() == 0) return;
    // Clears the mode and keeps the other bits: 0x12 becomes 0x10.
    m_nScanType &= 0x30;
    AfxMessageBox(Load(IDS_ST_NO_TARGETS), MB_OK);
    SelectScanType(ScanTypeCombo(), m_nScanType);
    GetDlgItem(IDC_ND_SELECT)->EnableWindow(FALSE);
    // Reads the new selection back through the normal path, which also brings the button and the
    // members into line.
    OnSelchangeScanWhat();
}

void COnDemand::OnOK() {
    UpdateData(TRUE);
    // May change the scan type to one without targets before the dialog closes.
    CheckTargets();
    // Cancel here keeps the dialog open, so a mailbox can still be picked; OK accepts a report
    // without one.
    if (m_bReport && m_strAdminMailbox.IsEmpty() &&
        AfxMessageBox(IDS_AUTOREPORT_NO_ADMIN, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL)
        return;
    CDialog::OnOK();
}

void COnDemand::OnAttachmentOptions() {
    UpdateData(TRUE);
    CMailbox dlg(this);
    dlg.m_scanOptions = m_scanOptions;
    dlg.m_pTitle = &m_strTitle;
    dlg.m_bTaskMode = TRUE;
    if (dlg.DoModal() != IDOK) return;
    // The assignment below replaces the whole structure, so the default extensions are set aside
    // and put back.
    CFileExt defaults = m_scanOptions.m_defaultExtensions;
    m_scanOptions = dlg.m_scanOptions;
    m_scanOptions.m_defaultExtensions = defaults;
    // Passes the new extensions on to the caller's list as soon as the option dialog is accepted,
    // without waiting for OK in this one.
    if (m_pExtensions) CopyList(m_scanOptions.m_extensions, *m_pExtensions);
    UpdateData(FALSE);
}

void COnDemand::OnMessageOptions() {
    UpdateData(TRUE);
    CBodyScan dlg(this);
    // A subject filter without subjects counts as off, both on the way into the dialog and on the
    // way back.
    if (m_subjects.IsEmpty()) m_bSubjectFilter = FALSE;
    dlg.m_bSubjectFilter = m_bSubjectFilter;
    dlg.m_bScanBodies = m_bScanBodies;
    dlg.m_bQuarantine = m_bQuarantineMatches;
    dlg.m_nMessageAction = m_nMessageAction;
    CopyList(m_subjects, dlg.m_subjects);
    dlg.m_pTitle = &m_strTitle;
    dlg.m_bRestricted = TRUE;
    if (dlg.DoModal() != IDOK) {
        // Needed on Cancel too, since the filter may have been switched off above and the summary
        // must show it.
        UpdateData(FALSE);
        return;
    }
    m_bSubjectFilter = dlg.m_bSubjectFilter;
    m_bScanBodies = dlg.m_bScanBodies;
    m_bQuarantineMatches = dlg.m_bQuarantine;
    m_nMessageAction = dlg.m_nMessageAction;
    CopyList(dlg.m_subjects, m_subjects);
    if (m_subjects.IsEmpty()) m_bSubjectFilter = FALSE;
    UpdateData(FALSE);
}

// Returns true only when an entry with a display name was chosen; otherwise strMailbox keeps its
// old value.
bool PickAdminMailbox(CWnd* pParent, const CString& strServer, CString& strMailbox) {
    CWaitCursor wait;
    AVSess sess(strServer);
    IMAPISession* session = nullptr;
    LPADRBOOK book = nullptr;
    HRESULT hr = sess.hrCreate(&session);
    if (SUCCEEDED(hr)) hr = session->OpenAddressBook(reinterpret_cast<ULONG_PTR>(pParent->m_hWnd), nullptr, 0, &book);
    // A success code alone is not enough, the address book pointer must be set as well. The
    // session may exist already and is released before leaving.
    if (FAILED(hr) || !book) {
        MTRACE("CAdmin::OnAddMb - OpenAddressBook failed or is NULL <hr = %x>", static_cast<unsigned>(hr));
        if (session) session->Release();
        return false;
    }
    CString caption = Load(IDS_ND_ADMIN_CAPTION), well = Load(IDS_ND_ADMIN_WELL);
    // ADRPARM takes writable pointers, hence GetBuffer. Both strings must stay alive and unchanged
    // until Address returns.
    LPSTR titles[1] = {well.GetBuffer(0)};
    ADRPARM parm{};
    parm.ulFlags = DIALOG_MODAL | AB_SELECTONLY | AB_RESOLVE;
    parm.lpszCaption = caption.GetBuffer(0);
    parm.cDestFields = 0;
    parm.lppszDestTitles = titles;
    ULONG_PTR ui = reinterpret_cast<ULONG_PTR>(pParent->m_hWnd);
    LPADRLIST list = nullptr;
    bool picked = false;
    hr = book->Address(&ui, &parm, &list);
    if (FAILED(hr)) {
        MTRACE("CAdmin::OnAddMb - Address failed <hr = %x>", static_cast<unsigned>(hr));
    } else if (!list || !list->cEntries) {
        MTRACE("CAdmin::OnAddMb - No users were selected");
    } else {
        MTRACE("CAdmin::OnAddMb - User selected %d entries", static_cast<int>(list->cEntries));
        // The loop does not stop at the first hit, so with several entries the last one that has a
        // display name is kept.
        for (ULONG i = 0; i < list->cEntries; ++i) {
            MTRACE("CAdmin::OnAddMb - Processing item %d  of %d ", static_cast<int>(i + 1), static_cast<int>(list->cEntries));
            const ADRENTRY& e = list->aEntries[i];
            if (LPSPropValue name = PpropFindProp(e.rgPropVals, e.cValues, PR_DISPLAY_NAME_A))
                if (name->Value.lpszA) {
                    strMailbox = name->Value.lpszA;
                    picked = true;
                }
        }
    }
    // ADRLIST and SRowSet have the same layout, which is what makes this cast possible.
    if (list) FreeSRowSet(reinterpret_cast<LPSRowSet>(list));
    // The address book was opened from the session and is released before it.
    book->Release();
    session->Release();
    return picked;
}

void COnDemand::OnAdminMailbox() {
    // Keeps unsaved input from being overwritten by the load below, which also refreshes the
    // summary with the picked mailbox.
    UpdateData(TRUE);
    PickAdminMailbox(this, m_strServer, m_strAdminMailbox);
    UpdateData(FALSE);
}
