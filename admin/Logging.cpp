// The logging page (see Logging.h). The keep rule lives in the registry of
// the server, in the log database's key and as a copy in the product key;
// each key always ends with one rule: the new rule is written first and the
// old one is removed only from a key that took the new one.
#include "Logging.h"
#include "LogRetention.h"
#include "ProductKey.h"

#include "ConfigNames.h"
#include "ConfigObject.h"
#include "PageHelpers.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

#include <afxdlgs.h>

namespace {

// Loads the logging switches, the size limit and the log path from the configuration object into
// members, exchanges them with the controls, and on save writes them back there and the keep rule
// into the server's registry. The keep mode has no member: the radio buttons hold it, and the
// enabled one of the two limit edits mirrors it. m_bReady separates the filling of the controls
// from the user's typing. Changes mark the page through MarkChanged, bSaveData validates and
// stores, and bCommitData hands over to SaveSettings.
#define LOGGING_CATCH(onFailure) ZYT_CATCH(".\\Logging", onFailure)

// Days come first: ReadKeepDays takes index 0 as the number of days.
const char* const kKeepValues[3] = {CVX_KEEP_DAYS_VALUE, CVX_KEEP_HOURS_VALUE, CVX_KEEP_MINUTES_VALUE};

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

bool ReadDword(HKEY h, LPCSTR pszValue, DWORD& v) {
    DWORD cb = sizeof v, type = 0;
    // A value of another type or size counts as missing; a longer one fails with ERROR_MORE_DATA
    // because the buffer is 4 bytes.
    return ::RegQueryValueExA(h, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == ERROR_SUCCESS &&
           type == REG_DWORD && cb == sizeof v;
}

bool WriteDword(HKEY h, LPCSTR pszValue, DWORD v) {
    return ::RegSetValueExA(h, pszValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
}

}  // namespace

BEGIN_MESSAGE_MAP(CLogging, CAdminDialog)
    ON_BN_CLICKED(IDC_LOG_SYS, OnSwitch)
    ON_BN_CLICKED(IDC_LOG_SERV, OnSwitch)
    ON_BN_CLICKED(IDC_LOG_ERROR, OnSwitch)
    ON_BN_CLICKED(IDC_LOG_WARN, OnSwitch)
    ON_BN_CLICKED(IDC_LOG_INFO, OnSwitch)
    ON_BN_CLICKED(IDC_LOG_SERVER_EVENTS, OnSwitch)
    ON_BN_CLICKED(IDC_LOG_SERVER, OnServerSwitch)
    ON_EN_CHANGE(IDC_LOG_SIZE, OnLimitChange)
    ON_EN_CHANGE(IDC_LOG_DAYS, OnLimitChange)
    ON_BN_CLICKED(IDC_LOG_KEEP_RECORDS, OnKeepByRecords)
    ON_BN_CLICKED(IDC_LOG_KEEP_DAYS, OnKeepByDays)
    ON_BN_CLICKED(IDC_LOG_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_LOG_VIEWER, OnLogViewer)
END_MESSAGE_MAP()

CLogging::CLogging() : CAdminDialog(IDD_LOGGING, IDS_TITLE_LOGGING) {}

void CLogging::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_LOG_PATH, m_strLogPath);
    DDX_Check(pDX, IDC_LOG_SYS, m_nSys);
    DDX_Check(pDX, IDC_LOG_ERROR, m_nError);
    DDX_Check(pDX, IDC_LOG_INFO, m_nInfo);
    DDX_Check(pDX, IDC_LOG_WARN, m_nWarn);
    DDX_Check(pDX, IDC_LOG_SERV, m_nServ);
    DDX_Check(pDX, IDC_LOG_SERVER, m_nServer);
    DDX_Check(pDX, IDC_LOG_SERVER_EVENTS, m_nServerEvents);
    // The limits come after the path and the check boxes: a number that fails its check ends the
    // exchange, and by then those members have been read. Each range check must directly follow
    // the transfer of its own control, because a failure puts the focus on the control transferred
    // last.
    DDX_Text(pDX, IDC_LOG_SIZE, m_nLogSize);
    DDV_MinMaxInt(pDX, m_nLogSize, 1, 99999999);
    DDX_Text(pDX, IDC_LOG_DAYS, m_nKeepDays);
    DDV_MinMaxInt(pDX, m_nKeepDays, 1, 99999);
    DDX_Control(pDX, IDC_LOG_KEEP_RECORDS, m_radioRecords);
    DDX_Control(pDX, IDC_LOG_KEEP_DAYS, m_radioDays);
    DDX_Control(pDX, IDC_LOG_DAYS, m_editDays);
    DDX_Control(pDX, IDC_LOG_SIZE, m_editSize);
}

