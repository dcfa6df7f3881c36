// Fuzz target: any bytes as the property stream of each level of a message
// file. A stream that decodes encodes back to the same bytes.
#include "MsgOnStgFormat.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    for (auto level : {msgstg::Level::Message, msgstg::Level::Embedded, msgstg::Level::Child}) {
        auto p = msgstg::Decode(level, bytes);
        if (!p) continue;
        auto back = msgstg::Encode(level, *p);
        // Reserved header bytes are not kept; compare what is.
        const size_t head = msgstg::HeaderSize(level);
        if (back.size() != size || !std::equal(back.begin() + head, back.end(), bytes.begin() + head)) std::abort();
    }
    return 0;
}
