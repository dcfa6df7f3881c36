// The older on-demand and public-folder settings pages and the date-and-time
// picker (see OnDemandTab.h). Divided into: the kinds, the common page (its
// settings, what to scan and its targets, saving), the on-demand page's own
// controls, and the picker.
#include "OnDemandTab.h"

#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "PropTags.h"
#include "Mailbox.h"
#include "SAdmin.h"
#include "ScanTaskControls.h"
#include "SelectList.h"
#include "TraceLib.h"
#include "resource.h"

#include <commctrl.h>

// Moves one group of scan settings between the configuration object and a page. A CScanPageKind
// record names the properties, lists and controls, so both pages share the same code. OnInitDialog
// reads the numbers through Read, clones the targets and fills the controls; the handlers keep the
// members current and call Changed; bSaveData copies the members back into the configuration
// object, and bCommitData hands over to SaveSettings. The options control takes part through
// OptionsCallback. The argument of this macro is the statement to run once an exception has been
// caught.
#define ODTAB_CATCH(onFailure) ZYT_CATCH(".\\OnDemandTab", onFailure)

namespace {

// The page keeps a reference to this record, not a copy, so it has to live as long as any page
// built on it; namespace scope gives it that.
const CScanPageKind kOnDemandKind = {"COnDemandTab",
                                     PR_ODSCANWHAT,
                                     PR_ODSCANOPT,
                                     PR_ODSCANACTION,
                                     PR_ODSCANSELFILE,
                                     "PR_ODSCANWHAT",
                                     "PR_ODSCANOPT",
                                     "PR_ODSCANACTION",
                                     "PR_ODSCANSELFILE",
                                     &CConfigObject::m_ODExtList,
                                     &CConfigObject::m_ODList,
                                     IDC_ODT_SCAN_OPTIONS,
                                     0,
                                     IDS_LOG_OD_SUMMARY,
                                     IDD_ONDEMAND_TAB};

// The values are matched to CScanPageKind by position. The four tags share one type, as do their
// four names, so a swapped pair would compile and exchange two settings without notice.
const CScanPageKind kFolderKind = {"CPubFolder",
                                   PR_FLDSCANWHAT,
                                   PR_FLDSCANOPT,
                                   PR_FLDSCANACTION,
                                   PR_FOLDSCANSELFILE,
                                   "PR_FLDSCANWHAT",
                                   "PR_FLDSCANOPT",
                                   "PR_FLDSCANACTION",
                                   "PR_FOLDSCANSELFILE",
                                   &CConfigObject::m_FolderExtList,
                                   &CConfigObject::m_FolderList,
                                   IDC_PF_SCAN_OPTIONS,
                                   1,
                                   IDS_LOG_PUB_FOLDER,
                                   IDD_PUB_FOLDER};

CString Load(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

}  // namespace

// ---- the common page

BEGIN_MESSAGE_MAP(CScanSettingsPage, CAdminDialog)
    ON_CBN_SELCHANGE(IDC_ODT_SCANWHAT, OnSelchangeScanwhat)
    ON_BN_CLICKED(IDC_ODT_SELECT, OnSelectButton)
END_MESSAGE_MAP()

CScanSettingsPage::CScanSettingsPage(UINT nIDTemplate, UINT nIDTitle, const CScanPageKind& kind)
    : CAdminDialog(nIDTemplate, nIDTitle), m_targets(10), m_kind(kind) {
    for (const char* ext : g_cvxDefaultEngineExtensions) m_scanOptions.m_defaultExtensions.AddTail(ext);
}

CScanSettingsPage::~CScanSettingsPage() { DeleteTargets(); }

// CObList holds bare pointers and RemoveAll frees none of them, so each object is deleted first.
// GetNext has already moved pos on by the time its object goes.
void CScanSettingsPage::DeleteTargets() {
    for (POSITION pos = m_targets.GetHeadPosition(); pos;) delete m_targets.GetNext(pos);
    m_targets.RemoveAll();
}

// The value lands in a local first, so v changes only on success and the caller's starting value
// serves as the default.
void CScanSettingsPage::Read(ULONG ulTag, LPCSTR pszTag, DWORD& v) {
    ULONG got = 0;
    HRESULT hr = SAdminApp()->GetConfigObject()->GetProperty(ulTag, &got);
    if (SUCCEEDED(hr)) v = got;
    else MTRACE("%s::InitDialog - GetProperty %s failed <hr = %x>", m_kind.pszClass, pszTag, static_cast<unsigned>(hr));
}

// A failure is traced and not returned, so the caller carries on with its next setting.
void CScanSettingsPage::Write(ULONG ulTag, LPCSTR pszTag, DWORD v) {
    HRESULT hr = SAdminApp()->GetConfigObject()->SetProperty(ulTag, static_cast<ULONG>(v));
    if (FAILED(hr))
        MTRACE("%s::bSaveData - SetProperty %s failed <hr = %x>", m_kind.pszClass, pszTag, static_cast<unsigned>(hr));
}

BOOL CScanSettingsPage::OnInitDialog() {
    try {
        CAdminDialog::OnInitDialog();
        CSAdminApp* app = SAdminApp();
        app->SetDialogColors();
        CConfigObject* cfg = app->GetConfigObject();
        // These zeros are what the page shows for a setting that cannot be read; for the scan mode
        // that means scanning all.
        DWORD what = 0, options = 0, action = 0, select = 0;
        Read(m_kind.ulWhat, m_kind.pszWhat, what);
        Read(m_kind.ulOptions, m_kind.pszOptions, options);
        Read(m_kind.ulAction, m_kind.pszAction, action);
        Read(m_kind.ulSelectFiles, m_kind.pszSelectFiles, select);
        m_nScanWhat = static_cast<int>(what);
        m_scanOptions.SetScanOpts(options);
        m_scanOptions.m_nAction = static_cast<int>(action);
        m_scanOptions.m_nSelectFiles = static_cast<int>(select);
        m_scanOptions.m_extensions.Copy(cfg->*m_kind.pExtensions);
        DeleteTargets();
        // Clones are taken so that the page can change or delete its targets without touching the
        // configuration's objects. AddHead reverses them: A, B, C becomes C, B, A here, and the
        // second reversal in bSaveData restores A, B, C.
        for (POSITION pos = (cfg->*m_kind.pTargets).GetHeadPosition(); pos;)
            m_targets.AddHead(new CScanObject(*static_cast<CScanObject*>((cfg->*m_kind.pTargets).GetNext(pos))));

        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_ODT_SCANWHAT));
        const UINT entries[3] = {IDS_ST_ENTRY_ALL, IDS_ST_ENTRY_SEL, IDS_ST_ENTRY_EXPT};
        // The mode is stored as item data at the index AddString returns, since a sorted combo box
        // may place an entry elsewhere than at i.
        for (int i = 0; i < 3; ++i) combo->SetItemData(combo->AddString(Load(entries[i])), static_cast<DWORD_PTR>(i));
        // The flag stays FALSE if the library does not load or the control does not start, and
        // DoDataExchange then leaves the control out. It also covers an exchange that runs before
        // this point, when the control is not yet set up.
        m_bControlReady = LoadVantol5() &&
                          VantolInitControl(::GetDlgItem(m_hWnd, m_kind.nOptionsControl), &OptionsCallback, this);
        // The entries and the options control must exist before this exchange can show the values.
        // FollowScanWhat comes after it because it looks at the combo box's selection.
        UpdateData(FALSE);
        FollowScanWhat();
        if (CInitDLL::IsReadOnly()) SetPageReadOnly(m_hWnd);
    }
    ODTAB_CATCH(;)
    return TRUE;
}

