// Installing and starting the scanning service from outside (see MirloTestKit.h).
#include "MirloTestKit.h"

#include "ExchangeNames.h"
#include "OutsideTestKit.h"

namespace mirlotest {

int Install(const std::string& folder)
{
    return outsidetest::RunCaptured("\"" + folder + "Mirlo32.exe\" install").exitCode;
}

bool WaitScanEnabled(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        HKEY h = nullptr;
        DWORD v = 0, cb = sizeof v;
        bool there = RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_READ, &h) == ERROR_SUCCESS &&
                     RegQueryValueExA(h, exchange::kPestscanEnabled, nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                                      &cb) == ERROR_SUCCESS;
        if (h) RegCloseKey(h);
        if (there) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(50);
    }
}

}  // namespace mirlotest
