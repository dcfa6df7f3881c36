// A proxy's status and header lines and HTML listings: every reader over
// the same bytes; the listing walk must move forward and end.
#include "HttpText.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    wendo::ClassifyStatusLine(text);
    wendo::IsHeaderEnd(text);
    wendo::ContentLength(text);
    std::size_t cursor = 0, last = 0;
    int nNames = 0;
    for (std::string name; !(name = wendo::NextListingName(text, cursor, ".zip")).empty();) {
        if (name.size() > size || name.find_first_of(" \\/\"") != std::string::npos) std::abort();
        if (cursor != std::string_view::npos && cursor < last) std::abort();
        if (cursor != std::string_view::npos) last = cursor;
        if (++nNames > static_cast<int>(size)) std::abort();
    }
    std::string address = wendo::ProxyAddress(text.substr(0, size / 3), text.substr(size / 3, size / 3), "h",
                                              text.substr(2 * (size / 3)));
    if (address.find_first_of(std::string_view("\r\n \0", 4)) != std::string::npos) std::abort();
    return 0;
}
