// Base64 text from outside (proxy credentials, scrambled values): decodes
// any bytes within the output's bounds, and what it decodes encodes back.
#include "Base64.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    unsigned char out[256];
    std::size_t cb = 0;
    int nError = Base64DecodeLine(text.c_str(), out, size % 2 ? sizeof out : 17, &cb);
    if (nError != 0 && nError != 1) std::abort();
    if (cb >= sizeof out || out[cb] != '\0') std::abort();
    char encoded[Base64EncodedSize(sizeof out)];
    std::size_t cch = Base64Encode(out, cb, encoded, sizeof encoded);
    if (cch != Base64EncodedSize(cb) - 1 || std::strlen(encoded) != cch) std::abort();
    unsigned char back[256];
    std::size_t cbBack = 0;
    Base64DecodeLine(encoded, back, sizeof back, &cbBack);
    if (cbBack != cb || std::memcmp(back, out, cb) != 0) std::abort();
    return 0;
}