BOOL CLogging::OnInitDialog() {
    try {
        CAdminDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_LOGGING_PAGE)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        CSAdminApp* app = SAdminApp();
        if (!app) return FALSE;
        app->SetDialogColors();
        CConfigObject* cfg = app->GetConfigObject();

        // A null target marks the one number that fills two boxes. PR_LOG_USER has no control on
        // this page; its number is read here and written back by bSaveData unchanged.
        const struct {
            ULONG tag;
            const char* name;
            int* value;
        } numbers[] = {{PR_LOG_SYS, "PR_LOG_SYS", &m_nSys},       {PR_LOG_ERROR, "PR_LOG_ERROR", &m_nError},
                       {PR_LOG_WARN, "PR_LOG_WARN", &m_nWarn},    {PR_LOG_INFO, "PR_LOG_INFO", &m_nInfo},
                       {PR_LOG_USER, "PR_LOG_USER", &m_nUser},    {PR_LOG_SERV, "PR_LOG_SERV", &m_nServ},
                       {PR_LOG_SERVER, "PR_LOG_SERVER", nullptr}, {PR_LOG_SIZE, "PR_LOG_SIZE", &m_nLogSize}};
        for (const auto& n : numbers) {
            ULONG v = 0;
            HRESULT hr = cfg->GetProperty(n.tag, &v);
            if (FAILED(hr)) {
                MTRACE("CLogging::OnInitDialog - GetProperty %s failed <hr = %x>", n.name, static_cast<unsigned>(hr));
                // A failed read counts as off, and the page still opens.
                v = 0;
            }
            if (n.value) {
                *n.value = static_cast<int>(v);
            } else {
                // A check box shows on or off; the second level is a box of its own.
                m_nServer = v ? 1 : 0;
                // Stored 0 gives both boxes off, 1 the first only, 2 or more both.
                m_nServerEvents = v >= 2 ? 1 : 0;
            }
        }
        // The boxes show on or off, whatever number was stored.
        for (int* box : {&m_nSys, &m_nError, &m_nWarn, &m_nInfo, &m_nServ}) *box = *box ? 1 : 0;
        // Zero, also the result of a failed read, would fail the range check when
        // UpdateServerDetail reads the controls back.
        if (m_nLogSize < 1) m_nLogSize = 1;
        HRESULT hr = cfg->GetProperty(PR_LOG_PATH, m_strLogPath);
        if (FAILED(hr))
            MTRACE("CLogging::OnInitDialog - GetProperty PR_LOG_PATH failed <hr = %x>", static_cast<unsigned>(hr));

        UpdateData(FALSE);  // binds the control members
        // Must follow the first exchange, because it sets the radios and edits through their
        // control members; the second exchange then shows the number of days it read.
        ReadKeepDays();
        UpdateData(FALSE);
        // Five and eight digits match the upper bounds 99999 and 99999999 of the range checks.
        m_editDays.LimitText(5);
        m_editSize.LimitText(8);
        static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_LOG_SIZE_SPIN))->SetRange32(1, 99999999);
        static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_LOG_DAYS_SPIN))->SetRange32(1, 99999);
        UpdateServerDetail();
        // Set last, since filling the edits sends EN_CHANGE and would mark an untouched page as
        // changed.
        m_bReady = true;

        if (CInitDLL::IsReadOnly()) {
            SetPageReadOnly(m_hWnd);
            // The viewer button edits no setting, so it is enabled again after the page-wide lock.
            if (CWnd* viewer = GetDlgItem(IDC_LOG_VIEWER)) viewer->EnableWindow(TRUE);
        }
        return TRUE;
    }
    LOGGING_CATCH(return TRUE)
}

void CLogging::DoHelp() { SAdminApp()->WinHelp(IDD_LOGGING, HELP_CONTEXT); }

// The enabled state carries meaning: OnKeepMode reads the current mode back from the days edit, so
// radios and edits have to change together.
void CLogging::ShowKeepMode(bool bDays) {
    m_radioDays.SetCheck(bDays ? BST_CHECKED : BST_UNCHECKED);
    m_radioRecords.SetCheck(bDays ? BST_UNCHECKED : BST_CHECKED);
    m_editDays.EnableWindow(bDays);
    m_editSize.EnableWindow(!bDays);
}

