// The on-demand summary page (see ODSummary.h).
//   1. initialisation and loading
//   2. what to scan: the short and the opened list, the targets
//   3. the summaries and the option dialogs
//   4. the console
//   5. save and commit
#include "ODSummary.h"

#include "BodyScan.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "Mailbox.h"
#include "SAdmin.h"
#include "SelectList.h"
#include "ScanTaskControls.h"
#include "SummaryLists.h"
#include "TaskDialogs.h"
#include "TraceLib.h"
#include "resource.h"

#include <prsht.h>

#include <cctype>
#include <ctime>

// Edits the defaults of on-demand scans held in the configuration object. The load steps copy them
// into members, UpdateData(FALSE) shows them, and the handlers change the members and mark the
// page as changed. The choice of what to scan is one number that two layouts of the same combo box
// share, a short list when closed and a grouped one when dropped down, so each rebuild selects the
// entry again by its item data. The page owns private copies of the scan targets. Saving copies
// everything into the configuration object, and the commit then has the application store it.
#define ODS_CATCH(onFailure) ZYT_CATCH(".\\ODSummary", onFailure)

namespace {

// A scan choice joins two fields: the operation in bits 0x30 and the mailbox selection in bits
// 0x03. The value 33 (0x21), for instance, is operation 0x20 with mailbox selection 1, and 16 is
// operation 0x10 with all mailboxes.
constexpr DWORD kOperation = 0x30, kMailboxes = 0x03;

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// The last entry, counted from the end, whose data is the value (-1: none).
int FindFromEnd(CComboBox* combo, DWORD value) {
    // The direction matters for the dropped-down list, where a heading carries the same data as
    // the first entry below it. For 16 the rows at index 4 (heading) and 5 (entry) both match, and
    // searching from the end picks 5. A result of -1 passed to SetCurSel clears the selection.
    for (int i = combo->GetCount() - 1; i >= 0; --i)
        if (combo->GetItemData(i) == value) return i;
    return -1;
}

}  // namespace

// The position is group * 3 + entry, and the value is group * 16 + entry, so index 7 gives 33. The
// short list's string ids run in this same order, and CheckTargets relies on 0, 16 and 32 standing
// at 0, 3 and 6.
const DWORD CODSummary::s_scanWhat[9] = {0, 1, 2, 16, 17, 18, 32, 33, 34};

BEGIN_MESSAGE_MAP(CODSummary, CAdminDialog)
    ON_BN_CLICKED(IDC_SUM_SCAN_OPTIONS, OnScanOptions)
    ON_BN_CLICKED(IDC_SUM_SUBJECTS, OnSubjectList)
    ON_BN_CLICKED(IDC_SUM_INCREMENTAL, OnIncremental)
    ON_CBN_SELCHANGE(IDC_SUM_SCAN_WHAT, OnScanWhatChanged)
    ON_CBN_DROPDOWN(IDC_SUM_SCAN_WHAT, OnScanWhatDropDown)
    ON_CBN_CLOSEUP(IDC_SUM_SCAN_WHAT, OnScanWhatCloseUp)
    ON_BN_CLICKED(IDC_SUM_SELECT, OnSelectButton)
    ON_BN_CLICKED(IDC_SUM_CONSOLE, OnStartConsole)
    ON_BN_CLICKED(IDC_SUM_REPORT, OnReportClicked)
    ON_NOTIFY(PSN_KILLACTIVE, 0, OnKillActive)
END_MESSAGE_MAP()

// ---- 1. initialisation and loading

CODSummary::CODSummary() : CAdminDialog(IDD_OD_SUMMARY, IDS_TITLE_OD_SUMMARY) {}

CODSummary::~CODSummary() { DeleteTargets(); }

// The list stores bare pointers and RemoveAll frees none of the objects, so each is deleted first.
// GetNext moves pos on before the delete, which keeps the walk valid.
void CODSummary::DeleteTargets() {
    for (POSITION pos = m_targets.GetHeadPosition(); pos;) delete m_targets.GetNext(pos);
    m_targets.RemoveAll();
}

