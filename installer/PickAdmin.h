// The service-account picker: CPickAdmin (dialog 132) lists the accounts
// with rights on the site, each with its role, while its worker thread
// (CPickAdmin::PerformAction) finds them and hands each over by a sent
// WM_PICKADMIN_ADDACCOUNT, so the list changes on the dialog's thread only.
// The dialog checks the chosen account's password when it is accepted and
// warns when the account lacks the full rights; CMsiBmpWnd paints its
// banner. One picker at a time (g_csPickAdmin); the destructor stops the
// worker and waits for its end before the shared handles go.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

struct AccountInfo;

// The worker's hand-over: wParam 0, lParam a PickAdminAccount valid during the call.
inline constexpr UINT WM_PICKADMIN_ADDACCOUNT = WM_USER + 0x54D;
struct PickAdminAccount {
    LPCSTR pszDomain;
    LPCSTR pszName;
    DWORD dwAccessMask;
};

extern CRITICAL_SECTION g_csPickAdmin;

class CMsiBmpWnd : public CWnd {
public:
    CMsiBmpWnd() = default;
    ~CMsiBmpWnd() override;
    void CreateResources();
    void DrawBanner(LPDRAWITEMSTRUCT pItem);

    CFont* m_pFont = nullptr;
    CFont* m_pBoldFont = nullptr;
    CBitmap* m_pBitmap = nullptr;
};

class CPickAdmin : public CDialog {
public:
    CPickAdmin(LPCSTR pszServer, LPCSTR pszAccount, LPCSTR pszRole, LPCSTR pszPassword, CWnd* pParent = nullptr);
    ~CPickAdmin() override;

    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnCancel() override;

    static UINT PerformAction(LPVOID pParam);
    static void AddAccountInfo(const AccountInfo& account, HWND hDialog, HANDLE hStopEvent);
    void AddAccountRow(LPCSTR pszDomain, LPCSTR pszName, DWORD dwMask);
    void UpdateOkButton();

    CListCtrl m_lstAccounts;
    CString m_strServer;
    CString m_strDirServer;
    CString m_strSiteDN;
    CString m_strOrgDN;
    CString m_strAccount;
    CString m_strRole;
    CString m_strPassword;
    CWinThread* m_pThread;
    HANDLE m_hStopEvent;
    CMsiBmpWnd m_wndBanner;
    // Whether the accepted password was proved (an overridden check is not).
    BOOL m_bPasswordProved;

protected:
    void OnEndButton();
    void OnClickAdmins(NMHDR* pNMHDR, LRESULT* pResult);
    void OnChangePwd();
    void OnChangeConfirm();
    void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
    void OnLButtonDown(UINT nFlags, CPoint point);
    LRESULT OnAddAccount(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    void StopWorker();
    BOOL m_bLockMade;
    // The directory API for the dialog and its worker (the action's own,
    // or one loaded for the picker and freed after the worker ended).
    HMODULE m_hDapi;
    BOOL m_bOwnDapi;
};
