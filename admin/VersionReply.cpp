// The version reply's reader (see VersionReply.h).
#include "VersionReply.h"

#include <algorithm>

namespace zytsadm {

// Finds the key, the next "=" and the next CR LF in turn, each search starting after the previous
// match: "DATS=4.1\r\n" with key "DATS" gives "4.1".
std::optional<std::string> VersionReplyValue(std::span<const char> reply, std::string_view key) {
    std::string_view text(reply.data(), reply.size());
    // Without a NUL, find returns npos, the largest size, so min keeps the whole length.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    if (key.empty()) return std::nullopt;
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t eq = text.find('=', at + key.size());
    if (eq == std::string_view::npos) return std::nullopt;
    std::size_t end = text.find("\r\n", eq + 1);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view value = text.substr(eq + 1, end - eq - 1);
    return std::string(value.substr(0, kVersionValueMax));
}

}  // namespace zytsadm
