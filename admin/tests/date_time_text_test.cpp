// The date and time text rules of the extension's controls: display and
// parsing under several short-date settings, the date keys and jumps, the
// calendar's cells and month steps, and the time and number spinners' text,
// steps and limits; the Schedule page's next-run times.
#include "DateTimeText.h"
#include "Schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace zytsadm;

namespace {

// Handed to ParseDate and JumpDate as today, so no result depends on the clock. Expected values
// lean on it: "12/25" becomes 25 December 2026, day 0 becomes the 17th, and 29 February without a
// usable year fails because 2026 is no leap year. Changing this date means changing those rows
// too.
const CDate kToday{2026, 12, 17};

// A null sShortDate is passed on as an empty optional, meaning the setting is absent, which is a
// different input from an empty string. The view does not own its text; the callers pass literals,
// which outlive the call.
CDateFormat Format(const char* sDate, const char* sShortDate) {
    return DateFormatFromSettings(sDate, sShortDate ? std::optional<std::string_view>(sShortDate) : std::nullopt);
}

}  // namespace

// The order and the digit counts come from the short-date pattern, in either letter case, while
// the separator comes from sDate. A missing pattern gives the same result as "M/d/yy". When the
// separator does not occur in the pattern, as with "/" and "dd-MM-yyyy", the day-first order is
// still found but all three digit flags stay false.
TEST(DateText, SettingsGiveTheOrderDigitsAndSeparator) {
    const struct {
        const char *sDate, *sShortDate;
        int order;
        bool day2, month2, year4;
        char sep;
    } cases[] = {
        {".", "dd.MM.yyyy", kDayFirst, true, true, true, '.'},
        {"/", "M/d/yy", kMonthFirst, false, false, false, '/'},
        {"-", "yyyy-MM-dd", kYearFirst, true, true, true, '-'},
        {"/", nullptr, kMonthFirst, false, false, false, '/'},
        {"", "d/M/yyyy", kDayFirst, false, false, true, '/'},  // no separator: '/'
        {"/", "dd-MM-yyyy", kDayFirst, false, false, false, '/'},  // not split: no part fits
        {".", "DD.mm.YY", kDayFirst, true, true, false, '.'},
    };
    for (const auto& c : cases) {
        CDateFormat f = Format(c.sDate, c.sShortDate);
        EXPECT_EQ(f.nOrder, c.order) << c.sShortDate;
        EXPECT_EQ(f.bTwoDigitDay, c.day2) << c.sShortDate;
        EXPECT_EQ(f.bTwoDigitMonth, c.month2) << c.sShortDate;
        EXPECT_EQ(f.bFourDigitYear, c.year4) << c.sShortDate;
        EXPECT_EQ(f.chSeparator, c.sep) << c.sShortDate;
    }
}

