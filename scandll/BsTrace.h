// Trace lines of the body-scan DLL: formatted printf-style into a 4096-byte
// buffer and written to the trace file (CDebugOut). Any thread.
#pragma once

void BsTrace(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