void CScanSettingsPage::DoDataExchange(CDataExchange* pDX) {
    CAdminDialog::DoDataExchange(pDX);
    DDX_CBItemData(pDX, IDC_ODT_SCANWHAT, m_nScanWhat);
    if (m_bControlReady) VantolExchangeData(pDX, ::GetDlgItem(m_hWnd, m_kind.nOptionsControl), &m_scanOptions);
}

// The control gets this static function with the page as its context. Exceptions are caught here
// so that they do not travel back into the control's code.
void CALLBACK CScanSettingsPage::OptionsCallback(int nCode, LPARAM lValue, LPVOID pContext) {
    auto* page = static_cast<CScanSettingsPage*>(pContext);
    if (!page) return;
    try {
        // A nonzero lValue takes the controls into the members, zero shows the members; either way
        // the whole page is exchanged, not just the options control.
        if (nCode == VANTOL_CB_EXCHANGE) page->UpdateData(lValue != 0);
        else if (nCode == VANTOL_CB_CHANGED) page->Changed();
    }
    ODTAB_CATCH(;)
}

// Select is offered unless the chosen entry is the one that needs no targets.
void CScanSettingsPage::FollowScanWhat() {
    // The choice is recognised by its displayed text, not by its item data. IDS_ODT_NO_SELECT
    // therefore has to match the text of the combo box entry exactly, in each language, or the
    // button stays enabled for it.
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_ODT_SCANWHAT));
    CString text;
    if (combo->GetCurSel() >= 0) combo->GetLBText(combo->GetCurSel(), text);
    GetDlgItem(IDC_ODT_SELECT)->EnableWindow(text != Load(IDS_ODT_NO_SELECT) && !CInitDLL::IsReadOnly());
}

