// The update schedule's rules: the settings as the Update key gives them
// (with their defaults), the line SetSchedule prints, and one round of the
// schedule thread at a local hour and minute. Portable C++; pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace updsched {

// The thread's round and the extra wait after a matching minute, in ms.
inline constexpr std::uint32_t kRoundMs = 30000;
inline constexpr std::uint32_t kMatchedExtraMs = 31000;
// A launch's random delay: 0 to 49 whole minutes.
inline constexpr std::uint32_t kRandomMinutes = 50;

struct Settings {
    std::uint32_t hour = 0, interval = 0;
    char unit = 0;  // 'H' hours; anything else days
    bool atStartup = false, randomize = false, enabled = false;
};

// After the values were read: an interval of 0 becomes 7 and an hour of 0
// becomes 9; then 24 becomes 12 and 12 becomes 0.
void ApplyDefaults(Settings& s);

// "%d %d %c\r\n" of hour, interval and unit.
std::string ScheduleLine(const Settings& s);

struct State {
    Settings settings;
    std::uint32_t nextHour = 0;
    std::uint32_t dayCounter = 0, nextDay = 0;
};

// The state SetSchedule makes: the next hour is the hour, the day counting starts again.
State StartState(const Settings& s);

struct Round {
    bool matched = false;  // the next hour's minute 0: the next wait is longer
    bool launch = false;
};
// One round at the local hour and minute.
Round RunRound(State& state, unsigned hour, unsigned minute);

}  // namespace updsched
