// The daylight-saving correction of a scheduled run, shared by the Schedule
// page and the scanning service's scheduler. Pure; any thread.
#pragma once

// Seconds to add to a run whose local hour is nRunHour so that it keeps the
// start's hour of day across a change of daylight saving time. The hours
// are compared round the clock: 00:30 after a 23:30 start is an hour late,
// not 23 hours early.
inline long long CvxStartHourCorrection(int nRunHour, int nStartHour) {
    int d = nRunHour - nStartHour;
    if (d > 12) d -= 24;
    else if (d < -12) d += 24;
    return d > 0 ? -3600 : d < 0 ? 3600 : 0;
}
