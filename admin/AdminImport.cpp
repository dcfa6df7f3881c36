// The administration page's two commands (see Admin.h): the configuration
// text export of the sheet's configuration object, and the import of a file
// into the server's configuration through the outside DLL Imporra, after
// which the service reloads, the scanning methods follow the imported ones
// and the sheet closes without writing its older values over them.
#include "Admin.h"

#include "ConfigObject.h"
#include "Imporra.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "ScanMethodSwitch.h"
#include "SummaryLists.h"
#include "TraceLib.h"
#include "resource.h"

#include <afxdlgs.h>
#include <prsht.h>

// Connects two page buttons to configuration text files, one writing and one reading. An import
// lends the DLL a CImportTarget, which wraps a configuration object of its own, and gets back an
// ImportResult with either the refusal or the scanning methods. On success OnImport notifies the
// server, calls ApplyScanMethods and asks the sheet to cancel; on failure it shows the text built
// by ImportFailureText. The DLL's handle in g_hImporra is shared between imports until
// UnloadImporra frees it.
#define IMPORT_CATCH(onFailure) ZYT_CATCH(".\\Admin", onFailure)

namespace {

const char kImporra[] = "Imporra.dll";
// Description and pattern form a pair separated by a bar, and the double bar ends the list, as
// CFileDialog requires.
const char kIniFilter[] = "*.ini|*.ini||";

// Stays null until an import loads the DLL, then is kept for later imports.
HMODULE g_hImporra = nullptr;

// The configuration model the import DLL works on: the server's
// configuration object, its directory load and save and its text import.
class CImportTarget final : public IImporraConfig {
public:
    HRESULT Load(const char* pszServer) override {
        m_cfg.m_strServerName = pszServer;
        const HRESULT hr = m_cfg.DoLoadReally();
        // A load that reports success still fails with E_FAIL if the object recorded a DAPI error;
        // a failing result is passed on unchanged.
        return FAILED(hr) || !m_cfg.HasDapiError() ? hr : E_FAIL;
    }
    HRESULT ImportFile(const char* pszFile, ImporraRefusal* pRefusal) override {
        CVX_IMPORT_ERROR err;
        const HRESULT hr = m_cfg.ImportFromIni(pszFile, 0, err);
        // The refusal kinds are the import DLL's own numbers.
        switch (err.ulKind) {
        case CVX_IMPORT_ERROR::kindValue: pRefusal->dwKind = IMPORRA_KIND_VALUE; break;
        case CVX_IMPORT_ERROR::kindDateTime: pRefusal->dwKind = IMPORRA_KIND_DATETIME; break;
        case CVX_IMPORT_ERROR::kindMethods: pRefusal->dwKind = IMPORRA_KIND_METHODS; break;
        default: pRefusal->dwKind = IMPORRA_KIND_OTHER; break;
        }
        // These details are copied whether or not the import succeeded, so the returned result
        // alone tells the two apart.
        pRefusal->strKey = err.strKey;
        pRefusal->ulLine = err.ulLine;
        pRefusal->strAccepted = err.strAccepted;
        return hr;
    }
    HRESULT Save() override { return m_cfg.SaveConfig(); }
    void GetMethods(DWORD* pdwAttMethod, DWORD* pdwMsgMethod) override {
        // Starting at 0 gives the caller a defined value if a property read leaves its variable
        // alone.
        ULONG att = 0, msg = 0;
        m_cfg.GetProperty(PR_OA_ATT_SCANOPT, &att);
        m_cfg.GetProperty(PR_OA_MSG_SCANOPT, &msg);
        *pdwAttMethod = att;
        *pdwMsgMethod = msg;
    }

private:
    // Separate from the sheet's configuration object, which therefore still holds the values from
    // before the import.
    CConfigObject m_cfg;
};

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// Imporra.dll beside this module, loaded once (never along the search path).
PFN_IMPORTCONFIG FindImportConfig() {
    // After a failed load the handle stays null, so the next import tries again.
    if (!g_hImporra) {
        g_hImporra = ::LoadLibraryA(BesideThisModule(kImporra));
        if (!g_hImporra) {
            MTRACE("CAdmin::OnImport - %s could not be loaded <%x>", kImporra, ::GetLastError());
            return nullptr;
        }
    }
    // Null if the DLL lacks the export; OnImport checks for that before calling.
    return reinterpret_cast<PFN_IMPORTCONFIG>(::GetProcAddress(g_hImporra, IMPORRA_EXPORT));
}

CString ImportFailureText(HRESULT hr, const ImportResult& r) {
    CString text, format;
    switch (r.dwErrorKind) {
    case IMPORRA_KIND_VALUE:
        text.Format(Str(IDS_CFG_BAD_VALUE), static_cast<LPCSTR>(r.strFirst), static_cast<LPCSTR>(r.strSecond));
        break;
    case IMPORRA_KIND_DATETIME: text.Format(Str(IDS_CFG_BAD_TIME), static_cast<LPCSTR>(r.strFirst)); break;
    case IMPORRA_KIND_SERVER:
        text.Format(Str(IDS_CFG_SERVER_FAILED), static_cast<LPCSTR>(r.strFirst), static_cast<LPCSTR>(r.strSecond));
        break;
    case IMPORRA_KIND_FILE: text = Str(IDS_CFG_NO_FILE); break;
    case IMPORRA_KIND_METHODS: text.Format(Str(IDS_CFG_BAD_METHODS), static_cast<LPCSTR>(r.strSecond)); break;
    default: {
        // The separating space is added only when there is a first text, so the message does not
        // begin with a stray blank.
        CString first = r.strFirst.IsEmpty() ? CString() : r.strFirst + " ";
        text.Format(Str(IDS_CFG_IMPORT_FAILED), static_cast<LPCSTR>(first), static_cast<unsigned>(hr));
        break;
    }
    }
    return text;
}

}  // namespace

