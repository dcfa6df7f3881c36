// COleDateTime: an OLE automation date (days since 1899-12-30, the
// fraction being the time of day) with a validity status. A value.
#pragma once

#include "String.h"

class CArchive;

class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // The local time now, to the second.
    static COleDateTime PASCAL GetCurrentTime();

    COleDateTime() : m_dt(0), m_status(valid) {}
    COleDateTime(DATE dt) : m_dt(dt), m_status(valid) {}
    COleDateTime(const SYSTEMTIME& st) { *this = st; }
    COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
        SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
    }

    COleDateTime& operator=(const SYSTEMTIME& st);
    int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    DateTimeStatus GetStatus() const { return m_status; }
    BOOL GetAsSystemTime(SYSTEMTIME& st) const;
    operator DATE() const { return m_dt; }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;

    DATE m_dt;
    DateTimeStatus m_status;
};

// Archive form: the status as 32 bits, then the date as a 64-bit double.
CArchive& AFXAPI operator<<(CArchive& ar, const COleDateTime& dt);
CArchive& AFXAPI operator>>(CArchive& ar, COleDateTime& dt);
