// Trace lines of the body-scan DLL (see BsTrace.h).
#include "BsTrace.h"
#include "DebugOut.h"
#include <cstdarg>
#include <cstdio>

void BsTrace(const char* pszFormat, ...)
{
    char szLine[4096];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szLine, sizeof szLine, pszFormat, args);
    va_end(args);
    CDebugOut::Trace(szLine);
}
