// The reader of the scanning service's version reply ("KEY=value\r\n"
// lines, as many bytes as the mailslot message held). Portable C++ over a
// byte span (no Win32 or class-library types); pure, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zytsadm {

// What a control shows of one value at most.
inline constexpr std::size_t kVersionValueMax = 255;

// The value of a key: from the key's first occurrence in the reply, the text
// between the first "=" after it and the first "\r\n" after that "=" (at most
// kVersionValueMax characters). Nothing when the key, the "=" or the line's
// end is missing. The reply is read up to its first NUL or its end, never
// further.
std::optional<std::string> VersionReplyValue(std::span<const char> reply, std::string_view key);

}  // namespace zytsadm
