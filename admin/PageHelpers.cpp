// Page helpers (see PageHelpers.h), and the application's helpers for the
// outside viewers and the trace pipe: GetResourceFolder, CheckDaoInstalled,
// OpenTracePipe.
#include "PageHelpers.h"

#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

#include "InitDLL.h"
#include "PickerHost.h"

#include <mapix.h>
#include <mapiutil.h>
#include <prsht.h>
#include <shlobj.h>
#include <winnetwk.h>

// A null e gives the cause "Unknown", which is how the catch (...) branch of ZYT_CATCH calls it.
// The exception is only read here: the macro deletes it afterwards, so other callers must do that
// themselves.
void ReportPageException(CException* e, LPCSTR pszSource, int nLine) {
    CString cause = e ? CString(CvxExceptionCause(e)) : CString("Unknown");
    AfxMessageBox(CvxExceptionReport(cause, pszSource, nLine), MB_ICONEXCLAMATION);
}

// ---- CZYTBaseDialog

BEGIN_MESSAGE_MAP(CZYTBaseDialog, CDialog)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CZYTBaseDialog::CZYTBaseDialog(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent), m_pParent(pParent) {}

void CZYTBaseDialog::DisableOwner() {
    // DoModal and OnInitDialog both come through here, so the flag keeps a second call from
    // looking for another owner once one is held.
    if (m_bOwnerDisabled) return;
    HWND hTop = nullptr;
    HWND hOwner = CWnd::GetSafeOwner_(m_pParent ? m_pParent->GetSafeHwnd() : nullptr, &hTop);
    // Only a window found enabled is recorded. With nested dialogs, the inner one therefore does
    // not enable an owner that the outer one still keeps disabled.
    if (hOwner && ::IsWindowEnabled(hOwner)) {
        ::EnableWindow(hOwner, FALSE);
        m_hDisabledOwner = hOwner;
        m_bOwnerDisabled = TRUE;
    }
}

INT_PTR CZYTBaseDialog::DoModal() {
    DisableOwner();
    return CDialog::DoModal();
}

BOOL CZYTBaseDialog::OnInitDialog() {
    // Covers a dialog created without DoModal; after DoModal has disabled the owner this call does
    // nothing.
    DisableOwner();
    return CDialog::OnInitDialog();
}

BOOL CZYTBaseDialog::DestroyWindow() {
    // The owner must be enabled before the window goes: Windows does not activate a disabled
    // window, so the focus could otherwise jump to another program.
    if (m_bOwnerDisabled && m_hDisabledOwner) ::EnableWindow(m_hDisabledOwner, TRUE);
    m_bOwnerDisabled = FALSE;
    m_hDisabledOwner = nullptr;
    return CDialog::DestroyWindow();
}

int CZYTBaseDialog::MessageBoxId(UINT nId, UINT nType) {
    CString text;
    text.LoadString(nId);
    return MessageBoxText(text, nType);
}

// The dialog is disabled by hand while the box is up, so it takes no input whichever window owns
// the box. Enabling it again does not bring the keyboard focus back, hence the SetFocus. The
// answer is kept in r across both steps.
int CZYTBaseDialog::MessageBoxText(LPCSTR pszText, UINT nType) {
    ::EnableWindow(m_hWnd, FALSE);
    int r = AfxMessageBox(pszText, nType);
    ::EnableWindow(m_hWnd, TRUE);
    ::SetFocus(m_hWnd);
    return r;
}

HBRUSH CZYTBaseDialog::OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) { return DialogCtlColor(pDC, nCtlColor); }

HBRUSH DialogCtlColor(CDC* pDC, UINT nCtlColor) {
    if (nCtlColor == CTLCOLOR_EDIT || nCtlColor == CTLCOLOR_STATIC) pDC->SetTextColor(::GetSysColor(COLOR_WINDOWTEXT));
    // Edits leave before the button-face background is set. A read-only or disabled edit asks for
    // its colours as CTLCOLOR_STATIC and so gets the grey of the dialog. System colour brushes
    // belong to Windows and must not be deleted.
    if (nCtlColor == CTLCOLOR_EDIT) return ::GetSysColorBrush(COLOR_WINDOW);
    pDC->SetBkColor(::GetSysColor(COLOR_BTNFACE));
    return ::GetSysColorBrush(COLOR_BTNFACE);
}

// ---- read-only pages

