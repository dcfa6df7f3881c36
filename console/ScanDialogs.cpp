// The console's attachment options, subject-line and subject dialogs (see
// ScanDialogs.h). Nothing here reads the server: the console's dialogs
// always run in task mode, without blocking or a scanning method.
#include "ScanDialogs.h"

#include "ScanTaskControls.h"
#include "TraceLib.h"
#include "resource.h"

#include <initializer_list>
#include <utility>

namespace {

void AddItems(CComboBox* pCombo, std::initializer_list<std::pair<UINT, int>> items) {
    for (const auto& [text, data] : items) {
        CString s;
        s.LoadString(text);
        // AddString returns the position where the text landed, which differs from the order of
        // adding in a sorted combo. Using it keeps each value with its own text.
        pCombo->SetItemData(pCombo->AddString(s), static_cast<DWORD_PTR>(data));
    }
}

// An id the dialog doesn't have is passed over silently.
void Enable(CWnd* pDlg, int nId, BOOL bOn) {
    if (CWnd* w = pDlg->GetDlgItem(nId)) w->EnableWindow(bOn);
}

// The control before a combo box in tab order: its label.
void EnableWithLabel(CWnd* pDlg, int nId, BOOL bOn) {
    Enable(pDlg, nId, bOn);
    // This relies on the template placing the label directly before the combo box. A control
    // inserted between them would be switched in the label's place.
    if (HWND before = ::GetWindow(::GetDlgItem(pDlg->m_hWnd, nId), GW_HWNDPREV)) ::EnableWindow(before, bOn);
}

// A null exception, as the catch-all handlers pass, is traced with an empty text. The exception
// isn't deleted here; that stays with the caller.
void TraceException(LPCSTR pszModule, CException* e) {
    char sz[256] = "";
    if (e) e->GetErrorMessage(sz, sizeof sz);
    MTRACE("%s - Exception caught <%s>", pszModule, sz);
}

}  // namespace

// The title control keeps using the font without owning it, so `font` has to live as long as the
// window; the dialogs pass a member. A null title leaves the control's text as it is.
void ShowDialogTitle(CDialog* pDlg, CFont& font, const CString* pTitle) {
    LOGFONTA lf{};
    if (CFont* own = pDlg->GetFont()) own->GetLogFont(&lf);
    // A positive height is the height of the character cell, internal leading included, in device
    // units.
    lf.lfHeight = 24;
    lf.lfWeight = 800;
    // A font that already has a handle is kept, as creating it again over a live one would be an
    // error.
    if (!font.GetSafeHandle()) font.CreateFontIndirect(&lf);
    if (CWnd* title = pDlg->GetDlgItem(IDC_ND_TITLE)) {
        title->SetFont(&font);
        if (pTitle) title->SetWindowText(*pTitle);
    }
}

// ---- CMailbox

BEGIN_MESSAGE_MAP(CMailbox, CDialog)
    ON_CBN_SELCHANGE(IDC_MB_METHOD, OnSelchangeMethod)
    ON_BN_CLICKED(IDC_MB_BLOCK_ALL, OnBlockAll)
    ON_BN_CLICKED(IDHELP, OnHelpButton)
END_MESSAGE_MAP()

CMailbox::CMailbox(CWnd* pParent) : CDialog(IDD_MAILBOX, pParent) {}

// The console's help opens at its finder whatever the context.
void ShowHelp() {
    CWinApp* app = AfxGetApp();
    CWnd* main = app ? app->m_pMainWnd : nullptr;
    ::WinHelpA(main ? main->m_hWnd : nullptr, app ? app->m_pszHelpFilePath : nullptr, HELP_FINDER, 0);
}

void CMailbox::ShowPageHelp() { ShowHelp(); }

void CMailbox::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // The base OnInitDialog runs an exchange before the control has been set up. The flag skips
    // the control then, and the later UpdateData(FALSE) fills it.
    if (m_bControlReady) VantolExchangeData(pDX, ::GetDlgItem(m_hWnd, IDC_MB_SCAN_OPTIONS), &m_scanOptions);
    DDX_CBItemData(pDX, IDC_MB_ACTION, m_scanOptions.m_nAction);
}

