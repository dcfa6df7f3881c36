// Fuzz target: any bytes as an outbreak pipe request and as a reply. Tokens
// never hold a bracket or line feed and come back unchanged through a line;
// a reply that parses formats back to exactly its bytes.
#include <cstdlib>
#include <cstring>

#include "OutbreakPipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    auto tokens = outbreak::ParseRequest(bytes);
    for (const std::string& t : tokens) {
        if (t.empty() || t.find_first_of(std::string("<>\n\0", 4)) != std::string::npos) std::abort();
        const std::int32_t n = outbreak::ParseNumber(t);
        if (outbreak::ParseNumber(outbreak::FormatNumber(n)) != n) std::abort();
    }
    const std::string line = outbreak::FormatLine(tokens);
    if (line.size() <= outbreak::kMaxRequest &&
        outbreak::ParseRequest(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())) != tokens)
        std::abort();
    if (auto fields = outbreak::ParseReply(bytes)) {
        const std::string back = fields->empty() ? std::string() : outbreak::FormatLine(*fields);
        if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
    }
    return 0;
}
