// CFileDialog (see FileDialog.h).
#include "WndInternal.h"

#include "cvxmfc/FileDialog.h"

// Runs the system's open and save dialogs behind a CDialog. The constructor fills m_ofn with
// pointers to buffers inside the object, DoModal hands it to the system, and HookProc ties the
// object to the dialog's window during WM_INITDIALOG. The path getters ask that window while it
// exists and read the m_ofn buffer otherwise.
IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog)
{
    m_pParentWnd = pParentWnd;
    m_ofn = OPENFILENAMEA{};
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof(m_szFileName);
    m_ofn.lpstrFileTitle = m_szFileTitle;
    m_ofn.nMaxFileTitle = sizeof(m_szFileTitle);
    m_ofn.Flags = dwFlags | OFN_ENABLEHOOK | OFN_EXPLORER;
    m_ofn.hInstance = AfxGetResourceHandle();
    m_ofn.lpfnHook = &HookProc;
    // The static HookProc finds its object through this field.
    m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
    if (lpszDefExt != nullptr) {
        // m_ofn keeps only a pointer, so the text is copied into a member that lives as long as it
        // does.
        m_strDefExt = lpszDefExt;
        m_ofn.lpstrDefExt = m_strDefExt;
    }
    if (lpszFileName != nullptr) lstrcpynA(m_szFileName, lpszFileName, sizeof(m_szFileName));
    if (lpszFilter != nullptr) {
        // "Text|*.txt|All|*.*||" becomes the system's NUL-separated form.
        m_strFilter = lpszFilter;
        for (char& c : m_strFilter)
            if (c == '|') c = '\0';
        // The system's list ends with two NULs; this adds one in case the filter ended with a
        // single bar.
        m_strFilter.push_back('\0');
        m_ofn.lpstrFilter = m_strFilter.c_str();
    }
}

UINT_PTR CALLBACK CFileDialog::HookProc(HWND hWnd, UINT nMsg, WPARAM, LPARAM lParam)
{
    if (nMsg != WM_INITDIALOG) return 0;
    auto* pofn = reinterpret_cast<OPENFILENAMEA*>(lParam);
    auto* pDlg = pofn ? reinterpret_cast<CFileDialog*>(pofn->lCustData) : nullptr;
    if (pDlg == nullptr || pDlg->m_hWnd != nullptr) return 0;
    // An explorer-style hook runs in a child of the real dialog.
    HWND hDlg = (pDlg->m_ofn.Flags & OFN_EXPLORER) ? ::GetParent(hWnd) : hWnd;
    return static_cast<UINT_PTR>(pDlg->HandleInitDialog(hDlg));
}

INT_PTR CFileDialog::DoModal()
{
    AfxInitCommonControls();
    m_ofn.hwndOwner = PreModal();
    m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
    BOOL bOK = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
    // m_hWnd is set only if the hook got as far as binding the window.
    if (m_hWnd != nullptr) UnsubclassWindow();
    PostModal();
    // A dialog that fails to open also returns IDCANCEL.
    return bOK ? IDOK : IDCANCEL;
}

void CFileDialog::OnOK() { Default(); }
void CFileDialog::OnCancel() { Default(); }

CString CFileDialog::GetPathName() const
{
    if ((m_ofn.Flags & OFN_EXPLORER) && m_hWnd != nullptr) {
        char sz[MAX_PATH * 2] = "";
        if (::SendMessageA(m_hWnd, CDM_GETFILEPATH, sizeof(sz), reinterpret_cast<LPARAM>(sz)) > 0) return CString(sz);
    }
    return CString(m_ofn.lpstrFile);
}

CString CFileDialog::GetFileName() const
{
    CString path = GetPathName();
    int n = path.ReverseFind('\\');
    return n >= 0 ? path.Mid(n + 1) : path;
}

// Only the last dot counts: "a.tar.gz" gives "gz" here and "a.tar" from GetFileTitle.
CString CFileDialog::GetFileExt() const
{
    CString name = GetFileName();
    int n = name.ReverseFind('.');
    return n >= 0 ? name.Mid(n + 1) : CString();
}

CString CFileDialog::GetFileTitle() const
{
    CString name = GetFileName();
    int n = name.ReverseFind('.');
    return n >= 0 ? name.Left(n) : name;
}
