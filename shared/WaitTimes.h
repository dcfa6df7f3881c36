// The product's long waits and polls, in one place so that tests can shorten
// them. Every caller passes the product's length in milliseconds; the result
// is that length divided by the test-only DWORD "TestWaitDivisor" under the
// product key (read once per process; absent, 0 or 1: the full length, at
// least 1 ms when divided). The schedule's clock is the system's clock
// moved ahead by the test-only DWORD "TestClockAheadSeconds" (read at every
// call, so a test can move it while a service runs; absent or 0: the system's
// clock). Any thread may call them.
#pragma once

#include <windows.h>

// The test-only DWORD under CVX_PRODUCT_KEY that divides every length.
#define CVX_TEST_WAIT_DIVISOR "TestWaitDivisor"

// The test-only DWORD under CVX_PRODUCT_KEY that moves the schedule's clock.
#define CVX_TEST_CLOCK_AHEAD "TestClockAheadSeconds"

DWORD CvxWaitMs(DWORD dwFullMs);
// Now, in seconds since 1970, on the clock that schedules are kept by.
long long CvxScheduleNow();
