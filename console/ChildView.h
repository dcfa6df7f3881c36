// CChildView: the client window of the console's main frame: the run list,
// two status lines and five counters. It also owns the run: the scanner's
// launch, its command mailslot, the console's message mailslot with its
// reader thread, and the handling of each progress message. The reader
// thread only reads and posts each message to this window; everything else
// runs on the UI thread.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "FontStatic.h"
#include "ScannerMessage.h"

// Posted by the reader: lParam is a heap copy (std::string*) of one message.
#define WM_VARNEL_SCANNER_MESSAGE (WM_APP + 1)

class CChildView : public CWnd {
public:
    CChildView();
    ~CChildView() override;

    // After the frame made the view and its list: images, columns, labels,
    // the list's place and the run identifier.
    BOOL InitControls();

    BOOL StartScan();
    BOOL LaunchScanner();
    BOOL SendExit();
    BOOL SendStop();
    BOOL SendPause();
    void StopReader();
    // The command word with this computer's name and the tick count, as
    // SendScannerCommand writes it; 0 or the failure as an HRESULT.
    HRESULT WriteMailslot(LPCSTR pszName, LPCSTR pszWord);
    // One progress message; FALSE once it ended the run (the mailslot closed).
    BOOL ParseScannerMessage(const scannermsg::Message& msg);

    CListCtrl m_list;
    CString m_strRunId;
    BOOL m_bRemote = FALSE;
    LONG m_nTotal = 0;
    LONG m_nDone = 0;
    CString m_strPercent = "0";
    CString m_strLastRowKey;

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnPaint();
    afx_msg void OnDestroy();
    afx_msg LRESULT OnStatusRefresh(WPARAM, LPARAM);
    afx_msg LRESULT OnScannerMessage(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    BOOL StartReader();
    void CloseMessageSlot();
    // Drops the progress messages that wait in the view's queue.
    void DrainScannerMessages();
    BOOL SendCommand(LPCSTR pszWord);
    void InsertRow(LPCSTR pszText, int nImage, const scannermsg::Message* pValues);
    void SetCounter(CFontStatic& counter, LONG nValue);
    void AddToCounter(CFontStatic& counter, const std::string& field);
    void ResetCounters();
    CString ServerName() const;
    static DWORD WINAPI ReaderThread(LPVOID pParam);

    CImageList m_images;
    CFontStatic m_status1, m_status2;
    CFontStatic m_captions[5];
    CFontStatic m_done, m_counterA, m_counterB, m_counterC, m_counterD;

    struct Reader;
    Reader* m_pReader = nullptr;  // the running reader, owned here until it ended
    UINT m_nRuns = 0;             // readers started, the tag of the latest
    DWORD m_dwRedrawTime = 0;
};

// 1 running, 0 in another state, -1 when its state cannot be read.
int util_IsServiceRunningOnMachine(LPCSTR pszService, LPCSTR pszServer);
