// CScheduleThread: the update service's schedule thread. It starts the
// outside update program "VOMEX32.EXE" of the install folder at the
// configured hour, every so many days or hours (ScheduleRule.h), optionally
// after a random delay and once at its own start. Its settings are guarded
// by the mutex "/MUTEX/SCHEDULE/NOREADWRITE" between it and the pipe server
// (SetSchedule); a launch and its delay run outside the mutex, and the delay
// ends on the stop event. Time comes from CScheduleClock.
#pragma once

#include "ScheduleRule.h"
#include "UpdServer.h"

#include <string>

// The schedule's clock: the local time, or for a test a clock that starts at
// the product key's test-only "TestClockStart" ("YYYY-MM-DD HH:MM:SS") and
// advances by each wait it is asked for, which lasts 1/"TestClockSpeed" of
// its length. Absent in every installation.
class CScheduleClock {
public:
    CScheduleClock();
    SYSTEMTIME Now() const;
    // Waits on the event for the length of clock time; TRUE when the event came.
    BOOL Wait(HANDLE hEvent, DWORD dwClockMs);
    BOOL IsTest() const { return m_bTest; }

private:
    BOOL m_bTest = FALSE;
    ULONGLONG m_ullStart = 0;  // FILETIME units
    ULONGLONG m_ullElapsedMs = 0;
    DWORD m_dwSpeed = 1;
};

class CScheduleThread : public CWorkerThread {
public:
    explicit CScheduleThread(const std::string& strInstallFolder) : m_strInstall(strInstallFolder) {}

    DWORD Run() override;
    void SetSchedule(DWORD dwHour, DWORD dwInterval, char chUnit, BOOL bAtStartup, BOOL bRandomize, BOOL bEnabled);

    static const char* const kMutexName;

private:
    HANDLE Lock();
    void Unlock(HANDLE hMutex);
    // Waits out the random delay when asked (FALSE: the service stops), then starts the program.
    BOOL LaunchUpdate(BOOL bRandomize);

    std::string m_strInstall;
    updsched::State m_state;
    CScheduleClock m_clock;
};
