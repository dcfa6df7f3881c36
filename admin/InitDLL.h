// The page framework of the Administrator extension: the DLL's application
// base CInitDLL, the page bases CADialog and CAdminDialog, the page list,
// the extension table handed to the host, the sheet builder and the pages'
// dialog procedure. Everything runs on the Administrator's user-interface
// thread; nothing here is locked.
#pragma once

#include "AdminHost.h"

#include <afxwin.h>
#include <afxcoll.h>

class CAdminDialog;

class CInitDLL : public CWinApp {
public:
    explicit CInitDLL(LPCSTR pszAppName = nullptr) : CWinApp(pszAppName) {}
    ~CInitDLL() override;
    BOOL InitInstance() override;

    // ADMIN_Initialize's hand-over: keeps copies of the block and the host
    // table and returns the framework's extension table.
    static ADMIN_EXTENSIONTABLE* Initialize(const ADMIN_HOSTBLOCK* pBlock, const ADMIN_HOSTTABLE* pHost);
    // The sheet builder: one record per page of the page list.
    static BOOL BuildSheet(ADMIN_OBJECTINFO* pInfo, DWORD dwFlags, ADMIN_SHEETRECORD** ppRecords, ULONG* pcRecords,
                           LONG_PTR* pContext);
    static INT_PTR CALLBACK PageDlgProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

    static const ADMIN_HOSTTABLE* HostTable() { return s_bHost ? &s_host : nullptr; }
    static IMAPISession* HostSession() { return s_block.pSession; }
    // The object block of the last sheet build (null before the first).
    static const ADMIN_OBJECTINFO* ObjectInfo() { return s_pInfo; }
    static BOOL IsReadOnly() { return s_bReadOnly; }
    static CAdminDialog* FindPage(HWND hWnd);

    COLORREF m_crDlgBk = RGB(192, 192, 192);
    COLORREF m_crDlgText = RGB(0, 0, 0);

protected:
    static ADMIN_HOSTBLOCK s_block;
    static ADMIN_HOSTTABLE s_host;
    static BOOL s_bHost;
    static ADMIN_OBJECTINFO* s_pInfo;
    static BOOL s_bReadOnly;
    static ADMIN_EXTENSIONTABLE s_table;
    CWnd* m_pSheetWrapper = nullptr;  // the sheet wrapped as the main window
    friend class CAdminDialog;
};

// Every page appends itself when it is constructed; list order is tab order.
CPtrList& AdminPageList();

class CADialog : public CDialog {
public:
    explicit CADialog(UINT nIDTemplate) : CDialog(nIDTemplate) {}

protected:
    // The application's dialog colours; edit and static controls get the
    // system window-text colour.
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

private:
    CBrush m_brBk;
};

class CAdminDialog : public CADialog {
public:
    CAdminDialog(UINT nIDTemplate, UINT nIDTitle, LPCWSTR pszBlobName = nullptr);
    ~CAdminDialog() override;

    virtual BOOL bSaveData() { return TRUE; }
    virtual BOOL bCommitData() { return TRUE; }
    virtual void OnHostHook() {}
    virtual BOOL bHasHelp();
    virtual void DoHelp();
    BOOL OnInitDialog() override;

    // The page changed: its flag set, and the host told (Apply enabled).
    void MarkChanged(int& nModified);

    UINT m_nIDTemplate;
    UINT m_nIDTitle;
    CString m_strSheetCaption;

protected:
    void OnOK() override {}      // Enter and Esc belong to the sheet
    void OnCancel() override {}
};
