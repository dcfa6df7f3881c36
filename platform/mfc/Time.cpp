// CTime conversions go through the Win32 time-zone calls, so local times
// follow the system's zone and daylight-saving rules for each date.
#include "cvxmfc/Time.h"

#include <string.h>

namespace {

// FILETIME counts from 1601, so this offset of 134774 days is added or removed whenever Unix
// seconds are converted.
const LONGLONG kEpochFiletime = 116444736000000000LL;  // 1970-01-01 in 100 ns units

// Returns the days since 1970-01-01 for a Gregorian date. Years are counted from March, so a leap
// day falls at the very end and needs no special case. Tracing 2000-03-01: era 5, yoe 0, doy 0,
// doe 0, giving 5 * 146097 - 719468 = 11017.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first: -1 gives era -1 and
    // yoe 399, keeping yoe within 0 to 399.
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Maps March to 0 and February to 11; the unsigned wrap from adding -3 cancels out. April 1
    // gives (153 + 2) / 5 = 31, the days of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

SYSTEMTIME UtcSystemTime(__time64_t t) {
    ULARGE_INTEGER u;
    // Seconds before 1970 work too: -1 gives 116444735990000000, the last second of 1969.
    u.QuadPart = static_cast<ULONGLONG>(t * 10000000LL + kEpochFiletime);
    FILETIME ft{u.LowPart, u.HighPart};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

__time64_t FromUtcSystemTime(const SYSTEMTIME& st) {
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
    return static_cast<__time64_t>((static_cast<LONGLONG>(u.QuadPart) - kEpochFiletime) / 10000000LL);
}

// Whether the zone is in daylight time at the UTC instant t.
bool IsDaylight(__time64_t t, const SYSTEMTIME& local) {
    SYSTEMTIME utc = UtcSystemTime(t);
    FILETIME fu{}, fl{};
    SystemTimeToFileTime(&utc, &fu);
    SystemTimeToFileTime(&local, &fl);
    ULARGE_INTEGER a{{fu.dwLowDateTime, fu.dwHighDateTime}}, b{{fl.dwLowDateTime, fl.dwHighDateTime}};
    // UTC minus local time, as Windows defines a bias. With Bias 300 and DaylightBias -60, a local
    // time four hours behind gives 240 and matches daylight time.
    LONGLONG biasMinutes = (static_cast<LONGLONG>(a.QuadPart) - static_cast<LONGLONG>(b.QuadPart)) / 600000000LL;
    TIME_ZONE_INFORMATION tz{};
    DWORD id = GetTimeZoneInformation(&tz);
    if (id == TIME_ZONE_ID_INVALID || id == TIME_ZONE_ID_UNKNOWN || tz.DaylightDate.wMonth == 0) return false;
    return biasMinutes == tz.Bias + tz.DaylightBias && tz.DaylightBias != 0;
}

void ToTm(const SYSTEMTIME& st, struct tm* p, int isDst) {
    memset(p, 0, sizeof *p);
    p->tm_year = st.wYear - 1900;
    p->tm_mon = st.wMonth - 1;
    p->tm_mday = st.wDay;
    p->tm_hour = st.wHour;
    p->tm_min = st.wMinute;
    p->tm_sec = st.wSecond;
    p->tm_wday = st.wDayOfWeek;
    p->tm_yday = static_cast<int>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(st.wYear, 1, 1));
    p->tm_isdst = isDst;
}

CString ZoneName(bool daylight) {
    TIME_ZONE_INFORMATION tz{};
    GetTimeZoneInformation(&tz);
    return CString(daylight ? tz.DaylightName : tz.StandardName);
}

CString FormatTm(LPCSTR pFormat, const struct tm& t) {
    if (!pFormat) return CString();
    // %Z is expanded here: the CRT would take its zone from TZ, not the system.
    CString fmt;
    for (const char* p = pFormat; *p; ++p) {
        if (p[0] == '%' && p[1] == 'Z') {
            CString name = ZoneName(t.tm_isdst > 0);
            // The name still passes through strftime, so a percent sign in it must be doubled.
            name.Replace("%", "%%");
            fmt += name;
            ++p;
        } else if (p[0] == '%' && p[1]) {
            // Copying both characters at once keeps %%Z intact: its second percent sign is not
            // taken as the start of %Z.
            fmt += p[0];
            fmt += p[1];
            ++p;
        } else {
            fmt += *p;
        }
    }
    CString out;
    // strftime returns 0 both when the buffer is too small and when the text is empty, so the size
    // doubles up to 65536 before an empty string is returned. An empty format stops at the first
    // try.
    for (size_t size = 256; size <= 65536; size *= 2) {
        char* buf = out.GetBuffer(static_cast<int>(size));
        size_t n = strftime(buf, size, fmt, &t);
        if (n > 0 || fmt.IsEmpty()) {
            out.ReleaseBuffer(static_cast<int>(n));
            return out;
        }
        out.ReleaseBuffer(0);
    }
    return out;
}

} // namespace

