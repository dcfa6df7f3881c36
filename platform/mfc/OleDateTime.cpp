// COleDateTime over the system's variant-time conversions.
#include "cvxmfc/OleDateTime.h"
#include "cvxmfc/Archive.h"

// Converts between SYSTEMTIME and the variant date in m_dt, with m_status telling whether that
// number has a meaning. SetDateTime checks its parts and then uses the SYSTEMTIME assignment,
// which does the conversion and sets both fields. The part getters go the other way through
// GetAsSystemTime, which refuses anything not valid. The archive operators carry status and number
// in a fixed order.
COleDateTime PASCAL COleDateTime::GetCurrentTime() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    st.wMilliseconds = 0;
    return COleDateTime(st);
}

COleDateTime& COleDateTime::operator=(const SYSTEMTIME& st) {
    SYSTEMTIME s = st;
    s.wMilliseconds = 0;
    m_status = SystemTimeToVariantTime(&s, &m_dt) ? valid : invalid;
    // A failed conversion leaves a defined zero beside the invalid status.
    if (m_status != valid) m_dt = 0;
    return *this;
}

int COleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(nYear);
    st.wMonth = static_cast<WORD>(nMonth);
    st.wDay = static_cast<WORD>(nDay);
    st.wHour = static_cast<WORD>(nHour);
    st.wMinute = static_cast<WORD>(nMin);
    st.wSecond = static_cast<WORD>(nSec);
    // The check uses the original ints because the WORD casts wrap: month 65537 would become 1 and
    // look right. Day 31 passes for every month here, so the length of the month is left to the
    // conversion.
    bool inRange = nYear >= 100 && nYear <= 9999 && nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31 &&
                   nHour >= 0 && nHour <= 23 && nMin >= 0 && nMin <= 59 && nSec >= 0 && nSec <= 59;
    if (inRange) *this = st;
    else m_dt = 0, m_status = invalid;
    // Zero means success and 1 means failure.
    return m_status == valid ? 0 : 1;
}

BOOL COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
    if (m_status != valid) return FALSE;
    return VariantTimeToSystemTime(m_dt, &st);
}

namespace {
SYSTEMTIME Parts(const COleDateTime& d) {
    // Zeroed first, so each part getter returns 0 when the date isn't valid.
    SYSTEMTIME st{};
    d.GetAsSystemTime(st);
    return st;
}
} // namespace

int COleDateTime::GetYear() const { return Parts(*this).wYear; }
int COleDateTime::GetMonth() const { return Parts(*this).wMonth; }
int COleDateTime::GetDay() const { return Parts(*this).wDay; }
int COleDateTime::GetHour() const { return Parts(*this).wHour; }
int COleDateTime::GetMinute() const { return Parts(*this).wMinute; }
int COleDateTime::GetSecond() const { return Parts(*this).wSecond; }

CArchive& AFXAPI operator<<(CArchive& ar, const COleDateTime& dt) {
    ar << static_cast<LONG>(dt.m_status);
    ar << dt.m_dt;
    return ar;
}

CArchive& AFXAPI operator>>(CArchive& ar, COleDateTime& dt) {
    LONG status = 0;
    ar >> status;
    ar >> dt.m_dt;
    // An unknown number in the archive becomes invalid, so the enum holds only the three named
    // states.
    dt.m_status = (status == COleDateTime::valid || status == COleDateTime::invalid || status == COleDateTime::null)
                      ? static_cast<COleDateTime::DateTimeStatus>(status)
                      : COleDateTime::invalid;
    return ar;
}