BOOL CMailbox::OnInitDialog() {
    try {
        CDialog::OnInitDialog();
        ShowDialogTitle(this, m_font, m_pTitle);
        // The dialog passes itself as the context, which MailboxControlCallback casts back to
        // reach the members.
        m_bControlReady = VantolInitControl(::GetDlgItem(m_hWnd, IDC_MB_SCAN_OPTIONS), &MailboxControlCallback, this);
        auto* action = static_cast<CComboBox*>(GetDlgItem(IDC_MB_ACTION));
        FillActionCombo(action, kCvxAttachmentActions);
        auto* method = static_cast<CComboBox*>(GetDlgItem(IDC_MB_METHOD));
        AddItems(method, {{IDS_METHOD_HOTFIX, 1}, {IDS_METHOD_ESE, 2}, {IDS_METHOD_MAPI, 3}});
        if (m_bTaskMode) {
            method->SetCurSel(method->GetCount() - 1);
            EnableWithLabel(this, IDC_MB_METHOD, FALSE);
        }
        // Runs after the action combo is filled, because its entry is chosen by item data and must
        // exist by then.
        UpdateData(FALSE);
        return TRUE;
    } catch (CException* e) {
        TraceException("Mailbox", e);
        e->Delete();
    } catch (...) {
        TraceException("Mailbox", nullptr);
    }
    // Reached after an exception. The caller sees an ordinary cancel and so doesn't take over
    // half-initialised data.
    EndDialog(IDCANCEL);
    return FALSE;
}

void CMailbox::OnBlockAll() {
    CString text;
    text.LoadString(IDS_MB_BLOCK_ALL);
    MessageBox(text, nullptr, MB_OK | MB_ICONINFORMATION);
}

void CALLBACK CMailbox::MailboxControlCallback(int nCode, LPARAM lValue, LPVOID pContext) {
    auto* dlg = static_cast<CMailbox*>(pContext);
    if (!dlg) return;
    if (nCode == VANTOL_CB_EXCHANGE) {
        // A nonzero value saves the controls into the members, zero shows the members in the
        // controls.
        dlg->UpdateData(lValue != 0);
    } else if (nCode == VANTOL_CB_SELECTED_ONLY && dlg->m_dwBlockMode == 1) {
        CString text;
        text.LoadString(IDS_MB_SELECTED_ONLY);
        dlg->MessageBox(text, nullptr, MB_OK | MB_ICONINFORMATION);
    }
}

// ---- CBodyScan

BEGIN_MESSAGE_MAP(CBodyScan, CDialog)
    ON_BN_CLICKED(IDC_BS_ADD, OnAdd)
    ON_BN_CLICKED(IDC_BS_EDIT, OnEdit)
    ON_BN_CLICKED(IDC_BS_REMOVE, OnRemove)
    ON_NOTIFY(NM_DBLCLK, IDC_BS_LIST, OnDblClk)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_BS_LIST, OnItemChanged)
    ON_NOTIFY(LVN_ENDLABELEDITA, IDC_BS_LIST, OnEndLabelEdit)
    ON_BN_CLICKED(IDC_BS_SUBJECTS_ON, OnCheckClicked)
    ON_BN_CLICKED(IDC_BS_SCAN_BODIES, OnCheckClicked)
    ON_BN_CLICKED(IDHELP, OnHelpButton)
END_MESSAGE_MAP()

CBodyScan::CBodyScan(CWnd* pParent) : CDialog(IDD_BODY_SCAN, pParent) {}

