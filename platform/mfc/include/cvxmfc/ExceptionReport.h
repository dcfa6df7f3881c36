// The system's fixed report of a caught exception (cause, module, line),
// built in one place for all product code. Thread-safe (no shared state).
#pragma once

#include "Exception.h"

// "An Error has occurred !!! An exception was caught.\nPlease contact ..."
// followed by the cause, the module and the line number.
CString AFXAPI CvxExceptionReport(LPCSTR pszCause, LPCSTR pszModule, int nLine);

// The cause text of a caught exception: its own message (at most 255
// characters), or "Unknown" for null or a message-less exception.
CString AFXAPI CvxExceptionCause(CException* e);

// The report for a caught class-library exception, or "Unknown" cause.
inline CString AFXAPI CvxExceptionReport(CException* e, LPCSTR pszModule, int nLine) {
    return CvxExceptionReport(CvxExceptionCause(e), pszModule, nLine);
}

// The report with the calling source file and line.
#define CVX_EXCEPTION_REPORT(cause) ::CvxExceptionReport((cause), __FILE__, __LINE__)
