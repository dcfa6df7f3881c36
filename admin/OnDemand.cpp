// The scan-task sheet and its what-to-scan page (see OnDemand.h). The page
// works on its own members; the option dialogs get copies and give them back
// on OK only, so a cancelled dialog leaves the task as it was.
#include "OnDemand.h"

#include "BodyScan.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "Mailbox.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "SelectList.h"
#include "TaskDialogs.h"
#include "TraceLib.h"
#include "resource.h"

// Lets the user set up one scan task in a property sheet whose second page decides what is
// scanned. When that page opens it takes over the caller's lists, and each UpdateData(FALSE) then
// rebuilds three summary lists from its members. The handlers first read the controls into the
// members, run a dialog, and on OK take the results back. Changed extension and subject lists are
// also copied to the caller's working lists if it supplied them. The scan type is one number with
// an operation part (0x30) and a mailbox part, and the latter needs targets unless it is 0.
#define ONDEMAND_CATCH(onFailure) ZYT_CATCH(".\\OnDemand", onFailure)

namespace {

CString Load(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// The scan options the page copies to and from the attachment dialog: all
// but its default extension list.
void CopyScanOptions(const CVantolData& from, CVantolData& to) {
    // The assignment replaces the whole object, so the target's own default list is put aside
    // first and restored afterwards. This holds in both directions, to the dialog and back.
    CFileExt defaults = to.m_defaultExtensions;
    to = from;
    to.m_defaultExtensions = defaults;
}

// The two lists have to be different objects, since the target is emptied before the source is
// read. The cast is there because AddTail takes a non-const list, although it just copies the
// strings.
void CopyList(const CStringList& from, CStringList& to) {
    to.RemoveAll();
    to.AddTail(const_cast<CStringList*>(&from));
}

}  // namespace

BEGIN_MESSAGE_MAP(COnDemand, CPropertyPage)
    ON_BN_CLICKED(IDC_OD_ATTACHMENTS, OnAttachmentOptions)
    ON_BN_CLICKED(IDC_OD_MESSAGES, OnMessageOptions)
    ON_BN_CLICKED(IDC_OD_INCREMENTAL, OnIncremental)
    ON_CBN_SELCHANGE(IDC_OD_SCANWHAT, OnSelchangeScanWhat)
    ON_BN_CLICKED(IDC_OD_SELECT, OnSelectButton)
    ON_BN_CLICKED(IDC_OD_REPORT, OnReport)
    ON_CBN_DROPDOWN(IDC_OD_SCANWHAT, OnDropdownScanWhat)
    ON_CBN_CLOSEUP(IDC_OD_SCANWHAT, OnCloseupScanWhat)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

COnDemand::COnDemand(IMAPISession* pSession, CWnd*) : CPropertyPage(IDD_ONDEMAND_TASK, IDS_OD_CAPTION), m_pSession(pSession) {
    // The page holds its own reference to the session for as long as it exists, and the destructor
    // releases it. A null session is accepted in both places.
    if (m_pSession) m_pSession->AddRef();
    m_strCaption = Load(IDS_OD_CAPTION);
    m_scanOptions.m_bHeuristics = m_scanOptions.m_bMacros = m_scanOptions.m_bCompressed = m_scanOptions.m_bArchives = TRUE;
    m_scanOptions.m_nSelectFiles = 0;
    m_scanOptions.m_nAction = 0x200;
    m_scanOptions.m_bMalware = m_scanOptions.m_bJokes = FALSE;
}

COnDemand::~COnDemand() {
    while (!m_targets.IsEmpty()) delete static_cast<CScanObject*>(m_targets.RemoveHead());
    if (m_pSession) m_pSession->Release();
}

// Takes copies, in the same order, so the page owns what it later deletes. The source must not be
// m_targets itself, because the old objects are deleted before the copying starts.
void COnDemand::ReplaceTargets(const CObList& from) {
    while (!m_targets.IsEmpty()) delete static_cast<CScanObject*>(m_targets.RemoveHead());
    for (POSITION pos = from.GetHeadPosition(); pos;)
        m_targets.AddTail(new CScanObject(*static_cast<const CScanObject*>(from.GetNext(pos))));
}

void COnDemand::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_OD_MSG_SUMMARY, m_messageSummary);
    DDX_Control(pDX, IDC_OD_ATT_SUMMARY, m_attachmentSummary);
    DDX_Control(pDX, IDC_OD_INC_SUMMARY, m_incrementalSummary);
    DDX_Check(pDX, IDC_OD_REPORT, m_bReport);
    CComboBox* combo = static_cast<CComboBox*>(GetDlgItem(IDC_OD_SCANWHAT));
    if (pDX->m_bSaveAndValidate) {
        int sel = combo->GetCurSel();
        // With nothing selected the previous scan type remains.
        if (sel >= 0) m_nScanType = static_cast<int>(combo->GetItemData(sel));
    } else {
        SelectScanType(ScanTypeCombo(), m_nScanType);
        FillAttachmentSummary();
        FillMessageSummary();
        FillIncrementalSummary();
    }
}