void CBodyScan::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // Attaches m_list to its window in the first exchange, so the list can't be used before the
    // base OnInitDialog has run.
    DDX_Control(pDX, IDC_BS_LIST, m_list);
    DDX_Check(pDX, IDC_BS_SUBJECTS_ON, m_bSubjectFilter);
    DDX_Check(pDX, IDC_BS_SCAN_BODIES, m_bScanBodies);
    DDX_Check(pDX, IDC_BS_QUARANTINE, m_bQuarantine);
    DDX_CBItemData(pDX, IDC_BS_ACTION, m_nMessageAction);
    // In restricted mode m_nScope keeps the caller's value, whatever entry the disabled combo
    // shows.
    if (!m_bRestricted) DDX_CBItemData(pDX, IDC_BS_SCOPE, m_nScope);
    DDX_ListLines(pDX, m_list, m_subjects);
}

BOOL CBodyScan::OnInitDialog() {
    try {
        CDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME)))
            SendDlgItemMessage(IDC_BS_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        CRect client;
        m_list.GetClientRect(&client);
        CString heading;
        heading.LoadString(IDS_BS_SUBJECT_COLUMN);
        m_list.InsertColumn(0, heading, LVCFMT_LEFT, client.Width());
        m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_FLATSB);
        ShowDialogTitle(this, m_font, m_pTitle);
        auto* scope = static_cast<CComboBox*>(GetDlgItem(IDC_BS_SCOPE));
        AddItems(scope, {{IDS_METHOD_STORE, 0}, {IDS_METHOD_ESE, 2}, {IDS_METHOD_MAPI, 3}});
        scope->SetCurSel(0);
        if (m_bRestricted) {
            // SetCurSel takes a position and not the item data: position 2 is the third entry,
            // while the data value 2 was given to the second one added.
            scope->SetCurSel(2);
            EnableWithLabel(this, IDC_BS_SCOPE, FALSE);
        }
        FillActionCombo(static_cast<CComboBox*>(GetDlgItem(IDC_BS_ACTION)), kCvxMessageActions);
        UpdateData(FALSE);
        // Has to follow the exchange, since it reads the check boxes that UpdateData(FALSE) has
        // just set.
        UpdateControls();
        return TRUE;
    } catch (CException* e) {
        TraceException("BodyScan", e);
        e->Delete();
    } catch (...) {
        TraceException("BodyScan", nullptr);
    }
    EndDialog(IDCANCEL);
    return FALSE;
}

void CBodyScan::UpdateControls() {
    if (!m_list.GetSafeHwnd()) return;
    // The check boxes are read directly because the members stay stale until the next
    // UpdateData(TRUE).
    const BOOL subjects = IsDlgButtonChecked(IDC_BS_SUBJECTS_ON);
    // Edit and Remove need both the subject check box and a selected row; Add needs the check box
    // alone.
    const BOOL editable = subjects && m_list.GetItemCount() > 0 && m_list.GetSelectedCount() > 0;
    Enable(this, IDC_BS_REMOVE, editable);
    Enable(this, IDC_BS_EDIT, editable);
    Enable(this, IDC_BS_ADD, subjects);
    m_list.EnableWindow(subjects);
    Enable(this, IDC_BS_QUARANTINE, subjects);
    EnableWithLabel(this, IDC_BS_ACTION, IsDlgButtonChecked(IDC_BS_SCAN_BODIES));
}

// The comparison is exact and case-sensitive, so "Offer" and "offer" are two subjects. The default
// nSkip of -1 matches no row and thus leaves none out.
int CBodyScan::FindSubject(const CString& strText, int nSkip) const {
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        if (i != nSkip && m_list.GetItemText(i, 0) == strText) return i;
    return -1;
}