void CODSummary::DoHelp() { SAdminApp()->WinHelp(IDD_OD_SUMMARY, HELP_CONTEXT); }

void CODSummary::MarkChanged() {
    try {
        CAdminDialog::MarkChanged(m_nChanged);
    }
    ODS_CATCH(;)
}

CString CODSummary::BannerText() {
    CString s;
    GetDlgItemText(IDC_SUM_SERVER, s);
    return s;
}

void CODSummary::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_SUM_MSG_LIST, m_msgList);
    DDX_Control(pDX, IDC_SUM_ATT_LIST, m_attList);
    DDX_Control(pDX, IDC_SUM_INC_LIST, m_incList);
    DDX_Check(pDX, IDC_SUM_REPORT, m_bSendReport);
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SUM_SCAN_WHAT));
    if (pDX->m_bSaveAndValidate) {
        const int sel = combo->GetCurSel();
        // Without a selection the earlier choice is kept, because asking item -1 for its data
        // would give an error value.
        if (sel >= 0) m_nScanWhat = static_cast<int>(combo->GetItemData(sel));
    } else {
        combo->SetCurSel(FindFromEnd(combo, static_cast<DWORD>(m_nScanWhat)));
        FillSummaries();
    }
}

// The short list has to be filled before UpdateData(FALSE), which finds the entry to select by its
// item data. UpdateSelectButton comes after that because it reads the selection back from the
// combo box.
BOOL CODSummary::OnInitDialog() {
    try {
        CAdminDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_OD_SUMMARY)))
            SendDlgItemMessage(IDC_SUM_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        SAdminApp()->SetDialogColors();
        FillShortList();
        LoadScanWhatSettings();
        PrepareSummaryList(m_attList);
        LoadAttachmentSettings();
        PrepareSummaryList(m_msgList);
        LoadMessageSettings();
        PrepareSummaryList(m_incList);
        LoadIncrementalSettings();
        UpdateData(FALSE);
        UpdateSelectButton();
        if (CInitDLL::IsReadOnly()) {
            SetPageReadOnly(m_hWnd);
            // Making the page read-only may disable this button too, but starting the console does
            // not edit the page's settings, so it is enabled again.
            if (CWnd* console = GetDlgItem(IDC_SUM_CONSOLE)) console->EnableWindow(TRUE);
        }
        return TRUE;
    }
    ODS_CATCH(return FALSE)
}

void CODSummary::LoadScanWhatSettings() {
    CConfigObject* cfg = SAdminApp()->GetConfigObject();
    // Emptying the list first keeps a repeated load from adding the targets twice. The copies are
    // added at the head, so A, B, C in the configuration becomes C, B, A here, and bSaveData turns
    // the order round again.
    DeleteTargets();
    for (POSITION pos = cfg->m_ODList.GetHeadPosition(); pos;)
        m_targets.AddHead(new CScanObject(*static_cast<CScanObject*>(cfg->m_ODList.GetNext(pos))));
    DWORD what = static_cast<DWORD>(m_nScanWhat);
    ReadSetting(cfg, "CODSummary", PR_ODSCANWHAT, what);
    m_nScanWhat = static_cast<int>(what);
}

void CODSummary::LoadAttachmentSettings() {
    CSAdminApp* app = SAdminApp();
    m_nChanged = 0;
    CStringList engine;
    app->GetEngineExtensions(&engine);
    m_s.LoadAttachments(app->GetConfigObject(), g_odSummaryTags, engine);
}

void CODSummary::LoadMessageSettings() { m_s.LoadMessages(SAdminApp()->GetConfigObject(), g_odSummaryTags); }

void CODSummary::LoadIncrementalSettings() {
    CConfigObject* cfg = SAdminApp()->GetConfigObject();
    ReadSetting(cfg, "CODSummary", PR_ODSCANINC, m_dwIncremental);
    ReadSetting(cfg, "CODSummary", PR_ODSCANINCSINCE, m_dwSince);
    DWORD report = static_cast<DWORD>(m_bSendReport);
    ReadSetting(cfg, "CODSummary", PR_ODSCANDOREPORT, report);
    // The stored number is reduced to TRUE or FALSE because the member is bound to a check box,
    // for which 2 would be the undetermined state.
    m_bSendReport = report ? TRUE : FALSE;
}

