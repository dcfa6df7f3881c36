// Scaling of the product's waits for tests (see WaitTimes.h).
#include "WaitTimes.h"
#include "ProductKey.h"

namespace {

DWORD ReadDivisor()
{
    DWORD dwDivisor = 1;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
        DWORD dwValue = 0, cb = sizeof dwValue, dwType = 0;
        if (RegQueryValueExA(hKey, CVX_TEST_WAIT_DIVISOR, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cb) ==
                ERROR_SUCCESS &&
            dwType == REG_DWORD && dwValue > 1)
            dwDivisor = dwValue;
        RegCloseKey(hKey);
    }
    return dwDivisor;
}

} // namespace

DWORD CvxWaitMs(DWORD dwFullMs)
{
    static const DWORD s_dwDivisor = ReadDivisor();
    if (s_dwDivisor <= 1 || dwFullMs == 0 || dwFullMs == INFINITE) return dwFullMs;
    DWORD dw = dwFullMs / s_dwDivisor;
    return dw ? dw : 1;
}
