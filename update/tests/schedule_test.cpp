// The update schedule's rules by tables, on a test clock that steps as the
// schedule thread waits (30 s rounds, 31 s more after a matching minute):
// the Update key's defaults, the line SetSchedule prints, and the launches
// of hour and day schedules over several days.
#include "ScheduleRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The launches (as "day hh:mm") of the thread's rounds from day 0 at the
// given time until `days` have passed.
std::vector<std::string> Launches(updsched::Settings s, unsigned startHour, unsigned startMinute, unsigned days)
{
    updsched::State state = updsched::StartState(s);
    std::vector<std::string> out;
    unsigned long long ms = (startHour * 60ull + startMinute) * 60000ull, wait = 0;
    const unsigned long long end = days * 86400000ull;
    while ((ms += wait) < end) {
        unsigned minuteOfDay = static_cast<unsigned>(ms / 60000 % 1440), day = static_cast<unsigned>(ms / 86400000);
        updsched::Round r = updsched::RunRound(state, minuteOfDay / 60, minuteOfDay % 60);
        if (r.launch) {
            char sz[32];
            std::snprintf(sz, sizeof sz, "%u %02u:%02u", day, minuteOfDay / 60, minuteOfDay % 60);
            out.push_back(sz);
        }
        wait = updsched::kRoundMs + (r.matched ? updsched::kMatchedExtraMs : 0);
    }
    return out;
}

updsched::Settings Make(unsigned hour, unsigned interval, char unit, bool enabled = true)
{
    updsched::Settings s;
    s.hour = hour, s.interval = interval, s.unit = unit, s.enabled = enabled;
    return s;
}

}  // namespace

TEST(UpdateSchedule, TheKeysDefaultsAndTheLineSetSchedulePrints)
{
    struct {
        unsigned hour, interval, wantHour, wantInterval;
    } cases[] = {{0, 0, 9, 7}, {24, 1, 0, 1}, {12, 2, 0, 2}, {9, 6, 9, 6}, {23, 30, 23, 30}};
    for (const auto& c : cases) {
        updsched::Settings s = Make(c.hour, c.interval, 'D');
        updsched::ApplyDefaults(s);
        EXPECT_EQ(s.hour, c.wantHour) << c.hour;
        EXPECT_EQ(s.interval, c.wantInterval) << c.interval;
    }
    EXPECT_EQ(updsched::ScheduleLine(Make(9, 6, 'H')), "9 6 H\r\n");
    EXPECT_EQ(updsched::ScheduleLine(Make(0, 7, 'D')), "0 7 D\r\n");
}

TEST(UpdateSchedule, LaunchesOnTheHourEverySoManyHoursOrDays)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Launches(Make(9, 6, 'H'), 8, 0, 2),
              (V{"0 09:00", "0 15:00", "0 21:00", "1 03:00", "1 09:00", "1 15:00", "1 21:00"}));
    // The first 09:00 after the settings, then every seventh day.
    EXPECT_EQ(Launches(Make(9, 7, 'D'), 10, 0, 16), (V{"1 09:00", "8 09:00", "15 09:00"}));
    EXPECT_EQ(Launches(Make(0, 1, 'D'), 23, 59, 3), (V{"1 00:00", "2 00:00"}));
    // An interval of a day or more in hours comes back within the day.
    EXPECT_EQ(Launches(Make(9, 48, 'H'), 8, 0, 2), (V{"0 09:00", "1 09:00"}));
    // Disabled, or the Update key missing at start (hour 0, interval 0, days): never.
    EXPECT_TRUE(Launches(Make(9, 1, 'H', false), 8, 0, 2).empty());
    EXPECT_TRUE(Launches(Make(0, 0, 0, false), 0, 0, 3).empty());
}
