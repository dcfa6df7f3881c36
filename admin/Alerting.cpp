// The alerting page (see Alerting.h). The configuration program is found
// through the alert product's registry entry on the server and started on
// this computer from the server's administrative share, by its full path.
#include "Alerting.h"

#include "ConfigObject.h"
#include "PageHelpers.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

namespace {

// Edits one on/off setting and starts an external configuration program for the selected server.
// The check box is held in m_nAlerting, read from the configuration object at initialisation and
// written back by bSaveData. Both program buttons lead to StartConfigProgram, which reads the
// install folder with ReadInstallDir, turns it into a share path with ConfigProgramPath and then
// starts the program. An error code from any of these steps skips the later ones and ends in one
// message.
#define ALERTING_CATCH(onFailure) ZYT_CATCH(".\\Alerting", onFailure)

const char kAlarionKey[] = CVX_ALARION_KEY;

// The install folder of the alert product on the server; 0 or the error.
DWORD ReadInstallDir(const CString& strServer, CString& strDir) {
    strDir.Empty();
    HKEY h = OpenServerKey(strServer, kAlarionKey, KEY_READ);
    // Any failure to open the key is reported as not found, since OpenServerKey gives only a null
    // handle here.
    if (!h) return ERROR_FILE_NOT_FOUND;
    char sz[261] = "";
    DWORD cb = 260, type = 0;
    LONG rc = ::RegQueryValueExA(h, "szInstallDir", nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb);
    ::RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // REG_EXPAND_SZ is accepted but not expanded; a value starting with a variable such as
    // %SystemDrive% is later refused by ConfigProgramPath, which wants a drive letter.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // Registry strings need not end in a null, so one is written after the cb bytes received: 12
    // bytes put it at index 12, and 260 at index 260, the last of the buffer.
    sz[cb < sizeof sz ? cb : sizeof sz - 1] = '\0';
    strDir = sz;
    return strDir.IsEmpty() ? ERROR_FILE_NOT_FOUND : 0;
}

}  // namespace

BEGIN_MESSAGE_MAP(CAlerting, CAdminDialog)
    ON_BN_CLICKED(IDC_ALERT_ENABLE, OnAlertingClicked)
    ON_BN_CLICKED(IDC_ALERT_MESSAGES, OnEditMessages)
    ON_BN_CLICKED(IDC_ALERT_CONFIG, OnAlertConfig)
END_MESSAGE_MAP()

CAlerting::CAlerting() : CAdminDialog(IDD_ALERTING, IDS_TITLE_ALERTING) {}

void CAlerting::DoDataExchange(CDataExchange* pDX) { DDX_Check(pDX, IDC_ALERT_ENABLE, m_nAlerting); }

BOOL CAlerting::OnInitDialog() {
    try {
        CAdminDialog::OnInitDialog();
        CSAdminApp* app = SAdminApp();
        if (app) {
            app->SetDialogColors();
            ULONG v = 0;
            // The check box takes 0 or 1, so any nonzero property counts as 1; a value of 2 would
            // otherwise show it as indeterminate. A failed read leaves it off.
            m_nAlerting = 0;
            HRESULT hr = app->GetConfigObject()->GetProperty(PR_ALERTING, &v);
            if (FAILED(hr))
                MTRACE("CAlerting::OnInitDialog - GetProperty PR_ALERTING failed <hr = %x>", static_cast<unsigned>(hr));
            else
                m_nAlerting = v ? 1 : 0;
            UpdateData(FALSE);
        }
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_NOTIFY_PAGE)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        if (CInitDLL::IsReadOnly()) SetPageReadOnly(m_hWnd);
        return TRUE;
    }
    ALERTING_CATCH(return TRUE)
}

void CAlerting::DoHelp() { SAdminApp()->WinHelp(IDD_ALERTING, HELP_CONTEXT); }

void CAlerting::OnAlertingClicked() {
    try {
        UpdateData(TRUE);
        MarkChanged(m_nModified);
    }
    ALERTING_CATCH(;)
}

// On server SRV, "C:\Alert\" gives the folder "\\SRV\C$\Alert\" and the program
// "\\SRV\C$\Alert\alarcnfg.exe". The outputs are left alone when FALSE is returned.
BOOL CAlerting::ConfigProgramPath(const CString& strServer, const CString& strInstallDir, CString& strFolder,
                                  CString& strProgram) {
    CString dir = strInstallDir;
    if (dir.Right(1) == "\\") dir = dir.Left(dir.GetLength() - 1);
    // Accepts "C:" and "C:\Alert" but refuses "C:Alert", which is relative, and network paths. The
    // cast keeps isalpha defined for characters above 127.
    const bool drive = dir.GetLength() >= 2 && isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
                       (dir.GetLength() == 2 || dir[2] == '\\');
    if (!drive || dir.Find('"') >= 0 || strServer.IsEmpty()) return FALSE;
    dir.SetAt(1, '$');
    strFolder.Format("\\\\%s\\%s\\", static_cast<LPCSTR>(strServer), static_cast<LPCSTR>(dir));
    strProgram = strFolder + "alarcnfg.exe";
    return TRUE;
}

void CAlerting::StartConfigProgram(bool bEditMessages) {
    CSAdminApp* app = SAdminApp();
    if (!app) return;
    const CString server = app->GetServerName();
    CString installDir, folder, program;
    DWORD rc = ReadInstallDir(server, installDir);
    // From here rc carries the first error, and each later step runs only while it is 0.
    if (!rc && !ConfigProgramPath(server, installDir, folder, program)) rc = ERROR_BAD_PATHNAME;
    if (!rc) {
        // For server SRV the full form is "/SERVER SRV /EDITMESSAGE"; without the message editor
        // the second switch is left out.
        CString args = "/SERVER " + server;
        if (bEditMessages) args += " /EDITMESSAGE";
        rc = StartProgram(program, args, folder);
    }
    if (!rc) return;
    // Traces the folder as the registry gave it, before the share path is built, which shows
    // whether the stored value was the cause.
    MTRACE("CAlerting::StartConfigProgram - alarcnfg did not start <folder = %s> <error = %lu>",
           static_cast<LPCSTR>(installDir), static_cast<unsigned long>(rc));
    CString text;
    text.Format("An Error occured trying to start Alarion Configuration - Error Code <%d>", static_cast<int>(rc));
    AfxMessageBox(text);
}

void CAlerting::OnEditMessages() {
    try {
        StartConfigProgram(true);
    }
    ALERTING_CATCH(;)
}

void CAlerting::OnAlertConfig() {
    try {
        StartConfigProgram(false);
    }
    ALERTING_CATCH(;)
}

BOOL CAlerting::bSaveData() {
    try {
        UpdateData(TRUE);
        // A failed SetProperty is traced only, and the save still returns TRUE; FALSE comes from
        // an exception alone.
        HRESULT hr = SAdminApp()->GetConfigObject()->SetProperty(PR_ALERTING, static_cast<ULONG>(m_nAlerting));
        if (FAILED(hr)) MTRACE("CAlerting::bSaveData - SetProperty PR_ALERTING failed <hr = %x>", static_cast<unsigned>(hr));
        return TRUE;
    }
    ALERTING_CATCH(return FALSE)
}

BOOL CAlerting::bCommitData() {
    try {
        SAdminApp()->SaveSettings(this, IDS_LOG_ALERTING_PAGE, &m_nModified);
    }
    ALERTING_CATCH(;)
    return TRUE;
}
