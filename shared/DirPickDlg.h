// CDirPickDlg: choosing a directory (not a file) with the old-style file
// dialog and template 134; OK is accepted only for a directory in which a
// file can be created. User-interface thread of the caller only.
#pragma once

#include <afxdlgs.h>
#include <afxwin.h>

class CDirPickDlg : public CFileDialog {
    DECLARE_DYNAMIC(CDirPickDlg)
public:
    CDirPickDlg(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags, LPCSTR lpszFilter,
                CWnd* pParentWnd, LPCSTR lpszTitle);

    // The file dialog's; the process's current folder is as it was before.
    INT_PTR DoModal() override;
    // The chosen folder with its trailing backslash; empty when there is none.
    CString GetDirName();

protected:
    int m_bFirstPaint = 0;
    CString m_strTitle;

    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnPaint();
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    DECLARE_MESSAGE_MAP()
};
