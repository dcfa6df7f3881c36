// Small helpers of the scanning service shared by its parts: the trace
// call, language strings and events, the status reports to the service
// control manager, and the process-wide handles the threads share.
#include "Mirlo32.h"

#include "SystemLogging.h"
#include "TraceLib.h"
#include "resource.h"

#include <cstdarg>
#include <cstdio>

HANDLE g_hListenerStop = nullptr;
TraceDestination* g_pDbLogger = nullptr;
SERVICE_STATUS g_ssStatus{};
SERVICE_STATUS_HANDLE g_sshStatusHandle = nullptr;
BOOL g_bNoReports = FALSE;

namespace {

DWORD g_dwCheckPoint = 1;

}  // namespace

void ServiceTrace(LPCSTR pszFormat, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, pszFormat);
    _vsnprintf(buf, sizeof buf - 1, pszFormat, args);
    va_end(args);
    buf[sizeof buf - 1] = 0;
    MTraceWithLineAndFileA("Mirlo32.cpp", __LINE__, "%s", buf);
}

CString LanguageString(UINT nId)
{
    CString s;
    if (!s.LoadString(nId)) s.Empty();
    return s;
}

void LogServiceEvent(int nClass, DWORD dwAlertId, DWORD dwEventId, UINT nText, UINT nData, UINT nExtra)
{
    GeneralLogData items;
    if (nExtra) items << LanguageString(nExtra);
    CString strText = LanguageString(nText), strData = LanguageString(nData);
    CSystemLogging::glSysLog(nClass, dwAlertId, dwEventId, strText, strData, items);
}

void GetDateTimeText(CString& strOut)
{
    char szTime[64] = {}, szDate[64] = {};
    GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, nullptr, nullptr, szTime, sizeof szTime);
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, szDate, sizeof szDate);
    CString fmt = LanguageString(IDS_DATETIME_FORMAT);
    if (fmt.IsEmpty()) return;
    const bool bTimeFirst = fmt[0] == 't';
    strOut.Format(fmt.Mid(1), bTimeFirst ? szTime : szDate, bTimeFirst ? szDate : szTime);
}

BOOL ReportStatusToSCMgr(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint)
{
    if (g_bNoReports) return TRUE;
    // Stop is accepted during the start as well: the start sequence watches
    // the stop event in its long waits.
    g_ssStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    g_ssStatus.dwCurrentState = dwCurrentState;
    g_ssStatus.dwWin32ExitCode = dwWin32ExitCode;
    g_ssStatus.dwWaitHint = dwWaitHint;
    g_ssStatus.dwCheckPoint =
        (dwCurrentState == SERVICE_RUNNING || dwCurrentState == SERVICE_STOPPED) ? 0 : g_dwCheckPoint++;
    BOOL b = SetServiceStatus(g_sshStatusHandle, &g_ssStatus);
    if (!b) LogServiceEvent(kLogSystemFailure, 0, 0xC0000407, IDS_SERVICE_TITLE, IDS_STATUS_NOT_REPORTED);
    return b;
}