namespace {

BOOL CALLBACK DisableControl(HWND hWnd, LPARAM) {
    char cls[64] = "";
    ::GetClassNameA(hWnd, cls, sizeof cls);
    if (lstrcmpiA(cls, "STATIC") == 0) return TRUE;
    // A group box has the window class BUTTON like a push button or check box, so only the type
    // bits of its style tell it apart.
    if (lstrcmpiA(cls, "BUTTON") == 0 && (::GetWindowLongA(hWnd, GWL_STYLE) & 7) == BS_GROUPBOX) return TRUE;
    ::EnableWindow(hWnd, FALSE);
    // TRUE keeps the enumeration going; FALSE would leave the remaining controls enabled.
    return TRUE;
}

}  // namespace

void SetPageReadOnly(HWND hPage) {
    ::EnumChildWindows(hPage, &DisableControl, 0);
    if (HWND hSheet = ::GetParent(hPage)) ::SendMessageA(hSheet, PSM_CANCELTOCLOSE, 0, 0);
}

// ---- paths on the server

ULONG GetServerUncPath(CString& strPath, const CString& strServer, BOOL bFolder) {
    // For a folder a file name is added to a copy, so the lookup gets a full file path; strPath
    // itself stays unchanged until a result is accepted.
    CString name = bFolder ? strPath + "path.txt" : strPath;
    // REMOTE_NAME_INFO_LEVEL puts the structure at the start of this buffer and its strings behind
    // it, so lpUniversalName points into the buffer and is copied into a CString.
    char buffer[538] = "";
    DWORD cb = sizeof buffer;
    DWORD rc = ::WNetGetUniversalNameA(name, REMOTE_NAME_INFO_LEVEL, buffer, &cb);
    char local[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof local;
    ::GetComputerNameA(local, &n);
    // The drive is not a network drive. That is acceptable only when this computer is the
    // administered server: on SRV1, "D:\Logs\" becomes "\\SRV1\D$\Logs\".
    if (rc == ERROR_NOT_CONNECTED) {
        if (strServer != local) {
            MTRACE("Error Remotely admining an user selected drive on their machine");
            return CVX_UNC_LOCAL_DRIVE;
        }
        CString text = strPath;
        int colon = text.Find(':');
        if (colon >= 0) text.SetAt(colon, '$');
        strPath.Format("\\\\%s\\%s", static_cast<LPCSTR>(strServer), static_cast<LPCSTR>(text));
        return 0;
    }
    if (rc == ERROR_BAD_DEVICE) {
        MTRACE("ERROR_BAD_DEVICE return from WNetGetUN");
        return 0;
    }
    if (rc != NO_ERROR) return 0;  // nothing known about the path: left as it is
    auto* info = reinterpret_cast<REMOTE_NAME_INFOA*>(buffer);
    CString universal = info->lpUniversalName ? info->lpUniversalName : "";
    CString prefix = "\\\\" + strServer;
    if (universal.Left(prefix.GetLength()) != prefix) {
        MTRACE("CLogging::OnBrowse - Error user select a local drive");
        return CVX_UNC_NOT_ON_SERVER;
    }
    // Takes off the nine characters of "\path.txt" added for the lookup: "\\SRV1\logs\path.txt"
    // becomes "\\SRV1\logs". A network folder thus comes back without its trailing backslash,
    // while a local one above keeps it.
    if (bFolder && universal.Right(9).CompareNoCase("\\path.txt") == 0) universal = universal.Left(universal.GetLength() - 9);
    strPath = universal;
    MTRACE("CLogging::OnBrowse - Log file path selected <%s>", static_cast<LPCSTR>(strPath));
    return 0;
}

// ---- the server's registry and outside programs

HKEY OpenServerKey(const CString& strServer, LPCSTR pszKey, REGSAM access) {
    HKEY hRemote = nullptr, hKey = nullptr;
    if (::RegConnectRegistryA("\\\\" + strServer, HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS) return nullptr;
    // The opened key stays valid after the connection's root key is closed below. The caller owns
    // it and must close it.
    if (::RegOpenKeyExA(hRemote, pszKey, 0, access, &hKey) != ERROR_SUCCESS) hKey = nullptr;
    ::RegCloseKey(hRemote);
    return hKey;
}

CString BesideThisModule(LPCSTR pszFile) {
    char sz[MAX_PATH] = "";
    HMODULE self = nullptr;
    // The address of a variable of this module names the module.
    static const char s_anchor = 0;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         &s_anchor, &self);
    ::GetModuleFileNameA(self, sz, sizeof sz);
    CString path(sz);
    // The backslash is kept, so "C:\Ext\Mod.dll" gives "C:\Ext\" plus the file name. The module
    // handle was taken without raising its count, so there is nothing to free.
    return path.Left(path.ReverseFind('\\') + 1) + pszFile;
}

DWORD StartScanConsole(const CString& strServer) {
    if (strServer.IsEmpty()) return ERROR_INVALID_NAME;
    for (int i = 0; i < strServer.GetLength(); ++i) {
        const char c = strServer[i];
        // The cast matters: isalnum is undefined for negative values, which a plain char can hold
        // for letters beyond ASCII.
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return ERROR_INVALID_NAME;
    }
    return StartProgram(BesideThisModule("Varnel.exe"), "/SADMIN /SERVER=" + strServer);
}

DWORD StartProgram(const CString& strProgram, const CString& strArguments, LPCSTR pszFolder) {
    // A quote inside the path would end the quoted first word early and turn the rest into
    // arguments.
    if (strProgram.IsEmpty() || strProgram.Find('"') >= 0) return ERROR_INVALID_NAME;
    CString cmd = "\"" + strProgram + "\"";
    if (!strArguments.IsEmpty()) cmd += " " + strArguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The command line is passed as a writable buffer, as CreateProcess requires. A null pszFolder
    // starts the program in this process's current folder. On success both returned handles are
    // closed, which does not end the program.
    if (!::CreateProcessA(strProgram, cmd.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                          pszFolder, &si, &pi))
        return ::GetLastError();
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
}

DWORD StartViewer(LPCSTR pszProgram, const CString& strDatabase) {
    if (strDatabase.Find('"') >= 0) {
        MTRACE("StartViewer - refused a database path with a quote <%s>", static_cast<LPCSTR>(strDatabase));
        return ERROR_INVALID_NAME;
    }
    return StartProgram(SAdminApp()->GetResourceFolder() + "\\" + pszProgram, "\"" + strDatabase + "\"");
}

// ---- the application's helpers for the viewers and the trace pipe

CString CSAdminApp::GetResourceFolder() {
    // This is the folder of the module that holds the resources, which can differ from the one
    // BesideThisModule finds. It comes back without a trailing backslash, so StartViewer adds one.
    char sz[MAX_PATH] = "";
    ::GetModuleFileNameA(AfxGetResourceHandle(), sz, sizeof sz);
    CString s(sz);
    int slash = s.ReverseFind('\\');
    return slash < 0 ? s : s.Left(slash);
}

// The viewers need the database engine on this computer. Nothing is fetched
// from the administered server to install it: the user is told which
// pieces are missing.
BOOL CSAdminApp::CheckDaoInstalled() {
    CString missing;
    for (const char* dll : {"MSJET35.DLL", "VBAJET32.DLL"}) {
        // Loading as a data file only tests that the library can be found; none of its code runs.
        HMODULE h = ::LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (h)
            ::FreeLibrary(h);
        else
            missing += CString(missing.IsEmpty() ? "" : ", ") + dll;
    }
    // The files alone are not enough: the engine must also be registered as a COM class. If it and
    // the first library are absent, the list reads "MSJET35.DLL, DAO.DBEngine.35".
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, "DAO.DBEngine.35", 0, KEY_READ, &hKey) == ERROR_SUCCESS)
        ::RegCloseKey(hKey);
    else
        missing += CString(missing.IsEmpty() ? "" : ", ") + "DAO.DBEngine.35";
    if (missing.IsEmpty()) return TRUE;
    CString format, text;
    format.LoadString(IDS_DAO_MISSING);
    // The language text serves as the format and gets one string, so a translation must keep its
    // single %s.
    text.Format(format, static_cast<LPCSTR>(missing));
    AfxMessageBox(text, MB_OK | MB_ICONSTOP);
    return FALSE;
}

