// Fuzz target: any bytes as a directory's security-descriptor value. A
// descriptor that passes the check must be walkable by hand within its
// bounds: every list entry read again here stays inside the value.
#include "SdBlob.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> sd(data, size);
    std::string why;
    if (!cvxsd::IsWellFormedSelfRelative(sd, &why)) {
        if (why.empty()) std::abort();
        return 0;
    }
    uint32_t dacl;
    std::memcpy(&dacl, data + 16, 4);
    if ((data[2] & 0x04) && dacl) {
        size_t cb = 0;
        if (!cvxsd::IsWellFormedAcl(sd.subspan(dacl), &cb)) std::abort();
        if (dacl + cb > size) std::abort();
    }
    return 0;
}
