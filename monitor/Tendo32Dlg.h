// CTendo32Dlg: the worker's modal monitor window. Its initialisation is the
// start sequence (logon, configuration, queues, controller pipe, sinks,
// handshakes); two window timers read the controller's commands and watch
// its stop event. Everything here runs on the window's thread, except the
// new-folder reports that folder threads write on m_hPipe.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxcoll.h>
#include <mapix.h>

#include "ConfigObject.h"
#include "resource.h"

#include <string>
#include <string_view>
#include <vector>

class CAdviseSink;
struct IExchangeManageStore;
namespace tendo {
struct MailboxListLine;
}

class CTendo32Dlg : public CDialog {
public:
    explicit CTendo32Dlg(CWnd* pParent = nullptr);
    ~CTendo32Dlg() override;

    enum { IDD = IDD_TENDO32_DIALOG };
    enum { kTimerPipe = 98, kTimerStop = 99 };

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnClose();
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    // TRUE when every queue thread has ended.
    BOOL Cleanup();

    void AddMailbox(CString strName, BOOL bProtected, BOOL bPublicFolder);
    HRESULT InitAdvise();
    HRESULT AdviseOnNewMbox(CString strMailboxDN);
    HRESULT AdviseOnNewPFolder(CString strFolderPath);
    HRESULT RemoveAdvise();

    // Runs one command line of the controller.
    void RunCommand(std::string_view line);
    // One whole line to the controller; FALSE when there is no pipe or the
    // write fails (GetLastError tells).
    BOOL WritePipe(std::string_view line);

    CString m_strSiteDN;
    CString m_strServerName;
    CConfigObject m_config;
    HANDLE m_hStopEvent;
    HANDLE m_hPipe;
    LONG m_nFirstMailbox;
    LONG m_nLastMailbox;
    IMAPISession* m_pSession;
    CObList m_listSinks;
    BOOL m_bNoStart;
    int m_nMailboxCount;
    CListCtrl m_lcItems;
    CListCtrl m_lcMailboxes;
    CImageList m_ilMailboxes;
    CImageList m_ilItems;

    DECLARE_MESSAGE_MAP()

private:
    // The catch-up of every mailbox sink (ListenMarks.h); due again when a
    // store was away.
    void CatchUpAll();
    // Each stop-check tick: a catch-up once the store answers again after it
    // did not.
    void WatchListening();
    BOOL m_bCatchUpDue = FALSE;

    void ApplyLoggingOptions();
    void LogEvent(int nClass, UINT nFormat, LPCSTR pszName = nullptr, HRESULT hr = S_OK);
    void ReadPipe();
    BOOL StopSteps();
    HANDLE OpenControllerPipe();
    // The sink registered for a mailbox DN (directory names compare without
    // case), or null.
    CAdviseSink* FindMailboxSink(const CString& strMailboxDN);
    CString ServerDN() const;
    // The pieces of InitAdvise: the mailboxes of the list file (its folder
    // lines kept, front first, for the public folders), one mailbox, the
    // public folders and one of them. Each returns the count of sinks it
    // registered or adds to it.
    long AdviseListedMailboxes(IExchangeManageStore* pManage, const CString& strPrivDN,
                               std::vector<std::string>& folders);
    BOOL AdviseListedMailbox(IExchangeManageStore* pManage, const CString& strPrivDN,
                             const tendo::MailboxListLine& l);
    HRESULT AdviseListedFolders(IExchangeManageStore* pManage, const std::vector<std::string>& folders,
                                long& lCount, HRESULT& hrLast);
    HRESULT AdviseListedFolder(IMsgStore* pPub, IMAPIFolder* pRoot, const SRowSet* pRows, const std::string& line,
                               long& lCount);
};

extern CString g_strEventTitle;
extern CString g_strEventFormat;
extern CString g_strEventText;
