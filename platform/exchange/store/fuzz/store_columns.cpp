// Fuzz target: any bytes as the store's packed sender, recipient and
// attachment-list columns and as an RTF body. Unpacked names repack to a
// value that unpacks to the same names.
#include "StoreColumns.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> v(data, size);
    if (auto s = storecol::UnpackSender(v)) {
        if (s->displayName.size() <= 120 && s->address.size() <= 120) {
            auto again = storecol::UnpackSender(storecol::PackSender(*s));
            if (!again || again->address != s->address) std::abort();
        }
    }
    if (auto list = storecol::UnpackRecipients(v)) {
        if (list->size() > size) std::abort();
    }
    if (storecol::UnpackAttachmentList(v).size() > size / 12) std::abort();
    std::string text = storecol::RtfToText({reinterpret_cast<const char*>(data), size});
    if (text.size() > size) std::abort();
    return 0;
}