// Days when the log database's key holds all three keep values.
void CLogging::ReadKeepDays() {
    bool days = false;
    if (HKEY h = OpenServerKey(SAdminApp()->GetServerObjectName(), CVX_LOGDB_KEY, KEY_READ)) {
        DWORD v[3] = {};
        days = ReadDword(h, kKeepValues[0], v[0]) && ReadDword(h, kKeepValues[1], v[1]) &&
               ReadDword(h, kKeepValues[2], v[2]);
        // Capped while still unsigned: 120000 becomes 99999, and 4294967295 does too instead of
        // turning into -1.
        if (days) m_nKeepDays = static_cast<int>(v[0] > 99999 ? 99999 : v[0]);
        ::RegCloseKey(h);
    }
    if (m_nKeepDays < 1) m_nKeepDays = 1;
    ShowKeepMode(days);
}

void CLogging::UpdateServerDetail() {
    // Reads the current boxes first. The second box is then cleared in the member only;
    // OnServerSwitch brings that to the screen with another exchange.
    UpdateData(TRUE);
    CWnd* second = GetDlgItem(IDC_LOG_SERVER_EVENTS);
    if (!m_nServer) {
        m_nServerEvents = 0;
        second->EnableWindow(FALSE);
    } else {
        second->EnableWindow(!CInitDLL::IsReadOnly());
    }
}

void CLogging::OnSwitch() {
    try {
        UpdateData(TRUE);
        MarkChanged(m_nModified);
    }
    LOGGING_CATCH(;)
}

void CLogging::OnServerSwitch() {
    try {
        UpdateServerDetail();
        UpdateData(FALSE);
        MarkChanged(m_nModified);
    }
    LOGGING_CATCH(;)
}

void CLogging::OnLimitChange() {
    try {
        if (!m_bReady) return;  // the page fills its controls
        // No exchange here, so a half-typed number brings up no range message while the user
        // types.
        MarkChanged(m_nModified);
    }
    LOGGING_CATCH(;)
}

void CLogging::OnKeepByRecords() { OnKeepMode(false); }

void CLogging::OnKeepByDays() { OnKeepMode(true); }

// A range error of the limits springs the radios back to the mode shown
// before (the mode's edit is the enabled one).
void CLogging::OnKeepMode(bool bDays) {
    try {
        if (UpdateData(TRUE)) {
            ShowKeepMode(bDays);
            MarkChanged(m_nModified);
        } else {
            ShowKeepMode(m_editDays.IsWindowEnabled() != FALSE);
        }
    }
    LOGGING_CATCH(;)
}

void CLogging::OnBrowse() {
    try {
        const CString server = SAdminApp()->GetServerName();
        CString initial = m_strLogPath;
        if (initial.IsEmpty()) initial.Format("\\\\%s\\C$\\Program Files\\Torvane\\.", static_cast<LPCSTR>(server));
        CString filter = Str(IDS_MDB_FILTER), title = Str(IDS_MDB_TITLE);
        CFileDialog dlg(TRUE, "mdb", initial, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_LONGNAMES, filter, this);
        // lpstrTitle keeps only the pointer, so title must live until DoModal returns.
        dlg.m_ofn.lpstrTitle = title;
        if (dlg.DoModal() != IDOK) return;
        CString chosen = dlg.GetPathName();
        ULONG rc = GetServerUncPath(chosen, server, FALSE);
        // These two results refuse the file and leave the old path in place; the message names the
        // server.
        if (rc == CVX_UNC_LOCAL_DRIVE || rc == CVX_UNC_NOT_ON_SERVER) {
            CString text;
            text.Format(Str(rc == CVX_UNC_LOCAL_DRIVE ? IDS_QT_LOCAL_DRIVE : IDS_QT_NOT_ON_SERVER),
                        static_cast<LPCSTR>(server));
            AfxMessageBox(text, MB_ICONSTOP);
            return;
        }
        m_strLogPath = chosen;
        // Written straight to its control; a full UpdateData(FALSE) would replace a limit still
        // being typed with the old member value.
        SetDlgItemText(IDC_LOG_PATH, m_strLogPath);
        MarkChanged(m_nModified);
    }
    LOGGING_CATCH(;)
}

