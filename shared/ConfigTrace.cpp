// Trace channel of the configuration model (see ConfigTrace.h). Lines are
// cut at 250 characters, as the trace library does.
#include "ConfigTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<CvxConfigTraceSink> g_sink{nullptr};
}

CvxConfigTraceSink CvxSetConfigTraceSink(CvxConfigTraceSink pSink) { return g_sink.exchange(pSink); }

void AFX_CDECL CvxConfigTrace(LPCSTR, int, LPCSTR pszFormat, ...) {
    CvxConfigTraceSink sink = g_sink.load();
    if (!sink) return;
    char text[251];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(text, sizeof text, pszFormat, args);
    va_end(args);
    sink(text);
}

void CvxConfigTraceException(CException* e, LPCSTR pszModule, int nLine) {
    CString report = CvxExceptionReport(e, pszModule, nLine);
    CvxConfigTrace(pszModule, nLine, "%s", static_cast<LPCSTR>(report));
}

void CvxConfigTraceUnknownException(LPCSTR pszModule, int nLine) {
    CString report = CvxExceptionReport("Unknown", pszModule, nLine);
    CvxConfigTrace(pszModule, nLine, "%s", static_cast<LPCSTR>(report));
}