CComboBox* COnDemand::ScanTypeCombo() { return static_cast<CComboBox*>(GetDlgItem(IDC_OD_SCANWHAT)); }

// The order matters: the base call comes before any work on controls, the combo box is filled
// before a type can be selected in it, and the caller's lists are copied before UpdateData(FALSE)
// builds summaries from them. The last call sets the state of the select button from the row now
// chosen.
BOOL COnDemand::OnInitDialog() {
    try {
        CPropertyPage::OnInitDialog();
        if (CSAdminApp* app = SAdminApp()) app->SetDialogColors();
        m_images.Create(IDB_OD_IMAGES, 16, 1, RGB(255, 0, 255));
        LOGFONTA lf{};
        lf.lfHeight = 17;
        lstrcpyA(lf.lfFaceName, "Arial");
        // The font is a member because the control uses the handle without owning it, so the font
        // has to outlive the window.
        m_font.CreateFontIndirect(&lf);
        GetDlgItem(IDC_OD_SERVER)->SetFont(&m_font);
        if (m_pServerText) SetDlgItemText(IDC_OD_SERVER, *m_pServerText);
        FillCompactScanTypes(ScanTypeCombo());
        // A null pointer means the caller supplied no such list, and the page then keeps its own.
        // The engine's extensions become the default list, while the working extensions become the
        // list in use.
        if (m_pWorkingSubjects) CopyList(*m_pWorkingSubjects, m_subjects);
        if (m_pEngineExtensions) m_scanOptions.m_defaultExtensions.Copy(*m_pEngineExtensions);
        if (m_pWorkingExtensions) m_scanOptions.m_extensions.Copy(*m_pWorkingExtensions);
        if (CWnd* hidden = GetDlgItem(IDC_OD_HIDDEN)) hidden->ShowWindow(SW_HIDE);
        for (CListCtrl* list : {&m_messageSummary, &m_attachmentSummary, &m_incrementalSummary}) PrepareSummaryList(*list);
        UpdateData(FALSE);
        OnSelchangeScanWhat();
    }
    ONDEMAND_CATCH(;)
    return TRUE;
}

HBRUSH COnDemand::OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) { return DialogCtlColor(pDC, nCtlColor); }

void COnDemand::OnDropdownScanWhat() {
    try {
        FillOpenScanTypes(ScanTypeCombo());
        SelectScanType(ScanTypeCombo(), m_nScanType);
    }
    ONDEMAND_CATCH(;)
}

// Refilling the combo box discards its selection, so the type is stored first, and the same type
// is then selected in the compact list.
void COnDemand::OnCloseupScanWhat() {
    try {
        CComboBox* combo = ScanTypeCombo();
        int sel = combo->GetCurSel();
        if (sel >= 0) m_nScanType = static_cast<int>(combo->GetItemData(sel));
        FillCompactScanTypes(combo);
        SelectScanType(combo, m_nScanType);
    }
    ONDEMAND_CATCH(;)
}

void COnDemand::OnSelchangeScanWhat() {
    try {
        CComboBox* combo = static_cast<CComboBox*>(GetDlgItem(IDC_OD_SCANWHAT));
        int sel = combo->GetCurSel();
        if (sel < 0) return;
        // Clears the operation bits and leaves the mailbox part: 17 gives 1, which enables the
        // select button, and 16 gives 0, which disables it.
        int mode = static_cast<int>(combo->GetItemData(sel)) & ~0x30;
        // The focus is taken to the combo box first because the button about to be disabled may
        // have it.
        if (mode == 0) combo->SetFocus();
        GetDlgItem(IDC_OD_SELECT)->EnableWindow(mode != 0);
        UpdateData(TRUE);
    }
    ONDEMAND_CATCH(;)
}

