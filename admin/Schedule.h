// CSchedule: the Schedule page of the server's sheet (template 2023): the
// server's scheduled on-demand scans, each with its type, whether the
// server's scheduler knows it and when it runs next; Add, Edit and Remove
// through the scan-task sheet. While it is the active page on the server
// itself, a watcher thread posts a refresh when the schedule state in the
// registry changes. The page and its handlers run on the Administrator's
// window thread; the watcher only posts to the page's window.
#pragma once

#include "InitDLL.h"

#include <afxcmn.h>
#include <afxcoll.h>

#include <ctime>

class CEventObject;
class COnDemandPP;

class CSchedule : public CAdminDialog {
public:
    CSchedule();
    ~CSchedule() override;

    BOOL bSaveData() override;
    BOOL bCommitData() override;
    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    void RefreshList();
    CString GetNextRunText(CEventObject* pEvent);
    BOOL IsEventKnownToServer(const CString& strName);
    void ClearServerRunState(const CString& strName);
    HRESULT StartWatcher();
    void StopWatcher();
    static DWORD WINAPI ScheduleWatcherThread(LPVOID pPage);
    static int CALLBACK SchedCompareFunc(LPARAM a, LPARAM b, LPARAM);

    int m_nModified = 0;
    CListCtrl m_list;
    CImageList m_images;
    CObList m_events{10};  // CEventObject, owned
    CStringList m_workingExtensions{10};
    CStringList m_engineExtensions{10};
    CStringList m_workingSubjects{10};

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    afx_msg void OnAddevt();
    afx_msg void OnRemoveevt();
    afx_msg void OnEditevt();
    afx_msg void OnRefresh() { RefreshList(); }
    afx_msg void OnDblclkEventList(NMHDR*, LRESULT* pResult);
    afx_msg void OnItemchangedEventList(NMHDR*, LRESULT* pResult);
    afx_msg LRESULT OnWatcherRefresh(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    void FillList();
    void DataChanged();
    void FillColumns(int nItem, CEventObject* pEvent);
    void UpdateButtons();
    void DeleteEvents();
    void PrepareSheet(COnDemandPP& sheet);
    BOOL RefusedUnsafeItem(const CEventObject& e);

    HANDLE m_hWatcher = nullptr;
    HANDLE m_hStopEvent = nullptr;
    CRITICAL_SECTION m_listLock;
    static BOOL s_bBusy;
};

// The message the watcher posts to the page's window.
#define WM_SCHED_REFRESH (WM_APP + 0x36)

// When a scheduled event runs next, as the page shows it. Times are the
// administrator's (wall-clock) seconds; unit 0 hours, 1 days, 2 weeks,
// 3 months; excludeDays bit 0x80 switches the skipped days (bits 0..6,
// Sunday first) on.
struct NextRunInput {
    int nType = 0;  // 0 once, 1 repeating
    std::time_t start = 0;
    bool bUntil = false;
    std::time_t until = 0;
    int nInterval = 1;
    int nUnit = 1;
    unsigned excludeDays = 0;
    std::time_t lastRun = 0;
};
enum class NextRun { Time, NoFurtherRun, Empty };
// The next run after now in *pWhen; NoFurtherRun (" - ") when the event
// cannot run again (its end passed, every day skipped, an interval below 1
// or a step that never passes now), Empty for a once-event that has run.
NextRun ComputeNextRun(const NextRunInput& in, std::time_t now, std::time_t* pWhen);
