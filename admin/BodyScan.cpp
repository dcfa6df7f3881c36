// The message-scanning and subject dialogs (see BodyScan.h).
//   1. data exchange and set-up (the methods the server supports)
//   2. the enabling rules and the method rules
//   3. the subject list
//   4. the subject dialog
#include "BodyScan.h"

#include "Mailbox.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

namespace {

// Closes the try blocks of this file. The argument is the statement run after a failure:
// OnInitDialog returns FALSE from it, while the message handlers pass an empty statement and
// simply end.
#define BODYSCAN_CATCH(onFailure) ZYT_CATCH(".\\BodyScan", onFailure)

// These codes are the item data of the method combo box and the values of m_nMessageMethod and
// m_nAttachmentMethod. Compare with them, not with list positions, which depend on what the server
// supports.
constexpr int kMethodNone = 0, kMethodStore = 1, kMethodEse = 2, kMethodMapi = 3;

// A control that the template lacks is skipped.
void Enable(CWnd* pDlg, int nId, bool bEnable) {
    if (CWnd* w = pDlg->GetDlgItem(nId)) w->EnableWindow(bEnable);
}

// The control before a combo box in the tab order: its label.
void EnableLabelOf(CWnd* pDlg, int nId, bool bEnable) {
    // This relies on the order of controls in the dialog template. If another control came between
    // the label and its combo box, that one would be greyed instead.
    if (CWnd* w = pDlg->GetDlgItem(nId))
        if (HWND label = ::GetWindow(w->m_hWnd, GW_HWNDPREV)) ::EnableWindow(label, bEnable);
}

}  // namespace

// ---- 1. data exchange and set-up

BEGIN_MESSAGE_MAP(CBodyScan, CZYTBaseDialog)
    ON_BN_CLICKED(IDC_BS_ADD, OnAdd)
    ON_BN_CLICKED(IDC_BS_EDIT, OnEdit)
    ON_BN_CLICKED(IDC_BS_REMOVE, OnRemove)
    ON_NOTIFY(NM_DBLCLK, IDC_BS_LIST, OnDblClk)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_BS_LIST, OnItemChanged)
    ON_NOTIFY(LVN_ENDLABELEDITA, IDC_BS_LIST, OnEndLabelEdit)
    ON_BN_CLICKED(IDC_BS_SUBJECTS_ON, OnCheckClicked)
    ON_BN_CLICKED(IDC_BS_SCAN_BODIES, OnCheckClicked)
    ON_BN_CLICKED(IDC_BS_QUARANTINE, OnCheckClicked)
    ON_CBN_SELCHANGE(IDC_BS_METHOD, OnMethodChanged)
    ON_BN_CLICKED(IDHELP, OnHelpButton)
END_MESSAGE_MAP()

CBodyScan::CBodyScan(CWnd* pParent) : CZYTBaseDialog(IDD_BODY_SCAN, pParent) {}

// The list must be attached first, because DDX_ListLines at the end works through m_list. The
// combo boxes exchange the item data of the selected entry, so they need their entries before
// values can be shown.
void CBodyScan::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_BS_LIST, m_list);
    DDX_Check(pDX, IDC_BS_SUBJECTS_ON, m_bSubjectBlocking);
    DDX_Check(pDX, IDC_BS_SCAN_BODIES, m_bScanBodies);
    DDX_Check(pDX, IDC_BS_QUARANTINE, m_bQuarantineOnSubject);
    DDX_CBItemData(pDX, IDC_BS_ACTION, m_nMessageAction);
    // On demand the method is fixed by FillMethods and only displayed, so the caller's
    // m_nMessageMethod is left as it was.
    if (!m_bOnDemand) DDX_CBItemData(pDX, IDC_BS_METHOD, m_nMessageMethod);
    DDX_ListLines(pDX, m_list, m_subjects);
}

