// The update settings page (see Utils.h).
//   1. set-up, data exchange, source choice and buttons
//   2. validation, save and commit
//   3. browse, download settings, servers
//   4. update now and its progress callback
// The download settings libraries are loaded by full path from the folder
// this extension was loaded from, never from the administered server.
#include "Utils.h"

#include "ConfigObject.h"
#include "ConfigureClient.h"
#include "PageHelpers.h"
#include "ProcAddress.h"
#include "ProgressDlg.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "UpdateKey.h"
#include "UpdatePipeName.h"
#include "UpdateSystem.h"
#include "WendoConf.h"
#include "resource.h"


namespace {

// Keeps the update settings in step between the dialog controls, the member copies and the
// configuration object, and starts the work done on the selected servers. Handlers that change a
// setting call TakeValues, so the members match the controls, and then mark the page changed.
// m_bInitialised silences the folder field's change notice while code, not the user, writes to it.
// Validate or CollectSelected must fill m_selected before RunUpdate or RunConfigure uses it.
// RunUpdate pumps messages on the page's thread while the worker reports through ProgressCallBack
// on its own thread.
#define UTILS_CATCH(onFailure) ZYT_CATCH(".\\Utils", onFailure)

const size_t kMaxConfigureText = 4096;
const UINT kFocusServersAllDomains = 0x1F0002;
const DWORD kComputerHelpContext = 4321;
const UINT_PTR kClockTimer = 102;

// The entry is looked up by name at run time, so the compiler cannot check this signature against
// the library; argument order and the wide-character buffers must stay as they are.
typedef UINT(WINAPI* PFN_I_SystemFocusDialog)(HWND, UINT, LPWSTR, UINT, BOOL*, LPWSTR, DWORD);

CString Text(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// The folder of this extension's own DLL, with a trailing backslash.
CString ExtensionFolder() {
    char sz[MAX_PATH] = "";
    ::GetModuleFileNameA(SAdminApp()->m_hInstance, sz, sizeof sz);
    CString s(sz);
    // The backslash is kept so a file name can be appended directly: in "C:\Adm\ext.dll" the last
    // backslash is at index 6, and Left(7) gives "C:\Adm\".
    return s.Left(s.ReverseFind('\\') + 1);
}

// What the update run's callback reaches from the run's thread: the report
// that posts to the progress window, and the window's cancel flag.
struct UpdateRunView {
    CProgressReport* pReport;
    const std::atomic<BOOL>* pCancelRequested;
};

}  // namespace

BEGIN_MESSAGE_MAP(CUtils, CAdminDialog)
    ON_BN_CLICKED(IDC_UPD_INTERNET, OnSourceInternet)
    ON_BN_CLICKED(IDC_UPD_SHARE, OnSourceShare)
    ON_BN_CLICKED(IDC_UPD_COPY, OnSourceCopy)
    ON_BN_CLICKED(IDC_UPD_INSTALL, OnInstallClicked)
    ON_EN_CHANGE(IDC_UPD_FOLDER, OnFolderChanged)
    ON_BN_CLICKED(IDC_UPD_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_UPD_CONFIGURE, OnConfigure)
    ON_BN_CLICKED(IDC_UPD_ADD, OnAddServer)
    ON_BN_CLICKED(IDC_UPD_REMOVE, OnRemoveServer)
    ON_LBN_SELCHANGE(IDC_UPD_SERVERS, OnServerSelChange)
    ON_BN_CLICKED(IDC_UPD_NOW, OnUpdateNow)
END_MESSAGE_MAP()

// ---- 1. set-up, data exchange, source choice and buttons

CUtils::CUtils() : CAdminDialog(IDD_UTILS, IDS_TITLE_UTILS) {}

CUtils::~CUtils() = default;

// Covers the install value and the folder only; the source radio buttons are written by SetSource
// and read by GetSource.
void CUtils::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, IDC_UPD_INSTALL, m_nInstall);
    DDX_Text(pDX, IDC_UPD_FOLDER, m_strSourceDir);
}

