// Small helpers of the set-up steps: the set-up archive's file name and the
// test that a configuration file belongs to this server, administrative-share
// paths, the restart of a running service, and the guard of a step.
#pragma once

#include "DebugOut.h"

#include <afx.h>
#include <cvxmfc/ExceptionReport.h>

// Runs f; an exception is traced with the fixed report (module and line)
// and goes no further.
template <class F>
void CvxGuarded(LPCSTR pszModule, int nLine, F f)
{
    try {
        f();
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, pszModule, nLine));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", pszModule, nLine));
    }
}

// "%s$%s.cvx" of organisation$site (blanks removed, characters a file name
// cannot hold made "_") and the trimmed server name, in lower case.
void BuildConfigFileName(LPCSTR pszServer, LPCSTR pszSite, LPCSTR pszOrg, CString& strName);
// TRUE when the file name, up to its last ".", ends in "$" followed by the
// whole server name (the computer name when none is given), without case.
BOOL IsConfigForThisServer(LPCSTR pszFileName, LPCSTR pszServer);
// C:\dir on SRV1 becomes \\SRV1\C$\dir; a path that names the server stays.
void MakeAdminSharePath(LPCSTR pszServer, CString& strPath);
// \\SRV1\C$\dir becomes C:\dir; any other path stays.
void MakeLocalPathFromAdminShare(LPCSTR pszServer, CString& strPath);
// Stops and starts the service when it runs (at most 60 s each way); a
// Win32 code.
DWORD RestartServiceAndWait(LPCSTR pszServer, LPCSTR pszService, BOOL bWaitForRunning);
// One formatted line into the trace log only.
void TraceFormatted(LPCSTR pszFormat, ...);
