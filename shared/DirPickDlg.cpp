// CDirPickDlg (see DirPickDlg.h). The writability test creates a file of its
// own, exclusively and under a unique name, and removes only that file; the
// process's current folder is the same after the dialog as before it.
#include "DirPickDlg.h"

#include "ConfigTrace.h"
#include "PickerHost.h"
#include "PickerResource.h"

#include <dlgs.h>

IMPLEMENT_DYNAMIC(CDirPickDlg, CFileDialog)

namespace {

const char kModule[] = "DIRPICK";

// Creates and removes a unique file in the folder; FALSE when none can be made.
BOOL CanCreateFileIn(const CString& strDir) {
    static LONG s_nSerial = 0;
    for (int nTry = 0; nTry < 100; ++nTry) {
        CString name;
        name.Format("%sDELETE%lx_%lx.ME", static_cast<LPCSTR>(strDir), GetCurrentProcessId(),
                    static_cast<unsigned long>(InterlockedIncrement(&s_nSerial)) + GetTickCount());
        HANDLE h = ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return TRUE;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
    }
    return FALSE;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDirPickDlg, CFileDialog)
    ON_WM_PAINT()
    ON_WM_HELPINFO()
END_MESSAGE_MAP()

CDirPickDlg::CDirPickDlg(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd, LPCSTR lpszTitle)
    : CFileDialog(bOpenFileDialog, lpszDefExt, lpszFileName, dwFlags, lpszFilter, pParentWnd) {
    try {
        m_ofn.hInstance = AfxGetResourceHandle();
        m_ofn.Flags &= ~OFN_EXPLORER;
        m_ofn.Flags |= OFN_ENABLETEMPLATE;
        m_ofn.lpTemplateName = MAKEINTRESOURCEA(IDD_DIRPICK);
        m_strTitle = lpszTitle ? lpszTitle : "";
    }
    CVX_SHARED_CATCH_EX(kModule, TRUE, return)
}

INT_PTR CDirPickDlg::DoModal() {
    // The old-style dialog moves the process's current folder while the user
    // browses (other threads would see it): put it back when the dialog ends.
    char szCwd[MAX_PATH * 2] = "";
    DWORD n = ::GetCurrentDirectoryA(sizeof szCwd, szCwd);
    INT_PTR nResult = CFileDialog::DoModal();
    if (n > 0 && n < sizeof szCwd) ::SetCurrentDirectoryA(szCwd);
    return nResult;
}

CString CDirPickDlg::GetDirName() {
    try {
        CString path;
        if (m_hWnd) {
            // While the dialog is open: the folder it shows.
            char sz[MAX_PATH * 2] = "";
            if (::GetDlgItemTextA(m_hWnd, stc1, sz, sizeof sz) > 0) {
                path = sz;
                if (path[path.GetLength() - 1] != '\\') path += "\\";
            }
        }
        if (path.IsEmpty()) path = GetPathName();
        int n = path.ReverseFind('\\');
        return n >= 0 ? path.Left(n + 1) : CString();
    }
    CVX_SHARED_CATCH_EX(kModule, TRUE, return CString())
}

BOOL CDirPickDlg::OnInitDialog() {
    try {
        CFileDialog::OnInitDialog();
        CenterWindow();
        for (int id : {stc2, stc3, edt1, lst1, cmb1})
            if (CWnd* p = GetDlgItem(id)) p->ShowWindow(SW_HIDE);
        // OK always finds a file name to accept.
        SetDlgItemText(edt1, "Junk");
        if (CWnd* pDirs = GetDlgItem(lst2)) pDirs->SetFocus();
        m_bFirstPaint = 1;
        SetWindowText(m_strTitle);
    }
    CVX_SHARED_CATCH_EX(kModule, TRUE, return FALSE)
    return FALSE;
}

void CDirPickDlg::OnPaint() {
    Default();
    if (m_bFirstPaint) {
        m_bFirstPaint = 0;
        SendDlgItemMessage(lst2, LB_SETCURSEL, 0, 0);
    }
}

void CDirPickDlg::OnOK() {
    try {
        CString dir = GetDirName();
        if (dir.IsEmpty() || !CanCreateFileIn(dir)) {
            CFGTRACE("<CDirPickDlg::OnOK> cannot write to <%s> <%lx>", static_cast<LPCSTR>(dir), GetLastError());
            CString text;
            if (!text.LoadString(IDS_DP_NOT_WRITABLE))
                text = "The directory you have selected cannot be written to.  Please choose another directory that "
                       "can be written to.";
            AfxMessageBox(text, MB_OK);
            return;
        }
        CFileDialog::OnOK();
    }
    CVX_SHARED_CATCH_EX(kModule, TRUE, return)
}

BOOL CDirPickDlg::OnHelpInfo(HELPINFO*) {
    WinHelp(IDH_PICKERS);
    return TRUE;
}