void UnloadImporra() {
    if (g_hImporra) ::FreeLibrary(g_hImporra);
    // Clearing the handle makes a second call harmless and lets FindImportConfig load the DLL
    // again.
    g_hImporra = nullptr;
}

void CAdmin::OnExport() {
    try {
        CSAdminApp* app = SAdminApp();
        if (!app) return;
        CFileDialog dlg(FALSE, "ini", "*.ini", 0x800802, kIniFilter, this);
        // Comes before the file dialog, so cancelling the dialog does not undo an apply that has
        // already been made.
        if (!ApplySheetFirst(this)) return;
        CConfigObject* cfg = app->GetConfigObject();
        // The export reads "EngineTimeout" from this server's registry.
        cfg->m_strServerName = app->GetServerObjectName();
        if (dlg.DoModal() != IDOK) return;
        BeginWaitCursor();
        HRESULT hr = cfg->ExportToIni(dlg.GetPathName(), 0);
        EndWaitCursor();
        if (FAILED(hr)) {
            CString text;
            text.Format(Str(IDS_CFG_EXPORT_FAILED), static_cast<unsigned>(hr));
            AfxMessageBox(text, MB_ICONSTOP);
        } else {
            AfxMessageBox(Str(IDS_CFG_EXPORTED), MB_ICONINFORMATION);
        }
    }
    IMPORT_CATCH(;)
}

void CAdmin::OnImport() {
    try {
        CSAdminApp* app = SAdminApp();
        if (!app) return;
        CFileDialog dlg(TRUE, "ini", "*.ini", 0x800004, kIniFilter, this);
        if (dlg.DoModal() != IDOK) return;
        if (AfxMessageBox(Str(IDS_CFG_ASK_IMPORT), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) return;

        ImportResult result;
        // Starts as a failure, so a missing DLL or export takes the same error path as a refused
        // import.
        HRESULT hr = E_FAIL;
        BeginWaitCursor();
        // The inner handler turns any C++ exception into an ordinary failure, so EndWaitCursor is
        // still reached and the user gets a message.
        try {
            CImportTarget target;
            PFN_IMPORTCONFIG import = FindImportConfig();
            // FindImportConfig must run first, because it fills g_hImporra, which this lookup
            // uses.
            auto setConfig = g_hImporra ? reinterpret_cast<PFN_IMPORRASETCONFIG>(
                                              ::GetProcAddress(g_hImporra, IMPORRA_SET_CONFIG_EXPORT))
                                        : nullptr;
            if (import && setConfig) {
                setConfig(&target);
                hr = import(app->GetServerObjectName(), dlg.GetPathName(), 0, "", &result);
                // Once the import has returned, the DLL's pointer is withdrawn before target goes
                // out of scope.
                setConfig(nullptr);
            } else {
                result.dwErrorKind = IMPORRA_KIND_OTHER;
            }
        } catch (...) {
            hr = E_FAIL;
            result.dwErrorKind = IMPORRA_KIND_OTHER;
        }
        EndWaitCursor();
        if (FAILED(hr)) {
            MTRACE("CAdmin::OnImport - ImportConfig failed <hr = %x> kind %lu", static_cast<unsigned>(hr),
                   static_cast<unsigned long>(result.dwErrorKind));
            AfxMessageBox(ImportFailureText(hr, result), MB_ICONSTOP);
            return;
        }
        SendUpdateMessage(app->GetServerName());
        ApplyScanMethods(result.dwAttMethod, result.dwMsgMethod);
        AfxMessageBox(Str(IDS_CFG_IMPORTED), MB_ICONINFORMATION);
        // Posted, not sent, so this handler can return before the sheet starts to close and
        // destroys the page.
        if (CWnd* sheet = GetParent()) sheet->PostMessage(PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    }
    IMPORT_CATCH(;)
}

void CAdmin::ApplyScanMethods(DWORD dwAttMethod, DWORD dwMsgMethod) {
    const CString server = SAdminApp()->GetServerName();
    CServerMode current;
    // Without the current mode there is nothing to compare with or to restore, so the method stops
    // here.
    if (!ReadServerMode(server, current)) {
        MTRACE("CAdmin::ApplyScanMethods - Mode or Ese cannot be read; nothing switched");
        return;
    }
    // The server has one mode for both kinds of scanning, so the bits are combined: 1 from one
    // method and 2 from the other give 3.
    const DWORD bits = ScanMethodBits(dwAttMethod) | ScanMethodBits(dwMsgMethod);
    // An unchanged mode is written again without a message or a switch.
    if (bits == current.dwMode) {
        WriteServerMode(server, bits);
        return;
    }
    AfxMessageBox(Str(IDS_CFG_NEW_METHODS));
    BOOL ok = RunScanMethodSwitch(this, server, bits, current.dwMode);
    LogScanMethods(dwAttMethod, dwMsgMethod);
    // A failed switch puts the previous mode back; the chosen methods have been logged by then in
    // either case.
    if (!ok) WriteServerMode(server, current.dwMode);
}
