// The column readers (see ColumnReaders.h).
#include "ColumnReaders.h"

#include <algorithm>
#include <cstring>

namespace {

// A NUL-terminated text at off that ends inside the value; end is the offset
// after its NUL.
bool TextAt(std::span<const uint8_t> v, size_t off, std::string& text, size_t& end)
{
    if (off >= v.size())
        return false;
    // The search stops at the end of the value, so a text without a NUL fails instead of running
    // on. On failure neither text nor end is written.
    const void* z = std::memchr(v.data() + off, 0, v.size() - off);
    if (!z)
        return false;
    size_t n = static_cast<const uint8_t*>(z) - (v.data() + off);
    text.assign(reinterpret_cast<const char*>(v.data() + off), n);
    end = off + n + 1;
    return true;
}

// Up to max bytes from off, cut at a NUL and at the end of the value.
std::string Bytes(std::span<const uint8_t> v, size_t off, size_t max)
{
    size_t n = 0;
    while (n < max && off + n < v.size() && v[off + n])
        ++n;
    return std::string(reinterpret_cast<const char*>(v.data() + off), n);
}

// firstLen is the first part's length byte where the layout has one; a text
// that runs past it still counts with its own length, so the line always
// fits its 512 bytes.
SenderParse Combine(const std::string& a, const std::string& b, size_t firstLen, std::string& out)
{
    // The 6 is the length of "\tSMTP\t". A sum of 511 passes and leaves one byte of 512 for a NUL.
    if (std::max(firstLen, a.size()) + b.size() + 6 >= 512)
        return SenderParse::TooLong;
    out = a + "\tSMTP\t" + b;
    return SenderParse::Ok;
}

} // namespace

bool IsAddressChar(unsigned char c)
{
    // strchr also matches the terminator of its set, so without the test of c a NUL would count as
    // an address character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && std::strchr("!%&._-@", c));
}

// The leading bytes choose the layout. Unknown means that no layout matched, Malformed that one
// matched but its lengths or NULs don't fit the value. sender is filled only on Ok.
SenderParse ParseSender(std::span<const uint8_t> v, std::string& sender)
{
    sender.clear();
    const size_t cb = v.size();
    if (cb <= 4)
        return SenderParse::Unknown;
    std::string a, b, c;
    size_t e1, e2, e3;
    // Needed before any read that trusts the length byte at 4: the counted text starts at 5, so a
    // length of 10 needs at least 15 bytes.
    auto lengthByteFits = [&] { return cb >= 6 && size_t(v[4]) + 5 <= cb; };
    if (v[0] == 0xB0 && v[1] == 0xB4 && v[2] == 0x08) {
        if (!lengthByteFits())
            return SenderParse::Malformed;
        sender = Bytes(v, 5, std::min<size_t>(v[4], kMaxColumnLine));
        return SenderParse::Ok;
    }
    if ((v[0] == 0xB1 || v[0] == 0xE4) && v[1] == 0x34) {
        if (size_t(v[2]) + 3 > cb)
            return SenderParse::Malformed;
        sender = Bytes(v, 3, std::min<size_t>(v[2], kMaxColumnLine));
        return SenderParse::Ok;
    }
    if ((v[0] == 0xAD && v[1] == 0x0F) || (v[0] == 0xFF && v[1] == 0x0E)) {
        // The third text must be present for the layout to match, but only the first two go into
        // the line.
        if (!TextAt(v, 3, a, e1) || !TextAt(v, e1, b, e2) || !TextAt(v, e2, c, e3))
            return SenderParse::Malformed;
        return Combine(a, b, a.size(), sender);
    }
    if (v[0] != 0xB0)
        return SenderParse::Unknown;
    if (v[1] == 0xB4 && v[2] == 0xC8) {
        if (!lengthByteFits() || !TextAt(v, 5, a, e1))
            return SenderParse::Malformed;
        // A missing second text is accepted here, and the line then ends right after "\tSMTP\t".
        if (!TextAt(v, e1, b, e2))
            b.clear();
        return Combine(a, b, a.size(), sender);
    }
    if (v[1] == 0x84 && v[2] == 0x18) {
        if (!lengthByteFits() || !TextAt(v, 5, a, e1) || !TextAt(v, e1, b, e2) || !TextAt(v, e2, c, e3))
            return SenderParse::Malformed;
        // The second text is read only to find the third. The length byte may exceed the text:
        // with 200 there, a third text of 306 gives 512 and is TooLong even if the first is short.
        return Combine(a, c, v[4], sender);
    }
    if ((v[1] == 0x84 || v[1] == 0xA4) && v[2] == 0x1D) {
        if (!lengthByteFits())
            return SenderParse::Malformed;
        // Steps over the first counted text to the length byte of the second. With v[4] = 3, o is
        // 8; if v[8] is 4, that text fills 9 to 12 and pos is 13.
        size_t o = 5 + size_t(v[4]);
        if (o >= cb)
            return SenderParse::Malformed;
        size_t l = v[o], pos = o + 1 + l;
        if (pos >= cb || !TextAt(v, pos, b, e1) || !TextAt(v, e1, c, e2))
            return SenderParse::Malformed;
        a = Bytes(v, o + 1, l);
        return Combine(a, c, l, sender);
    }
    return SenderParse::Unknown;
}

