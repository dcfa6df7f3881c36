// The log database's retention rule, one for every writer of it: by age, the
// days with hours and minutes 0; by records, the record limit. The other
// form's values go only once the new rule is written, so a failed write
// leaves the old rule whole. set(name, value) says whether it wrote;
// remove(name) deletes a value. Header only; any thread.
#pragma once

#include <windows.h>

#include "ProductKey.h"

template <class Set, class Remove> bool CvxWriteLogRetention(bool bByDays, DWORD dwLimit, Set set, Remove remove)
{
    static const char* const kKeep[3] = {CVX_KEEP_DAYS_VALUE, CVX_KEEP_HOURS_VALUE, CVX_KEEP_MINUTES_VALUE};
    if (bByDays) {
        if (!set(kKeep[0], dwLimit) || !set(kKeep[1], 0) || !set(kKeep[2], 0)) return false;
        remove(CVX_MAX_RECORDS_VALUE);
        return true;
    }
    if (!set(CVX_MAX_RECORDS_VALUE, dwLimit)) return false;
    for (const char* v : kKeep) remove(v);
    return true;
}
