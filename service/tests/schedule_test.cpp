// Scheduled scans: when events are due (a table over the local clock), and
// passes with a set clock that start the scanner (a recording stand-in as
// "Brelm.exe", in a folder with a blank), watch it to its end, drop the
// watcher, remove an ended one-time event, and refuse an event name that
// would add switches.
#include "ScheduleThread.h"
#include "ScheduleTiming.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "OutsideTestKit.h"
#include "SystemLogging.h"
#include "TraceLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

long long At(int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&t));
}

long long g_now = 0;
long long Now() { return g_now; }

struct AppRecord {
    LONG cls;
    std::string text;
};
std::vector<AppRecord> g_app;

// The application-log records of the passes.
class AppCatcher : public TraceDestination {
public:
    AppCatcher() : TraceDestination(GetGlobalLogContext()) {}
    int WriteAppLog(CVXAppLog* r) override {
        g_app.push_back({r->m_lClass, (LPCSTR)r->m_strData});
        return 0;
    }
};

std::string Runs() {
    char w[MAX_PATH];
    return outsidetest::ReadWholeFile(std::string(w, GetWindowsDirectoryA(w, MAX_PATH)) + "\\Vomex32.runs");
}

} // namespace

TEST(ScheduleTiming, NextRunsAndDueEvents) {
    ScheduleTiming daily{1, 1, 1, At(2026, 3, 9, 2, 0)};
    EXPECT_TRUE(ScheduleIsDue(daily, At(2026, 3, 10, 10, 35), 0));
    // One day later, then an hour back towards the start hour.
    EXPECT_EQ(ScheduleNextRun(daily, At(2026, 3, 10, 10, 35)), At(2026, 3, 11, 9, 35));
    EXPECT_FALSE(ScheduleIsDue(daily, At(2026, 3, 11, 9, 34), At(2026, 3, 10, 10, 35)));
    ScheduleTiming until = daily;
    until.hasUntil = true;
    until.until = At(2026, 3, 9, 23, 0);
    EXPECT_FALSE(ScheduleIsDue(until, At(2026, 3, 10, 10, 35), 0));
    EXPECT_FALSE(ScheduleIsDue(daily, At(2026, 3, 8, 10, 35), 0));  // before its start

    ScheduleTiming monthly{1, 3, 1, At(2026, 1, 31, 2, 0)};
    EXPECT_EQ(ScheduleNextRun(monthly, At(2026, 1, 31, 2, 0)), At(2026, 2, 28, 2, 0));
    ScheduleTiming m30{1, 3, 1, At(2026, 1, 30, 2, 0)};
    EXPECT_EQ(ScheduleNextRun(m30, At(2026, 1, 30, 2, 0)), At(2026, 2, 28, 2, 0));
    ScheduleTiming m15{1, 3, 1000, At(2026, 1, 15, 2, 0)};  // interval taken as 1
    EXPECT_EQ(ScheduleNextRun(m15, At(2026, 1, 15, 2, 0)), At(2026, 2, 15, 2, 0));

    ScheduleTiming once{0, 0, 0, At(2026, 3, 9, 2, 0)};
    once.excludeDays = 0xFF;  // no hold on a one-time event
    EXPECT_FALSE(ScheduleIsDue(once, At(2026, 3, 9, 2, 0), 0));
    EXPECT_TRUE(ScheduleIsDue(once, At(2026, 3, 9, 2, 0) + 1, 0));
    EXPECT_FALSE(ScheduleIsDue(once, At(2026, 3, 9, 3, 0), At(2026, 3, 9, 2, 30)));
    ScheduleTiming excluded = daily;
    excluded.excludeDays = 0xFF;
    EXPECT_FALSE(ScheduleIsDue(excluded, At(2026, 3, 10, 10, 35), 0));
}

