// The schedule thread, its passes, the scanner's start and the watchers
// (see ScheduleThread.h).
#include "ScheduleThread.h"
#include "ScheduleTiming.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "ScannerCommands.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "WaitTimes.h"
#include "resource.h"

#include <vector>

namespace {

// Falls back to pszDefault when there is no language DLL, or when LoadStringA returns 0 for an
// absent or empty string.
CString Text(const CScheduleLinks& links, UINT nId, LPCSTR pszDefault)
{
    char sz[1024] = {};
    if (links.hLanguage && LoadStringA(links.hLanguage, nId, sz, sizeof sz) > 0) return sz;
    return pszDefault;
}

// Fills the first two %s and copies the rest as it stands, so a translated text with a stray %d or
// a surplus %s never reaches a printf-style call. "%s-%s-%s" with a and b gives "a-b-". Inserted
// text is not scanned again.
CString Format2(const CString& fmt, LPCSTR a, LPCSTR b)
{
    CString out;
    LPCSTR args[2] = {a, b};
    int next = 0;
    for (LPCSTR p = fmt; *p;) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < 2) out += args[next];
            ++next;
            p += 2;
        } else {
            out += *p++;
        }
    }
    return out;
}

CString DateTimeText(long long now)
{
    CTime t(static_cast<__time64_t>(now));
    return t.Format("%d/%m/%Y %H:%M:%S");
}

DWORD WINAPI ScheduleThreadProc(LPVOID p) { return OnDemandScheduleThread(p); }

void LogScanNotStarted(const CScheduleLinks& links, const CString& app, const CString& name, long long now)
{
    // The suffix is joined on before the filling, so the language text itself must hold no %s: one
    // there would take the name, and the suffix would come up an argument short.
    const CString message = Format2(Text(links, IDS_SCANNER_NOT_STARTED, "The command-line scanner could not be started.") +
                                        " (%s, %s)",
                                    name, DateTimeText(now));
    GeneralLogData items;
    items << name;
    CSystemLogging::glSysLog(kLogError, 0, 0, app, message, items);
}

} // namespace

CMonitorBRELM::CMonitorBRELM(const CString& strName, HANDLE hProcess, HANDLE hStopEvent)
    : m_strName(strName), m_hHandles{hProcess, hStopEvent}
{
    // The lock must exist before the thread does, because Run enters it as soon as its wait ends,
    // which may be at once.
    InitializeCriticalSection(&m_lock);
    m_hThread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

CMonitorBRELM::~CMonitorBRELM()
{
    // Joining comes first because Run still uses the lock and the handles. A started thread closes
    // the process handle itself; if none started, it is closed here.
    if (m_hThread) {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    } else if (m_hHandles[0]) {
        CloseHandle(m_hHandles[0]);
    }
    DeleteCriticalSection(&m_lock);
}

DWORD WINAPI CMonitorBRELM::Run(LPVOID p)
{
    auto* self = static_cast<CMonitorBRELM*>(p);
    // Without a stop event only the process is waited for. Either handle ends the wait, so state 1
    // can also mean that the stop event was set while the scanner still runs.
    WaitForMultipleObjects(self->m_hHandles[1] ? 2 : 1, self->m_hHandles, FALSE, INFINITE);
    EnterCriticalSection(&self->m_lock);
    self->m_nState = 1;
    CloseHandle(self->m_hHandles[0]);
    self->m_hHandles[0] = nullptr;
    LeaveCriticalSection(&self->m_lock);
    return 0;
}

int CMonitorBRELM::GetState()
{
    EnterCriticalSection(&m_lock);
    int n = m_nState;
    LeaveCriticalSection(&m_lock);
    return n;
}

CScheduleLinks::~CScheduleLinks()
{
    // Each delete joins its watcher, which returns once its scanner ends or the stop event is set.
    // Set that event first, or this blocks for as long as the scanners run.
    for (auto& m : monitors) delete m.second;
}

BOOL IsScheduledScanNameSafe(const CString& strName)
{
    for (LPCSTR p = strName; *p; ++p)
        if (*p == '"' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return FALSE;
    return TRUE;
}

BOOL LaunchScheduledScan(const CScheduleLinks& links, const CString& strName, HANDLE* phProcess)
{
    *phProcess = nullptr;
    if (!IsScheduledScanNameSafe(strName)) {
        MTRACE("<LaunchScheduledScan> event name refused <%s>", (LPCSTR)strName);
        return FALSE;
    }
    CString program = links.strProgramFolder + "Brelm.exe";
    CString cmd;
    // Quoted, so a blank in the program folder cannot start another program.
    cmd.Format("\"%s\" " CVX_SCANNER_NOGUI " " CVX_SCANNER_TYPE_SWITCH CVX_SCANNER_TYPE_SCHEDULE
               " " CVX_SCANNER_EVENT_SWITCH "\"%s\"", (LPCSTR)program, (LPCSTR)strName);
    if (cmd.GetLength() >= MAX_PATH) {
        MTRACE("<LaunchScheduledScan> command line too long for <%s>", (LPCSTR)strName);
        return FALSE;
    }
    // Created before the process, so a signal sent early is not lost. If the event cannot be
    // created, the scan still starts and the wait is skipped.
    HANDLE hDone = CreateEventA(nullptr, TRUE, FALSE, "/EVENT/BRELM/SCHEDULED");
    STARTUPINFOA si{sizeof si};
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &si, &pi)) {
        if (hDone) CloseHandle(hDone);
        return FALSE;
    }
    CloseHandle(pi.hThread);
    if (hDone) {
        // The scanner signals when it has taken the event; one that ends
        // first is not waited for.
        HANDLE hs[2] = {hDone, pi.hProcess};
        WaitForMultipleObjects(2, hs, FALSE, CvxWaitMs(60000));
        // Every launch uses the same event name, and a named manual-reset event keeps its state
        // while any process holds it open; left set, it would end the next launch's wait at once.
        ResetEvent(hDone);
        CloseHandle(hDone);
    }
    *phProcess = pi.hProcess;
    return TRUE;
}