CTime PASCAL CTime::GetCurrentTime() { return CTime(_time64(nullptr)); }

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int) {
    // Normalise the fields (month 13, day 0, minute 90 ...) by counting
    // seconds, then let the zone turn that local time into UTC.
    LONGLONG y = nYear, m = nMonth - 1;
    // Rounds down for months before January: month 0 gives m = -1, so the year drops by one and m
    // becomes 11, December. Month 13 gives January of the next year.
    y += m >= 0 ? m / 12 : (m - 11) / 12;
    m = ((m % 12) + 12) % 12;
    LONGLONG localSecs = (DaysFromCivil(y, static_cast<unsigned>(m + 1), 1) + (nDay - 1)) * 86400LL +
                         static_cast<LONGLONG>(nHour) * 3600 + static_cast<LONGLONG>(nMin) * 60 + nSec;
    SYSTEMTIME local = UtcSystemTime(localSecs);  // the same fields, read as local
    SYSTEMTIME utc{};
    // A null zone means the system's current one. If the conversion fails, the local seconds are
    // kept as if they were UTC.
    if (TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc))
        m_time = FromUtcSystemTime(utc);
    else
        m_time = localSecs;
}

CTime::CTime(const SYSTEMTIME& st, int nDST) : CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, nDST) {}

// FILETIME is already in UTC, so no zone conversion takes place; fractions of a second are lost.
CTime::CTime(const FILETIME& ft, int) {
    ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
    m_time = static_cast<__time64_t>((static_cast<LONGLONG>(u.QuadPart) - kEpochFiletime) / 10000000LL);
}

BOOL CTime::GetAsSystemTime(SYSTEMTIME& st) const {
    SYSTEMTIME utc = UtcSystemTime(m_time);
    return SystemTimeToTzSpecificLocalTime(nullptr, &utc, &st);
}

struct tm* CTime::GetLocalTm(struct tm* pTm) const {
    if (!pTm) return nullptr;
    SYSTEMTIME local{};
    if (!GetAsSystemTime(local)) return nullptr;
    ToTm(local, pTm, IsDaylight(m_time, local) ? 1 : 0);
    return pTm;
}

struct tm* CTime::GetGmtTm(struct tm* pTm) const {
    if (!pTm) return nullptr;
    ToTm(UtcSystemTime(m_time), pTm, 0);
    return pTm;
}

// These getters convert afresh on each call and return 0 when the conversion fails, which for
// hour, minute and second is also a valid value.
int CTime::GetYear() const { struct tm t; return GetLocalTm(&t) ? t.tm_year + 1900 : 0; }
int CTime::GetMonth() const { struct tm t; return GetLocalTm(&t) ? t.tm_mon + 1 : 0; }
int CTime::GetDay() const { struct tm t; return GetLocalTm(&t) ? t.tm_mday : 0; }
int CTime::GetHour() const { struct tm t; return GetLocalTm(&t) ? t.tm_hour : 0; }
int CTime::GetMinute() const { struct tm t; return GetLocalTm(&t) ? t.tm_min : 0; }
int CTime::GetSecond() const { struct tm t; return GetLocalTm(&t) ? t.tm_sec : 0; }
int CTime::GetDayOfWeek() const { struct tm t; return GetLocalTm(&t) ? t.tm_wday + 1 : 0; }

CString CTime::Format(LPCSTR pFormat) const {
    struct tm t;
    if (!GetLocalTm(&t)) return CString();
    return FormatTm(pFormat, t);
}

CString CTime::FormatGmt(LPCSTR pFormat) const {
    struct tm t;
    GetGmtTm(&t);
    return FormatTm(pFormat, t);
}

CString CTimeSpan::Format(LPCSTR pFormat) const {
    CString out;
    if (!pFormat) return out;
    for (const char* p = pFormat; *p; ++p) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        CString part;
        switch (*++p) {
        case 'D': part.Format("%ld", static_cast<long>(GetDays())); break;
        case 'H': part.Format("%02d", GetHours()); break;
        case 'M': part.Format("%02d", GetMinutes()); break;
        case 'S': part.Format("%02d", GetSeconds()); break;
        case '%': part = "%"; break;
        // An unknown code stays in the text with its percent sign, so %X comes out as %X.
        default: part = '%'; part += *p; break;
        }
        out += part;
    }
    return out;
}
