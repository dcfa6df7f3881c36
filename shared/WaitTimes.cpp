// Scaling of the product's waits for tests (see WaitTimes.h).
#include "WaitTimes.h"
#include "ProductKey.h"

#include <ctime>

namespace {

// A DWORD of the product key; 0 when absent or of another type.
DWORD ReadTestDword(LPCSTR pszName)
{
    DWORD dwResult = 0;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
        DWORD dwValue = 0, cb = sizeof dwValue, dwType = 0;
        if (RegQueryValueExA(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cb) ==
                ERROR_SUCCESS &&
            dwType == REG_DWORD)
            dwResult = dwValue;
        RegCloseKey(hKey);
    }
    return dwResult;
}

DWORD ReadDivisor()
{
    DWORD dwDivisor = ReadTestDword(CVX_TEST_WAIT_DIVISOR);
    return dwDivisor > 1 ? dwDivisor : 1;
}

} // namespace

DWORD CvxWaitMs(DWORD dwFullMs)
{
    static const DWORD s_dwDivisor = ReadDivisor();
    if (s_dwDivisor <= 1 || dwFullMs == 0 || dwFullMs == INFINITE) return dwFullMs;
    DWORD dw = dwFullMs / s_dwDivisor;
    return dw ? dw : 1;
}

long long CvxScheduleNow()
{
    return static_cast<long long>(time(nullptr)) + ReadTestDword(CVX_TEST_CLOCK_AHEAD);
}
