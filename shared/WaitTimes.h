// The product's long waits and polls, in one place so that tests can shorten
// them. Every caller passes the product's length in milliseconds; the result
// is that length divided by the test-only DWORD "TestWaitDivisor" under the
// product key (read once per process; absent, 0 or 1: the full length, at
// least 1 ms when divided). Any thread may call it.
#pragma once

#include <windows.h>

// The test-only DWORD under CVX_PRODUCT_KEY that divides every length.
#define CVX_TEST_WAIT_DIVISOR "TestWaitDivisor"

DWORD CvxWaitMs(DWORD dwFullMs);
