// The worker's trace call: one record through the trace library (imported
// from jotwell.dll) with the source file and line. Any thread.
#pragma once

#include "TraceLib.h"

#define TNDTRACE(...) MTraceWithLineAndFileA(__FILE__, __LINE__, __VA_ARGS__)
// The standard exception text of a caught exception.
#define TNDTRACE_EXCEPTION(cause) TNDTRACE("%s", static_cast<LPCSTR>(CVX_EXCEPTION_REPORT(cause)))