void CScanSettingsPage::OnSelchangeScanwhat() {
    try {
        FollowScanWhat();
        UpdateData(TRUE);
        Changed();
    }
    ODTAB_CATCH(;)
}

void CScanSettingsPage::OnSelectButton() {
    try {
        // The picker starts from the page's current targets. They are replaced only after IDOK, so
        // cancelling keeps them.
        CSelectList dlg(CInitDLL::HostSession(), m_kind.nPickerMode, m_targets, this);
        if (dlg.DoModal() != IDOK) return;
        DeleteTargets();
        // Reversed once more, as on loading, so that bSaveData stores the targets in the order of
        // the picker's list.
        for (POSITION pos = dlg.m_TargetList.GetHeadPosition(); pos;)
            m_targets.AddHead(new CScanObject(*static_cast<CScanObject*>(dlg.m_TargetList.GetNext(pos))));
        CheckTargets();
        Changed();
    }
    ODTAB_CATCH(;)
}

// With no target a mode that needs targets falls back to scanning all.
void CScanSettingsPage::CheckTargets() {
    // Fetches the mode now selected in the combo box, as the test below works on the member.
    UpdateData(TRUE);
    if (!m_targets.IsEmpty() || m_nScanWhat == 0) return;
    m_nScanWhat = 0;
    CvxMessageBox(m_hWnd, Load(IDS_ST_NO_TARGETS), Load(IDS_APP_NAME), MB_ICONWARNING | MB_OK);
    // This goes to the configuration object at once and does not wait for bSaveData.
    Write(m_kind.ulWhat, m_kind.pszWhat, 0);
    UpdateData(FALSE);
    GetDlgItem(IDC_ODT_SELECT)->EnableWindow(FALSE);
}

// Everything is taken from the members, so the exchange has to come first. Both lists are emptied
// and refilled, which means entries removed on the page also disappear from the configuration.
BOOL CScanSettingsPage::bSaveData() {
    try {
        UpdateData(TRUE);
        CConfigObject* cfg = SAdminApp()->GetConfigObject();
        Write(m_kind.ulWhat, m_kind.pszWhat, static_cast<DWORD>(m_nScanWhat));
        Write(m_kind.ulOptions, m_kind.pszOptions, m_scanOptions.GetScanOpts());
        Write(m_kind.ulAction, m_kind.pszAction, static_cast<DWORD>(m_scanOptions.m_nAction));
        Write(m_kind.ulSelectFiles, m_kind.pszSelectFiles, static_cast<DWORD>(m_scanOptions.m_nSelectFiles));
        CStringList& extensions = cfg->*m_kind.pExtensions;
        extensions.RemoveAll();
        for (POSITION pos = m_scanOptions.m_extensions.GetHeadPosition(); pos;)
            extensions.AddTail(m_scanOptions.m_extensions.GetNext(pos));
        // Back in the configuration's order (the page's copies are reversed).
        CObList& targets = cfg->*m_kind.pTargets;
        while (!targets.IsEmpty()) delete targets.RemoveHead();
        // New clones again: the page still deletes its own objects in its destructor, and shared
        // pointers would be freed twice.
        for (POSITION pos = m_targets.GetHeadPosition(); pos;)
            targets.AddHead(new CScanObject(*static_cast<CScanObject*>(m_targets.GetNext(pos))));
        return TRUE;
    }
    ODTAB_CATCH(return FALSE)
}

