// Trace lines of the body-scan DLL: formatted printf-style into a 4096-byte
// buffer and written to the trace file (CDebugOut). Any thread.
#pragma once

#include <windows.h>
#include <cstring>

// An entry point of a loaded DLL as the function type it is called with.
template <class F>
F BsProc(HMODULE hModule, const char* pszName)
{
    FARPROC p = GetProcAddress(hModule, pszName);
    F f;
    static_assert(sizeof f == sizeof p);
    std::memcpy(&f, &p, sizeof f);
    return f;
}

void BsTrace(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