// ---- 2. what to scan

void CODSummary::FillShortList() {
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SUM_SCAN_WHAT));
    combo->ResetContent();
    // AddString returns the index of the new row, which is where the value is attached. Code that
    // reads the list uses this data and not the text.
    for (int i = 0; i < 9; ++i) combo->SetItemData(combo->AddString(Str(IDS_OD_SHORT_FIRST + i)), s_scanWhat[i]);
}

void CODSummary::SelectScanWhat() {
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SUM_SCAN_WHAT));
    combo->SetCurSel(FindFromEnd(combo, static_cast<DWORD>(m_nScanWhat)));
}

// Replaces the nine short rows by twelve: three headings, each followed by three indented entries.
// A heading has the value of its first entry, so choosing the heading for 32 means the same as
// choosing all mailboxes under it.
void CODSummary::OnScanWhatDropDown() {
    try {
        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SUM_SCAN_WHAT));
        combo->ResetContent();
        const UINT heads[3] = {IDS_OD_HEAD_SCAN, IDS_OD_HEAD_RESOLVE, IDS_OD_HEAD_BOTH};
        const UINT entries[3] = {IDS_OD_ALL, IDS_OD_SELECTED, IDS_OD_EXCEPT};
        for (int h = 0; h < 3; ++h) {
            combo->SetItemData(combo->AddString(Str(heads[h])), s_scanWhat[h * 3]);
            for (int e = 0; e < 3; ++e)
                combo->SetItemData(combo->AddString("   " + Str(entries[e])), s_scanWhat[h * 3 + e]);
        }
        SelectScanWhat();
    }
    ODS_CATCH(;)
}

// The choice has to be read before FillShortList, since clearing the list drops both selection and
// item data. If 17 is chosen at index 6 of the dropped-down list, m_nScanWhat becomes 17 and the
// short list then shows index 4.
void CODSummary::OnScanWhatCloseUp() {
    try {
        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SUM_SCAN_WHAT));
        const int sel = combo->GetCurSel();
        if (sel >= 0) m_nScanWhat = static_cast<int>(combo->GetItemData(sel));
        FillShortList();
        SelectScanWhat();
    }
    ODS_CATCH(;)
}

void CODSummary::UpdateSelectButton() {
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SUM_SCAN_WHAT));
    const int sel = combo->GetCurSel();
    if (sel < 0) return;
    // Removing the operation bits leaves the mailbox part: 32 gives 0 and disables the button,
    // while 34 gives 2 and enables it.
    const DWORD mailboxes = static_cast<DWORD>(combo->GetItemData(sel)) & ~kOperation;
    // The focus moves to the combo box before the button is disabled, because a disabled window
    // that still had the focus would leave the keyboard without a target.
    if (mailboxes == 0 && !CInitDLL::IsReadOnly()) combo->SetFocus();
    if (CWnd* select = GetDlgItem(IDC_SUM_SELECT)) select->EnableWindow(mailboxes != 0 && !CInitDLL::IsReadOnly());
}

// Works on either layout of the list, as the value comes from the item data, so it does not matter
// whether the close-up notification arrives before or after this one.
void CODSummary::OnScanWhatChanged() {
    try {
        UpdateSelectButton();
        UpdateData(TRUE);
        MarkChanged();
    }
    ODS_CATCH(;)
}

