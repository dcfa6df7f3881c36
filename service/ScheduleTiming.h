// When a scheduled on-demand event is due: the next run of a repeating
// event from its start, interval, unit and last run, with the month and
// daylight-saving rules of the schedule, in the process's local time. Pure
// functions over times in seconds since 1970; any thread.
#pragma once

#include <ctime>

struct ScheduleTiming {
    long type = 0;        // 0 once, 1 repeating
    long unit = 0;        // 0 hours, 1 days, 2 weeks, 3 months
    long interval = 0;    // months: 1 to 999, else taken as 1
    long long start = 0;  // S, the wall-clock start instant
    long long until = 0;  // U
    bool hasUntil = false;
    unsigned long excludeDays = 0;  // 0x01 Sunday ... 0x40 Saturday, 0x80 on
};

// Whether today (the local week day of now) is excluded.
bool ScheduleDayExcluded(const ScheduleTiming& t, long long now);
// N, the next run of a repeating event after the last run L (0: never ran).
long long ScheduleNextRun(const ScheduleTiming& t, long long lastRun);
// Whether the event is due at now.
bool ScheduleIsDue(const ScheduleTiming& t, long long now, long long lastRun);
