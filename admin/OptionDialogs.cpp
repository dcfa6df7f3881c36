// The store-interface, attachment-blocking and week-day dialogs (see
// OptionDialogs.h).
#include "OptionDialogs.h"

#include "FileExtList.h"
#include "SAdmin.h"
#include "resource.h"

#include <commctrl.h>

namespace {

// Runs three modal dialogs that show values held in their members and take them back on OK. Each
// OnOK ends the dialog itself once its checks pass, and otherwise returns with the dialog still
// open. The first two exchange through DoDataExchange and TakeDisabled, while the day list is
// turned into a bit mask by hand. These limits serve the retry numbers as well as the blocking
// size.
constexpr int kNumberMin = 1, kNumberMax = 999999;

// Bits of the day mask in the order the list shows the days, Monday first.
constexpr int kDayBits[7] = {2, 4, 8, 16, 32, 64, 1};

// Runs a data exchange with the dialog disabled, as a refusal's message box
// would otherwise leave it usable behind the box.
BOOL TakeDisabled(CDialog* pDlg) {
    // When a value is refused, UpdateData catches the exception and returns FALSE, so the dialog
    // is enabled again in that case too.
    pDlg->EnableWindow(FALSE);
    BOOL ok = pDlg->UpdateData(TRUE);
    pDlg->EnableWindow(TRUE);
    return ok;
}

}  // namespace

// ---- CDlgAvapiConfig

BEGIN_MESSAGE_MAP(CDlgAvapiConfig, CZYTBaseDialog)
    ON_BN_CLICKED(IDC_AV_BACKGROUND, OnBackgroundScanning)
END_MESSAGE_MAP()

CDlgAvapiConfig::CDlgAvapiConfig(CWnd* pParent) : CZYTBaseDialog(IDD_AVAPI_CONFIG, pParent) {}

// Each range check directly follows the exchange of its own field, because a refusal puts the
// focus on the control exchanged last.
void CDlgAvapiConfig::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, IDC_AV_BACKGROUND, m_bBackgroundScanning);
    DDX_Check(pDX, IDC_AV_VERSION, m_bVersionUpdate);
    DDX_Text(pDX, IDC_AV_OPEN_DELAY, m_nOpenRetryDelay);
    DDV_MinMaxInt(pDX, m_nOpenRetryDelay, kNumberMin, kNumberMax);
    DDX_Text(pDX, IDC_AV_SEND_INTERVAL, m_nSendRetryInterval);
    DDV_MinMaxInt(pDX, m_nSendRetryInterval, kNumberMin, kNumberMax);
    DDX_Text(pDX, IDC_AV_SEND_RETRIES, m_nSendRetries);
    DDV_MinMaxInt(pDX, m_nSendRetries, kNumberMin, kNumberMax);
}

BOOL CDlgAvapiConfig::OnInitDialog() {
    CZYTBaseDialog::OnInitDialog();
    // The 32-bit message is needed because the older UDM_SETRANGE takes 16-bit limits, too small
    // for 999999.
    for (int spin : {IDC_AV_OPEN_SPIN, IDC_AV_INTERVAL_SPIN, IDC_AV_RETRIES_SPIN})
        SendDlgItemMessage(spin, UDM_SETRANGE32, kNumberMin, kNumberMax);
    if (CWnd* version = GetDlgItem(IDC_AV_VERSION)) {
        version->EnableWindow(FALSE);
        version->ShowWindow(SW_HIDE);
    }
    // Kept so that OnOK can tell whether a number was changed and can put it back.
    m_nOldOpenRetryDelay = m_nOpenRetryDelay;
    m_nOldSendRetryInterval = m_nSendRetryInterval;
    m_nOldSendRetries = m_nSendRetries;
    return TRUE;
}