// Keeps the rule that a choice of selected or excepted mailboxes has at least one target. If the
// list is empty, the mailbox bits are dropped and the operation stays, so 33 becomes 32.
void CODSummary::CheckTargets() {
    const DWORD what = static_cast<DWORD>(m_nScanWhat);
    if (!m_targets.IsEmpty() || (what & ~kOperation) == 0) return;
    m_nScanWhat = static_cast<int>(what & ~kMailboxes);
    AfxMessageBox(Str(IDS_OD_NEEDS_TARGETS), MB_OK);
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SUM_SCAN_WHAT));
    // These are positions in the short list, where the entries for all mailboxes stand at 0, 3 and
    // 6. The call therefore expects that list to be showing, not the dropped-down one.
    combo->SetCurSel((what & 0x10) ? 3 : (what & 0x20) ? 6 : 0);
    if (CWnd* select = GetDlgItem(IDC_SUM_SELECT)) select->EnableWindow(FALSE);
    SAdminApp()->GetConfigObject()->SetProperty(PR_ODSCANWHAT, static_cast<ULONG>(m_nScanWhat));
    // Selecting a row from code sends no selection notification, so the handler is called directly
    // to update the button, the members and the change mark.
    OnScanWhatChanged();
}

// The check runs when the user leaves the page. It corrects the choice instead of refusing, and
// the result is set to FALSE after the handler, so the page can be left even if the check failed.
void CODSummary::OnKillActive(NMHDR*, LRESULT* pResult) {
    try {
        CheckTargets();
    }
    ODS_CATCH(;)
    *pResult = FALSE;
}

void CODSummary::OnSelectButton() {
    try {
        CSelectList dlg(CInitDLL::HostSession(), 0, m_targets, this);
        if (dlg.DoModal() != IDOK) return;
        DeleteTargets();
        for (POSITION pos = dlg.m_TargetList.GetHeadPosition(); pos;)
            m_targets.AddHead(new CScanObject(*static_cast<CScanObject*>(dlg.m_TargetList.GetNext(pos))));
        // The user may have confirmed an empty list, in which case the scan choice has to fall
        // back to all mailboxes now.
        CheckTargets();
        MarkChanged();
    }
    ODS_CATCH(;)
}

// ---- 3. the summaries and the option dialogs

void CODSummary::FillSummaries() {
    if (!m_attList.GetSafeHwnd()) return;
    FillSummaryList(m_attList, {{IDS_SUM_OPTS_1, ScanOptionsRow(m_s.scanOptions, 0)},
                                {IDS_SUM_OPTS_2, ScanOptionsRow(m_s.scanOptions, 1)},
                                {IDS_SUM_OPTS_3, ScanOptionsRow(m_s.scanOptions, 2)},
                                {IDS_SUM_OPTS_4, ScanOptionsRow(m_s.scanOptions, 3)},
                                {IDS_SUM_FILES, m_s.FilesValue()},
                                {IDS_SUM_ACTION, AttachmentActionName(static_cast<DWORD>(m_s.scanOptions.m_nAction))}});
    FillSummaryList(m_msgList, {{IDS_SUM_SUBJECTS, m_s.SubjectsValue()},
                                {IDS_SUM_BODIES, Str(m_s.bScanBodies ? IDS_SUM_BODIES_ON : IDS_SUM_BODIES_OFF)},
                                {IDS_SUM_ACTION, MessageActionName(m_s.dwMsgAction)}});
    CString incremental = Str(IDS_SUM_NONE);
    // Mode 1 shows the text for scanning since the last run, and mode 2 adds the date and time in
    // the locale's format. Any other number is shown as none, matching the way OnIncremental reads
    // it.
    if (m_dwIncremental == 1) {
        incremental = Str(IDS_SUM_INC_LAST);
    } else if (m_dwIncremental == 2) {
        incremental = Str(IDS_SUM_INC_SINCE) + CTime(static_cast<time_t>(m_dwSince)).Format("%c");
    }
    FillSummaryList(m_incList, {{IDS_SUM_INCREMENTAL, incremental}});
}

void CODSummary::OnScanOptions() {
    try {
        const CString banner = BannerText();
        CMailbox dlg(this);
        // Marks the dialog as opened for a scan task. The on-access page does not set this, and
        // here neither a scanning method nor interface options are exchanged.
        dlg.m_bTaskMode = TRUE;
        m_s.ToMailbox(dlg);
        dlg.m_pServerText = &banner;
        if (dlg.DoModal() != IDOK) return;
        m_s.FromMailbox(dlg);
        MarkChanged();
        UpdateData(FALSE);
    }
    ODS_CATCH(;)
}

