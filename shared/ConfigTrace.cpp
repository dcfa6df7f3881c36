// Trace channel of the configuration model (see ConfigTrace.h): the shared
// layer's trace (DiagTrace.h: the trace library, or the trace file where a
// module chose it). Lines are cut at 250 characters, as the library does.
#include "ConfigTrace.h"

#include "DiagTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<CvxConfigTraceSink> g_sink{nullptr};
}

CvxConfigTraceSink CvxSetConfigTraceSink(CvxConfigTraceSink pSink) { return g_sink.exchange(pSink); }

void AFX_CDECL CvxConfigTrace(LPCSTR pszFile, int nLine, LPCSTR pszFormat, ...) {
    char text[251];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(text, sizeof text, pszFormat, args);
    va_end(args);
    if (CvxConfigTraceSink sink = g_sink.load()) sink(text);
    CvxDiagTrace(pszFile, nLine, "%s", text);
}

void CvxConfigTraceException(CException* e, LPCSTR pszModule, int nLine) {
    CString report = CvxExceptionReport(e, pszModule, nLine);
    CvxConfigTrace(pszModule, nLine, "%s", static_cast<LPCSTR>(report));
}

void CvxConfigTraceUnknownException(LPCSTR pszModule, int nLine) {
    CString report = CvxExceptionReport("Unknown", pszModule, nLine);
    CvxConfigTrace(pszModule, nLine, "%s", static_cast<LPCSTR>(report));
}