BOOL CBodyScan::OnInitDialog() {
    try {
        // The base call runs the first data exchange, which attaches m_list. The list calls below
        // need that window.
        CZYTBaseDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_PRODUCT)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        CSAdminApp* app = SAdminApp();
        app->SetDialogColors();
        m_strServer = app->GetServerName();
        CRect client;
        m_list.GetClientRect(&client);
        CString title;
        title.LoadString(IDS_BS_SUBJECT_COLUMN);
        m_list.InsertColumn(0, title, LVCFMT_LEFT, client.Width());
        m_list.SetExtendedStyle(0x120);
        UpdateControls();
        // The size is in tenths of a point, so 170 is 17 points. The control does not copy the
        // font, which is why it is a member that lives as long as the dialog.
        if (m_bannerFont.CreatePointFont(170, "ARIAL")) SendDlgItemMessage(IDC_BS_BANNER, WM_SETFONT,
                                                                          reinterpret_cast<WPARAM>(HFONT(m_bannerFont)), TRUE);
        if (m_pBanner) SetDlgItemText(IDC_BS_BANNER, *m_pBanner);
        FillMethods();
        auto* actions = static_cast<CComboBox*>(GetDlgItem(IDC_BS_ACTION));
        actions->ResetContent();
        FillActionCombo(actions, kCvxMessageActions);
        // A second exchange is needed because the combo boxes were still empty during the first
        // one, so no entry could be matched to the members. The enabling rules then run again on
        // the real selection and check marks.
        UpdateData(FALSE);
        UpdateControls();
        return TRUE;
    }
    BODYSCAN_CATCH(return FALSE)
}

// The braces pair each label with the code stored as its item data. A true result only brings up a
// message; the dialog goes on with the entries the list got.
void CBodyScan::FillMethods() {
    auto* methods = static_cast<CComboBox*>(GetDlgItem(IDC_BS_METHOD));
    if (FillScanMethods(methods, m_strServer,
                        {IDS_METHOD_STORE, kMethodNone, IDS_METHOD_ESE, kMethodEse, IDS_METHOD_MAPI, kMethodMapi}))
        MessageBoxId(IDS_METHOD_UNCHECKED, MB_OK | MB_ICONSTOP);
    if (m_bOnDemand) {
        // On demand the last entry is shown and locked. With an empty list this is SetCurSel(-1),
        // which leaves nothing selected.
        methods->SetCurSel(methods->GetCount() - 1);
        methods->EnableWindow(FALSE);
        EnableLabelOf(this, IDC_BS_METHOD, false);
    }
}

// ---- 2. the enabling rules and the method rules

int CBodyScan::SelectedMethod() const {
    // Returning -1 keeps "nothing selected" apart from kMethodNone, which is 0.
    auto* methods = static_cast<CComboBox*>(GetDlgItem(IDC_BS_METHOD));
    int sel = methods ? methods->GetCurSel() : CB_ERR;
    return sel == CB_ERR ? -1 : static_cast<int>(methods->GetItemData(sel));
}

// Applies the enabling rules from the top down: the method governs both check boxes, the subjects
// box governs the list and its buttons, and the bodies box governs the action. It reads the
// controls, not the members, so it is right between data exchanges.
void CBodyScan::UpdateControls() {
    if (!m_list.GetSafeHwnd()) return;
    // No selection (-1) counts as a method here; only an explicit kMethodNone switches the rest
    // off.
    const bool method = SelectedMethod() != kMethodNone;
    Enable(this, IDC_BS_SUBJECTS_ON, method);
    const bool subjects = method && IsDlgButtonChecked(IDC_BS_SUBJECTS_ON);
    m_list.EnableWindow(subjects);
    Enable(this, IDC_BS_ADD, subjects);
    Enable(this, IDC_BS_QUARANTINE, subjects);
    // Edit and Remove also need a selected entry, so this has to run again whenever the selection
    // changes.
    const bool editable = subjects && m_list.GetItemCount() > 0 && m_list.GetSelectedCount() > 0;
    Enable(this, IDC_BS_EDIT, editable);
    Enable(this, IDC_BS_REMOVE, editable);
    Enable(this, IDC_BS_SCAN_BODIES, method);
    const bool action = method && IsDlgButtonChecked(IDC_BS_SCAN_BODIES);
    Enable(this, IDC_BS_ACTION, action);
    EnableLabelOf(this, IDC_BS_ACTION, action);
}

void CBodyScan::OnCheckClicked() {
    try {
        UpdateControls();
        m_bChanged = TRUE;
    }
    BODYSCAN_CATCH(;)
}

