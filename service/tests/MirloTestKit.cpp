// Installing and starting the scanning service from outside (see MirloTestKit.h).
#include "MirloTestKit.h"

#include "ExchangeNames.h"
#include "OutsideTestKit.h"

namespace mirlotest {

int Install(const std::string& folder)
{
    return outsidetest::RunCaptured("\"" + folder + "Mirlo32.exe\" install").exitCode;
}

std::string ProgramFolder() { return testkit::ProgramFolder("mirlo", testkit::kScanningServiceFiles); }

bool WaitScanEnabled(DWORD timeoutMs)
{
    return testkit::WaitUntil([] { return testkit::HasValue(exchange::kPestscanKey, exchange::kPestscanEnabled); },
                              timeoutMs, 50);
}

}  // namespace mirlotest
