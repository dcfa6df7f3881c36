// Fuzz target: the older scanner's registry texts. Any bytes as an item
// value and as an extension list: an item's name is the value's text before
// its first "|" and holds none; extensions are non-empty, blank-free and
// never longer together than the text. The first four bytes as "wFlags".
#include "TorvaneValues.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto item = cvxtorvane::ParseItem(text)) {
        if (item->name.find('|') != std::string::npos || text.substr(0, item->name.size()) != item->name ||
            item->mailbox != (text.back() == '2'))
            std::abort();
    } else if (text.find('|') != std::string_view::npos) {
        std::abort();
    }
    size_t total = 0;
    for (const auto& e : cvxtorvane::SplitExtensions(text)) {
        if (e.empty() || e.find(' ') != std::string::npos) std::abort();
        total += e.size();
    }
    if (total > size) std::abort();
    uint32_t flags = 0;
    std::memcpy(&flags, data, size < sizeof flags ? size : sizeof flags);
    const cvxtorvane::Schedule s = cvxtorvane::ScheduleOf(flags);
    if (!s.unitName || (s.once && *s.unitName)) std::abort();
    return 0;
}