BOOL CUtils::OnInitDialog() {
    try {
        // Stays FALSE until all controls are filled. UpdateData(FALSE) below writes the folder
        // field, and its change notice would otherwise run TakeValues before SetSource has checked
        // a radio button, turning the loaded source into "copy" and marking the page changed.
        m_bInitialised = FALSE;
        CAdminDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_UPDATE_PAGE)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        CSAdminApp* app = SAdminApp();
        m_strServer = app->GetServerObjectName();
        app->SetDialogColors();
        // The check box is hidden but still takes part in the data exchange: its stored value is
        // loaded below and bSaveData writes it back.
        if (CWnd* install = GetDlgItem(IDC_UPD_INSTALL)) install->ShowWindow(SW_HIDE);
        CConfigObject* cfg = app->GetConfigObject();
        ULONG v = 0;
        HRESULT hr = cfg->GetProperty(PR_UPD_SOURCE, &v);
        if (FAILED(hr))
            MTRACE("CUtils::OnInitDialog - GetProperty PR_UPD_SOURCE failed <hr = %x>", static_cast<unsigned>(hr));
        else
            m_nSource = v <= kSourceCopy ? static_cast<int>(v) : kSourceCopy;
        hr = cfg->GetProperty(PR_UPD_INSTALL, &v);
        if (FAILED(hr))
            MTRACE("CUtils::OnInitDialog - GetProperty PR_UPD_INSTALL failed <hr = %x>", static_cast<unsigned>(hr));
        else
            m_nInstall = static_cast<int>(v);
        CString dir;
        hr = cfg->GetProperty(PR_UPD_SRCDIR, dir);
        if (FAILED(hr))
            MTRACE("CUtils::OnInitDialog - GetProperty PR_UPD_SRCDIR failed <hr = %x>", static_cast<unsigned>(hr));
        else if (!dir.IsEmpty())
            m_strSourceDir = dir;
        CListBox* list = static_cast<CListBox*>(GetDlgItem(IDC_UPD_SERVERS));
        for (POSITION pos = cfg->m_UpdateServerList.GetHeadPosition(); pos;)
            list->AddString(cfg->m_UpdateServerList.GetNext(pos));
        // One server starts out selected, because Validate and OnConfigure refuse to go on without
        // a selection.
        if (list->GetCount() > 0) list->SetSel(0, TRUE);
        UpdateData(FALSE);
        SetSource(m_nSource);
        UpdateButtons();
        // Comes after SetSource, which enables the folder or configure controls according to the
        // source and would undo an earlier read-only pass.
        if (CInitDLL::IsReadOnly()) SetPageReadOnly(m_hWnd);
        m_bInitialised = TRUE;
        return TRUE;
    }
    UTILS_CATCH(return TRUE)
}

// Sets the three radio buttons and the controls that depend on them: folder and browse belong to
// "copy", the download settings to the other two. The button ids must be consecutive in the order
// of the source values, because each id is computed as the first one plus n. m_nSource is left
// alone; TakeValues updates it.
void CUtils::SetSource(int nSource) {
    for (int n = kSourceInternet; n <= kSourceCopy; ++n)
        CheckDlgButton(IDC_UPD_INTERNET + n, n == nSource ? BST_CHECKED : BST_UNCHECKED);
    const BOOL copy = nSource == kSourceCopy;
    GetDlgItem(IDC_UPD_FOLDER)->EnableWindow(copy);
    GetDlgItem(IDC_UPD_BROWSE)->EnableWindow(copy);
    GetDlgItem(IDC_UPD_CONFIGURE)->EnableWindow(!copy);
}

// With no radio button checked the answer is "copy".
int CUtils::GetSource() {
    if (IsDlgButtonChecked(IDC_UPD_INTERNET)) return kSourceInternet;
    if (IsDlgButtonChecked(IDC_UPD_SHARE)) return kSourceShare;
    return kSourceCopy;
}

void CUtils::TakeValues() {
    UpdateData(TRUE);
    m_nSource = GetSource();
}

