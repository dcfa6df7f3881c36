// Progress-message fields and numbers; bounded by the bytes given, nothing
// read past the first zero byte.
#include "ScannerMessage.h"

#include <cstring>

#include "ScannerCommands.h"

namespace scannermsg {

namespace {

// Cuts the bytes at the first zero byte, or takes them whole when there is none. The view points
// into the caller's bytes, so it is valid only while they are.
std::string_view Text(std::span<const char> bytes)
{
    // An empty span may hold a null pointer, which memchr must not be given even with length 0.
    const void* zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes.data()) : bytes.size();
    return std::string_view(bytes.data(), n);
}

}  // namespace

// Each pass copies one field and drops the text through its ">", so the next search starts behind
// it. In "<a<b><c>" the first field is "a<b", because a second "<" does not restart a field.
Message Split(std::span<const char> bytes)
{
    Message m;
    std::string_view rest = Text(bytes);
    while (m.found < kFieldCount) {
        size_t open = rest.find('<');
        if (open == std::string_view::npos) break;
        size_t close = rest.find('>', open + 1);
        if (close == std::string_view::npos) break;
        m.fields[m.found++] = std::string(rest.substr(open + 1, close - open - 1));
        rest.remove_prefix(close + 1);
    }
    return m;
}

bool IsEndMarker(std::span<const char> bytes)
{
    return Text(bytes).find(CVX_SCANNER_END_MARKER) != std::string_view::npos;
}

long Number(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held at each digit so that a long run cannot overflow. The limit is one above the
        // largest long so that "-2147483648" survives the negation; a positive 2147483648 drops to
        // 2147483647 below.
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<long>(value);
}

}  // namespace scannermsg