// Each call replaces the logger, so it must be called again for the trace to follow a changed
// server name.
void CSAdminApp::OpenTracePipe(LPCSTR pszSource) {
    DeletePipeLogger(m_pPipeLogger);
    m_pPipeLogger = CreateAPipeLoggerA(GetServerName(), pszSource);
}

// ---- the address book

namespace {

// The text between two markers of an e-mail address (to its end when the
// second is missing).
CString Between(const CString& s, LPCSTR from, LPCSTR to) {
    int a = s.Find(from);
    if (a < 0) return CString();
    a += static_cast<int>(strlen(from));
    // The search for the end starts behind the first marker, so an earlier match does not count.
    // From "/o=Org1/ou=Site1/cn=Users" the markers "/o=" and "/ou=" give "Org1".
    int b = s.Find(to, a);
    return b < 0 ? s.Mid(a) : s.Mid(a, b - a);
}

void ReadOpenedEntry(LPADRBOOK book, const SBinary& eid, CPickedAddress& picked) {
    // Set first, so each failure below leaves the "unknown" text and an empty address.
    picked.strOrgSite.LoadString(IDS_UNKNOWN);
    ULONG objType = 0;
    LPMAPIPROP entry = nullptr;
    if (FAILED(book->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MAPI_BEST_ACCESS, &objType,
                               reinterpret_cast<LPUNKNOWN*>(&entry))) ||
        !entry)
        return;
    SizedSPropTagArray(2, tags) = {2, {PR_EMAIL_ADDRESS_A, PR_OBJECT_TYPE}};
    ULONG n = 0;
    LPSPropValue vals = nullptr;
    // GetProps can succeed and still return an error value in place of a property, so the type is
    // checked before the string is read. An address "/o=Org1/ou=Site1/cn=Users" gives
    // "Org1\Site1".
    if (SUCCEEDED(entry->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &vals)) && vals && n >= 1 &&
        PROP_TYPE(vals[0].ulPropTag) == PT_STRING8 && vals[0].Value.lpszA) {
        picked.strEmailAddress = vals[0].Value.lpszA;
        picked.strOrgSite =
            Between(picked.strEmailAddress, "/o=", "/ou=") + "\\" + Between(picked.strEmailAddress, "/ou=", "/cn=");
    }
    if (vals) MAPIFreeBuffer(vals);
    entry->Release();
}

}  // namespace