void COnDemand::OnSelectButton() {
    try {
        MTRACE("COnDemand::OnSelectButton START");
        CSelectList dlg(m_pSession, 0, m_targets, this);
        if (dlg.DoModal() == IDOK) {
            ReplaceTargets(dlg.m_TargetList);
            // Confirming an empty list is possible, so the scan type is checked against the new
            // targets at once.
            CheckTargets();
        }
        MTRACE("COnDemand::OnSelectButton END");
    }
    ONDEMAND_CATCH(;)
}

// With no target a mode that needs targets falls back to scanning all.
void COnDemand::CheckTargets() {
    if (!m_targets.IsEmpty() || ScanMode() == 0) return;
    // Keeps the operation and drops the mailbox part, for example 18 becomes 16.
    m_nScanType &= 0x30;
    ::MessageBoxA(m_hWnd, Load(IDS_ST_NO_TARGETS), Load(IDS_APP_NAME), MB_ICONWARNING | MB_OK);
    SelectScanType(ScanTypeCombo(), m_nScanType);
    if (CSAdminApp* app = SAdminApp()) {
        // The corrected type also goes straight into the configuration object. A failure is traced
        // and the page carries on with its own member.
        HRESULT hr = app->GetConfigObject()->SetProperty(PR_ODSCANWHAT, static_cast<ULONG>(m_nScanType));
        if (FAILED(hr)) MTRACE("COnDemand::CheckTargets - SetProperty PR_ODSCANWHAT failed <hr = %x>", static_cast<unsigned>(hr));
    }
    GetDlgItem(IDC_OD_SELECT)->EnableWindow(FALSE);
    // A selection made from code raises no notification, so the handler is called to bring the
    // button and the members in line.
    OnSelchangeScanWhat();
}

// The targets are checked before the base class accepts the page. An exception in the check is
// caught, so the base call still takes place.
void COnDemand::OnOK() {
    try {
        CheckTargets();
    }
    ONDEMAND_CATCH(;)
    CPropertyPage::OnOK();
}

void COnDemand::OnAttachmentOptions() {
    try {
        // Stores what the controls show before the dialog opens. Without it the UpdateData(FALSE)
        // after OK would put an older member value back, undoing a report box the user had just
        // ticked.
        UpdateData(TRUE);
        CMailbox dlg(this);
        dlg.m_dwBlockMode = m_dwBlockMode;
        dlg.m_dwBlockCriteria = m_dwBlockCriteria;
        dlg.m_dwBlockSize = m_dwBlockSize;
        CopyList(m_blockedExtensions, dlg.m_blockedExtensions);
        CopyList(m_blockedNames, dlg.m_blockedNames);
        CopyScanOptions(m_scanOptions, dlg.m_scanOptions);
        dlg.m_pServerText = m_pServerText;
        dlg.m_bTaskMode = TRUE;
        if (dlg.DoModal() != IDOK) return;
        m_dwBlockMode = dlg.m_dwBlockMode;
        m_dwBlockCriteria = dlg.m_dwBlockCriteria;
        m_dwBlockSize = dlg.m_dwBlockSize;
        CopyList(dlg.m_blockedExtensions, m_blockedExtensions);
        CopyList(dlg.m_blockedNames, m_blockedNames);
        CopyScanOptions(dlg.m_scanOptions, m_scanOptions);
        // The caller's working list is updated on OK, so it holds the same extensions as the page.
        if (m_pWorkingExtensions) CopyList(m_scanOptions.m_extensions, *m_pWorkingExtensions);
        UpdateData(FALSE);
    }
    ONDEMAND_CATCH(;)
}