// The notice appears on ticking the box, not on clearing it, and not again once m_bNoticeShown is
// set. The hidden version box follows this one.
void CDlgAvapiConfig::OnBackgroundScanning() {
    const BOOL checked = IsDlgButtonChecked(IDC_AV_BACKGROUND) ? TRUE : FALSE;
    if (checked && !m_bNoticeShown) {
        MessageBoxId(IDS_AV_BACKGROUND_NOTICE, MB_OK | MB_ICONINFORMATION);
        m_bNoticeShown = TRUE;
    }
    CheckDlgButton(IDC_AV_VERSION, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CDlgAvapiConfig::OnOK() {
    if (!TakeDisabled(this)) return;
    m_bVersionUpdate = m_bBackgroundScanning;
    if (m_nOpenRetryDelay != m_nOldOpenRetryDelay || m_nSendRetryInterval != m_nOldSendRetryInterval ||
        m_nSendRetries != m_nOldSendRetries) {
        // Declining restores all three numbers and keeps the dialog open: 30 changed to 60 shows
        // 30 again. The check boxes keep their new state.
        if (MessageBoxId(IDS_AV_ASK_NUMBERS, MB_OKCANCEL | MB_ICONWARNING) != IDOK) {
            m_nOpenRetryDelay = m_nOldOpenRetryDelay;
            m_nSendRetryInterval = m_nOldSendRetryInterval;
            m_nSendRetries = m_nOldSendRetries;
            UpdateData(FALSE);
            return;
        }
    }
    EndDialog(IDOK);
}

// ---- CDlgBlockOpts

BEGIN_MESSAGE_MAP(CDlgBlockOpts, CZYTBaseDialog)
    ON_BN_CLICKED(IDC_BO_BY_EXT, OnBlockByExtension)
    ON_BN_CLICKED(IDC_BO_BY_NAME, OnBlockByName)
    ON_BN_CLICKED(IDC_BO_BY_SIZE, OnBlockBySize)
    ON_BN_CLICKED(IDC_BO_EDIT_EXT, OnEditExtensions)
    ON_BN_CLICKED(IDC_BO_EDIT_NAMES, OnEditNames)
END_MESSAGE_MAP()

CDlgBlockOpts::CDlgBlockOpts(CWnd* pParent) : CZYTBaseDialog(IDD_BLOCK_OPTS, pParent) {}

// The position is compared with the head before GetNext moves it, so no comma precedes the first
// item: a and b give "a,b", and an empty list gives an empty text.
CString CDlgBlockOpts::Joined(const CStringList& list) {
    CString text;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        if (pos != list.GetHeadPosition()) text += ",";
        text += list.GetNext(pos);
    }
    return text;
}

void CDlgBlockOpts::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, IDC_BO_BY_EXT, m_bByExtension);
    DDX_Check(pDX, IDC_BO_BY_NAME, m_bByName);
    DDX_Check(pDX, IDC_BO_BY_SIZE, m_bBySize);
    DDX_Check(pDX, IDC_BO_ENCRYPTED, m_bEncrypted);
    DDX_Text(pDX, IDC_BO_SIZE, m_nSize);
    // The size counts only while blocking by size is on: a caller's 0 under
    // a switched-off rule never keeps the dialog from closing.
    if (m_bBySize) DDV_MinMaxInt(pDX, m_nSize, kNumberMin, kNumberMax);
    // The two lists are only displayed here and never parsed back from their text; EditList is
    // what changes them.
    if (!pDX->m_bSaveAndValidate) {
        SetDlgItemText(IDC_BO_EXTENSIONS, Joined(m_extensions));
        SetDlgItemText(IDC_BO_NAMES, Joined(m_names));
    }
}

// Works from the check boxes on screen, not the members, so it has to run after an
// UpdateData(FALSE) that may change them.
void CDlgBlockOpts::ApplyRules() {
    if (CWnd* w = GetDlgItem(IDC_BO_EDIT_EXT)) w->EnableWindow(IsDlgButtonChecked(IDC_BO_BY_EXT));
    if (CWnd* w = GetDlgItem(IDC_BO_EDIT_NAMES)) w->EnableWindow(IsDlgButtonChecked(IDC_BO_BY_NAME));
    if (CWnd* w = GetDlgItem(IDC_BO_SIZE)) w->EnableWindow(IsDlgButtonChecked(IDC_BO_BY_SIZE));
}

BOOL CDlgBlockOpts::OnInitDialog() {
    CZYTBaseDialog::OnInitDialog();
    ApplyRules();
    // Six characters are the length of the largest size allowed, 999999.
    SendDlgItemMessage(IDC_BO_SIZE, EM_LIMITTEXT, 6, 0);
    return TRUE;
}

