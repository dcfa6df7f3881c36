// CFileDialog: the system's open/save dialog (GetOpenFileName and
// GetSaveFileName) as a CDialog, so a derived class gets OnInitDialog, its
// message map and OnOK. Old-style dialogs (no OFN_EXPLORER) are bound
// themselves; explorer-style ones through the hook's parent. One thread.
#pragma once

#include "Dialog.h"

#include <commdlg.h>

#include <string>

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    explicit CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
                         CWnd* pParentWnd = nullptr);

    // Callers may change these before DoModal (template, initial folder, ...).
    OPENFILENAMEA m_ofn;

    INT_PTR DoModal() override;
    // The chosen file: while an explorer-style dialog is open, what it shows now.
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;

protected:
    BOOL m_bOpenFileDialog;
    std::string m_strFilter;  // NUL-separated pairs, double NUL at the end
    CString m_strDefExt;
    char m_szFileName[MAX_PATH * 4] = "";
    char m_szFileTitle[MAX_PATH] = "";

    // OK and Cancel are the system dialog's own unless a class overrides them.
    void OnOK() override;
    void OnCancel() override;

private:
    static UINT_PTR CALLBACK HookProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
};
