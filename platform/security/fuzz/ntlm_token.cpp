// Fuzz target: any bytes as a token of the stand-in NTLM package. A token
// that reads must encode back to exactly the same bytes.
#include "NtlmToken.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto t = ntlm::Decode(std::span<const uint8_t>(data, size));
    if (!t) return 0;
    auto again = ntlm::Encode(*t);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    return 0;
}
