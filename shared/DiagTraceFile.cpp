// CvxDiagTrace into the trace file, for the modules whose traces go there
// (object library cvxshared_tracefile).
#include "DebugOut.h"
#include "DiagTrace.h"

#include <cstdarg>

void CvxDiagTrace(LPCSTR, int, LPCSTR pszFormat, ...) {
    CString strText;
    va_list args;
    va_start(args, pszFormat);
    strText.FormatV(pszFormat, args);
    va_end(args);
    CDebugOut::Trace(strText);
}
