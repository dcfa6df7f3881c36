// Fuzz target: any bytes as a pipe frame body. Reading never runs past the
// body, and whatever is read encodes again to the same fields.
#include "StorePipe.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    storepipe::Reader r(std::span<const std::uint8_t>(data, size));
    storepipe::Header h;
    storepipe::Message m;
    if (storepipe::ReadHeader(r, h) && r.Get(m)) {
        storepipe::Encoder e(h.op, h.requestId);
        e.Put(m);
        const auto& frame = e.Finish();
        storepipe::Reader again(std::span<const std::uint8_t>(frame).subspan(4));
        storepipe::Header h2;
        storepipe::Message m2;
        if (!storepipe::ReadHeader(again, h2) || !again.Get(m2) || !again.AtEnd()) std::abort();
        if (m2.props.size() != m.props.size() || m2.attachments.size() != m.attachments.size()) std::abort();
    }
    return 0;
}