// The button must be set before TakeValues runs, since TakeValues reads the source back from the
// radio buttons.
void CUtils::OnSource(int nSource) {
    try {
        SetSource(nSource);
        TakeValues();
        MarkChanged(m_nModified);
        // SetSource has just enabled the field, so it can take the focus here.
        if (nSource == kSourceCopy) GetDlgItem(IDC_UPD_FOLDER)->SetFocus();
    }
    UTILS_CATCH(;)
}

void CUtils::OnInstallClicked() {
    try {
        TakeValues();
        MarkChanged(m_nModified);
    }
    UTILS_CATCH(;)
}

void CUtils::OnFolderChanged() {
    // Ignores notices raised by the page's own writes during set-up and in Validate. The browse
    // button's write arrives with the flag set and so counts as a change.
    if (!m_bInitialised) return;
    try {
        TakeValues();
        MarkChanged(m_nModified);
    }
    UTILS_CATCH(;)
}

void CUtils::UpdateButtons() {
    CListBox* list = static_cast<CListBox*>(GetDlgItem(IDC_UPD_SERVERS));
    if (CInitDLL::IsReadOnly()) return;
    // "Update now" goes by the selected entries, while "Remove" goes by the caret, because
    // OnRemoveServer deletes the caret entry whether or not it is selected.
    GetDlgItem(IDC_UPD_NOW)->EnableWindow(list->GetSelCount() > 0);
    GetDlgItem(IDC_UPD_REMOVE)->EnableWindow(list->GetCount() > 0 && list->GetCaretIndex() >= 0);
}

// Rebuilds m_selected from nothing in list order, so servers chosen on an earlier call do not
// linger.
void CUtils::CollectSelected() {
    m_selected.RemoveAll();
    CListBox* list = static_cast<CListBox*>(GetDlgItem(IDC_UPD_SERVERS));
    for (int i = 0; i < list->GetCount(); ++i) {
        // GetSel gives a positive number for a selected entry, 0 for an unselected one and a
        // negative one on error; the last two are both skipped.
        if (list->GetSel(i) <= 0) continue;
        CString name;
        list->GetText(i, name);
        m_selected.AddTail(name);
    }
}