// Searches backwards, so the last '@' with a usable address around it wins. Returns 0 with the
// address, or kAddressNotFound with address empty.
int32_t ExtractSmtpAddress(std::span<const uint8_t> v, std::string& address)
{
    address.clear();
    const uint8_t* p = v.data();
    const size_t cb = v.size();
    size_t range = cb;
    while (range) {
        size_t at = range;
        while (at-- > 0 && p[at] != '@') {
        }
        // The loop decrements once more after its last test, so at wraps to the largest size_t
        // when no '@' is left. An '@' at index 0 still leaves 0.
        if (at == static_cast<size_t>(-1))
            return kAddressNotFound;
        size_t z = at;
        while (z < cb && p[z])
            ++z;
        // The address must end in a NUL inside the value; one cut off by the end of the value is
        // refused.
        bool ok = z < cb;
        for (size_t i = at; ok && i < z; ++i)
            ok = IsAddressChar(p[i]);
        if (ok && z == at + 1) {
            // UTF-16: "@" then a zero high byte. Address characters with a zero
            // high byte are ASCII, which every ANSI code page keeps as it is.
            size_t k = at;
            // Steps by whole pairs from the '@' to a double zero, so the zero high byte of a
            // character isn't taken for the end.
            while (k + 1 < cb && (p[k] || p[k + 1]))
                k += 2;
            ok = k + 1 < cb;
            for (size_t i = at; ok && i < k; i += 2)
                ok = IsAddressChar(p[i]) && p[i + 1] == 0;
            if (ok) {
                size_t start = at;
                while (start >= 2 && IsAddressChar(p[start - 2]) && p[start - 1] == 0)
                    start -= 2;
                // Cut, an over-long address would lose its domain: it is
                // refused and the search goes on before it.
                ok = (k - start) / 2 <= kMaxUtf16Address;
                for (size_t i = start; ok && i < k; i += 2)
                    address += static_cast<char>(p[i]);
            }
        } else if (ok) {
            size_t start = at;
            while (start > 0 && IsAddressChar(p[start - 1]))
                --start;
            ok = z - start <= kMaxColumnLine;
            if (ok)
                address.assign(reinterpret_cast<const char*>(p + start), z - start);
        }
        if (ok) {
            if (!address.empty() && address.back() == '\'')
                address.pop_back();
            if (!address.empty() && address.front() == '\'')
                address.erase(0, 1);
            return 0;
        }
        address.clear();
        if (at == 0)
            return kAddressNotFound;
        // The next search starts at index at - 2. With at = 1 the range becomes 0 and the outer
        // loop ends.
        range = at - 1;
    }
    return kAddressNotFound;
}

// Returns the number of entries passed to add. A malformed entry ends the walk, but the lines
// already handed over stand.
int ParseRecipientList(std::span<const uint8_t> v, const std::function<void(const char*)>& add)
{
    const size_t cb = v.size();
    if (cb <= 12)
        return 0;
    size_t count = v[0] | v[1] << 8, n = v[4] | v[5] << 8;
    // The entries follow n four-byte items after a 6-byte head, so n = 2 puts the first at 14.
    size_t e = 6 + 4 * n;
    int read = 0;
    for (size_t i = 0; i < count && e + 9 <= cb; ++i) {
        // L, not the end of the parsed texts, decides where the next entry starts.
        size_t L = v[e + 3], next = e + L + 5, end;
        std::string f1, display, f3, f5, f6;
        if (!TextAt(v, e + 9, f1, end) || !TextAt(v, end, display, end) || !TextAt(v, end, f3, end))
            break;
        bool runEnded = false;
        while (end < cb) {
            uint8_t t = v[end];
            // Each skip includes the tag byte itself. The first byte that is no known tag ends the
            // run and is already the start of f5.
            size_t skip = t == 3 ? 4 : t == 5 ? 3 : t == 6 ? 8 : t == 8 ? 7 : t == 9 ? 11 : 0;
            if (!skip) {
                runEnded = true;
                break;
            }
            end += skip;
        }
        if (!runEnded || !TextAt(v, end, f5, end) || !TextAt(v, end, f6, end))
            break;
        std::string address;
        bool fromPayload = false;
        bool plain = f6.size() > 2;
        for (unsigned char c : f6)
            plain = plain && IsAddressChar(c);
        if (plain) {
            address = f6;
        } else {
            size_t rest = cb - (e + 5);
            // With several entries the search must stay within L, or the backward scan would pick
            // up a later recipient's address. A single entry is searched to the end of the value.
            size_t len = count == 1 ? rest : std::min(L, rest);
            fromPayload = ExtractSmtpAddress(v.subspan(e + 5, len), address) == 0;
        }
        if (display.size() < 2 && fromPayload)
            display = address;
        display.resize(std::min(display.size(), kMaxColumnLine));
        std::string line = display;
        if (!address.empty() && 6 + address.size() < kMaxColumnLine) {
            if (display.size() + 6 + address.size() >= kMaxColumnLine)
                line.resize(505 - address.size());
            line += "\tSMTP\t" + address;
        }
        ++read;
        // An entry without an address is still passed on, as its display name alone. The pointer
        // is valid only during the call.
        add(line.c_str());
        if (next >= cb)
            break;
        e = next;
    }
    return read;
}
