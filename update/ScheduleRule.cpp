// The update schedule's rules: see ScheduleRule.h.
#include "ScheduleRule.h"

#include <cstdio>

namespace updsched {

void ApplyDefaults(Settings& s)
{
    if (s.interval == 0) s.interval = 7;
    if (s.hour == 0) s.hour = 9;
    if (s.hour == 24) s.hour = 12;
    if (s.hour == 12) s.hour = 0;
}

std::string ScheduleLine(const Settings& s)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%d %d %c\r\n", static_cast<int>(s.hour), static_cast<int>(s.interval),
                  s.unit ? s.unit : ' ');
    return sz;
}

State StartState(const Settings& s)
{
    State st;
    st.settings = s;
    st.nextHour = s.hour;
    return st;
}

Round RunRound(State& st, unsigned hour, unsigned minute)
{
    Round r;
    if (hour != st.nextHour || minute != 0) return r;
    r.matched = true;
    if (st.settings.unit == 'H') {
        // Kept within the day whatever the interval (one of 48 hours comes
        // back at the same hour instead of never).
        st.nextHour = (st.nextHour + st.settings.interval) % 24;
        r.launch = st.settings.enabled;
    } else {
        bool bDue = st.dayCounter == st.nextDay;
        if (bDue) st.nextDay += st.settings.interval;
        ++st.dayCounter;
        r.launch = bDue && st.settings.enabled;
    }
    return r;
}

}  // namespace updsched