// Keeps the attachment method compatible with the chosen message method, after asking. With
// attachments at 2, choosing MAPI (3) asks and, on OK, sets attachments to 3; with attachments at
// 1 or 3 it asks nothing. Choosing kMethodNone asks each time and sets attachments to 1.
void CBodyScan::OnMethodChanged() {
    try {
        const int method = SelectedMethod();
        UINT ask = 0;
        int attachments = m_nAttachmentMethod;
        if (method == kMethodNone) {
            ask = IDS_BS_ASK_NONE;
            attachments = kMethodStore;
        } else if (method == kMethodEse && m_nAttachmentMethod != kMethodEse) {
            ask = IDS_BS_ASK_ESE;
            attachments = kMethodEse;
        } else if (method == kMethodMapi && m_nAttachmentMethod != kMethodStore && m_nAttachmentMethod != kMethodMapi) {
            ask = IDS_BS_ASK_MAPI;
            attachments = kMethodMapi;
        }
        if (ask) {
            if (MessageBoxId(ask, MB_OKCANCEL | MB_ICONINFORMATION) == IDOK) {
                m_nAttachmentMethod = attachments;
            } else {
                // On Cancel the combo box goes back to m_nMessageMethod, which the combo box does
                // not alter until the dialog's data is saved. SetCurSel sends no selection notice,
                // so this handler is not entered again.
                auto* methods = static_cast<CComboBox*>(GetDlgItem(IDC_BS_METHOD));
                for (int i = 0; i < methods->GetCount(); ++i)
                    if (static_cast<int>(methods->GetItemData(i)) == m_nMessageMethod) {
                        methods->SetCurSel(i);
                        break;
                    }
            }
        }
        UpdateControls();
    }
    BODYSCAN_CATCH(;)
}

// Works on plain values, so it needs no open dialog. For example, method 2 with blocking and
// quarantine on and three subjects gives true; the same with no subjects, or on demand, gives
// false.
bool CBodyScan::NeedsEseSubjectNotice(int nMethod, BOOL bOnDemand, BOOL bBlocking, BOOL bQuarantine, int nSubjects) {
    return nMethod == kMethodEse && !bOnDemand && bBlocking && bQuarantine && nSubjects > 0;
}

void CBodyScan::OnOK() {
    try {
        // The members must be fresh before the test below reads them. If validation fails, the
        // dialog stays open.
        if (!UpdateData(TRUE)) return;
        if (NeedsEseSubjectNotice(m_nMessageMethod, m_bOnDemand, m_bSubjectBlocking, m_bQuarantineOnSubject,
                                  m_list.GetItemCount()))
            MessageBoxId(IDS_BS_ESE_SUBJECT_NOTICE, MB_OK);
        CZYTBaseDialog::OnOK();
    }
    BODYSCAN_CATCH(;)
}

void CBodyScan::OnHelpButton() { SAdminApp()->WinHelp(IDD_BODY_SCAN, HELP_CONTEXT); }

// ---- 3. the subject list

int CBodyScan::FindSubject(const CString& strText, int nSkip) const {
    // nSkip leaves out the entry being edited, which would otherwise match itself. The default -1
    // is no valid index, so nothing is skipped.
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        if (i != nSkip && m_list.GetItemText(i, 0).CompareNoCase(strText) == 0) return i;
    return -1;
}

