// ScheduleTiming (see ScheduleTiming.h).
#include "ScheduleTiming.h"

#include "ScheduleHour.h"

namespace {

std::tm Local(long long t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm r{};
    localtime_s(&r, &tt);
    return r;
}

bool Leap(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int DaysOfMonth(int month0, int year)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && Leap(year) ? 29 : kDays[month0];
}

} // namespace

bool ScheduleDayExcluded(const ScheduleTiming& t, long long now)
{
    // Bit 0x80 turns the exclusion on: 0x82 excludes Mondays, 0x02 alone excludes nothing.
    return (t.excludeDays & 0x80) && (t.excludeDays & (1ul << Local(now).tm_wday));
}

long long ScheduleNextRun(const ScheduleTiming& t, long long lastRun)
{
    long long n = 0;
    if (t.unit >= 0 && t.unit <= 2) {
        static const long long kUnit[] = {3600, 86400, 604800};
        n = lastRun != 0 ? lastRun + t.interval * kUnit[t.unit] : t.start;
        // Hourly steps and first runs are not tied to the start hour, so they skip the correction
        // below.
        if (t.unit == 0 || lastRun == 0) return n;
    } else if (t.unit == 3) {
        long interval = t.interval < 1 || t.interval > 999 ? 1 : t.interval;
        n = lastRun;
        for (long i = 0; i < interval; ++i) {
            std::tm m = Local(n);
            // Adds the length of the month n stands in: 31 January plus 31 days is 3 March in a
            // common year.
            n += static_cast<long long>(DaysOfMonth(m.tm_mon, m.tm_year + 1900)) * 86400;
        }
        const int s = Local(t.start).tm_mday;
        std::tm c = Local(n);
        if (s > 28 && c.tm_mday < 4) {
            // Steps back to the last day of the skipped month: 3 March less 3 days is 28 February.
            n -= static_cast<long long>(c.tm_mday) * 86400;
        } else if (s > c.tm_mday) {
            // Returns to the start day after a short month: 28 March becomes 31 March when the
            // start was on the 31st.
            int dom = DaysOfMonth(c.tm_mon, c.tm_year + 1900);
            c.tm_mday = s < dom ? s : dom;
            c.tm_sec = 0;
            c.tm_isdst = -1;
            n = static_cast<long long>(std::mktime(&c));
        }
    } else {
        return -1;  // no period for other units
    }
    // Adding fixed seconds across a clock change can shift the local hour, so the start hour goes
    // into the correction.
    return n + CvxStartHourCorrection(Local(n).tm_hour, Local(t.start).tm_hour);
}

bool ScheduleIsDue(const ScheduleTiming& t, long long now, long long lastRun)
{
    if (t.type == 1) {
        if (ScheduleDayExcluded(t, now) || now < t.start || (t.hasUntil && now > t.until)) return false;
        long long n = ScheduleNextRun(t, lastRun);
        // n is -1 for an unknown unit, which is never due.
        return n >= 0 && n <= now;
    }
    if (t.type == 0) return now > t.start && lastRun == 0;
    return false;
}