// Takes each event through three stages: settle a watcher left by an earlier start, work out
// whether the event is due, then record the run and launch it. All events are judged against the
// same now.
void RunSchedulePass(CScheduleLinks& links)
{
    if (!links.pConfig) return;
    const long long now = links.pfnNow ? links.pfnNow() : CvxScheduleNow();
    const CString app = Text(links, 108, "Corvane for Exchange");
    const CString excluded = Text(links, 139, "The scheduled scan %s is excluded today (%s).");
    // The walk holds the settings lock, so a reload cannot free what it walks.
    if (links.pSettingsLock) EnterCriticalSection(links.pSettingsLock);
    CObList& list = links.pConfig->m_EventList;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        // GetNext moves pos on, so the event's own position is kept for RemoveAt; removing that
        // node leaves pos valid.
        POSITION here = pos;
        auto* e = static_cast<CEventObject*>(list.GetNext(pos));
        if (!e) continue;
        const CString name = e->GetName();
        const long long last = e->GetLastRunTime().GetTime();
        auto it = links.monitors.find(name);
        if (it != links.monitors.end()) {
            if (it->second->GetState() == 0) continue;
            // A once event is finished when its watcher has ended: its run state, its place in the
            // configuration and the object all go. The local name stays usable after the delete.
            if (e->m_nType == 0) {
                CEventObject::DeleteRunState(name);
                links.pConfig->RemoveScan(e);
                list.RemoveAt(here);
                MTRACE("<OnDemandScheduleThread> Running scheduled ONCE event '%s' at %s\n", (LPCSTR)name,
                       (LPCSTR)DateTimeText(now));
                delete e;
            } else {
                MTRACE("<OnDemandScheduleThread> Running scheduled REPEAT event '%s' at %s\n", (LPCSTR)name,
                       (LPCSTR)DateTimeText(now));
            }
            delete it->second;
            links.monitors.erase(it);
            continue;
        }
        ScheduleTiming t;
        t.type = e->m_nType;
        t.unit = e->m_nUnit;
        if (e->m_nUnit == 3 && (e->m_nInterval < 1 || e->m_nInterval > 999)) e->m_nInterval = 1;
        t.interval = e->m_nInterval;
        t.start = TimeToWallClockTime(e->m_tStart).GetTime();
        t.until = TimeToWallClockTime(e->m_tUntil).GetTime();
        t.hasUntil = e->m_bUntil != 0;
        t.excludeDays = e->m_dwExcludeDays;
        if (ScheduleDayExcluded(t, now)) {
            // The last trigger time serves to limit the exclusion entry to one per calendar day,
            // although passes come far more often. Month and year are compared too, since the day
            // number alone repeats.
            CTime trig = e->GetLastTriggerTime(), today(static_cast<__time64_t>(now));
            if (trig.GetDay() != today.GetDay() || trig.GetMonth() != today.GetMonth() ||
                trig.GetYear() != today.GetYear()) {
                GeneralLogData items;
                items << name;
                CSystemLogging::glSysLog(kLogInformation, 0, 1068, app, Format2(excluded, name, DateTimeText(now)),
                                         items);
                if (const LONG r = e->SetLastTriggerTime(today); r != ERROR_SUCCESS)
                    MTRACE("<OnDemandScheduleThread> the trigger time of %s was not saved <%#x>", LPCSTR(name), r);
            }
        }
        if (!ScheduleIsDue(t, now, last)) continue;
        // Recorded before the launch, so a failed start also counts as a run: a once event is then
        // no longer due, and a repeating one waits for its next period.
        if (const LONG r = e->SetLastRunTime(CTime(static_cast<__time64_t>(now))); r != ERROR_SUCCESS)
            MTRACE("<OnDemandScheduleThread> the run time of %s was not saved <%#x>", LPCSTR(name), r);
        const bool once = e->m_nType == 0;
        // A name that cannot travel on the scanner's command line is never
        // logged as started; the run counts as spent, so it is not retried
        // every round.
        if (!IsScheduledScanNameSafe(name)) {
            LogScanNotStarted(links, app, name, now);
            continue;
        }
        CString message = Format2(Text(links, once ? 114 : 115, once ? "Scheduled scan %s started at %s."
                                                                      : "Repeating scheduled scan %s started at %s."),
                                  name, DateTimeText(now));
        GeneralLogData items;
        items << name;
        CSystemLogging::glSysLog(kLogInformation, once ? 1708 : 1709, once ? 1039 : 0x40000410, app, message, items);
        HANDLE hProcess = nullptr;
        if (!LaunchScheduledScan(links, name, &hProcess)) {
            MTRACE("StartScheduleThread - CreateThread failed <%d>", static_cast<int>(GetLastError()));
            LogScanNotStarted(links, app, name, now);
            continue;
        }
        // The watcher takes over hProcess. If its thread did not start, deleting it closes the
        // handle.
        auto* m = new CMonitorBRELM(name, hProcess, links.hStopEvent);
        if (m->Started()) links.monitors[name] = m;
        else delete m;  // the scan runs unwatched
    }
    if (links.pSettingsLock) LeaveCriticalSection(links.pSettingsLock);
}

