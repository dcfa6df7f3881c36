// The logging options of a configuration (file, size limit, event classes,
// components, alerting) applied to the process's logging front end in one
// place, for the scanning service, the store monitor worker and the update
// service. Call where the configuration object may be read.
#pragma once

#include <afx.h>
#include <windows.h>

class CConfigObject;

// The logging values of a configuration; a value it does not hold is 0 (a
// text: empty).
struct CLogSettings {
    CString strPath;  // PR_LOG_PATH
    ULONG ulSize = 0, ulSys = 0, ulErr = 0, ulWarn = 0, ulInfo = 0;
    ULONG ulUser = 0, ulServ = 0, ulServer = 0, ulAlert = 0;
};

CLogSettings ReadLogSettings(CConfigObject& cfg);

// The order in which a program hands PR_LOG_USER, PR_LOG_SERV and
// PR_LOG_SERVER to SetglComponentOptions (components 200, 201, 202). The
// update service's is USER, SERV, SERVER; the others' USER, SERVER, SERV.
enum class LogComponentOrder { UserServerServ, UserServServer };

// File options (pszFile and the size limit), log use (the application log
// once PR_LOG_SERVER is above 1, alerts as ulAlert), event classes and
// components in the given order.
void ApplyLogSettings(const CLogSettings& s, LPCSTR pszFile, LogComponentOrder order);
