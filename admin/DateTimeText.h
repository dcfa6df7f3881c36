// The text and calendar rules of the extension's date and time controls:
// the short-date settings, date display and parsing, the date edit's and the
// calendar's key steps and month arithmetic, the time spinner's text and
// steps, and the number spin's steps. Portable C++ over text and numbers (no
// Win32 or class-library types), so typed input is parsed here and fuzzed;
// the controls call these and keep the windows. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zytsadm {

// ---- dates

// Every date the controls hold lies in this range.
inline constexpr int kFirstYear = 1970, kLastYear = 2037;

struct CDate {
    int nYear = kFirstYear, nMonth = 1, nDay = 1;
    friend bool operator==(const CDate&, const CDate&) = default;
};

bool IsLeapYear(int nYear);
int DaysInMonth(int nYear, int nMonth);
int DayOfWeek(const CDate& d);  // 0 Sunday .. 6 Saturday
bool InRange(const CDate& d);   // a real date of 1970 .. 2037
// d moved by n calendar days (any n; the result may leave the range).
CDate AddDays(const CDate& d, int n);
long DaysBetween(const CDate& from, const CDate& to);

enum DateOrder { kYearFirst = 0, kDayFirst = 1, kMonthFirst = 2 };

struct CDateFormat {
    int nOrder = kMonthFirst;
    bool bTwoDigitDay = false, bTwoDigitMonth = false, bFourDigitYear = false;
    char chSeparator = '/';
};

// The format from the WIN.INI values "sDate" (as read into a two-character
// buffer) and "sShortDate" (at most ten characters; none when the key is
// missing).
CDateFormat DateFormatFromSettings(std::string_view sDate, std::optional<std::string_view> sShortDate);

std::string FormatDate(const CDateFormat& f, const CDate& d);

// A typed date: three fields in the format's order, a missing year taken as
// the current one and a day of 0 as the current day; nothing when the text
// is empty, a field does not fit, or the day does not exist in the month of
// the year actually used.
std::optional<CDate> ParseDate(std::string_view text, const CDateFormat& f, const CDate& today);

// Single-key jumps of the date edit and the calendar ('H', 'K', 'M', 'R',
// 'T', 'W', 'Y', upper or lower case); nothing for another key. A jump that
// would leave the range keeps the date.
std::optional<CDate> JumpDate(const CDate& d, char chKey, const CDate& today);
// One calendar day on or back; at either end of the range the date stays.
CDate StepDay(const CDate& d, int nDelta);

// What the date edit does with a typed character.
enum class DateKey { Ignore, Edit, NextDay, PreviousDay, Jump, NextField, Beep };
// nOutside: characters of the text outside the selection; nSeparators:
// separators the text holds.
DateKey ClassifyDateKey(char ch, char chSeparator, int nOutside, int nSeparators);

// The field the date edit selects next: [*pnStart, *pnEnd) of the text.
void NextDateField(std::string_view text, char chSeparator, int nSelStart, int nSelEnd, int* pnStart, int* pnEnd);
// The first field: from the start to the first separator (or the end).
int FirstDateFieldEnd(std::string_view text, char chSeparator);

// ---- the month calendar

inline constexpr int kCalendarCells = 42;

// The cell (0..41) of day d in its month's page, Sunday first.
int CellOfDate(const CDate& d);
// The date of a cell of the page of nYear/nMonth; cells before the first
// or after the last day give days of the neighbouring months.
CDate DateOfCell(int nYear, int nMonth, int nCell);
// The calendar's moves: by n days (arrows, '+', '-'), by a month (Page Up,
// Page Down: the day clamped to the new month's length). A move out of the
// range keeps the date.
CDate CalendarMoveDays(const CDate& d, int n);
CDate CalendarStepMonth(const CDate& d, int nDelta);
// The name of month nMonth in a list of names separated by newlines or
// commas; nothing when the list has too few separators.
std::optional<std::string> MonthName(std::string_view names, int nMonth);

// ---- time and number spinners

// "7:05" or, with the leading-zero setting, "07:05".
std::string FormatTime(int nHour, int nMinute, std::string_view separator, bool bLeadingZero);
// Hour and minute of a typed time, split at the separator's first character.
struct CHourMinute {
    int nHour = 0, nMinute = 0;
    friend bool operator==(const CHourMinute&, const CHourMinute&) = default;
};
std::optional<CHourMinute> ParseTime(std::string_view text, std::string_view separator);
// One minute on or back, wrapping at midnight.
CHourMinute StepTime(CHourMinute t, bool bUp);
// Whether the spinner takes a typed character (the text is at most five).
bool TimeKeyAccepted(char ch, std::string_view separator, int nTextLength, bool bSelectionEmpty);

// One step of the number spin inside [nLow, nHigh]; nothing at the limit.
std::optional<unsigned> StepNumber(unsigned nValue, unsigned nLow, unsigned nHigh, bool bUp);
// The number spin takes only digits and backspace, and no more than nLimit
// characters unless some are selected.
bool NumberKeyAccepted(char ch, int nTextLength, bool bSelectionEmpty, int nLimit);
// The decimal value of the leading digits (0 for none; at most 65535).
unsigned NumberOfText(std::string_view text);

}  // namespace zytsadm