// Returns 1 when the stop event ended the loop, 0 after a caught exception, which also ends it,
// and 2 without links.
UINT OnDemandScheduleThread(LPVOID pParam)
{
    HRESULT hrCo = CoInitialize(nullptr);
    MTRACE("<OnDemandScheduleThread> - Start");
    auto* pLinks = static_cast<CScheduleLinks*>(pParam);
    UINT result = 2;
    if (pLinks) {
        result = 0;
        try {
            for (DWORD wait = CvxWaitMs(60000);; wait = CvxWaitMs(30000)) {
                // Anything but WAIT_OBJECT_0 leads to a pass, so the stop event must be a valid
                // handle: a failed wait returns at once instead of pacing the loop.
                if (WaitForSingleObject(pLinks->hStopEvent, wait) == WAIT_OBJECT_0) {
                    result = 1;
                    break;
                }
                RunSchedulePass(*pLinks);
                // CoInitialize made this thread a single-threaded apartment, and COM delivers
                // calls into one through its message queue, so the queue is emptied after each
                // pass.
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            }
        } catch (CException* e) {
            e->Delete();
            MTRACE("<OnDemandScheduleThread> - caught an exception");
        } catch (...) {
            MTRACE("<OnDemandScheduleThread> - caught an exception");
        }
    }
    if (SUCCEEDED(hrCo)) CoUninitialize();
    return result;
}

HRESULT ODSchedule::StartScheduleThread(CScheduleLinks* pLinks)
{
    MTRACE("<ODSchedule::StartScheduleThread> - Start");
    // The thread gets the bare pointer and its handle is closed below, so nothing here can join
    // it; pLinks must outlive the thread.
    HANDLE h = CreateThread(nullptr, 0, ScheduleThreadProc, pLinks, 0, nullptr);
    if (!h) MTRACE("StartScheduleThread - CreateThread failed <%d>", static_cast<int>(GetLastError()));
    else CloseHandle(h);
    MTRACE("<ODSchedule::StartScheduleThread> - End");
    return S_OK;
}