// The message text fills the first "%s" and the name the second, so a format passed in must take
// exactly two strings in that order. Without a name the format is ignored.
int CUtils::Message(UINT nId, LPCSTR pszName, LPCSTR pszFormat) {
    CString text = Text(nId);
    if (pszName) {
        CString joined;
        joined.Format(pszFormat ? pszFormat : "%s %s", static_cast<LPCSTR>(text), pszName);
        text = joined;
    }
    return AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

BOOL CUtils::bHasHelp() { return TRUE; }

void CUtils::DoHelp() {
    // No help is opened while the outside settings dialog is running, which is when m_bBusy is
    // set.
    if (!m_bBusy) SAdminApp()->WinHelp(IDD_UTILS, HELP_CONTEXT);
}

// ---- 2. validation, save and commit

BOOL CUtils::IsValidSourceFolder(const CString& strFolder) {
    // Only the form is checked, not whether the folder exists: "C:" fails for want of the
    // backslash, "C:\" passes, and anything that starts with two backslashes passes at once.
    if (strFolder.GetLength() < 2) return FALSE;
    if (strFolder.Left(2) == "\\\\") return TRUE;
    return strFolder.GetLength() >= 3 && strFolder.Mid(1, 2) == ":\\";
}

// Besides checking, this refreshes the members and m_selected, and RunUpdate relies on both. The
// folder rule applies only to the "copy" source; the other two need just a selected server.
BOOL CUtils::Validate() {
    TakeValues();
    CollectSelected();
    if (m_selected.IsEmpty()) {
        Message(IDS_UPD_NO_SERVER);
        return FALSE;
    }
    if (m_nSource != kSourceCopy) return TRUE;
    CString trimmed = m_strSourceDir;
    trimmed.TrimLeft();
    trimmed.TrimRight();
    if (trimmed != m_strSourceDir) {
        m_strSourceDir = trimmed;
        // Writing the trimmed text back raises the field's change notice; with the flag down it
        // does not mark the page changed.
        m_bInitialised = FALSE;
        UpdateData(FALSE);
        m_bInitialised = TRUE;
    }
    if (IsValidSourceFolder(m_strSourceDir)) return TRUE;
    Message(IDS_UPD_BAD_SOURCE);
    GetDlgItem(IDC_UPD_FOLDER)->SetFocus();
    return FALSE;
}

BOOL CUtils::bSaveData() {
    try {
        // Saving has the same conditions as a run, so it too is refused when no server is
        // selected.
        if (!Validate()) return FALSE;
        TakeValues();
        // Validate trims only for the "copy" source, so blanks around the folder are removed here
        // for the other two before it is stored.
        m_strSourceDir.TrimLeft();
        m_strSourceDir.TrimRight();
        if (m_nSource == kSourceCopy && m_strSourceDir.IsEmpty()) return FALSE;
        // For "copy" the Source value in the server's registry is left as it was. A failure to
        // open the key or write the value is only traced, and the rest of the save goes on.
        if (m_nSource != kSourceCopy) {
            if (HKEY h = OpenServerKey(m_strServer, CVX_UPDATE_KEY, KEY_SET_VALUE)) {
                const char* value = m_nSource == kSourceInternet ? "W" : "O";
                // The size of 2 counts the single letter and its terminating NUL, as REG_SZ data
                // should.
                LONG rc = ::RegSetValueExA(h, updkey::kSource, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), 2);
                if (rc != ERROR_SUCCESS) MTRACE("CUtils::bSaveData - Source not written <error = %ld>", rc);
                ::RegCloseKey(h);
            } else {
                MTRACE("CUtils::bSaveData - the Update key of %s cannot be opened", static_cast<LPCSTR>(m_strServer));
            }
        }
        CConfigObject* cfg = SAdminApp()->GetConfigObject();
        HRESULT hr = cfg->SetProperty(PR_UPD_SOURCE, static_cast<ULONG>(m_nSource));
        if (FAILED(hr)) MTRACE("CUtils::bSaveData - SetProperty PR_UPD_SOURCE failed <hr = %x>", static_cast<unsigned>(hr));
        hr = cfg->SetProperty(PR_UPD_INSTALL, static_cast<ULONG>(m_nInstall));
        if (FAILED(hr)) MTRACE("CUtils::bSaveData - SetProperty PR_UPD_INSTALL failed <hr = %x>", static_cast<unsigned>(hr));
        hr = cfg->SetProperty(PR_UPD_SRCDIR, m_strSourceDir);
        if (FAILED(hr)) MTRACE("CUtils::bSaveData - SetProperty PR_UPD_SRCDIR failed <hr = %x>", static_cast<unsigned>(hr));
        // Every entry of the list box is stored, not just the selected ones; the selection itself
        // is not saved.
        cfg->m_UpdateServerList.RemoveAll();
        CListBox* list = static_cast<CListBox*>(GetDlgItem(IDC_UPD_SERVERS));
        for (int i = 0; i < list->GetCount(); ++i) {
            CString name;
            list->GetText(i, name);
            cfg->m_UpdateServerList.AddTail(name);
        }
        return TRUE;
    }
    UTILS_CATCH(return FALSE)
}

BOOL CUtils::bCommitData() {
    try {
        // Saved without a "settings changed" record of this page.
        int changed = 0;
        SAdminApp()->SaveSettings(this, IDS_LOG_UTILS_PAGE, &changed);
        // Reached only when SaveSettings returns without throwing; after an exception the page
        // stays marked as changed.
        m_nModified = 0;
    }
    UTILS_CATCH(;)
    return TRUE;
}

// ---- 3. browse, download settings, servers

void CUtils::OnBrowse() {
    try {
        CWnd* button = GetDlgItem(IDC_UPD_BROWSE);
        button->EnableWindow(FALSE);
        CString folder;
        if (BrowseForFolder(m_hWnd, folder)) {
            // "D:\Dats\" becomes "D:\Dats", but a drive root such as "D:\" has just three
            // characters and keeps its backslash, without which IsValidSourceFolder would refuse
            // it.
            if (folder.GetLength() > 3 && folder.Right(1) == "\\") folder = folder.Left(folder.GetLength() - 1);
            // This write triggers OnFolderChanged, which takes the new folder and marks the page
            // changed, so nothing more is needed here.
            SetDlgItemText(IDC_UPD_FOLDER, folder);
        }
        button->EnableWindow(TRUE);
    }
    UTILS_CATCH(;)
}