void CDlgBlockOpts::OnBlockByExtension() {
    m_bByExtension = IsDlgButtonChecked(IDC_BO_BY_EXT) ? TRUE : FALSE;
    ApplyRules();
}

void CDlgBlockOpts::OnBlockByName() {
    m_bByName = IsDlgButtonChecked(IDC_BO_BY_NAME) ? TRUE : FALSE;
    ApplyRules();
}

// Only this box is copied. A full UpdateData would check the size as well and refuse a 0 the
// moment the rule is ticked, before a size could be typed.
void CDlgBlockOpts::OnBlockBySize() {
    m_bBySize = IsDlgButtonChecked(IDC_BO_BY_SIZE) ? TRUE : FALSE;
    ApplyRules();
}

// Pending input is taken first, or the later UpdateData(FALSE) would overwrite it; if that input
// is refused, the list dialog does not open. The engine's extensions are offered as defaults only
// for a nonzero nMode.
void CDlgBlockOpts::EditList(CStringList& list, int nMode, BOOL& bBlock) {
    if (!UpdateData(TRUE)) return;
    CFileExtList dlg(list, this, nMode);
    CStringList engine;
    if (nMode && SAdminApp()->GetEngineExtensions(&engine)) dlg.SetDefaults(engine);
    if (dlg.DoModal() == IDOK) {
        list.RemoveAll();
        for (POSITION pos = dlg.m_list.GetHeadPosition(); pos;) list.AddTail(dlg.m_list.GetNext(pos));
        // A rule with nothing to match is switched off, since OnOK refuses a ticked rule whose
        // list is empty. The flag must be the member behind the check box for the next exchange to
        // show it.
        if (list.IsEmpty()) bBlock = FALSE;
        UpdateData(FALSE);
        ApplyRules();
    }
    SetFocus();
}

void CDlgBlockOpts::OnEditExtensions() { EditList(m_extensions, 1, m_bByExtension); }

void CDlgBlockOpts::OnEditNames() { EditList(m_names, 0, m_bByName); }

void CDlgBlockOpts::OnOK() {
    if ((IsDlgButtonChecked(IDC_BO_BY_EXT) && m_extensions.IsEmpty()) ||
        (IsDlgButtonChecked(IDC_BO_BY_NAME) && m_names.IsEmpty())) {
        MessageBoxId(IDS_BLOCK_EMPTY_LIST, MB_OK | MB_ICONERROR);
        return;
    }
    if (TakeDisabled(this)) EndDialog(IDOK);
}

// ---- CDlgDisableDays

BEGIN_MESSAGE_MAP(CDlgDisableDays, CZYTBaseDialog)
END_MESSAGE_MAP()

CDlgDisableDays::CDlgDisableDays(CWnd* pParent) : CZYTBaseDialog(IDD_DISABLE_DAYS, pParent) {}

// Attaches m_days to the list control, so the list can be used only after the base OnInitDialog
// has run.
void CDlgDisableDays::DoDataExchange(CDataExchange* pDX) { DDX_Control(pDX, IDC_DAYS_LIST, m_days); }

BOOL CDlgDisableDays::OnInitDialog() {
    CZYTBaseDialog::OnInitDialog();
    CString names;
    names.LoadString(IDS_DAY_NAMES);
    int start = 0, i = 0;
    // A name counts only if a line break ends it, the last one included. A mask of 65 is 64 + 1
    // and ticks rows 5 and 6, Saturday and Sunday.
    for (int end; i < 7 && (end = names.Find('\n', start)) >= 0; start = end + 1, ++i) {
        int at = m_days.AddString(names.Mid(start, end - start));
        m_days.SetCheck(at, (m_nDayMask & kDayBits[i]) ? 1 : 0);
    }
    return TRUE;
}

// Row i is taken to be day i, so the list must keep the order in which it was filled. The mask is
// built from zero: rows 0 and 6 ticked give 2 + 1 = 3, and bits outside the seven days are
// dropped.
void CDlgDisableDays::OnOK() {
    int mask = 0;
    for (int i = 0; i < 7 && i < m_days.GetCount(); ++i)
        if (m_days.GetCheck(i) == 1) mask |= kDayBits[i];
    m_nDayMask = mask;
    EndDialog(IDOK);
}
