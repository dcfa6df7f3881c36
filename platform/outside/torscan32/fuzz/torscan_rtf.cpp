// Fuzz target: any bytes as an object the engine reads as RTF. Read whole or
// in pieces (cut where the input's own bytes say) it gives the same text,
// never longer than the input, and only for what begins as RTF.
#include "RtfText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    std::string whole = torscan::RtfToText(bytes);
    const bool rtf = size >= 5 && std::memcmp(data, "{\\rtf", 5) == 0;
    if (whole.size() > size || (!rtf && !whole.empty())) std::abort();

    torscan::RtfTextReader pieces;
    std::size_t at = 0;
    unsigned cut = size ? data[size - 1] : 0;
    while (at < size) {
        cut = cut * 1103515245u + 12345u;
        std::size_t n = std::min<std::size_t>(size - at, 1 + (cut >> 16) % 7);
        pieces.Feed(bytes.subspan(at, n));
        at += n;
    }
    if (pieces.IsRtf() != rtf || (rtf && pieces.Text() != whole)) std::abort();
    return 0;
}
