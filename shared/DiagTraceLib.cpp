// CvxDiagTrace into the trace library: the default. Nothing else lives in
// this file, so a module's own definition (DiagTraceFile.cpp) replaces it.
#include "DiagTrace.h"
#include "TraceLib.h"

#include <cstdarg>
#include <cstdio>

void CvxDiagTrace(LPCSTR pszFile, int nLine, LPCSTR pszFormat, ...) {
    char szText[kTraceTextMax + 1];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szText, sizeof szText, pszFormat, args);  // the library keeps 250 characters anyway
    va_end(args);
    MTraceWithLineAndFileA(pszFile, nLine, "%s", szText);
}