// Servers are numbered from 0 in list order: A and B with the share source give "s0=A", "s1=B",
// "/source=O" and the root key, each ended by CR LF.
CString CUtils::ConfigureText(const CStringList& servers, int nSource) {
    CString text;
    int n = 0;
    for (POSITION pos = servers.GetHeadPosition(); pos;) {
        const CString server = servers.GetNext(pos);
        // The first name that does not fit ends the list; later, shorter ones are not tried, so
        // the numbers have no gaps. The two closing lines are added in any case.
        if (static_cast<size_t>(text.GetLength() + server.GetLength()) > kMaxConfigureText) break;
        CString line;
        line.Format("s%d=%s\r\n", n++, static_cast<LPCSTR>(server));
        text += line;
    }
    text += nSource == kSourceInternet ? "/source=W\r\n" : "/source=O\r\n";
    text += "/rootkey=" CVX_UPDATE_KEY "\r\n";
    return text;
}

// The outside settings dialog over the selected servers' Update keys; TRUE
// when it saved them. A missing library is reported, never taken as success.
BOOL CUtils::RunConfigure() {
    const CString text = ConfigureText(m_selected, m_nSource);
    WENDOCONF_BLOCK block{};
    block.cbSize = sizeof block;
    block.dwReserved1 = 0;
    block.dwVersion = 1;
    // The block only points at the text, so the string must live until the call below has
    // returned.
    block.pszParameters = text;
    block.dwReserved2 = 0;
    const CString folder = ExtensionFolder();
    HMODULE hLib = ::LoadLibraryA(folder + WENDOCONF_DOWNLOAD_LIBRARY);
    // Tried only after the download library has loaded, so hLib tells the message below which name
    // to show: the download library if that failed, otherwise the settings library, also when just
    // its entry is missing.
    HMODULE hConf = hLib ? ::LoadLibraryA(folder + WENDOCONF_LIBRARY) : nullptr;
    auto pfn = hConf ? GetProcAddressAs<PFN_WENDOCONF_CONFIGURE>(hConf, WENDOCONF_ENTRY) : nullptr;
    BOOL ok = FALSE;
    if (pfn) {
        m_bBusy = TRUE;
        ok = pfn(&block);
        m_bBusy = FALSE;
    } else {
        MTRACE("CUtils::RunConfigure - %s, %s or its Configure missing in %s", WENDOCONF_DOWNLOAD_LIBRARY,
               WENDOCONF_LIBRARY, static_cast<LPCSTR>(folder));
        CString missing;
        missing.Format(Text(IDS_UPD_NO_CONFIGURE), static_cast<LPCSTR>(folder + (hLib ? WENDOCONF_LIBRARY : WENDOCONF_DOWNLOAD_LIBRARY)));
        AfxMessageBox(missing, MB_OK | MB_ICONEXCLAMATION);
    }
    // The libraries stay loaded until the dialog has returned and are released in the reverse
    // order of loading.
    if (hConf) ::FreeLibrary(hConf);
    if (hLib) ::FreeLibrary(hLib);
    return ok;
}

void CUtils::OnConfigure() {
    try {
        TakeValues();
        CollectSelected();
        if (m_selected.IsEmpty()) {
            Message(IDS_UPD_NO_SERVER);
            return;
        }
        // A cancelled dialog or a missing library ends here, so servers are put online only after
        // settings were saved. One that fails is reported and the loop goes on to the next.
        if (!RunConfigure()) return;
        for (POSITION pos = m_selected.GetHeadPosition(); pos;) {
            const CString server = m_selected.GetNext(pos);
            CConfigureClient client(server, CVX_UPDATE_PIPE_NAME);
            if (!client.PutOnline()) Message(IDS_UPD_NOT_ONLINE, server);
        }
    }
    // RunConfigure clears the flag only on a normal return; without this reset an exception there
    // would leave help blocked.
    UTILS_CATCH(m_bBusy = FALSE)
}

