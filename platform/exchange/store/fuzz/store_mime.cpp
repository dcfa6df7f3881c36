// Fuzz target: any bytes as a received mail. A parsed message keeps only
// data that came from the input, within the parser's bounds.
#include "Mime.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mime::Limits lim;
    auto r = mime::Parse(std::span<const std::uint8_t>(data, size), lim);
    if (r.message) {
        if (r.message->attachments.size() > lim.maxParts) std::abort();
        if (r.message->headers.size() > size) std::abort();
        // Decoding never grows the data; a body made from an HTML part is
        // the text of an attachment, so it counts apart.
        size_t total = r.message->bodyFromHtml ? 0 : r.message->body.size();
        for (const auto& a : r.message->attachments) {
            total += a.data.size();
            // A decoded name is the same bytes as its pieces.
            std::string joined;
            for (const auto& piece : a.name) joined += piece.bytes;
            if (!a.name.empty() && joined != a.fileName) std::abort();
        }
        if (total > size || r.message->body.size() > size) std::abort();
    } else if (r.error.empty()) {
        std::abort();
    }
    return 0;
}