BOOL CScanSettingsPage::bCommitData() {
    try {
        SAdminApp()->SaveSettings(this, m_kind.nLogText, &m_nModified);
    }
    ODTAB_CATCH(;)
    return TRUE;
}

void CScanSettingsPage::DoHelp() { SAdminApp()->WinHelp(m_kind.nHelp, HELP_CONTEXT); }

// ---- the on-demand page

BEGIN_MESSAGE_MAP(COnDemandTab, CScanSettingsPage)
    ON_BN_CLICKED(IDC_ODT_INC_NONE, OnIncremental)
    ON_BN_CLICKED(IDC_ODT_INC_LAST, OnIncremental)
    ON_BN_CLICKED(IDC_ODT_INC_SINCE, OnIncremental)
    ON_BN_CLICKED(IDC_ODT_SINCE_PICK, OnPickSince)
    ON_BN_CLICKED(IDC_ODT_REPORT, OnReport)
    ON_BN_CLICKED(IDC_ODT_CONSOLE, OnStartConsole)
END_MESSAGE_MAP()

COnDemandTab::COnDemandTab() : CScanSettingsPage(IDD_ONDEMAND_TAB, IDS_TITLE_OD_SUMMARY, kOnDemandKind) {}

// The three extra settings are read before the base class runs, because its UpdateData(FALSE)
// reaches this class's DoDataExchange and shows them.
BOOL COnDemandTab::OnInitDialog() {
    try {
        DWORD inc = 0, since = 0, report = 0;
        Read(PR_ODSCANINC, "PR_ODSCANINC", inc);
        Read(PR_ODSCANINCSINCE, "PR_ODSCANINCSINCE", since);
        Read(PR_ODSCANDOREPORT, "PR_ODSCANDOREPORT", report);
        // The value becomes the index of a radio button, so anything above 2 falls back to 0; a
        // stored 7 selects the first button.
        m_nIncremental = inc <= 2 ? static_cast<int>(inc) : 0;
        m_dwSince = since;
        m_bReport = report ? TRUE : FALSE;
        CScanSettingsPage::OnInitDialog();
        GetDlgItem(IDC_ODT_SINCE_PICK)->EnableWindow(m_nIncremental == 2 && !CInitDLL::IsReadOnly());
        ShowSince();
        // Drops any change mark set while the controls were being filled, so a freshly opened page
        // counts as unmodified.
        m_nModified = 0;
    }
    ODTAB_CATCH(;)
    return TRUE;
}

void COnDemandTab::DoDataExchange(CDataExchange* pDX) {
    CScanSettingsPage::DoDataExchange(pDX);
    DDX_Radio(pDX, IDC_ODT_INC_NONE, m_nIncremental);
    DDX_Check(pDX, IDC_ODT_REPORT, m_bReport);
}

// m_dwSince holds seconds since 1970 and is shown as local time; 0 means no time has been chosen
// and leaves the text blank.
void COnDemandTab::ShowSince() {
    SetDlgItemText(IDC_ODT_SINCE_TEXT,
                   m_dwSince ? CTime(static_cast<time_t>(m_dwSince)).Format("%x %X") : CString());
}

