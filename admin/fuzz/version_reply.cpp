// Fuzz target: every key of the version page is read from any reply without
// reading past its bytes, and a value found is bounded and holds no line end.
#include "VersionReply.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const char> reply(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"SRVVERSION", "APIVERSION", "DRVDATE", "NVIRUSES", "NDATS", "NEXVIRUSES", "", "="}) {
        auto value = zytsadm::VersionReplyValue(reply, key);
        if (!value) continue;
        if (value->size() > zytsadm::kVersionValueMax || value->find("\r\n") != std::string::npos) std::abort();
    }
    return 0;
}