void CUtils::OnAddServer() {
    try {
        CString name;
        {
            CWaitCursor wait;
            HMODULE hLib = ::LoadLibraryA("ntlanman.dll");
            auto pfn = hLib ? GetProcAddressAs<PFN_I_SystemFocusDialog>(hLib, "I_SystemFocusDialog")
                            : nullptr;
            if (pfn) {
                WCHAR result[18] = {};
                BOOL picked = FALSE;
                WCHAR help[MAX_PATH] = {};
                if (LPCSTR file = SAdminApp()->m_pszHelpFilePath)
                    ::MultiByteToWideChar(CP_ACP, 0, file, -1, help, MAX_PATH - 1);
                pfn(m_hWnd, kFocusServersAllDomains, result, 18, &picked, help, kComputerHelpContext);
                char sz[64] = "";
                if (picked) ::WideCharToMultiByte(CP_ACP, 0, result, -1, sz, sizeof sz - 1, nullptr, nullptr);
                // Drops the two leading backslashes: "\\NT1" gives "NT1". A result shorter than
                // three characters has no name after them and adds nothing.
                if (lstrlenA(sz) >= 3) name = sz + 2;
            } else {
                MTRACE("CUtils::OnAddServer - no I_SystemFocusDialog");
            }
            if (hLib) ::FreeLibrary(hLib);
        }
        CListBox* list = static_cast<CListBox*>(GetDlgItem(IDC_UPD_SERVERS));
        // The comparison ignores case, so "nt1" is not added beside "NT1"; a duplicate or a
        // cancelled choice passes without a message.
        if (!name.IsEmpty() && list->FindStringExact(-1, name) == LB_ERR) {
            CWaitCursor wait;
            CConfigureClient probe(name, CVX_UPDATE_PIPE_NAME);
            // Opening the service's pipe is only a test that the server answers; it is closed
            // again at once and the name enters the list only if it opened.
            if (probe.Open() != INVALID_HANDLE_VALUE) {
                probe.Close();
                int i = list->AddString(name);
                list->SetSel(i, TRUE);
                TakeValues();
                MarkChanged(m_nModified);
            } else {
                Message(IDS_UPD_UNREACHABLE, name, "%s: %s");
            }
        }
        MTRACE("CPickCopyCat::OnAdd END");
        UpdateButtons();
    }
    UTILS_CATCH(;)
}

void CUtils::OnRemoveServer() {
    try {
        CListBox* list = static_cast<CListBox*>(GetDlgItem(IDC_UPD_SERVERS));
        int current = list->GetCaretIndex();
        if (current >= 0 && current < list->GetCount()) {
            list->DeleteString(current);
            TakeValues();
            MarkChanged(m_nModified);
        }
        UpdateButtons();
        // UpdateButtons has just disabled the Remove button the user clicked, and a disabled
        // control cannot handle the keyboard, so the focus moves to the list.
        if (list->GetCount() == 0) list->SetFocus();
    }
    UTILS_CATCH(;)
}

// ---- 4. update now and its progress callback

// The exported callback of the update page; it does nothing.
extern "C" LONG WINAPI StaticCallBack(HANDLE, WORD, WORD, DWORD) { return 0; }

