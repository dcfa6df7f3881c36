// CTime (seconds since 1970-01-01 UTC, shown in local time with the
// system's daylight-saving rules) and CTimeSpan. Values; thread-safe.
#pragma once

#include "String.h"
#include <time.h>

class CTimeSpan {
public:
    CTimeSpan() : m_timeSpan(0) {}
    CTimeSpan(LONGLONG seconds) : m_timeSpan(seconds) {}
    CTimeSpan(LONG lDays, int nHours, int nMins, int nSecs)
        : m_timeSpan(((static_cast<LONGLONG>(lDays) * 24 + nHours) * 60 + nMins) * 60 + nSecs) {}

    LONG GetDays() const { return static_cast<LONG>(m_timeSpan / (24 * 3600)); }
    LONG GetTotalHours() const { return static_cast<LONG>(m_timeSpan / 3600); }
    int GetHours() const { return static_cast<int>(GetTotalHours() - GetDays() * 24); }
    LONG GetTotalMinutes() const { return static_cast<LONG>(m_timeSpan / 60); }
    int GetMinutes() const { return static_cast<int>(GetTotalMinutes() - GetTotalHours() * 60); }
    LONGLONG GetTotalSeconds() const { return m_timeSpan; }
    int GetSeconds() const { return static_cast<int>(m_timeSpan - GetTotalMinutes() * 60LL); }

    // %D days, %H hours, %M minutes, %S seconds, %% a percent sign.
    CString Format(LPCSTR pFormat) const;

    CTimeSpan operator-(CTimeSpan o) const { return m_timeSpan - o.m_timeSpan; }
    CTimeSpan operator+(CTimeSpan o) const { return m_timeSpan + o.m_timeSpan; }
    CTimeSpan& operator+=(CTimeSpan o) { m_timeSpan += o.m_timeSpan; return *this; }
    CTimeSpan& operator-=(CTimeSpan o) { m_timeSpan -= o.m_timeSpan; return *this; }
    auto operator<=>(const CTimeSpan&) const = default;

private:
    LONGLONG m_timeSpan;
};

class CTime {
public:
    static CTime PASCAL GetCurrentTime();

    CTime() : m_time(0) {}
    CTime(__time64_t t) : m_time(t) {}
    // Local date and time; out-of-range fields carry over as with mktime.
    // nDST is accepted for the familiar signature; the zone's rules decide.
    CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST = -1);
    CTime(const SYSTEMTIME& st, int nDST = -1);  // local time
    CTime(const FILETIME& ft, int nDST = -1);    // UTC file time

    __time64_t GetTime() const { return m_time; }
    // Broken-down time; pTm receives it and the result points to it.
    struct tm* GetLocalTm(struct tm* pTm) const;
    struct tm* GetGmtTm(struct tm* pTm) const;
    BOOL GetAsSystemTime(SYSTEMTIME& st) const;  // local time

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 = Sunday

    // strftime conversions on the local time; %Z is the zone's name.
    CString Format(LPCSTR pFormat) const;
    CString FormatGmt(LPCSTR pFormat) const;

    CTimeSpan operator-(CTime o) const { return CTimeSpan(m_time - o.m_time); }
    CTime operator-(CTimeSpan s) const { return CTime(m_time - s.GetTotalSeconds()); }
    CTime operator+(CTimeSpan s) const { return CTime(m_time + s.GetTotalSeconds()); }
    CTime& operator+=(CTimeSpan s) { m_time += s.GetTotalSeconds(); return *this; }
    CTime& operator-=(CTimeSpan s) { m_time -= s.GetTotalSeconds(); return *this; }
    auto operator<=>(const CTime&) const = default;

private:
    __time64_t m_time;
};