TEST(SchedulePass, DueEventsRunTheScannerAndAreWatchedToTheirEnd) {
    // A program folder with a blank, and a program where an unquoted path
    // would find one first: "<base>\Program.exe" (the Brelm stand-in, which
    // records its runs in "Brelm.runs").
    const std::string base = outsidetest::NewFolder("schedprog");
    ASSERT_TRUE(CreateDirectoryA((base + "Program Files").c_str(), nullptr));
    const std::string prog = base + "Program Files\\";
    ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + "VOMEX32.exe").c_str(), (prog + "Brelm.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + "Brelm.exe").c_str(), (base + "Program.exe").c_str(), FALSE));
    char w[MAX_PATH];
    const std::string windows(w, GetWindowsDirectoryA(w, MAX_PATH));
    DeleteFileA((windows + "\\Vomex32.runs").c_str());
    DeleteFileA((windows + "\\Brelm.runs").c_str());
    CConfigObject config;
    auto add = [&](const char* name, LONG type) {
        auto* e = new CEventObject;
        e->m_strName = name;
        e->m_nType = type;
        e->m_nUnit = 1;
        e->m_nInterval = 1;
        e->SetStartTime(CTime(static_cast<__time64_t>(At(2026, 3, 9, 2, 0))));
        config.m_EventList.AddTail(e);
    };
    add("Nightly", 1);
    add("Once", 0);
    add("Bad\" /DELETEALL", 1);
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    CScheduleLinks links;
    links.pConfig = &config;
    links.pSettingsLock = &lock;
    links.strProgramFolder = prog.c_str();
    links.pfnNow = Now;
    g_now = At(2026, 3, 10, 10, 35);
    CreateLogContextA("schedule_test", "1");
    auto* catcher = new AppCatcher;
    CSystemLogging::InitializeLogSystem(nullptr, kComponentServices);
    CSystemLogging::SetglLogUse(1, 1, 0);
    CSystemLogging::SetglEventOptions(1, 1, 1, 1);
    CSystemLogging::SetglComponentOptions(1, 1, 1);

    RunSchedulePass(links);
    ASSERT_EQ(links.monitors.size(), 2u);  // the bad name never started
    // ... and is logged as a failure, never as started.
    int started = 0, failed = 0;
    for (const AppRecord& r : g_app) {
        const bool bad = r.text.find("DELETEALL") != std::string::npos;
        if (r.cls == kLogInformation && r.text.find("started") != std::string::npos) {
            ++started;
            EXPECT_FALSE(bad) << r.text;
        }
        if (r.cls == kLogError && bad) ++failed;
    }
    EXPECT_EQ(started, 2);
    EXPECT_EQ(failed, 1);
    CSystemLogging::CloseLoggingSystem();
    delete catcher;
    DeleteLogContext();
    for (auto& m : links.monitors) EXPECT_TRUE(m.second->WaitEnded(60000));
    std::string runs = Runs();
    EXPECT_NE(runs.find("/NOGUI /TYPE=Schedule /EVENT=\"Nightly\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("/EVENT=\"Once\""), std::string::npos) << runs;
    EXPECT_EQ(runs.find("DELETEALL"), std::string::npos) << runs;
    EXPECT_EQ(GetFileAttributesA((windows + "\\Brelm.runs").c_str()), INVALID_FILE_ATTRIBUTES)
        << outsidetest::ReadWholeFile(windows + "\\Brelm.runs");

    // The next pass drops the watchers and the ended one-time event.
    RunSchedulePass(links);
    EXPECT_TRUE(links.monitors.empty());
    EXPECT_EQ(config.m_EventList.GetCount(), 2);
    // Not due again until its next period.
    RunSchedulePass(links);
    EXPECT_TRUE(links.monitors.empty());
    g_now = At(2026, 3, 11, 9, 35);
    RunSchedulePass(links);
    EXPECT_EQ(links.monitors.count("Nightly"), 1u);
    for (auto& m : links.monitors) EXPECT_TRUE(m.second->WaitEnded(60000));
    DeleteCriticalSection(&lock);
}

// Run with TZ=Europe/Berlin (its own ctest entry): clocks go forward on 29
// March 2026 at 02:00 and back on 25 October 2026 at 03:00.
TEST(ScheduleTimingBerlin, RunsKeepTheirWallClockTimeAcrossBothChanges) {
    // Wine takes the zone from the host's TZ; the C library would read the
    // variable itself, in the Windows form, so it goes.
    _putenv("TZ=");
    _tzset();
    ASSERT_EQ(At(2026, 3, 29, 12, 0) - At(2026, 3, 28, 12, 0), 23 * 3600ll) << "the time zone is not Europe/Berlin";
    const ScheduleTiming late{1, 1, 1, At(2026, 3, 20, 23, 30)}, early{1, 1, 1, At(2026, 10, 20, 0, 30)};
    const struct {
        const char* what;
        const ScheduleTiming& t;
        long long lastRun, next;
    } cases[] = {
        {"23:30, over the change forward", late, At(2026, 3, 28, 23, 30), At(2026, 3, 29, 23, 30)},
        {"23:30, the day after", late, At(2026, 3, 29, 23, 30), At(2026, 3, 30, 23, 30)},
        {"00:30, over the change back", early, At(2026, 10, 25, 0, 30), At(2026, 10, 26, 0, 30)},
        {"00:30, the day after", early, At(2026, 10, 26, 0, 30), At(2026, 10, 27, 0, 30)},
    };
    for (const auto& c : cases) EXPECT_EQ(ScheduleNextRun(c.t, c.lastRun), c.next) << c.what;
}