bool PickAddresses(HWND hOwner, UINT nCaptionId, UINT nWellId, LPCSTR pszCaller,
                   const std::function<void(const CPickedAddress&)>& onEntry) {
    IMAPISession* session = CInitDLL::HostSession();
    LPADRBOOK book = nullptr;
    if (!session || FAILED(session->OpenAddressBook(reinterpret_cast<ULONG_PTR>(hOwner), nullptr, 0, &book)) || !book) {
        MTRACE("%s - no address book", pszCaller);
        return false;
    }
    CString caption, well;
    caption.LoadString(nCaptionId);
    well.LoadString(nWellId);
    // The titles and the caption are passed as bare pointers, so both strings must stay alive and
    // unchanged until Address returns.
    LPSTR titles[1] = {well.GetBuffer(0)};
    ADRPARM parm{};
    parm.ulFlags = DIALOG_MODAL | AB_SELECTONLY | AB_RESOLVE;  // 0x31
    parm.lpszCaption = caption.GetBuffer(0);
    parm.cDestFields = 1;
    parm.lppszDestTitles = titles;
    ULONG_PTR ui = reinterpret_cast<ULONG_PTR>(hOwner);
    LPADRLIST list = nullptr;
    HRESULT hr = book->Address(&ui, &parm, &list);
    bool any = SUCCEEDED(hr) && list && list->cEntries;
    if (!any) MTRACE("%s - the address dialog gave nothing <hr = %x>", pszCaller, static_cast<unsigned>(hr));
    for (ULONG i = 0; any && i < list->cEntries; ++i) {
        const ADRENTRY& e = list->aEntries[i];
        LPSPropValue name = PpropFindProp(e.rgPropVals, e.cValues, PR_DISPLAY_NAME_A);
        LPSPropValue eid = PpropFindProp(e.rgPropVals, e.cValues, PR_ENTRYID);
        LPSPropValue type = PpropFindProp(e.rgPropVals, e.cValues, PR_ADDRTYPE_A);
        // An entry lacking a name or an id is skipped without failing the rest; the address type
        // is optional and becomes empty.
        if (!name || !eid || !name->Value.lpszA) continue;
        CPickedAddress picked;
        picked.strDisplayName = name->Value.lpszA;
        picked.strAddressType = type && type->Value.lpszA ? type->Value.lpszA : "";
        // The id is not copied: it points into the list that is freed after the loop. A callback
        // that wants to keep it must copy the bytes.
        picked.pEntryID = eid->Value.bin.lpb;
        picked.cbEntryID = eid->Value.bin.cb;
        ReadOpenedEntry(book, eid->Value.bin, picked);
        onEntry(picked);
    }
    // An address list has the same layout as a row set, so this frees each entry's properties
    // along with the list.
    if (list) FreeSRowSet(reinterpret_cast<LPSRowSet>(list));
    book->Release();
    // True means the dialog returned entries, even if each was skipped and onEntry never ran.
    return any;
}

bool BrowseForFolder(HWND hOwner, CString& strFolder)
{
    BROWSEINFOA bi{};
    char display[MAX_PATH] = "";
    bi.hwndOwner = hOwner;
    bi.pszDisplayName = display;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST pidl = ::SHBrowseForFolderA(&bi);
    if (!pidl) return false;
    char path[MAX_PATH] = "";
    const bool bPath = ::SHGetPathFromIDListA(pidl, path) != FALSE;
    ::CoTaskMemFree(pidl);
    // strFolder changes only on success, so after a cancel the caller still has its old folder.
    if (bPath) strFolder = path;
    return bPath;
}
