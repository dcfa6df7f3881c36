// The date and time text rules (see DateTimeText.h). Divided into the
// calendar arithmetic, the date format and parser, the date keys, the
// calendar's moves, and the time and number spinners.
#include "DateTimeText.h"

#include <cctype>
#include <cstdio>

namespace zytsadm {

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (any year).
long DaysFromCivil(int y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end of the year, so January and
    // February belong to the year before. 1970-01-01 becomes year 1969, day 306: era 4, year of
    // era 369, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division in C++ rounds toward zero; subtracting 399 first makes it round down for negative
    // years, so yoe stays within 0 .. 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The exact inverse of DaysFromCivil. Day 0 gives era 4, day of era 135080, year of era 369 and
// day 306; then mp is 10, which is January, and adding the year back for January and February
// yields 1970-01-01.
CDate CivilFromDays(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // Takes the leap days passed so far out of the day count before dividing by 365; without these
    // terms the last days of a leap cycle would land in the following year.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// The cast matters: toupper is undefined for negative values, which characters above 127 have
// where char is signed.
char Upper(char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// The leading digits of text from *pAt: their count and value (saturated).
int ReadDigits(std::string_view text, std::size_t* pAt, long* pValue) {
    int n = 0;
    long v = 0;
    while (*pAt < text.size() && IsDigit(text[*pAt])) {
        // Once the value reaches 100000 further digits are counted but not added, so a long run
        // cannot overflow: "12345678" gives 8 digits and the value 123456. That is still above
        // each limit the callers test.
        if (v < 100000) v = v * 10 + (text[*pAt] - '0');
        ++*pAt, ++n;
    }
    *pValue = v;
    return n;
}

// Sixteen characters hold any int in the formats used here; the format must take exactly one int.
std::string Number(const char* pszFormat, int n) {
    char sz[16];
    std::snprintf(sz, sizeof sz, pszFormat, n);
    return sz;
}

}  // namespace

// ---- calendar arithmetic

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int nYear, int nMonth) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1 .. 12 has 0 days, so each day from 1 up fails the callers' comparison and
    // the table is not read out of bounds.
    if (nMonth < 1 || nMonth > 12) return 0;
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : kDays[nMonth - 1];
}

int DayOfWeek(const CDate& d) {
    const long days = DaysFromCivil(d.nYear, d.nMonth, d.nDay);  // 1970-01-01 was a Thursday
    // 0 is Sunday. The 4 stands for the Thursday of day 0, and the 7 lifts the negative remainder
    // of days before 1970: day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

// The gate behind which the moves below stay: they compute a date freely and keep the old one if
// the new one fails here.
bool InRange(const CDate& d) {
    return d.nYear >= kFirstYear && d.nYear <= kLastYear && d.nMonth >= 1 && d.nMonth <= 12 && d.nDay >= 1 &&
           d.nDay <= DaysInMonth(d.nYear, d.nMonth);
}

// Does no range check of its own; n may be negative and may cross months and years.
CDate AddDays(const CDate& d, int n) { return CivilFromDays(DaysFromCivil(d.nYear, d.nMonth, d.nDay) + n); }

long DaysBetween(const CDate& from, const CDate& to) {
    return DaysFromCivil(to.nYear, to.nMonth, to.nDay) - DaysFromCivil(from.nYear, from.nMonth, from.nDay);
}

// ---- date format and parser

CDateFormat DateFormatFromSettings(std::string_view sDate, std::optional<std::string_view> sShortDate) {
    // Separator "." and pattern "dd.MM.yyyy" give day first, two-digit day and month, four-digit
    // year. Without a pattern only the separator is set and the other members keep their initial
    // values.
    CDateFormat f;
    f.chSeparator = sDate.size() == 1 ? sDate[0] : '/';
    if (!sShortDate) return f;
    std::string_view pattern = sShortDate->substr(0, 10);
    const char first = pattern.empty() ? '\0' : Upper(pattern[0]);
    f.nOrder = first == 'D' ? kDayFirst : first == 'Y' ? kYearFirst : kMonthFirst;
    // The end of the pattern counts as a last separator: start then becomes size + 1 and the loop
    // stops. Parts of another length, such as "MMM", leave their flag as it was.
    for (std::size_t start = 0; start <= pattern.size();) {
        std::size_t end = pattern.find(f.chSeparator, start);
        if (end == std::string_view::npos) end = pattern.size();
        std::string_view part = pattern.substr(start, end - start);
        const char lead = part.empty() ? '\0' : Upper(part[0]);
        if (lead == 'D' && part.size() == 2) f.bTwoDigitDay = true;
        if (lead == 'M' && part.size() == 2) f.bTwoDigitMonth = true;
        if (lead == 'Y' && part.size() == 4) f.bFourDigitYear = true;
        start = end + 1;
    }
    return f;
}

std::string FormatDate(const CDateFormat& f, const CDate& d) {
    const std::string day = Number(f.bTwoDigitDay ? "%02i" : "%i", d.nDay);
    const std::string month = Number(f.bTwoDigitMonth ? "%02i" : "%i", d.nMonth);
    // The short form drops the century: 1999 gives 99 and 2005 gives 05. Within 1970 .. 2037 this
    // is unambiguous, and ParseDate maps both back.
    const std::string year = f.bFourDigitYear ? Number("%04i", d.nYear)
                                              : Number("%02i", d.nYear - (d.nYear <= 1999 ? 1900 : 2000));
    const std::string sep(1, f.chSeparator);
    switch (f.nOrder) {
    case kYearFirst: return year + sep + month + sep + day;
    case kDayFirst: return day + sep + month + sep + year;
    default: return month + sep + day + sep + year;
    }
}

// Reads three fields in the format's order; a missing day or year is taken from today, but the
// month is required. With month first, "3/5" is 5 March of today's year. Null means that the text
// is refused.
std::optional<CDate> ParseDate(std::string_view text, const CDateFormat& f, const CDate& today) {
    if (text.empty()) return std::nullopt;
    enum { kDay, kMonth, kYear };
    // The rows are indexed by nOrder and the columns by field position, so the row order must
    // match the values of kYearFirst, kDayFirst and kMonthFirst.
    static const int kSequence[3][3] = {{kYear, kMonth, kDay}, {kDay, kMonth, kYear}, {kMonth, kDay, kYear}};
    const int order = f.nOrder >= kYearFirst && f.nOrder <= kMonthFirst ? f.nOrder : kMonthFirst;
    int day = 0, month = 0, year = 0;  // year 0: missing
    std::size_t at = 0;
    // Before the first field only blanks are skipped, so a leading separator leaves that field
    // empty. With day first, "/5/2024" therefore takes today's day in May 2024.
    for (int i = 0; i < 3; ++i) {
        while (at < text.size() && (text[at] == ' ' || (i > 0 && text[at] == f.chSeparator))) ++at;
        long value = 0;
        const int digits = ReadDigits(text, &at, &value);
        switch (kSequence[order][i]) {
        case kDay:
            if (digits > 2 || value >= 32) return std::nullopt;
            day = static_cast<int>(value);
            break;
        case kMonth:
            if (digits > 2 || value < 1 || value > 12) return std::nullopt;
            month = static_cast<int>(value);
            break;
        case kYear:
            // No digits means no year, not the year 2000.
            if (digits == 0) break;
            // 0 .. 37 become 2000 .. 2037, 70 .. 99 become 1970 .. 1999, and full years within the
            // range are taken as they are. Other values leave year at 0, and today's year is used.
            if (digits > 4) break;
            if (value <= 37) year = static_cast<int>(2000 + value);
            else if (value >= 70 && value <= 99) year = static_cast<int>(1900 + value);
            else if (value >= kFirstYear && value <= kLastYear) year = static_cast<int>(value);
            break;
        }
    }
    // The day is checked against the year and day actually used, so 29
    // February without a year is refused in a year that has no such day.
    CDate d{year ? year : today.nYear, month, day ? day : today.nDay};
    if (d.nDay > DaysInMonth(d.nYear, d.nMonth)) return std::nullopt;
    return d;
}

// Null means that the key is no jump key; a jump that would leave the range returns the date
// unchanged instead. The week runs from Sunday to Saturday: on a Wednesday, day 3, W goes back 3
// days and K goes on 3. From 1970-01-01 W would reach 1969, so the date stays.
std::optional<CDate> JumpDate(const CDate& d, char chKey, const CDate& today) {
    CDate to = d;
    switch (Upper(chKey)) {
    case 'H': to.nDay = DaysInMonth(d.nYear, d.nMonth); break;
    case 'K': to = AddDays(d, 6 - DayOfWeek(d)); break;
    case 'M': to.nDay = 1; break;
    case 'R': to.nMonth = 12, to.nDay = 31; break;
    case 'T': to = today; break;
    case 'W': to = AddDays(d, -DayOfWeek(d)); break;
    case 'Y': to.nMonth = 1, to.nDay = 1; break;
    default: return std::nullopt;
    }
    return InRange(to) ? to : d;
}

// At the ends of the range the date stays: one day after 2037-12-31 is again 2037-12-31.
CDate StepDay(const CDate& d, int nDelta) {
    CDate to = AddDays(d, nDelta);
    return InRange(to) ? to : d;
}

// The order of the tests decides. Backspace works even when the text is full, and the step keys
// come before the separator, so "-" steps back a day even where it is the separator.
DateKey ClassifyDateKey(char ch, char chSeparator, int nOutside, int nSeparators) {
    if (ch == '\b') return DateKey::Edit;
    if (nOutside >= 12) return DateKey::Ignore;
    if (IsDigit(ch)) return DateKey::Edit;
    if (ch == '+' || ch == '=') return DateKey::NextDay;
    if (ch == '-' || ch == '_') return DateKey::PreviousDay;
    // JumpDate is called here just to ask whether the letter is a jump key; the empty dates play
    // no part, which keeps the list of letters in one place.
    if (std::isalpha(static_cast<unsigned char>(ch)) && JumpDate(CDate{}, ch, CDate{})) return DateKey::Jump;
    // Two separators already complete a date, so a third moves to the next field instead of being
    // typed.
    if (ch == chSeparator) return nSeparators == 2 ? DateKey::NextField : DateKey::Edit;
    return DateKey::Beep;
}

// Without a separator the whole text is the first field.
int FirstDateFieldEnd(std::string_view text, char chSeparator) {
    std::size_t end = text.find(chSeparator);
    return static_cast<int>(end == std::string_view::npos ? text.size() : end);
}

void NextDateField(std::string_view text, char chSeparator, int nSelStart, int nSelEnd, int* pnStart, int* pnEnd) {
    *pnStart = 0;
    *pnEnd = FirstDateFieldEnd(text, chSeparator);
    // The first field, set above, is also the fallback when no separator follows. In "12/31/2024"
    // a selection of 0 .. 2 moves to 3 .. 5, then to 6 .. 10, then back to 0 .. 2. A caret at the
    // very start selects the first field instead of skipping it.
    if (nSelStart == nSelEnd && nSelStart == 0) return;
    const std::size_t from = nSelEnd < 0 ? 0 : static_cast<std::size_t>(nSelEnd);
    const std::size_t sep = from < text.size() ? text.find(chSeparator, from) : std::string_view::npos;
    if (sep == std::string_view::npos) return;
    std::size_t end = text.find(chSeparator, sep + 1);
    *pnStart = static_cast<int>(sep + 1);
    *pnEnd = static_cast<int>(end == std::string_view::npos ? text.size() : end);
}

// ---- the month calendar

int CellOfDate(const CDate& d) { return DayOfWeek(CDate{d.nYear, d.nMonth, 1}) + d.nDay - 1; }

// Undoes CellOfDate. If the 1st is a Wednesday it sits in cell 3, and cell 0 is three days
// earlier, in the month before; cells past the month's end give dates of the next one.
CDate DateOfCell(int nYear, int nMonth, int nCell) {
    const CDate first{nYear, nMonth, 1};
    return AddDays(first, nCell - DayOfWeek(first));
}

CDate CalendarMoveDays(const CDate& d, int n) { return StepDay(d, n); }

CDate CalendarStepMonth(const CDate& d, int nDelta) {
    int month = d.nMonth - 1 + nDelta;
    // The month is zero-based here, and subtracting 11 makes the division round down. One month
    // back from January is month -1: (-1 - 11) / 12 takes one year off, and the next line turns -1
    // into 12.
    int year = d.nYear + (month >= 0 ? month / 12 : (month - 11) / 12);
    month = ((month % 12) + 12) % 12 + 1;
    CDate to{year, month, d.nDay};
    // The day is cut to the length of the new month: 31 January 2024 plus one month is 29
    // February. Stepping back then gives 29 January, since the old day is not kept.
    if (to.nDay > DaysInMonth(year, month)) to.nDay = DaysInMonth(year, month);
    return InRange(to) ? to : d;
}

// The names come as one text divided by newlines or commas. For month 3 two dividers are skipped;
// a list with too few gives null. The last name needs no divider after it.
std::optional<std::string> MonthName(std::string_view names, int nMonth) {
    if (nMonth < 1 || nMonth > 12) return std::nullopt;
    std::size_t start = 0;
    for (int i = 1; i < nMonth; ++i) {
        std::size_t sep = names.find_first_of("\n,", start);
        if (sep == std::string_view::npos) return std::nullopt;
        start = sep + 1;
    }
    std::string_view rest = names.substr(start);
    std::size_t next = rest.find_first_of("\n,");
    if (next == std::string_view::npos || next < 2) return std::string(rest);
    return std::string(rest.substr(0, next));
}

// ---- time and number spinners

std::string FormatTime(int nHour, int nMinute, std::string_view separator, bool bLeadingZero) {
    // The flag concerns the hour alone; minutes have two digits in both forms, so 9 and 5 give
    // 9:05 or 09:05.
    return Number(bLeadingZero ? "%02i" : "%i", nHour) + std::string(separator) + Number("%02i", nMinute);
}

std::optional<CHourMinute> ParseTime(std::string_view text, std::string_view separator) {
    if (separator.empty()) return std::nullopt;
    // The separator is found by its first character, so a text typed with just that one is
    // accepted as well.
    const std::size_t at = text.find(separator[0]);
    if (at == std::string_view::npos) return std::nullopt;
    // A separator of two characters is skipped whole where the text has it,
    // so the spinner's own text reads back.
    std::size_t after = at + 1;
    if (text.substr(at, separator.size()) == separator) after = at + separator.size();
    auto part = [](std::string_view s) -> std::optional<long> {
        std::size_t pos = 0;
        long v = 0;
        ReadDigits(s, &pos, &v);
        // A value of 0 counts only if the part is empty or all zeros. So ":30" reads as 0:30,
        // while letters in place of the hour are refused.
        if (v == 0 && s.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
        return v;
    };
    auto hour = part(text.substr(0, at));
    auto minute = part(text.substr(after));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return CHourMinute{static_cast<int>(*hour), static_cast<int>(*minute)};
}

// Runs round the clock: 23:59 up is 0:00, and 0:00 down is 23:59. Expects a valid time.
CHourMinute StepTime(CHourMinute t, bool bUp) {
    if (bUp) {
        if (++t.nMinute > 59) t.nMinute = 0, ++t.nHour;
        if (t.nHour > 23) t.nHour = 0;
    } else {
        if (--t.nMinute < 0) t.nMinute = 59, --t.nHour;
        if (t.nHour < 0) t.nHour = 23;
    }
    return t;
}

bool TimeKeyAccepted(char ch, std::string_view separator, int nTextLength, bool bSelectionEmpty) {
    if (ch == '\b') return true;
    // Five characters are a full time such as "23:59". With a selection the key replaces text, so
    // the length does not matter.
    if (bSelectionEmpty && nTextLength >= 5) return false;
    return IsDigit(ch) || (!separator.empty() && ch == separator[0]);
}

// Null means that the value is at or beyond the limit in that direction, so nothing changes.
// Testing before subtracting also keeps an unsigned 0 from wrapping round.
std::optional<unsigned> StepNumber(unsigned nValue, unsigned nLow, unsigned nHigh, bool bUp) {
    if (bUp) return nValue < nHigh ? std::optional<unsigned>(nValue + 1) : std::nullopt;
    return nValue > nLow ? std::optional<unsigned>(nValue - 1) : std::nullopt;
}

bool NumberKeyAccepted(char ch, int nTextLength, bool bSelectionEmpty, int nLimit) {
    if (ch == '\b') return true;
    // As with the time, a full text still takes a digit that replaces a selection.
    if (bSelectionEmpty && nTextLength >= nLimit) return false;
    return IsDigit(ch);
}

// Reads leading digits only: "12ab" is 12 and no digits give 0. Larger numbers are held at 65535,
// so "70000" gives 65535.
unsigned NumberOfText(std::string_view text) {
    std::size_t at = 0;
    long v = 0;
    ReadDigits(text, &at, &v);
    return v > 65535 ? 65535u : static_cast<unsigned>(v);
}

}  // namespace zytsadm
