// Page helpers (see PageHelpers.h), and the application's helpers for the
// outside viewers and the trace pipe: GetResourceFolder, CheckDaoInstalled,
// OpenTracePipe.
#include "PageHelpers.h"

#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

#include <prsht.h>
#include <winnetwk.h>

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
    if (m_bOwnerDisabled) return;
    HWND hTop = nullptr;
    HWND hOwner = CWnd::GetSafeOwner_(m_pParent ? m_pParent->GetSafeHwnd() : nullptr, &hTop);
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
    DisableOwner();
    return CDialog::OnInitDialog();
}

BOOL CZYTBaseDialog::DestroyWindow() {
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
    if (nCtlColor == CTLCOLOR_EDIT) return ::GetSysColorBrush(COLOR_WINDOW);
    pDC->SetBkColor(::GetSysColor(COLOR_BTNFACE));
    return ::GetSysColorBrush(COLOR_BTNFACE);
}

// ---- CDisabledListCtrl

BEGIN_MESSAGE_MAP(CDisabledListCtrl, CListCtrl)
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_RBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_RBUTTONUP()
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()

// ---- read-only pages

namespace {

BOOL CALLBACK DisableControl(HWND hWnd, LPARAM) {
    char cls[64] = "";
    ::GetClassNameA(hWnd, cls, sizeof cls);
    if (lstrcmpiA(cls, "STATIC") == 0) return TRUE;
    if (lstrcmpiA(cls, "BUTTON") == 0 && (::GetWindowLongA(hWnd, GWL_STYLE) & 7) == BS_GROUPBOX) return TRUE;
    ::EnableWindow(hWnd, FALSE);
    return TRUE;
}

}  // namespace

void SetPageReadOnly(HWND hPage) {
    ::EnumChildWindows(hPage, &DisableControl, 0);
    if (HWND hSheet = ::GetParent(hPage)) ::SendMessageA(hSheet, PSM_CANCELTOCLOSE, 0, 0);
}

// ---- paths on the server

ULONG GetServerUncPath(CString& strPath, const CString& strServer, BOOL bFolder) {
    CString name = bFolder ? strPath + "path.txt" : strPath;
    char buffer[538] = "";
    DWORD cb = sizeof buffer;
    DWORD rc = ::WNetGetUniversalNameA(name, REMOTE_NAME_INFO_LEVEL, buffer, &cb);
    char local[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof local;
    ::GetComputerNameA(local, &n);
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
    if (bFolder && universal.Right(9).CompareNoCase("\\path.txt") == 0) universal = universal.Left(universal.GetLength() - 9);
    strPath = universal;
    MTRACE("CLogging::OnBrowse - Log file path selected <%s>", static_cast<LPCSTR>(strPath));
    return 0;
}

// ---- the server's registry and outside programs

HKEY OpenServerKey(const CString& strServer, LPCSTR pszKey, REGSAM access) {
    HKEY hRemote = nullptr, hKey = nullptr;
    if (::RegConnectRegistryA("\\\\" + strServer, HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS) return nullptr;
    if (::RegOpenKeyExA(hRemote, pszKey, 0, access, &hKey) != ERROR_SUCCESS) hKey = nullptr;
    ::RegCloseKey(hRemote);
    return hKey;
}

DWORD StartProgram(const CString& strProgram, const CString& strArguments, LPCSTR pszFolder) {
    if (strProgram.IsEmpty() || strProgram.Find('"') >= 0) return ERROR_INVALID_NAME;
    CString cmd = "\"" + strProgram + "\"";
    if (!strArguments.IsEmpty()) cmd += " " + strArguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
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
        HMODULE h = ::LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (h)
            ::FreeLibrary(h);
        else
            missing += CString(missing.IsEmpty() ? "" : ", ") + dll;
    }
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, "DAO.DBEngine.35", 0, KEY_READ, &hKey) == ERROR_SUCCESS)
        ::RegCloseKey(hKey);
    else
        missing += CString(missing.IsEmpty() ? "" : ", ") + "DAO.DBEngine.35";
    if (missing.IsEmpty()) return TRUE;
    CString format, text;
    format.LoadString(IDS_DAO_MISSING);
    text.Format(format, static_cast<LPCSTR>(missing));
    AfxMessageBox(text, MB_OK | MB_ICONSTOP);
    return FALSE;
}

void CSAdminApp::OpenTracePipe(LPCSTR pszSource) {
    DeletePipeLogger(m_pPipeLogger);
    m_pPipeLogger = CreateAPipeLoggerA(GetServerName(), pszSource);
}
