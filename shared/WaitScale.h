// The one place where the product's long waits (rounds, time-outs, retries
// of many seconds) get their length. Lengths are the contract's; only a test
// may scale them down, through the environment value CVX_TEST_WAIT_DIVISOR
// (a whole number, 1 when unset), which child processes inherit. Thread-safe.
#pragma once

#include <windows.h>
#include <cstdlib>

inline DWORD CvxWaitDivisor()
{
    static const DWORD dwDivisor = [] {
        char buf[16];
        DWORD n = GetEnvironmentVariableA("CVX_TEST_WAIT_DIVISOR", buf, sizeof buf);
        if (n == 0 || n >= sizeof buf) return DWORD(1);
        unsigned long v = std::strtoul(buf, nullptr, 10);
        return v >= 1 ? static_cast<DWORD>(v) : DWORD(1);
    }();
    return dwDivisor;
}

// A length in milliseconds (or a count of rounds), scaled; never below 1.
inline DWORD CvxWait(DWORD dwLength)
{
    DWORD d = dwLength / CvxWaitDivisor();
    return d ? d : 1;
}
