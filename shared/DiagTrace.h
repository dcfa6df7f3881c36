// The trace of the shared diagnostics classes themselves (CNTEvent, ...):
// through the trace library by default, or into the trace file for modules
// that link the object library cvxshared_tracefile ahead of cvxshared (the
// installer DLL, the policy server, the body-scan DLL, the agent plug-in).
// Any thread.
#pragma once

#include <windows.h>

void CvxDiagTrace(LPCSTR pszFile, int nLine, LPCSTR pszFormat, ...);

#define DIAGTRACE(...) CvxDiagTrace(__FILE__, __LINE__, __VA_ARGS__)