// The digit flags decide the padding of each part by itself: 5 March 1999 is "05.03.1999" with
// two-digit parts and "3/5/99" without them. A two-digit year keeps its leading zero, so 2007
// shows as "07" and 2000 as "00".
TEST(DateText, DatesShowInTheSettingsForm) {
    const struct {
        const char *sDate, *sShortDate;
        CDate d;
        const char* text;
    } cases[] = {
        {".", "dd.MM.yyyy", {1999, 3, 5}, "05.03.1999"},
        {"/", "M/d/yy", {1999, 3, 5}, "3/5/99"},
        {"/", "M/d/yy", {2007, 11, 25}, "11/25/07"},
        {"-", "yyyy-MM-dd", {2037, 12, 31}, "2037-12-31"},
        {"/", "d/M/yy", {2000, 1, 9}, "9/1/00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDate(Format(c.sDate, c.sShortDate), c.d), c.text);
}

// A bad day or month makes the parse fail, but a bad year does not: it is replaced by today's
// year. Two-digit years 00 to 37 mean 2000 to 2037 and 70 to 99 mean 1970 to 1999, so "1/1/37" is
// 2037 and "1/1/50" falls back to 2026. Repeated separators, spaces and text after the year are
// skipped. Month 0 fails although day 0 stands for today's day.
TEST(DateText, TypedDatesParseOrFail) {
    const CDateFormat dmy4 = Format(".", "dd.MM.yyyy"), dmy = Format("/", "d/M/yyyy"), mdy = Format("/", "M/d/yy"),
                      ymd = Format("-", "yyyy-MM-dd");
    // The rows point at the formats above instead of copying them, so those must stay declared
    // ahead of the table and live as long as it does.
    const struct {
        const CDateFormat* f;
        const char* text;
        std::optional<CDate> d;
    } cases[] = {
        {&dmy4, "5.3.99", CDate{1999, 3, 5}},
        {&dmy4, " 05..03. 1999 trailing", CDate{1999, 3, 5}},
        {&mdy, "3/5/99", CDate{1999, 3, 5}},
        {&mdy, "1/1/50", CDate{2026, 1, 1}},  // 38..69: no year
        {&mdy, "1/1/37", CDate{2037, 1, 1}},
        {&mdy, "1/1/70", CDate{1970, 1, 1}},
        {&mdy, "1/1/2038", CDate{2026, 1, 1}},
        {&mdy, "1/1/00", CDate{2000, 1, 1}},
        {&mdy, "12/25", CDate{2026, 12, 25}},  // no year: this year's
        {&mdy, "12/0/1999", CDate{1999, 12, 17}},  // day 0: today's day
        {&ymd, "2004-2-29", CDate{2004, 2, 29}},
        {&dmy, "31/4/1999", std::nullopt},
        {&dmy, "12/13/1999", std::nullopt},
        {&dmy, "123/1/1999", std::nullopt},
        {&dmy, "32/1/1999", std::nullopt},
        {&dmy, "29/2/1900", std::nullopt},  // 1900 is no year of the range: this year's, 2026
        {&dmy, "29/2/2000", CDate{2000, 2, 29}},
        {&dmy, "29/2/2100", std::nullopt},
        {&mdy, "", std::nullopt},
        {&mdy, "abc", std::nullopt},
        {&mdy, "0/1/99", std::nullopt},
        {&mdy, "1/1/99999999999999999999", CDate{2026, 1, 1}},
    };
    for (const auto& c : cases) {
        // Whether there is a date at all is settled first with ASSERT, because reading an empty
        // optional on either side would be undefined.
        auto got = ParseDate(c.text, *c.f, kToday);
        ASSERT_EQ(got.has_value(), c.d.has_value()) << c.text;
        if (got) EXPECT_EQ(*got, *c.d) << c.text;
    }
}

// Both calls take 1 June as today, so only the year differs: 2026 has no 29 February and refuses
// "29/2", 2028 has one and accepts it. The check therefore has to come after the missing year has
// been filled in. In the last case day 0 turns into 30 and the date is refused, not cut down to 28
// February.
TEST(DateText, TheDayOfAYearlessDateIsCheckedInTheYearUsed) {
    const CDateFormat dmy = Format("/", "d/M/yyyy");
    EXPECT_FALSE(ParseDate("29/2", dmy, CDate{2026, 6, 1}));
    EXPECT_EQ(ParseDate("29/2", dmy, CDate{2028, 6, 1}), (CDate{2028, 2, 29}));
    // Day 0 stands for today's day, which February of this year may lack.
    EXPECT_FALSE(ParseDate("0/2/2026", dmy, CDate{2026, 3, 30}));
}

TEST(DateText, KeysStepJumpOrEdit) {
    // The range runs from 1 January 1970 to 31 December 2037, and a step beyond either end gives
    // back the same day. Inside it the calendar rules hold: 28 February 2000 steps to the 29th,
    // and 31 December 1999 steps into the next year.
    EXPECT_EQ(StepDay({2037, 12, 31}, 1), (CDate{2037, 12, 31}));
    EXPECT_EQ(StepDay({1970, 1, 1}, -1), (CDate{1970, 1, 1}));
    EXPECT_EQ(StepDay({2000, 2, 28}, 1), (CDate{2000, 2, 29}));
    EXPECT_EQ(StepDay({1999, 12, 31}, 1), (CDate{2000, 1, 1}));
    // The three dates belong to one week that runs from Sunday the 13th to Saturday the 19th. 'K'
    // goes to its Saturday and 'W' to its Sunday, and a date already there stays, so pressing the
    // key again does not move on by a week.
    const CDate wednesday{2026, 12, 16}, saturday{2026, 12, 19}, sunday{2026, 12, 13};
    const struct {
        CDate from;
        char key;
        CDate to;
    } jumps[] = {
        {wednesday, 'K', {2026, 12, 19}}, {saturday, 'k', saturday}, {wednesday, 'W', sunday}, {sunday, 'w', sunday},
        {{2024, 2, 10}, 'H', {2024, 2, 29}}, {{2023, 2, 10}, 'h', {2023, 2, 28}}, {wednesday, 'M', {2026, 12, 1}},
        {wednesday, 'R', {2026, 12, 31}}, {wednesday, 'Y', {2026, 1, 1}}, {{1999, 1, 1}, 'T', kToday},
        {{2037, 12, 31}, 'K', {2037, 12, 31}},  // Saturday 2 January 2038 is out of range
        {{1970, 1, 1}, 'W', {1970, 1, 1}},
    };
    // Either letter case works. 'M' and 'H' give the first and last day of the month, 'Y' and 'R'
    // those of the year, and 'T' ignores the starting date. A target outside the range leaves the
    // date as it was: the Sunday before 1 January 1970 lies in 1969. A letter without a jump gives
    // an empty result.
    for (const auto& j : jumps) EXPECT_EQ(JumpDate(j.from, j.key, kToday), j.to) << j.key;
    EXPECT_FALSE(JumpDate(wednesday, 'Q', kToday));

    // The same character can mean different things by the two counts. A digit edits at a count of
    // 3 and is ignored at 12, where backspace still passes. The separator is typed while the text
    // has one of them and moves to the next field once it has two. Plus and minus are tested
    // before the separator, which is why '-' stays a day step even in a "-" format.
    const struct {
        char ch, sep;
        int outside, seps;
        DateKey key;
    } keys[] = {
        {'5', '/', 3, 2, DateKey::Edit},       {'\b', '/', 12, 2, DateKey::Edit},
        {'5', '/', 12, 2, DateKey::Ignore},    {'+', '/', 5, 2, DateKey::NextDay},
        {'=', '/', 5, 2, DateKey::NextDay},    {'_', '/', 5, 2, DateKey::PreviousDay},
        {'t', '/', 5, 2, DateKey::Jump},       {'q', '/', 5, 2, DateKey::Beep},
        {'/', '/', 5, 2, DateKey::NextField},  {'/', '/', 5, 1, DateKey::Edit},
        {'-', '-', 5, 1, DateKey::PreviousDay},  // "-" as separator cannot be typed
        {'.', '/', 5, 2, DateKey::Beep},
    };
    for (const auto& k : keys)
        EXPECT_EQ(ClassifyDateKey(k.ch, k.sep, k.outside, k.seps), k.key) << k.ch << " " << k.outside;
}

// In "05/03/1999" the fields lie at 0 to 2, 3 to 5 and 6 to 10, with the end exclusive. The end of
// the selection alone does not decide: a bare caret at 4, inside the second field, moves to the
// third, but a caret at 0 selects the first field itself.
TEST(DateText, TheNextFieldFollowsTheSelection) {
    const struct {
        int start, end, newStart, newEnd;
    } cases[] = {
        {0, 0, 0, 2},   // at the start: the first field
        {0, 2, 3, 5},   // the first field selected: the second
        {3, 5, 6, 10},  // the second: the third, to the end
        {6, 10, 0, 2},  // the last: the first again
        {4, 4, 6, 10},
    };
    for (const auto& c : cases) {
        // Starting at -1, which is no position in the text, makes an output that was left
        // unwritten show up as a mismatch.
        int s = -1, e = -1;
        NextDateField("05/03/1999", '/', c.start, c.end, &s, &e);
        EXPECT_EQ(s, c.newStart) << c.start << "," << c.end;
        EXPECT_EQ(e, c.newEnd) << c.start << "," << c.end;
    }
}

// A cell is the weekday column of the month's first day, Sunday being 0, plus the day less one.
// March 1999 begins on a Monday, so the 1st is cell 1, cell 0 is 28 February and cell 32 is 1
// April. August 2026 begins on a Saturday, so the 31st is 6 + 30 = 36.
TEST(Calendar, CellsCountCalendarDays) {
    EXPECT_EQ(CellOfDate({1999, 3, 1}), 1);  // a Monday
    EXPECT_EQ(CellOfDate({1999, 3, 31}), 31);
    EXPECT_EQ(DateOfCell(1999, 3, 0), (CDate{1999, 2, 28}));
    EXPECT_EQ(DateOfCell(1999, 3, 32), (CDate{1999, 4, 1}));
    EXPECT_EQ(DateOfCell(2000, 2, CellOfDate({2000, 2, 29})), (CDate{2000, 2, 29}));
    // A month that starts on a Saturday fills the sixth row.
    EXPECT_EQ(CellOfDate({2026, 8, 31}), 36);
    EXPECT_EQ(CellOfDate({2015, 10, 31}), 34);
    // Every day of the range has its own cell in its month, in order.
    for (CDate d{1970, 1, 1}; d.nYear <= 2037; d = AddDays(d, 1)) {
        // The loop ends only because AddDays goes on into 2038; StepDay stays on 31 December 2037
        // and would repeat it for ever. Converting each cell back to its date also shows that no
        // two days of a month share a cell.
        const int cell = CellOfDate(d);
        ASSERT_TRUE(cell >= 0 && cell < kCalendarCells);
        ASSERT_EQ(DateOfCell(d.nYear, d.nMonth, cell), d);
    }
}

// A month step keeps the day where it can and otherwise takes the last day of the new month, so 31
// January goes to 28 or 29 February. A move that would leave the range is dropped as a whole: 5
// January 1970 less seven days stays the 5th and is not cut to the 1st.
TEST(Calendar, MovesAndMonthStepsStayInTheRange) {
    const struct {
        CDate from;
        int days, months;
        CDate to;
    } cases[] = {
        {{1999, 1, 31}, 0, 1, {1999, 2, 28}},  {{2000, 1, 31}, 0, 1, {2000, 2, 29}},
        {{2000, 3, 31}, 0, -1, {2000, 2, 29}}, {{1999, 12, 15}, 0, 1, {2000, 1, 15}},
        {{1970, 1, 20}, 0, -1, {1970, 1, 20}}, {{2037, 12, 2}, 0, 1, {2037, 12, 2}},
        {{1999, 4, 30}, 1, 0, {1999, 5, 1}},   {{1999, 5, 1}, -1, 0, {1999, 4, 30}},
        {{1999, 2, 25}, 7, 0, {1999, 3, 4}},   {{2037, 12, 31}, 1, 0, {2037, 12, 31}},
        {{1970, 1, 5}, -7, 0, {1970, 1, 5}},
    };
    for (const auto& c : cases) {
        // Each row sets either days or months and leaves the other 0; a nonzero month count picks
        // the month step.
        CDate to = c.months ? CalendarStepMonth(c.from, c.months) : CalendarMoveDays(c.from, c.days);
        EXPECT_EQ(to, c.to) << c.from.nYear << "-" << c.from.nMonth << "-" << c.from.nDay;
    }
}

// Newlines and commas both divide the list, as between March and April here. Months count from 1,
// and a month beyond the end of the list gives an empty result, not an empty name.
TEST(Calendar, MonthNamesComeFromTheList) {
    const char* names = "January\nFebruary\nMarch,April\nMay\nJune\nJuly\nAugust\nSeptember\nOctober\nNovember\nDecember";
    EXPECT_EQ(MonthName(names, 1), "January");
    EXPECT_EQ(MonthName(names, 3), "March");
    EXPECT_EQ(MonthName(names, 4), "April");
    EXPECT_EQ(MonthName(names, 12), "December");
    EXPECT_FALSE(MonthName("Jan\nFeb", 3));
    EXPECT_FALSE(MonthName(names, 13));
}

TEST(TimeText, TimesShowParseAndStep) {
    // The flag pads only the hour; minutes have two digits either way.
    EXPECT_EQ(FormatTime(7, 5, ":", false), "7:05");
    EXPECT_EQ(FormatTime(7, 5, ":", true), "07:05");
    EXPECT_EQ(FormatTime(23, 59, ".", false), "23.59");
    const struct {
        const char* text;
        std::optional<CHourMinute> t;
    } cases[] = {
        {"7:5", CHourMinute{7, 5}}, {"00:00", CHourMinute{0, 0}}, {":", CHourMinute{0, 0}},
        {"23:59", CHourMinute{23, 59}}, {"24:00", std::nullopt}, {"12:60", std::nullopt},
        {"ab:10", std::nullopt}, {"1230", std::nullopt}, {"12:3x", CHourMinute{12, 3}},
        {"12:x", std::nullopt}, {"99999999999:1", std::nullopt},
    };
    // An empty part counts as 0, so ":" is midnight, but a part that begins with a letter is
    // refused. Characters after the digits are dropped, which makes "12:3x" 12:03. The separator
    // is required, and a number too long for an integer is refused, not wrapped into a valid hour.
    for (const auto& c : cases) EXPECT_EQ(ParseTime(c.text, ":"), c.t) << c.text;
    // The separator may be longer than one character, and the parser has to skip all of it to read
    // back what FormatTime wrote.
    EXPECT_EQ(ParseTime(FormatTime(9, 41, ": ", false), ": "), (CHourMinute{9, 41}));

    // Times wrap round midnight in both directions, unlike dates, which stop at the ends of their
    // range. Crossing a full hour carries into the hour, as from 10:59 to 11:00.
    EXPECT_EQ(StepTime({23, 59}, true), (CHourMinute{0, 0}));
    EXPECT_EQ(StepTime({0, 0}, false), (CHourMinute{23, 59}));
    EXPECT_EQ(StepTime({10, 59}, true), (CHourMinute{11, 0}));
    EXPECT_EQ(StepTime({10, 0}, false), (CHourMinute{9, 59}));

    // Five characters, as in "23:59", are the limit. The last argument tells whether the key would
    // make the text longer: with false it replaces selected text and is accepted at full length.
    // Backspace passes at any length tested here.
    EXPECT_FALSE(TimeKeyAccepted('1', ":", 5, true));  // a sixth character
    EXPECT_TRUE(TimeKeyAccepted('1', ":", 5, false));  // replaces the selection
    EXPECT_TRUE(TimeKeyAccepted('\b', ":", 5, true));
    EXPECT_TRUE(TimeKeyAccepted(':', ":", 2, true));
    EXPECT_FALSE(TimeKeyAccepted('a', ":", 2, true));
}

// An empty result means that the number stays as it is. A value below the minimum can still be
// stepped up into the range, 0 to 1, but not down.
TEST(NumberSpin, StepsStopAtTheLimits) {
    EXPECT_EQ(StepNumber(998, 1, 999, true), 999u);
    EXPECT_FALSE(StepNumber(999, 1, 999, true));
    EXPECT_FALSE(StepNumber(1, 1, 999, false));
    EXPECT_FALSE(StepNumber(0, 1, 999, false));  // a typed 0 stays until stepped up
    EXPECT_EQ(StepNumber(0, 1, 999, true), 1u);
    EXPECT_FALSE(NumberKeyAccepted('4', 3, true, 3));
    EXPECT_TRUE(NumberKeyAccepted('4', 3, false, 3));
    EXPECT_FALSE(NumberKeyAccepted('x', 0, true, 3));
    // Text without digits reads as 0, a leading zero does not make the number octal, and a number
    // too large is held at 65535, the largest 16-bit value.
    EXPECT_EQ(NumberOfText(""), 0u);
    EXPECT_EQ(NumberOfText("042"), 42u);
    EXPECT_EQ(NumberOfText("99999999"), 65535u);
}

namespace {

// Builds a local wall-clock time. tm counts years from 1900 and months from 0, and an isdst of -1
// lets mktime decide whether summer time applies on that day; a fixed 0 would shift summer dates
// by an hour.
std::time_t At(int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

}  // namespace

TEST(ScheduleNextRun, RepeatingOnceAndSkippedDays) {
    // A repeating event has nType 1; the unit and interval are left at their defaults, which give
    // one run a day. The inputs below are copies with single fields changed: unit 0 steps by
    // hours, 2 by weeks and 3 by months.
    NextRunInput daily;
    daily.nType = 1;
    daily.start = At(2026, 3, 9, 10, 0);
    NextRunInput dailyUntil = daily;
    dailyUntil.bUntil = true;
    dailyUntil.until = At(2026, 3, 10, 9, 0);
    // Each month is counted from the original start, not from the run before. From 31 January the
    // runs fall on 28 February, 31 March and 30 April; stepping on from the shortened February
    // date would stay on the 28th.
    NextRunInput monthly31 = daily;
    monthly31.nUnit = 3;
    monthly31.start = At(2026, 1, 31, 10, 0);
    NextRunInput monthly31Leap = monthly31;
    monthly31Leap.start = At(2028, 1, 31, 10, 0);
    NextRunInput monthly15 = monthly31;
    monthly15.start = At(2026, 1, 15, 10, 0);
    NextRunInput weekly = daily;
    weekly.nUnit = 2;
    NextRunInput hourly3 = daily;
    hourly3.nUnit = 0;
    hourly3.nInterval = 3;
    // With all days skipped no step can reach an allowed day, and with an interval of 0 no step
    // moves forward. Both must end with NoFurtherRun instead of searching on.
    NextRunInput allSkipped = daily;
    allSkipped.excludeDays = 0xFF;
    NextRunInput noInterval = daily;
    noInterval.nInterval = 0;
    NextRunInput once;
    once.start = At(2026, 3, 12, 8, 30);
    NextRunInput onceRan = once;
    onceRan.lastRun = At(2026, 3, 12, 8, 31);
    NextRunInput onceOnSunday = once;  // 15 March 2026 is a Sunday; Sunday and Monday skipped
    onceOnSunday.start = At(2026, 3, 15, 8, 30);
    // The start on Sunday the 15th moves to Monday, which is skipped as well, and lands on Tuesday
    // the 17th at the same 08:30. With an end at midnight on the 16th that day is too late, so the
    // end must be tested after the skipping.
    onceOnSunday.excludeDays = 0x80 | 0x01 | 0x02;
    NextRunInput skipPastUntil = onceOnSunday;
    skipPastUntil.bUntil = true;
    skipPastUntil.until = At(2026, 3, 16, 0, 0);
    const struct {
        const char* what;
        NextRunInput in;
        std::time_t now;
        NextRun kind;
        std::time_t when;
    } cases[] = {
        {"daily, before today's run", daily, At(2026, 3, 10, 9, 0), NextRun::Time, At(2026, 3, 10, 10, 0)},
        {"daily, after today's run", daily, At(2026, 3, 10, 11, 0), NextRun::Time, At(2026, 3, 11, 10, 0)},
        {"daily, its end before the next run", dailyUntil, At(2026, 3, 9, 11, 0), NextRun::NoFurtherRun, 0},
        {"monthly from the 31st, in February", monthly31, At(2026, 2, 1, 0, 0), NextRun::Time, At(2026, 2, 28, 10, 0)},
        {"monthly from the 31st, in a 30-day month", monthly31, At(2026, 3, 31, 11, 0), NextRun::Time,
         At(2026, 4, 30, 10, 0)},
        {"monthly from the 31st, back to the 31st", monthly31, At(2026, 3, 1, 0, 0), NextRun::Time,
         At(2026, 3, 31, 10, 0)},
        {"monthly from the 31st, in a leap February", monthly31Leap, At(2028, 2, 1, 0, 0), NextRun::Time,
         At(2028, 2, 29, 10, 0)},
        {"monthly from the 15th", monthly15, At(2026, 2, 20, 0, 0), NextRun::Time, At(2026, 3, 15, 10, 0)},
        {"weekly", weekly, At(2026, 3, 10, 0, 0), NextRun::Time, At(2026, 3, 16, 10, 0)},
        {"every three hours", hourly3, At(2026, 3, 9, 14, 0), NextRun::Time, At(2026, 3, 9, 16, 0)},
        {"every day skipped", allSkipped, At(2026, 3, 10, 0, 0), NextRun::NoFurtherRun, 0},
        {"an interval of 0", noInterval, At(2026, 3, 10, 0, 0), NextRun::NoFurtherRun, 0},
        {"a pending once-event", once, At(2026, 3, 10, 0, 0), NextRun::Time, At(2026, 3, 12, 8, 30)},
        {"a once-event that ran", onceRan, At(2026, 3, 13, 0, 0), NextRun::Empty, 0},
        {"skipped days move the run on", onceOnSunday, At(2026, 3, 10, 0, 0), NextRun::Time, At(2026, 3, 17, 8, 30)},
        {"skipped days move the run past the end", skipPastUntil, At(2026, 3, 10, 0, 0), NextRun::NoFurtherRun, 0},
    };
    for (const auto& c : cases) {
        std::time_t when = 0;
        EXPECT_EQ(ComputeNextRun(c.in, c.now, &when), c.kind) << c.what;
        // The time is compared only when a run was found; the 0 in the other rows is a filler, not
        // an expected result.
        if (c.kind == NextRun::Time) {
            EXPECT_EQ(when, c.when) << c.what;
        }
    }
}

TEST(ScheduleNextRun, AStartFarInThePastEndsItsSteps) {
    NextRunInput hourly;
    hourly.nType = 1;
    hourly.nUnit = 0;
    hourly.start = At(1971, 1, 1, 0, 0);
    std::time_t when = 0;
    // About 490000 hourly steps: within the bound, and the answer is exact.
    ASSERT_EQ(ComputeNextRun(hourly, At(2026, 12, 17, 10, 30), &when), NextRun::Time);
    EXPECT_EQ(when, At(2026, 12, 17, 11, 0));
}

// Run with TZ=Europe/Berlin (its own ctest entry): clocks go forward on 29
// March 2026 at 02:00 and back on 25 October 2026 at 03:00.
TEST(ScheduleNextRunBerlin, RunsKeepTheirWallClockTimeAcrossBothChanges) {
    // Wine takes the zone from the host's TZ; the C library would read the
    // variable itself, in the Windows form, so it goes.
    _putenv("TZ=");
    // Makes the C runtime work out its zone again now that TZ is gone; it would otherwise keep the
    // one it had read before.
    _tzset();
    // Noon to noon is 23 hours only where the clocks go forward that night. A wrong zone stops the
    // test here, before the rows below could pass without crossing any change.
    ASSERT_EQ(At(2026, 3, 29, 12, 0) - At(2026, 3, 28, 12, 0), 23 * 3600ll) << "the time zone is not Europe/Berlin";
    // Steps of 24 hours would drift at each change. The run started at 23:30 in winter time would
    // come at 00:30 the next day from 29 March on, and the one at 00:30 would come at 23:30 the
    // evening before once the clocks go back. Each row looks from noon, so either drift gives
    // another answer.
    NextRunInput late;  // daily at 23:30
    late.nType = 1;
    late.start = At(2026, 3, 20, 23, 30);
    NextRunInput early = late;  // daily at 00:30
    early.start = At(2026, 10, 20, 0, 30);
    const struct {
        const char* what;
        const NextRunInput& in;
        std::time_t now;
        std::time_t when;
    } cases[] = {
        {"23:30 on the day the clocks go forward", late, At(2026, 3, 29, 12, 0), At(2026, 3, 29, 23, 30)},
        {"23:30 the day after", late, At(2026, 3, 30, 12, 0), At(2026, 3, 30, 23, 30)},
        {"23:30 three weeks on", late, At(2026, 4, 19, 12, 0), At(2026, 4, 19, 23, 30)},
        {"00:30 after the clocks went back", early, At(2026, 10, 25, 12, 0), At(2026, 10, 26, 0, 30)},
        {"00:30 three weeks on", early, At(2026, 11, 15, 12, 0), At(2026, 11, 16, 0, 30)},
    };
    for (const auto& c : cases) {
        std::time_t when = 0;
        EXPECT_EQ(ComputeNextRun(c.in, c.now, &when), NextRun::Time) << c.what;
        EXPECT_EQ(when, c.when) << c.what;
    }
}

// An interval this large cannot be added to a month number without overflow. Taken as 1 it gives
// runs on the 15th of each month, so from 20 March the next is 15 April. An interval of 0 is
// treated differently and ends the schedule.
TEST(ScheduleNextRun, AHugeMonthlyIntervalCountsAsOneMonth) {
    NextRunInput monthly;
    monthly.nType = 1;
    monthly.nUnit = 3;
    monthly.nInterval = 0x7FFFFFFF;
    monthly.start = At(2026, 1, 15, 10, 0);
    std::time_t when = 0;
    ASSERT_EQ(ComputeNextRun(monthly, At(2026, 3, 20, 0, 0), &when), NextRun::Time);
    EXPECT_EQ(when, At(2026, 4, 15, 10, 0));
}