void COnDemand::OnMessageOptions() {
    try {
        UpdateData(TRUE);
        CBodyScan dlg(this);
        // Filtering on subjects has no meaning without any, so the flag is cleared before the
        // dialog shows it. This changes the page even if the dialog is cancelled, which is why the
        // cancel path below redraws the summaries.
        if (m_subjects.IsEmpty()) m_bSubjectFilter = FALSE;
        dlg.m_bSubjectBlocking = m_bSubjectFilter;
        dlg.m_bScanBodies = m_bScanBodies;
        dlg.m_bQuarantineOnSubject = m_bQuarantineMatches;
        dlg.m_nMessageAction = m_nMessageAction;
        CopyList(m_subjects, dlg.m_subjects);
        dlg.m_pBanner = m_pServerText;
        dlg.m_bOnDemand = TRUE;
        if (dlg.DoModal() != IDOK) {
            UpdateData(FALSE);
            return;
        }
        m_bSubjectFilter = dlg.m_bSubjectBlocking;
        m_bScanBodies = dlg.m_bScanBodies;
        m_bQuarantineMatches = dlg.m_bQuarantineOnSubject;
        m_nMessageAction = dlg.m_nMessageAction;
        CopyList(dlg.m_subjects, m_subjects);
        // The user may have removed the last subject while leaving the filter on, so the same rule
        // is applied to the returned values.
        if (m_subjects.IsEmpty()) m_bSubjectFilter = FALSE;
        if (m_pWorkingSubjects) CopyList(m_subjects, *m_pWorkingSubjects);
        UpdateData(FALSE);
    }
    ONDEMAND_CATCH(;)
}

void COnDemand::OnIncremental() {
    try {
        // Reads the controls first, as the other option handlers do, so that the later redraw does
        // not revert them.
        UpdateData(TRUE);
        CIncrementalDialog dlg(this);
        dlg.m_nMode = m_nIncrementalMode;
        dlg.m_since = m_tSince;
        CString server;
        GetDlgItemText(IDC_OD_SERVER, server);
        dlg.m_pServerText = &server;
        if (dlg.DoModal() != IDOK) return;
        m_nIncrementalMode = dlg.m_nMode;
        m_tSince = dlg.m_since;
        UpdateData(FALSE);
    }
    ONDEMAND_CATCH(;)
}

void COnDemand::FillAttachmentSummary() {
    const CVantolData& o = m_scanOptions;
    // The eight flags are matched by position, so their order has to follow the summary type's.
    // The extension list is passed by address and is not copied. The final call needs the leading
    // :: because the member of the same name hides the free function.
    CAttachmentSummary summary{{o.m_bHeuristics, o.m_bMacros, o.m_bCompressed, o.m_bArchives, o.m_bFindAllMacros,
                                o.m_bDeleteAllMacros, o.m_bMalware, o.m_bJokes},
                               o.m_nSelectFiles,
                               &o.m_extensions,
                               o.m_nAction};
    ::FillAttachmentSummary(m_attachmentSummary, summary);
}

void COnDemand::FillMessageSummary() {
    ::FillMessageSummary(m_messageSummary, m_bSubjectFilter, m_subjects, m_bScanBodies, m_nMessageAction);
}

void COnDemand::FillIncrementalSummary() {
    CListCtrl& l = m_incrementalSummary;
    // Each data exchange towards the controls comes through here, so the old row is removed or the
    // rows would pile up.
    l.DeleteAllItems();
    CString value;
    if (m_nIncrementalMode == 1) value = Load(IDS_OD_VAL_INC_LAST);
    else if (m_nIncrementalMode == 2) value = Load(IDS_OD_VAL_INC_SINCE) + m_tSince.Format("%c");
    else value = Load(IDS_ST_VAL_NONE);
    AddSummaryRow(l, IDS_ST_ROW_INCREMENTAL, value);
    FitSummaryList(l);
}

IMPLEMENT_DYNAMIC(COnDemandPP, CPropertySheet)

COnDemandPP::COnDemandPP(IMAPISession* pSession, LPCSTR pszCaption, BOOL bNoSchedule, BOOL bNameLocked, CWnd* pParent,
                         UINT nSelectPage, const CString* pServerText)
    : CPropertySheet(pszCaption, pParent, nSelectPage), m_whatToScan(pSession, pParent), m_pServerText(pServerText) {
    // Set on the page object whether or not the page is added below.
    if (bNameLocked) m_whenToRun.m_bNameLocked = TRUE;
    // The schedule page comes first when it is present. Without it the what-to-scan page has index
    // 0 instead of 1, which a caller passing nSelectPage has to take into account. AddPage keeps
    // pointers, so both pages are members and live as long as the sheet.
    if (!bNoSchedule) AddPage(&m_whenToRun);
    AddPage(&m_whatToScan);
    // Takes the Apply button away, so changes are accepted through OK alone.
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
    // The page reads this text when it initialises, so it is set before the sheet is shown. Just
    // the pointer is kept, and the caller's string has to remain valid while the sheet is in use.
    m_whatToScan.m_pServerText = pServerText;
}
