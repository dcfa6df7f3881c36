// The update schedule thread: see ScheduleThread.h.
//
// A round reads the clock and, under the mutex, decides; the launch follows
// outside the mutex, so a PUTONLINE never waits for a launch's random delay,
// and the delay is a wait on the stop event, so a stop never waits for it.
#include "ScheduleThread.h"

#include "ProductKey.h"
#include "SystemLogging.h"
#include "UpdateKey.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

// Starts the update program when the schedule comes due. The thread wakes about every 30 s of
// clock time and lets RunRound advance the shared m_state under the named mutex; a due launch
// follows once the mutex is released. SetSchedule replaces that state under the same mutex, so a
// new schedule counts from the next round on. Time and waits both go through CScheduleClock, so a
// test clock moves exactly as far as the thread waits.
const char* const CScheduleThread::kMutexName = "/MUTEX/SCHEDULE/NOREADWRITE";

namespace {

// Gives 0 for a date SystemTimeToFileTime refuses, such as month 13, since ft starts zeroed; the
// clock's constructor takes that 0 as no test clock.
ULONGLONG ToUnits(const SYSTEMTIME& st)
{
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// ---- CScheduleClock ----------------------------------------------------------

CScheduleClock::CScheduleClock()
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &h) != ERROR_SUCCESS) return;
    std::string start;
    DWORD dwSpeed = 1;
    if (updkey::ReadString(h, "TestClockStart", start)) {
        SYSTEMTIME st{};
        unsigned y, mo, d, hh, mi, ss;
        if (std::sscanf(start.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &hh, &mi, &ss) == 6) {
            st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(mo), st.wDay = static_cast<WORD>(d);
            st.wHour = static_cast<WORD>(hh), st.wMinute = static_cast<WORD>(mi), st.wSecond = static_cast<WORD>(ss);
            m_ullStart = ToUnits(st);
            m_bTest = m_ullStart != 0;
        }
        // A speed of 0 is ignored because Wait divides by it.
        if (updkey::ReadNumber(h, "TestClockSpeed", dwSpeed) && dwSpeed > 0) m_dwSpeed = dwSpeed;
    }
    RegCloseKey(h);
}

SYSTEMTIME CScheduleClock::Now() const
{
    SYSTEMTIME st{};
    if (!m_bTest) {
        GetLocalTime(&st);
        return st;
    }
    // FILETIME counts 100 ns, so 1 ms is 10000 units.
    ULONGLONG u = m_ullStart + m_ullElapsedMs * 10000;
    FILETIME ft{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

BOOL CScheduleClock::Wait(HANDLE hEvent, DWORD dwClockMs)
{
    // At speed 60 a 30000 ms round really lasts 500 ms, yet the clock below advances by the full
    // 30000. A wait ended by the event adds nothing.
    DWORD dwReal = m_bTest ? dwClockMs / m_dwSpeed : dwClockMs;
    if (WaitForSingleObject(hEvent, dwReal) == WAIT_OBJECT_0) return TRUE;
    m_ullElapsedMs += dwClockMs;
    return FALSE;
}

// ---- CScheduleThread ---------------------------------------------------------

HANDLE CScheduleThread::Lock()
{
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, kMutexName);
    // The work goes on when the wait times out.
    if (hMutex) WaitForSingleObject(hMutex, 30000);
    return hMutex;
}

void CScheduleThread::Unlock(HANDLE hMutex)
{
    if (!hMutex) return;
    ReleaseMutex(hMutex);
    CloseHandle(hMutex);
}

void CScheduleThread::SetSchedule(DWORD dwHour, DWORD dwInterval, char chUnit, BOOL bAtStartup, BOOL bRandomize,
                                  BOOL bEnabled)
{
    updsched::Settings s;
    s.hour = dwHour, s.interval = dwInterval, s.unit = chUnit;
    s.atStartup = bAtStartup != 0, s.randomize = bRandomize != 0, s.enabled = bEnabled != 0;
    HANDLE hMutex = Lock();
    // The day counter and the next due day restart at 0, so in days mode the first match of the
    // hour launches: with an interval of 7, matches 0, 7 and 14 do.
    m_state = updsched::StartState(s);
    Unlock(hMutex);
    std::string line = updsched::ScheduleLine(s);
    std::fputs(line.c_str(), stdout);
    ServiceTraceF("<CScheduleThread::SetSchedule> %s", line.c_str());
}

DWORD CScheduleThread::Run()
{
    HANDLE hMutex = Lock();
    updsched::Settings s = m_state.settings;
    Unlock(hMutex);
    // The launch at start does not depend on the enabled flag.
    if (s.atStartup && !LaunchUpdate(s.randomize)) return 0;
    DWORD dwWait = 0;
    // The first wait is 0 ms and only polls the stop event, so a thread started within the
    // scheduled minute still matches it.
    while (!m_clock.Wait(m_hStop, dwWait)) {
        SYSTEMTIME st = m_clock.Now();
        hMutex = Lock();
        updsched::Round round = updsched::RunRound(m_state, st.wHour, st.wMinute);
        BOOL bRandomize = m_state.settings.randomize;
        Unlock(hMutex);
        if (round.launch && !LaunchUpdate(bRandomize)) break;
        // After a match at 09:00:10 the next look comes 61 s later, at 09:01:11, past minute 0, so
        // one match is not counted twice.
        dwWait = updsched::kRoundMs + (round.matched ? updsched::kMatchedExtraMs : 0);
    }
    return 0;
}

BOOL CScheduleThread::LaunchUpdate(BOOL bRandomize)
{
    if (bRandomize) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        // At most 49 minutes, so an hourly schedule matched at 09:00 is back in its loop before
        // 10:00.
        DWORD dwMinutes = static_cast<DWORD>(std::rand()) % updsched::kRandomMinutes;
        ServiceTraceF("<CScheduleThread::LaunchUpdate> waiting %lu minute(s)", static_cast<unsigned long>(dwMinutes));
        if (m_clock.Wait(m_hStop, dwMinutes * 60000)) return FALSE;
    }
    // By its quoted full path: the install folder may hold blanks.
    std::string cmd = "\"" + m_strInstall + "VOMEX32.EXE\"";
    UpdLog(kLogInformation, 0, 0, 24);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        ServiceTraceF("<CScheduleThread::LaunchUpdate> started %s", cmd.c_str());
    } else {
        ServiceTraceF("<CScheduleThread::LaunchUpdate> %s failed to start <%lu>", cmd.c_str(),
                      static_cast<unsigned long>(GetLastError()));
        UpdLog(kLogError, 0, 0xC0000426, 25);
    }
    // A failed start gives TRUE as well: FALSE is kept for the stop event and ends the thread.
    return TRUE;
}