void CLogging::OnLogViewer() {
    try {
        if (!SAdminApp()->CheckDaoInstalled()) return;
        // Opens the path in the member, which may be one chosen but not yet saved.
        StartViewer("Lustane.exe", m_strLogPath);  // a failed start is silent
    }
    LOGGING_CATCH(;)
}

// The new rule goes into each key first; the other rule leaves only the keys
// that took the new one. The product key follows the log database's key.
void CLogging::WriteKeepRule() {
    const CString server = SAdminApp()->GetServerObjectName();
    // Taken from the control, as no member holds the mode.
    const bool days = m_radioDays.GetCheck() == BST_CHECKED;
    const LPCSTR keys[2] = {CVX_LOGDB_KEY, CVX_PRODUCT_KEY};
    bool logDbFailed = false;
    for (int k = 0; k < 2; ++k) {
        HKEY h = OpenServerKey(server, keys[k], KEY_QUERY_VALUE | KEY_SET_VALUE);
        if (!h) continue;
        bool written = false;
        // When the write to the log database's key failed, the product key is left alone and keeps
        // its old rule too.
        if (k == 0 || !logDbFailed) {
            // In days mode with 30 days the call gets true and 30; in records mode with a limit of
            // 5000 it gets false and 5000.
            written = CvxWriteLogRetention(
                days, static_cast<DWORD>(days ? m_nKeepDays : m_nLogSize),
                [h](LPCSTR v, DWORD n) { return WriteDword(h, v, n); }, [h](LPCSTR v) { ::RegDeleteValueA(h, v); });
            if (k == 0) logDbFailed = !written;
        }
        if (!written) {
            MTRACE("CLogging::bSaveData - the keep rule could not be written to <%s>", keys[k]);
        }
        ::RegCloseKey(h);
    }
}

BOOL CLogging::bSaveData() {
    try {
        // Input out of range stops the save before anything is stored.
        if (!UpdateData(TRUE)) return FALSE;
        CConfigObject* cfg = SAdminApp()->GetConfigObject();
        if (m_nLogSize < 1) m_nLogSize = 1;
        if (m_nKeepDays < 1) m_nKeepDays = 1;
        // The reverse of the loading rule: both boxes on give 2, the first alone 1, and with the
        // first off 0 whatever the second says.
        const ULONG server = m_nServer && m_nServerEvents ? 2u : static_cast<ULONG>(m_nServer);
        const struct {
            ULONG tag;
            const char* name;
            ULONG value;
        } numbers[] = {{PR_LOG_SYS, "PR_LOG_SYS", static_cast<ULONG>(m_nSys)},
                       {PR_LOG_ERROR, "PR_LOG_ERROR", static_cast<ULONG>(m_nError)},
                       {PR_LOG_WARN, "PR_LOG_WARN", static_cast<ULONG>(m_nWarn)},
                       {PR_LOG_INFO, "PR_LOG_INFO", static_cast<ULONG>(m_nInfo)},
                       {PR_LOG_USER, "PR_LOG_USER", static_cast<ULONG>(m_nUser)},
                       {PR_LOG_SERV, "PR_LOG_SERV", static_cast<ULONG>(m_nServ)},
                       {PR_LOG_SERVER, "PR_LOG_SERVER", server},
                       {PR_LOG_SIZE, "PR_LOG_SIZE", static_cast<ULONG>(m_nLogSize)}};
        // A number that cannot be stored is traced, the rest still go in, and the page reports
        // success.
        for (const auto& n : numbers) {
            HRESULT hr = cfg->SetProperty(n.tag, n.value);
            if (FAILED(hr))
                MTRACE("CLogging::bSaveData - SetProperty %s failed <hr = %x>", n.name, static_cast<unsigned>(hr));
        }
        HRESULT hr = cfg->SetProperty(PR_LOG_PATH, m_strLogPath);
        if (FAILED(hr)) MTRACE("CLogging::bSaveData - SetProperty PR_LOG_PATH failed <hr = %x>", static_cast<unsigned>(hr));
        WriteKeepRule();
        return TRUE;
    }
    LOGGING_CATCH(return FALSE)
}

// Answers TRUE without looking at the outcome of SaveSettings.
BOOL CLogging::bCommitData() {
    try {
        SAdminApp()->SaveSettings(this, IDS_LOG_LOGGING_PAGE, &m_nModified);
    }
    LOGGING_CATCH(;)
    return TRUE;
}
