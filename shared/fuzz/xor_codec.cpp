// Stored credential values from the registry: both decoders over arbitrary
// bytes with small and large outputs; whatever decodes must encode back to
// the same block.
#include "CyclicXorCodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CCyclicXorCodec codec("ABCDEFGHIJKLMNOPQRS");
    char out[260];
    size_t cchOut = size % 2 ? sizeof out : 100;
    size_t n = codec.Decode(data, size, out, cchOut);
    if (n >= cchOut || out[n] != '\0') std::abort();
    if (n > 0 && std::memchr(out, 0, n) == nullptr) {
        uint8_t block[CCyclicXorCodec::kMaxBlock];
        if (codec.Encode(out, block, sizeof block) != n + 1 || std::memcmp(block, data, n + 1) != 0) std::abort();
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    n = codec.DecodeBase64(text.c_str(), out, cchOut);
    if (n >= cchOut || out[n] != '\0') std::abort();
    return 0;
}