// Makes nItem the single selected row by clearing the others. A negative index clears the whole
// selection and doesn't scroll.
void CBodyScan::ShowEntry(int nItem) {
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        m_list.SetItemState(i, i == nItem ? LVIS_SELECTED | LVIS_FOCUSED : 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (nItem >= 0) m_list.EnsureVisible(nItem, FALSE);
}

void CBodyScan::OnAdd() {
    CDlgSubjectAdd dlg(this);
    if (dlg.DoModal() != IDOK) return;
    // A subject already in the list isn't inserted twice; its existing row is selected, and the
    // dialog still counts as changed.
    int at = FindSubject(dlg.m_strSubject);
    if (at < 0) at = m_list.InsertItem(m_list.GetItemCount(), dlg.m_strSubject);
    ShowEntry(at);
    UpdateControls();
    m_bChanged = TRUE;
}

void CBodyScan::OnEdit() {
    // With several rows selected, the first one is edited.
    int item = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (item < 0) return;
    CDlgSubjectAdd dlg(this);
    dlg.m_strCaption.LoadString(IDS_BS_EDIT_CAPTION);
    const CString old = m_list.GetItemText(item, 0);
    dlg.m_strSubject = old;
    if (dlg.DoModal() != IDOK || dlg.m_strSubject == old) return;
    m_list.SetItemText(item, 0, dlg.m_strSubject);
    // An edit onto another row's text leaves one row with it.
    int other = FindSubject(dlg.m_strSubject, item);
    if (other >= 0) {
        m_list.DeleteItem(other);
        // Deleting a row above moves the edited one up. If row 4 is given the text of row 1, row 1
        // goes and the edited row is now 3.
        if (other < item) --item;
    }
    ShowEntry(item);
    UpdateControls();
    m_bChanged = TRUE;
}

void CBodyScan::OnRemove() {
    for (int i = m_list.GetItemCount() - 1; i >= 0; --i) {
        if (!(m_list.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED)) continue;
        m_list.DeleteItem(i);
        if (m_list.GetItemCount() > 0) ShowEntry(i > 0 ? i - 1 : 0);
    }
    UpdateControls();
    m_bChanged = TRUE;
}

void CBodyScan::OnDblClk(NMHDR*, LRESULT* pResult) {
    // Edits the first selected row and doesn't look at the row in the notification; with nothing
    // selected OnEdit returns at once.
    OnEdit();
    *pResult = 0;
}

void CBodyScan::OnItemChanged(NMHDR*, LRESULT* pResult) {
    // The state changes made by ShowEntry arrive here too, so the buttons follow selections made
    // by code as well as by the user.
    UpdateControls();
    *pResult = 0;
}

void CBodyScan::OnEndLabelEdit(NMHDR* pNotify, LRESULT* pResult) {
    auto* info = reinterpret_cast<NMLVDISPINFOA*>(pNotify);
    *pResult = 0;
    // A null text means the label edit was cancelled.
    if (!info->item.pszText) return;
    // The zero result tells the list to discard its own edit, so the new text has to be stored
    // here.
    m_list.SetItemText(info->item.iItem, 0, info->item.pszText);
    m_bChanged = TRUE;
}

void CBodyScan::OnCheckClicked() {
    UpdateControls();
    m_bChanged = TRUE;
}

void CBodyScan::OnHelpButton() { ShowHelp(); }

// ---- CDlgSubjectAdd

BEGIN_MESSAGE_MAP(CDlgSubjectAdd, CDialog)
    ON_EN_CHANGE(IDC_SA_SUBJECT, UpdateOkButton)
END_MESSAGE_MAP()

CDlgSubjectAdd::CDlgSubjectAdd(CWnd* pParent) : CDialog(IDD_SUBJECT_ADD, pParent) {}

void CDlgSubjectAdd::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_SA_SUBJECT, m_strSubject);
    // The limit must agree with the EM_LIMITTEXT value in OnInitDialog, which stops typing at the
    // same length.
    DDV_MaxChars(pDX, m_strSubject, 255);
}

BOOL CDlgSubjectAdd::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!m_strCaption.IsEmpty()) SetWindowText(m_strCaption);
    SendDlgItemMessage(IDC_SA_SUBJECT, EM_LIMITTEXT, 255, 0);
    // Sets the first state of OK from the text the base class has just put in: disabled for a new
    // subject, enabled when one is being edited.
    UpdateOkButton();
    return TRUE;
}

void CDlgSubjectAdd::UpdateOkButton() {
    CString text;
    GetDlgItemText(IDC_SA_SUBJECT, text);
    // Just an empty text disables OK; a single space counts as a subject.
    Enable(this, IDOK, !text.IsEmpty());
}
