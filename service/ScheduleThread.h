// Scheduled on-demand scans: the schedule thread (ODSchedule), one pass
// over the configuration's events, the scanner's start, and the watchers
// (CMonitorBRELM) that wait for each started scanner. The pass walks the
// event list under the settings lock; the watcher map is the schedule
// thread's own.
#pragma once

#include <afx.h>

#include <map>
#include <string>

class CConfigObject;

// Waits for a scanner process (or the stop event) on a thread of its own.
class CMonitorBRELM {
public:
    // Takes ownership of hProcess; starts waiting at once.
    CMonitorBRELM(const CString& strName, HANDLE hProcess, HANDLE hStopEvent);
    // Joins the thread before the object goes.
    ~CMonitorBRELM();
    CMonitorBRELM(const CMonitorBRELM&) = delete;
    CMonitorBRELM& operator=(const CMonitorBRELM&) = delete;

    int GetState();  // 0 running, 1 ended
    BOOL WaitEnded(DWORD dwMs) { return !m_hThread || WaitForSingleObject(m_hThread, dwMs) == WAIT_OBJECT_0; }
    BOOL Started() const { return m_hThread != nullptr; }
    CString m_strName;

private:
    static DWORD WINAPI Run(LPVOID p);
    HANDLE m_hHandles[2];
    HANDLE m_hThread = nullptr;
    CRITICAL_SECTION m_lock;
    int m_nState = 0;
};

struct CScheduleLinks {
    CConfigObject* pConfig = nullptr;
    CRITICAL_SECTION* pSettingsLock = nullptr;
    HANDLE hStopEvent = nullptr;
    CString strProgramFolder;  // ending in '\'
    HINSTANCE hLanguage = nullptr;
    // The clock of the passes (seconds since 1970); null: CvxScheduleNow.
    long long (*pfnNow)() = nullptr;
    // The watchers by event name (exact case), owned.
    std::map<CString, CMonitorBRELM*> monitors;
    ~CScheduleLinks();
};

class ODSchedule {
public:
    // Starts the schedule thread over the links (kept alive by the caller).
    static HRESULT StartScheduleThread(CScheduleLinks* pLinks);
};

UINT OnDemandScheduleThread(LPVOID pParam);
void RunSchedulePass(CScheduleLinks& links);
// Starts "Brelm.exe" beside the service for the event. Refuses (FALSE,
// traced) a name with a double quote or a control character, which could
// add switches to the scanner's command line.
BOOL LaunchScheduledScan(const CScheduleLinks& links, const CString& strName, HANDLE* phProcess);
// Whether an event's name can travel quoted on the scanner's command line
// (no double quote, no control character).
BOOL IsScheduledScanNameSafe(const CString& strName);