void COnDemandTab::OnIncremental() {
    try {
        UpdateData(TRUE);
        GetDlgItem(IDC_ODT_SINCE_PICK)->EnableWindow(m_nIncremental == 2);
        // The since mode needs a time, so the first choice of it starts from now; a time set
        // earlier is kept.
        if (m_nIncremental == 2 && m_dwSince == 0) {
            m_dwSince = static_cast<DWORD>(CTime::GetCurrentTime().GetTime());
            ShowSince();
        }
        Changed();
    }
    ODTAB_CATCH(;)
}

void COnDemandTab::OnPickSince() {
    try {
        CDlgTimePick dlg(this);
        dlg.m_time = m_dwSince ? CTime(static_cast<time_t>(m_dwSince)) : CTime::GetCurrentTime();
        if (dlg.DoModal() != IDOK) return;
        // A time still to come is accepted only after a Yes; any other answer leaves the earlier
        // time in place.
        if (dlg.m_time > CTime::GetCurrentTime() &&
            CvxMessageBox(m_hWnd, Load(IDS_INC_ASK_FUTURE), Load(IDS_APP_NAME), MB_ICONQUESTION | MB_YESNO) != IDYES)
            return;
        m_dwSince = static_cast<DWORD>(dlg.m_time.GetTime());
        ShowSince();
        Changed();
    }
    ODTAB_CATCH(;)
}

void COnDemandTab::OnReport() {
    try {
        UpdateData(TRUE);
        Changed();
    }
    ODTAB_CATCH(;)
}

void COnDemandTab::OnStartConsole() {
    try {
        // A nonzero result is the error code; zero means the console was started.
        if (DWORD rc = StartScanConsole(SAdminApp()->GetServerName())) {
            MTRACE("COnDemandTab::OnStartConsole - the console could not be started <%lu>", static_cast<unsigned long>(rc));
            CvxMessageBox(m_hWnd, Load(IDS_OD_NO_CONSOLE), Load(IDS_APP_NAME), MB_ICONSTOP | MB_OK);
        }
    }
    ODTAB_CATCH(;)
}

// The base class goes first, and if it fails none of the three extra settings is written.
BOOL COnDemandTab::bSaveData() {
    if (!CScanSettingsPage::bSaveData()) return FALSE;
    Write(PR_ODSCANINC, "PR_ODSCANINC", static_cast<DWORD>(m_nIncremental));
    Write(PR_ODSCANINCSINCE, "PR_ODSCANINCSINCE", m_dwSince);
    Write(PR_ODSCANDOREPORT, "PR_ODSCANDOREPORT", m_bReport ? 1 : 0);
    return TRUE;
}

// ---- the public-folder page

CPubFolder::CPubFolder() : CScanSettingsPage(IDD_PUB_FOLDER, IDS_TITLE_PUB_FOLDER, kFolderKind) {}

// ---- the date-and-time picker

CDlgTimePick::CDlgTimePick(CWnd* pParent) : CZYTBaseDialog(IDD_TIME_PICK, pParent), m_time(CTime::GetCurrentTime()) {}

BOOL CDlgTimePick::OnInitDialog() {
    CZYTBaseDialog::OnInitDialog();
    SYSTEMTIME st{};
    m_time.GetAsSystemTime(st);
    // Both controls receive the full date and time, though each shows just its own part.
    for (int id : {IDC_TP_DATE, IDC_TP_TIME}) ::SendDlgItemMessageA(m_hWnd, id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    return TRUE;
}

void CDlgTimePick::OnOK() {
    SYSTEMTIME date{}, time{};
    ::SendDlgItemMessageA(m_hWnd, IDC_TP_DATE, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&date));
    ::SendDlgItemMessageA(m_hWnd, IDC_TP_TIME, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
    // Joins the day of one control with the clock time of the other: 5 March 09:00 in the date
    // control and 1 March 17:30 in the time control give 5 March 17:30.
    m_time = CTime(date.wYear, date.wMonth, date.wDay, time.wHour, time.wMinute, time.wSecond);
    CZYTBaseDialog::OnOK();
}
