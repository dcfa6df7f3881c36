// The product's long waits and polls, in one place so that tests can shorten
// them. Every caller passes the contract's length in milliseconds; the result
// is that length divided by the test-only DWORD "TestWaitDivisor" under the
// product key (read once per process; absent, 0 or 1: the full length, at
// least 1 ms when divided). Any thread may call it.
#pragma once

#include <windows.h>

DWORD CvxWaitMs(DWORD dwContractMs);
