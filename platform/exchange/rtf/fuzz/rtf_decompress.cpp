// Fuzz target: decompresses any bytes as a compressed-RTF value. What it
// accepts must have the declared raw size and survive compression.
#include "CompressedRtf.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> in(data, size);
    std::vector<std::uint8_t> out;
    if (rtf::Decompress(in, out) != rtf::RtfStatus::Ok)
        return out.empty() ? 0 : (std::abort(), 0);
    rtf::RtfHeader h;
    if (rtf::ReadHeader(in, h) != rtf::RtfStatus::Ok || out.size() != h.rawSize)
        std::abort();
    std::vector<std::uint8_t> again;
    if (rtf::Decompress(rtf::Compress(out), again) != rtf::RtfStatus::Ok || again != out)
        std::abort();
    return 0;
}
