// Set-up helpers (see SetupHelpers.h).
#include "SetupHelpers.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"

// Builds and matches configuration file names, converts paths between local and
// administrative-share form, restarts a service and writes formatted trace lines. The functions
// keep no state of their own; the path converters change the caller's string in place and leave it
// alone when it lacks the expected form. The file name puts the server last, behind a "$", and
// IsConfigForThisServer relies on that order.
void BuildConfigFileName(LPCSTR pszServer, LPCSTR pszSite, LPCSTR pszOrg, CString& strName)
{
    CString strServer = pszServer ? pszServer : "";
    strServer.TrimLeft();
    strServer.TrimRight();
    CString strOrgSite;
    strOrgSite.Format("%s$%s", pszOrg ? pszOrg : "", pszSite ? pszSite : "");
    // Organisation "My Org", site "HQ/1" and server " SRV1 " end as "myorg$hq_1$srv1.cvx".
    strOrgSite.Remove(' ');
    for (char c : {'\\', '/', ':', '*', '?', '"', '<', '>', '|'}) strOrgSite.Replace(c, '_');
    strName.Format("%s$%s.cvx", strOrgSite.GetString(), strServer.GetString());
    strName.MakeLower();
}

BOOL IsConfigForThisServer(LPCSTR pszFileName, LPCSTR pszServer)
{
    CString strServer = pszServer ? CString(pszServer) : theApp.m_strComputerName;
    CString strName = pszFileName ? pszFileName : "";
    int nDot = strName.ReverseFind('.');
    if (nDot >= 0) strName = strName.Left(nDot);
    // The whole server part after the last "$": "srv" is not "xsrv".
    int nDollar = strName.ReverseFind('$');
    if (nDollar >= 0) strName = strName.Mid(nDollar + 1);
    CString s;
    s.Format("IsConfigForThisServer: comparing %s with %s", strName.GetString(), strServer.GetString());
    CDebugOut::Trace(s);
    // An empty server name must match nothing; otherwise a file name ending in "$" before its
    // extension would fit it.
    return !strServer.IsEmpty() && strName.CompareNoCase(strServer) == 0;
}

void MakeAdminSharePath(LPCSTR pszServer, CString& strPath)
{
    CString strNamed = CString("\\") + pszServer;
    int nColon = strPath.Find(':');
    if (strPath.Find(strNamed) >= 0 || nColon < 1) return;
    CString strChanged = strPath;
    strChanged.SetAt(nColon, '$');
    strPath.Format("\\\\%s\\%s", pszServer, strChanged.GetString());
}

void MakeLocalPathFromAdminShare(LPCSTR pszServer, CString& strPath)
{
    CString strNamed = CString("\\") + pszServer;
    int nServer = strPath.Find(strNamed);
    if (nServer < 0) return;
    // The search starts behind the server name, so a "$" within that name is not taken for the
    // share's. In "\\SRV1\C$\dir" it starts at 6 and finds 8; the text from 7 is "C$\dir", and its
    // second character then becomes the colon.
    int nDollar = strPath.Find('$', nServer + strNamed.GetLength());
    if (nDollar < 1) return;
    CString strLocal = strPath.Mid(nDollar - 1);
    strLocal.SetAt(1, ':');
    strPath = strLocal;
}

namespace {

// Closes the handle on every way out. A GetLastError() in a return statement is evaluated before
// these destructors run, so closing cannot change the code returned.
struct ScHandle {
    SC_HANDLE h = nullptr;
    ~ScHandle() { if (h) CloseServiceHandle(h); }
};

// Polls once a second, up to 60 times. A failed query ends the wait at once and passes its Win32
// code through pdwError.
bool WaitForState(SC_HANDLE hService, DWORD dwState, DWORD* pdwError)
{
    for (int i = 0; i < 60; ++i) {
        SERVICE_STATUS ss = {};
        if (!QueryServiceStatus(hService, &ss)) {
            *pdwError = GetLastError();
            return false;
        }
        if (ss.dwCurrentState == dwState) return true;
        Sleep(1000);
    }
    return true;
}

}  // namespace

// A service that is not running stays as it is and counts as success, as do empty names.
DWORD RestartServiceAndWait(LPCSTR pszServer, LPCSTR pszService, BOOL bWaitForRunning)
{
    if (!pszServer || !*pszServer || !pszService || !*pszService) return ERROR_SUCCESS;
    ScHandle scm, svc;
    scm.h = OpenSCManagerA(pszServer, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm.h) return GetLastError();
    svc.h = OpenServiceA(scm.h, pszService, SERVICE_ALL_ACCESS);
    if (!svc.h) return GetLastError();
    SERVICE_STATUS ss = {};
    if (!QueryServiceStatus(svc.h, &ss)) return GetLastError();
    if (ss.dwCurrentState != SERVICE_RUNNING) return ERROR_SUCCESS;
    if (!ControlService(svc.h, SERVICE_CONTROL_STOP, &ss)) return GetLastError();
    DWORD dwError = ERROR_SUCCESS;
    // The stop control only requests the stop, and a service that has not yet ended cannot be
    // started again, hence the wait before StartService.
    if (!WaitForState(svc.h, SERVICE_STOPPED, &dwError)) return dwError;
    if (!StartServiceA(svc.h, 0, nullptr)) return GetLastError();
    if (bWaitForRunning && !WaitForState(svc.h, SERVICE_RUNNING, &dwError)) return dwError;
    return ERROR_SUCCESS;
}

void TraceFormatted(LPCSTR pszFormat, ...)
{
    CString s;
    va_list ap;
    va_start(ap, pszFormat);
    s.FormatV(pszFormat, ap);
    va_end(ap);
    CDebugOut::Trace(s);
}
