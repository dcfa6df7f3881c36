// The console's settings dialog (see DialogSettings.h).
#include "DialogSettings.h"

#include "ConfigRecords.h"
#include "NewScan.h"
#include "TraceLib.h"
#include "resource.h"

namespace {

CString Load(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// The mode of a combo text: its entries in the order they are listed.
const struct {
    // The text is held as a string id, so DoDataExchange finds a mode by comparing loaded texts
    // and not by list index. Two entries must therefore never load the same text in a language.
    UINT nText;
    int nMode;
} kModes[] = {{IDS_SET_MODE_SELECTED, 1}, {IDS_SET_MODE_EXCEPT, 2}, {IDS_SET_MODE_ALL, 0}};

}  // namespace

BEGIN_MESSAGE_MAP(CDialogSettings, CDialog)
    ON_CBN_SELCHANGE(IDC_SET_MODE, OnSelchangeMode)
    ON_BN_CLICKED(IDC_SET_REPORT, OnReport)
    ON_BN_CLICKED(IDC_SET_SELECT, OnSelect)
    ON_BN_CLICKED(IDC_SET_PICK_ADMIN, OnPickAdmin)
END_MESSAGE_MAP()

CDialogSettings::CDialogSettings(CWnd* pParent) : CDialog(IDD_SETTINGS, pParent) {
    m_scanOptions.m_bHeuristics = TRUE;
    m_scanOptions.m_bMacros = TRUE;
    m_scanOptions.m_bCompressed = TRUE;
    m_scanOptions.m_bArchives = TRUE;
    m_scanOptions.m_bFindAllMacros = FALSE;
}

CDialogSettings::~CDialogSettings() {
    while (!m_scanObjects.IsEmpty()) delete static_cast<CScanObject*>(m_scanObjects.RemoveHead());
}

void CDialogSettings::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    CComboBox* combo = ModeCombo();
    if (pDX->m_bSaveAndValidate) {
        CString text;
        if (combo->GetCurSel() >= 0) combo->GetLBText(combo->GetCurSel(), text);
        // A text that matches no entry, or no selection at all, leaves mode 0, which scans every
        // mailbox.
        m_nMode = 0;
        for (const auto& m : kModes)
            if (text == Load(m.nText)) m_nMode = m.nMode;
    } else {
        // During the exchange inside CDialog::OnInitDialog the combo is still empty, so nothing is
        // found and SetCurSel(-1) just clears the selection.
        for (const auto& m : kModes)
            if (m.nMode == m_nMode) combo->SetCurSel(combo->FindStringExact(-1, Load(m.nText)));
    }
    DDX_Text(pDX, IDC_SET_ADMIN, m_strAdminMailbox);
    DDX_Check(pDX, IDC_SET_REPORT, m_bReport);
    // The options control takes part only after OnInitDialog has set it up; the first exchange
    // runs before that.
    if (m_bControlReady) VantolExchangeData(pDX, ::GetDlgItem(m_hWnd, IDC_SET_SCAN_OPTIONS), &m_scanOptions);
}

BOOL CDialogSettings::OnInitDialog() {
    CDialog::OnInitDialog();
    for (const auto& m : kModes) ModeCombo()->AddString(Load(m.nText));
    GetDlgItem(IDC_SET_SELECT)->EnableWindow(m_nMode != 0);
    m_bControlReady = VantolInitControl(::GetDlgItem(m_hWnd, IDC_SET_SCAN_OPTIONS), &OptionsCallback, this);
    // Loads the controls a second time, now that the combo has its entries and the options control
    // may take part.
    UpdateData(FALSE);
    return TRUE;
}

void CALLBACK CDialogSettings::OptionsCallback(int nCode, LPARAM lValue, LPVOID pContext) {
    // A nonzero lValue saves the controls into the members, zero loads them.
    if (auto* dlg = static_cast<CDialogSettings*>(pContext); dlg && nCode == VANTOL_CB_EXCHANGE) dlg->UpdateData(lValue != 0);
}

void CDialogSettings::OnSelchangeMode() {
    UpdateData(TRUE);
    GetDlgItem(IDC_SET_SELECT)->EnableWindow(m_nMode != 0);
}

void CDialogSettings::OnReport() {
    UpdateData(TRUE);
    if (m_bReport && m_strAdminMailbox.IsEmpty()) {
        AfxMessageBox(Load(IDS_SET_NO_ADMIN), MB_OK | MB_ICONINFORMATION);
        // The member and the button are both reset here, because no UpdateData(FALSE) follows.
        m_bReport = FALSE;
        CheckDlgButton(IDC_SET_REPORT, BST_UNCHECKED);
    }
}

void CDialogSettings::OnSelect() {
    UpdateData(TRUE);
    // A cancelled picker, or one that leaves targets in the list, changes nothing else.
    if (!PickScanTargets(this, m_strServer, m_scanObjects) || !m_scanObjects.IsEmpty()) return;
    // Nothing chosen: every mailbox is scanned.
    m_nMode = 0;
    ModeCombo()->SetCurSel(ModeCombo()->FindStringExact(-1, Load(IDS_SET_MODE_ALL)));
    GetDlgItem(IDC_SET_SELECT)->EnableWindow(FALSE);
}

void CDialogSettings::OnPickAdmin() {
    // Saves pending edits first; the UpdateData(FALSE) below would overwrite them with the old
    // member values.
    UpdateData(TRUE);
    PickAdminMailbox(this, m_strServer, m_strAdminMailbox);
    UpdateData(FALSE);
}