void CODSummary::OnSubjectList() {
    try {
        const CString banner = BannerText();
        CBodyScan dlg(this);
        dlg.m_bOnDemand = TRUE;
        m_s.ToBodyScan(dlg);
        dlg.m_pBanner = &banner;
        if (dlg.DoModal() != IDOK) return;
        m_s.FromBodyScan(dlg);
        MarkChanged();
        UpdateData(FALSE);
    }
    ODS_CATCH(;)
}

void CODSummary::OnIncremental() {
    try {
        const CString banner = BannerText();
        CIncrementalDialog dlg(this);
        dlg.m_nMode = m_dwIncremental == 1 ? 1 : m_dwIncremental == 2 ? 2 : 0;
        // A start time of 0 means none has been stored, so the dialog begins with the current time
        // instead of 1970. After OK the time is kept whatever the mode, so it is there again if
        // the user returns to mode 2.
        dlg.m_since = CTime(static_cast<time_t>(m_dwSince ? m_dwSince : ::time(nullptr)));
        dlg.m_pServerText = &banner;
        if (dlg.DoModal() != IDOK) return;
        m_dwIncremental = static_cast<DWORD>(dlg.m_nMode);
        m_dwSince = static_cast<DWORD>(dlg.m_since.GetTime());
        MarkChanged();
        UpdateData(FALSE);
    }
    ODS_CATCH(;)
}

void CODSummary::OnReportClicked() {
    try {
        UpdateData(TRUE);
        MarkChanged();
    }
    ODS_CATCH(;)
}

// ---- 4. the console

void CODSummary::OnStartConsole() {
    try {
        // The sheet's pending changes are applied first, and if that does not succeed the console
        // is not started.
        if (!ApplySheetFirst(this)) return;
        if (DWORD rc = StartScanConsole(SAdminApp()->GetServerName())) {
            MTRACE("CODSummary::OnStartConsole - the console could not be started <%lu>", static_cast<unsigned long>(rc));
            AfxMessageBox(Str(IDS_OD_NO_CONSOLE), MB_ICONSTOP);
        }
    }
    ODS_CATCH(;)
}

// ---- 5. save and commit

BOOL CODSummary::bSaveData() {
    MTRACE("CODSummary::bSaveData START");
    try {
        CConfigObject* cfg = SAdminApp()->GetConfigObject();
        WriteSetting(cfg, "CODSummary", PR_ODSCANWHAT, static_cast<DWORD>(m_nScanWhat));
        m_s.Save(cfg, g_odSummaryTags);
        // The targets back in the configuration's order (the page's list is reversed).
        for (POSITION pos = cfg->m_ODList.GetHeadPosition(); pos;) delete cfg->m_ODList.GetNext(pos);
        // The pointers left in the list refer to objects just deleted, so they go before the new
        // copies are added.
        cfg->m_ODList.RemoveAll();
        // The configuration gets objects of its own. Sharing the page's pointers would have them
        // deleted twice, once by the next save and once by the page's destructor.
        for (POSITION pos = m_targets.GetHeadPosition(); pos;)
            cfg->m_ODList.AddHead(new CScanObject(*static_cast<CScanObject*>(m_targets.GetNext(pos))));
        WriteSetting(cfg, "CODSummary", PR_ODSCANINC, m_dwIncremental);
        WriteSetting(cfg, "CODSummary", PR_ODSCANINCSINCE, m_dwSince);
        WriteSetting(cfg, "CODSummary", PR_ODSCANDOREPORT, m_bSendReport ? 1 : 0);
        MTRACE("CODSummary::bSaveData END");
        return TRUE;
    }
    ODS_CATCH(return FALSE)
}

// Hands the change counter to SaveSettings by address. An exception ends in the handler, and the
// page reports success to its caller either way.
BOOL CODSummary::bCommitData() {
    try {
        SAdminApp()->SaveSettings(this, IDS_LOG_OD_SUMMARY, &m_nChanged);
    }
    ODS_CATCH(;)
    return TRUE;
}
