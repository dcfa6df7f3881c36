// The extension's two modeless progress windows and what a worker thread
// reports through them. CProgressDlg (template 209): a 0..1000 bar, a status
// text, an animation, the time remaining and a Cancel that asks first; its
// owner waits in a loop that pumps the window's messages. CProgressDialog
// (template 2200): the update's 0..100 bar with a turning clock and a Cancel
// that only raises a flag. Both windows belong to the thread that made them;
// a worker reaches them only through a CProgressReport, which posts and is cut
// off before the window goes, so a worker never touches a destroyed window.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <atomic>
#include <functional>
#include <mutex>

// The worker's side of a progress window: the newest position and status
// text, kept here under a lock and announced to the window with a posted
// message. Any thread.
class CProgressReport {
public:
    void SetPosition(int nPosition);
    void SetStatusText(LPCSTR pszText);
    // The window's title and its busy sign (the update window's turning clock).
    void SetTitle(LPCSTR pszText);
    void SetBusy(bool bBusy);
    // Set by the window's owner once the administrator confirmed Cancel.
    bool Cancelled() const { return m_bCancelled.load(); }
    void Cancel() { m_bCancelled = true; }

    // The window's side (its thread): where to post, and what was reported
    // since the last Take (false when nothing was).
    void Attach(HWND hWnd);
    void Detach();
    bool Take(int& nPosition, bool& bHasText, CString& strText);
    // The title and busy sign reported since the last call (false: neither).
    bool TakeFrame(bool& bHasTitle, CString& strTitle, bool& bHasBusy, bool& bBusy);

    static constexpr UINT kMessage = WM_APP + 0x124;

private:
    void Announce();

    std::mutex m_lock;
    HWND m_hWnd = nullptr;
    bool m_bPending = false;
    bool m_bHasPosition = false;
    int m_nPosition = 0;
    bool m_bHasText = false;
    CString m_strText;
    bool m_bHasTitle = false;
    CString m_strTitle;
    bool m_bHasBusy = false;
    bool m_bBusy = false;
    std::atomic<bool> m_bCancelled{false};
};

class CProgressDlg : public CDialog {
public:
    explicit CProgressDlg(CWnd* pParent = nullptr);
    ~CProgressDlg() override;

    BOOL Open(CWnd* pParent);
    void SetStatusText(LPCSTR pszText);
    void ShowDelayed(DWORD dwDelayMs);
    void ResetProgress();
    void SetPosition(int nPosition);
    void PlayAnimation(UINT nId);
    void PumpPending();
    void Close();

    // "%d seconds remaining." and its kin for a position of 1000 reached after
    // dwElapsedMs; empty at position 0.
    static CString TimeRemainingText(int nPosition, DWORD dwElapsedMs);

    // Runs work on a worker thread while this thread pumps the window every
    // dwPumpMs; the worker reports through its CProgressReport and should
    // return once Cancelled() is set. Returns when the worker has returned
    // (it is always joined); TRUE when the administrator cancelled. onTick,
    // when given, runs on this thread before each pump.
    BOOL RunWorker(const std::function<void(CProgressReport&)>& work, DWORD dwPumpMs = 100,
                   const std::function<void()>& onTick = {});

    BOOL m_bNoEstimate = FALSE;
    int m_nPosition = 0;
    DWORD m_dwShowTime = 0;
    DWORD m_dwStartTick = 0;
    BOOL m_bCancelled = FALSE;
    CProgressCtrl m_bar;
    CString m_strStatus;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void ShowTimeRemaining();

    afx_msg void OnCancelButton() { OnCancel(); }
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg LRESULT OnReport(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    HWND m_hOwner = nullptr;
    BOOL m_bOwnerDisabled = FALSE;
    CProgressReport* m_pReport = nullptr;
};

class CProgressDialog : public CDialog {
public:
    explicit CProgressDialog(CWnd* pParent = nullptr);

    void SetPosition(int nPosition);
    void SetStatusText(LPCSTR pszText);
    // A worker's reports reach the window through this report (null: none).
    void Listen(CProgressReport* pReport) { m_pReport = pReport; if (pReport) pReport->Attach(m_hWnd); }

    // The clock hand's end point for the angle (radians) around its centre.
    static CPoint HandEnd(CPoint ptCentre, double dAngle);

    std::atomic<BOOL> m_bCancelRequested{FALSE};
    BOOL m_bBusy = FALSE;
    CPoint m_ptCentre;
    CPoint m_ptEnd;
    double m_dAngle = 0;

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override { m_bCancelRequested = TRUE; }

    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg LRESULT OnReport(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    CProgressReport* m_pReport = nullptr;
};
