// CTime and CTimeSpan in local time with the zone's daylight-saving rules.
// The test runs with TZ=Europe/Berlin (UTC+1, +2 in summer).
#include <afx.h>

#include <gtest/gtest.h>

TEST(CTime, LocalTimeFollowsTheZonesDaylightSaving) {
    struct Case {
        int y, mo, d, h, mi, s;
        __time64_t utc;
    };
    const Case cases[] = {
        {2026, 1, 15, 12, 0, 0, 1768474800},   // winter: 11:00 UTC
        {2026, 7, 15, 12, 0, 0, 1784109600},   // summer: 10:00 UTC
        {2026, 3, 29, 1, 59, 59, 1774745999},  // last second before the change
        {2026, 3, 29, 3, 0, 0, 1774746000},    // first second after it
    };
    for (const Case& c : cases) {
        CTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.GetTime(), c.utc) << c.mo << "/" << c.d;
        EXPECT_EQ(CTime(c.utc).GetHour(), c.h);
        EXPECT_EQ(CTime(c.utc).GetDay(), c.d);
    }
    CTime summer(1784109600);
    EXPECT_EQ(summer.Format("%H:%M:%S %a %b %d %Y"), "12:00:00 Wed Jul 15 2026");
    EXPECT_EQ(summer.FormatGmt("%H:%M:%S %d-%b-%Y"), "10:00:00 15-Jul-2026");
    EXPECT_EQ(summer.GetDayOfWeek(), 4);
    struct tm tm;
    ASSERT_NE(summer.GetLocalTm(&tm), nullptr);
    EXPECT_EQ(tm.tm_isdst, 1);
    ASSERT_NE(CTime(1768474800).GetLocalTm(&tm), nullptr);
    EXPECT_EQ(tm.tm_isdst, 0);
    // Out-of-range fields carry over, as schedule arithmetic relies on.
    EXPECT_EQ(CTime(2026, 12, 32, 0, 0, 0), CTime(2027, 1, 1, 0, 0, 0));
    EXPECT_EQ(CTime(2026, 13, 1, 24, 0, 0), CTime(2027, 1, 2, 0, 0, 0));
}

TEST(CTimeSpan, PartsArithmeticAndFormat) {
    CTimeSpan span(1, 2, 3, 4);
    EXPECT_EQ(span.GetTotalSeconds(), 93784);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 2);
    EXPECT_EQ(span.GetMinutes(), 3);
    EXPECT_EQ(span.GetSeconds(), 4);
    EXPECT_EQ(span.GetTotalMinutes(), 1563);
    EXPECT_EQ(span.Format("%D days %H:%M:%S 100%%"), "1 days 02:03:04 100%");
    CTime a(1000), b = a + CTimeSpan(0, 0, 0, 30);
    EXPECT_EQ((b - a).GetTotalSeconds(), 30);
    EXPECT_LT(a, b);
    EXPECT_GE(CTime::GetCurrentTime().GetTime(), 1768474800);
}