// Runs on the worker's thread, so it touches the window only through the report. Known state words
// become resource texts, "FILECOPY" and "SERVER" carry a name, and other text is shown as it came.
void CUtils::ProgressCallBack(int nPercent, LPCSTR pszState, CUpdateSystem* pWorker) {
    auto* view = static_cast<UpdateRunView*>(pWorker->m_pCallbackData);
    if (!view) return;
    CProgressReport& report = *view->pReport;
    report.SetPosition(nPercent);
    const CString state(pszState ? pszState : "");
    static const struct {
        const char* state;
        UINT id;
    } kStates[] = {{"PATCHING", IDS_UPD_PATCHING}, {"DOWNLOADING", IDS_UPD_DOWNLOADING}, {"STOPPING", IDS_UPD_STOPPING},
                   {"STARTING", IDS_UPD_STARTING}, {"UPDATING", IDS_UPD_UPDATING},       {"QUERYING", IDS_UPD_QUERYING}};
    bool shown = false;
    for (const auto& s : kStates)
        if (state == s.state) {
            report.SetStatusText(Text(s.id));
            shown = true;
        }
    if (!shown) {
        if (state.Left(8) == "FILECOPY") {
            // Skips the eight letters and one separator: "FILECOPY scan.dat" gives "scan.dat". For
            // "SERVER NT1" the matching offset is 7, and the name goes into the title rather than
            // the status line.
            CString name = state.Mid(9);
            name.TrimLeft();
            CString text;
            text.Format(Text(IDS_UPD_FILECOPY), static_cast<LPCSTR>(name));
            report.SetStatusText(text);
        } else if (state.Left(6) == "SERVER") {
            report.SetTitle(Text(IDS_UPD_TITLE) + " : " + state.Mid(7));
        } else {
            report.SetStatusText(state);
        }
    }
    report.SetBusy(state == "STARTING" || state == "STOPPING");
    // The cancel flag is passed on to the client only here, so a cancel request waits for the
    // run's next progress report.
    if (*view->pCancelRequested) ::InterlockedExchange(&pWorker->m_client.m_bCancel, 1);
}

// The report, view and dialog live on this stack frame while the worker holds a pointer to the
// view, so the function must not return before the thread has ended.
void CUtils::RunUpdate() {
    CProgressDialog dlg(this);
    if (!dlg.Create(IDD_UPDATE_PROGRESS, this)) return;
    CProgressReport report;
    dlg.Listen(&report);
    dlg.SetTimer(kClockTimer, 250, nullptr);
    UpdateRunView view{&report, &dlg.m_bCancelRequested};
    // The sheet cannot close under the run; it still paints.
    HWND hSheet = ::GetParent(m_hWnd);
    // EnableWindow returns nonzero when the window was already disabled; remembering this keeps
    // the end of the run from enabling a sheet that someone else had disabled.
    const BOOL sheetWasEnabled = hSheet && !::EnableWindow(hSheet, FALSE);
    dlg.EnableWindow(TRUE);
    auto* worker = new CUpdateSystem;
    worker->m_servers.AddTail(&m_selected);
    // Copies at most 519 characters and always ends them with a NUL; a longer folder is cut.
    lstrcpynA(worker->m_szSourceDir, m_strSourceDir, sizeof worker->m_szSourceDir);
    worker->m_bCopyFiles = m_nSource == kSourceCopy;
    worker->m_pfnCallback = &CUtils::ProgressCallBack;
    worker->m_pCallbackData = &view;
    GetDlgItem(IDC_UPD_NOW)->EnableWindow(FALSE);
    if (!worker->CreateThread()) {
        MTRACE("CUtils::RunUpdate - the update thread did not start <error = %lu>", ::GetLastError());
        delete worker;
    } else {
        // The run sets its finished flag as its last step; the object lives
        // until its thread has ended after that.
        HANDLE hThread = worker->m_hThread;
        for (;;) {
            // Pumping keeps the progress window and its cancel button alive. The wait then ends
            // when the thread ends, when a message arrives or after 300 ms, so the loop does not
            // spin.
            PumpMessages();
            if (::WaitForSingleObject(hThread, 0) == WAIT_OBJECT_0) break;
            ::MsgWaitForMultipleObjects(1, &hThread, FALSE, 300, QS_ALLINPUT);
        }
        delete worker;
    }
    // By now the thread has ended or never started, so no callback can be using the report, and
    // the window it posts to still exists.
    report.Detach();
    dlg.KillTimer(kClockTimer);
    dlg.DestroyWindow();
    if (sheetWasEnabled) ::EnableWindow(hSheet, TRUE);
    GetDlgItem(IDC_UPD_NOW)->EnableWindow(TRUE);
    // Corrects the plain enabling above to match the current selection.
    UpdateButtons();
}

void CUtils::OnUpdateNow() {
    try {
        if (!Validate()) return;
        RunUpdate();
    }
    UTILS_CATCH(;)
}