// Makes nItem the sole selected and focused entry and scrolls to it; -1 clears the selection.
// State changes come back through OnItemChanged, which updates the buttons.
void CBodyScan::ShowEntry(int nItem) {
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        m_list.SetItemState(i, i == nItem ? LVIS_SELECTED | LVIS_FOCUSED : 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (nItem >= 0) m_list.EnsureVisible(nItem, FALSE);
}

void CBodyScan::OnAdd() {
    try {
        CDlgSubjectAdd dlg(this);
        if (dlg.DoModal() != IDOK) return;
        // A subject already in the list, in whatever case, is not added twice; the existing entry
        // is selected instead.
        int at = FindSubject(dlg.m_strSubject);
        if (at < 0) at = m_list.InsertItem(m_list.GetItemCount(), dlg.m_strSubject);
        ShowEntry(at);
        UpdateControls();
        m_bChanged = TRUE;
    }
    BODYSCAN_CATCH(;)
}

// Edits the first selected entry. A double-click also leads here, possibly with nothing selected,
// hence the early return.
void CBodyScan::OnEdit() {
    try {
        int item = m_list.GetNextItem(-1, LVNI_SELECTED);
        if (item < 0) return;
        CDlgSubjectAdd dlg(this);
        dlg.m_strCaption.LoadString(IDS_BS_EDIT_CAPTION);
        const CString old = m_list.GetItemText(item, 0);
        dlg.m_strSubject = old;
        if (dlg.DoModal() == IDOK) {
            // This comparison respects case, so changing "sale" to "Sale" is stored, although
            // FindSubject treats the two as equal.
            if (dlg.m_strSubject != old) {
                m_list.SetItemText(item, 0, dlg.m_strSubject);
                // An edit onto another entry's text leaves one entry with it.
                int other = FindSubject(dlg.m_strSubject, item);
                if (other >= 0) {
                    m_list.DeleteItem(other);
                    // Deleting an earlier row moves the edited one up. Editing row 2 to the text
                    // of row 0 deletes row 0, and the edited entry is then row 1.
                    if (other < item) --item;
                }
            }
            ShowEntry(item);
            UpdateControls();
            m_bChanged = TRUE;
        }
        m_list.SetFocus();
    }
    BODYSCAN_CATCH(;)
}

void CBodyScan::OnDblClk(NMHDR*, LRESULT* pResult) {
    OnEdit();
    *pResult = 0;
}

void CBodyScan::OnRemove() {
    try {
        int lastRemoved = -1;
        // Runs from the end so that a deletion does not shift rows still to be visited.
        // lastRemoved therefore ends as the lowest removed index.
        for (int i = m_list.GetItemCount() - 1; i >= 0; --i)
            if (m_list.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED) {
                m_list.DeleteItem(i);
                lastRemoved = i;
            }
        if (lastRemoved >= 0 && m_list.GetItemCount() > 0) {
            // Selects the entry above the lowest removed one: after removing rows 2 and 4, row 1.
            // If row 0 went, the new first row is selected.
            int select = lastRemoved > 0 ? lastRemoved - 1 : 0;
            ShowEntry(select);
        }
        m_list.SetFocus();
        m_bChanged = TRUE;
    }
    BODYSCAN_CATCH(;)
}

void CBodyScan::OnItemChanged(NMHDR*, LRESULT* pResult) {
    UpdateControls();
    *pResult = 0;
}

void CBodyScan::OnEndLabelEdit(NMHDR* pNotify, LRESULT* pResult) {
    auto* info = reinterpret_cast<NMLVDISPINFOA*>(pNotify);
    *pResult = 0;
    if (!info->item.pszText) return;  // cancelled
    // The zero result tells the list control not to keep the typed text itself, so it is stored
    // here.
    m_list.SetItemText(info->item.iItem, 0, info->item.pszText);
    m_bChanged = TRUE;
}

// ---- 4. the subject dialog

BEGIN_MESSAGE_MAP(CDlgSubjectAdd, CZYTBaseDialog)
    ON_EN_CHANGE(IDC_SUBJECT_TEXT, UpdateOkButton)
END_MESSAGE_MAP()

CDlgSubjectAdd::CDlgSubjectAdd(CWnd* pParent) : CZYTBaseDialog(IDD_SUBJECT_ADD, pParent) {}

void CDlgSubjectAdd::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_SUBJECT_TEXT, m_strSubject);
    // Checks the length when the data is saved; OnInitDialog sets the same limit of 255 for
    // typing. Change both together.
    DDV_MaxChars(pDX, m_strSubject, 255);
}

BOOL CDlgSubjectAdd::OnInitDialog() {
    CZYTBaseDialog::OnInitDialog();
    SendDlgItemMessage(IDC_SUBJECT_TEXT, EM_LIMITTEXT, 255, 0);
    // Without a caption from the caller, the template's own title stays.
    if (!m_strCaption.IsEmpty()) SetWindowText(m_strCaption);
    // Sets the button's first state: disabled for a new subject, enabled when OnEdit has supplied
    // a text.
    UpdateOkButton();
    return TRUE;
}

// Copies the text into m_strSubject at each change and allows OK only while there is some text.
// Blanks count as text.
void CDlgSubjectAdd::UpdateOkButton() {
    CString text;
    GetDlgItemText(IDC_SUBJECT_TEXT, text);
    m_strSubject = text;
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(!text.IsEmpty());
}
