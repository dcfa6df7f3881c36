// Entry ids of the address book (layouts in AddrBookEntryId.h).
#include "AddrBookEntryId.h"

#include <algorithm>
#include <cstring>

namespace ab {

namespace {

// Builds and parses the byte layouts of directory and one-off entry ids, compares two ids and
// makes search keys. The decoders match the provider uid behind the four flag bytes, read the
// fixed little-endian fields, then take the NUL-terminated texts through TakeText. TakeText
// advances a shared offset, so texts must be read in layout order. SameEntry compares decoded
// fields rather than raw bytes, which keeps flags and padding from making equal entries differ.
constexpr size_t kPrefix = 4 + 16;
// Counts bytes of the decoded text without its NUL, and bounds the three one-off texts as well as
// the DN.
constexpr size_t kMaxDN = 4096;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Does no bounds check: the caller must already know that four bytes exist from `at`.
uint32_t Get32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Skips the flag bytes, so a short-term id matches too.
bool HasUid(std::span<const uint8_t> id, const uint8_t (&uid)[16]) {
    return id.size() >= kPrefix && std::memcmp(id.data() + 4, uid, 16) == 0;
}

// Folds ASCII only and ignores the locale; bytes of multibyte UTF-8 characters must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

void AppendUtf16(std::vector<uint8_t>& out, std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t c = uint8_t(utf8[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the string is taken as one byte, which keeps the reads
        // below in range: a final lone 0xE2 becomes the unit 0x00E2.
        if (i + n > utf8.size()) n = 1;
        if (n == 2) c = (c & 0x1F) << 6 | (uint8_t(utf8[i + 1]) & 0x3F);
        if (n == 3) c = (c & 0x0F) << 12 | (uint8_t(utf8[i + 1]) & 0x3F) << 6 | (uint8_t(utf8[i + 2]) & 0x3F);
        if (n == 4)
            c = (c & 0x07) << 18 | (uint8_t(utf8[i + 1]) & 0x3F) << 12 | (uint8_t(utf8[i + 2]) & 0x3F) << 6 |
                (uint8_t(utf8[i + 3]) & 0x3F);
        i += n;
        auto unit = [&](uint32_t u) { out.push_back(uint8_t(u)); out.push_back(uint8_t(u >> 8)); };
        if (c >= 0x10000) {
            // Example: U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower
            // ten bits 0x200 give 0xDE00.
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    // The terminator is a whole 16-bit unit, hence two zero bytes.
    out.push_back(0);
    out.push_back(0);
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Example: U+20AC becomes E2 82 AC.
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// One NUL-terminated text at `at`; moves `at` past the terminator.
std::optional<std::string> TakeText(std::span<const uint8_t> b, size_t& at, bool wide) {
    std::string s;
    if (!wide) {
        while (at < b.size() && b[at] != 0) s += char(b[at++]);
        // Running out of bytes before the NUL refuses the text instead of returning what was read.
        if (at >= b.size()) return std::nullopt;
        ++at;
        return s;
    }
    for (;;) {
        // Also refuses an odd trailing byte, since a unit needs two.
        if (at + 2 > b.size()) return std::nullopt;
        uint32_t u = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
        at += 2;
        if (u == 0) return s;
        // An unpaired surrogate is not refused; it goes on to AppendUtf8 as a three-byte value.
        if (u >= 0xD800 && u < 0xDC00 && at + 2 <= b.size()) {
            uint32_t lo = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                at += 2;
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            }
        }
        AppendUtf8(s, u);
    }
}

}  // namespace

std::vector<uint8_t> EncodeDirEntryId(uint32_t displayType, std::string_view dn, uint8_t flags0) {
    std::vector<uint8_t> b = {flags0, 0, 0, 0};
    b.insert(b.end(), std::begin(kDirProviderUid), std::end(kDirProviderUid));
    Put32(b, 1);
    Put32(b, displayType);
    b.insert(b.end(), dn.begin(), dn.end());
    b.push_back(0);
    return b;
}

std::optional<DirEntryId> DecodeDirEntryId(std::span<const uint8_t> id) {
    // The smallest id is 29 bytes: the 20-byte prefix, two 32-bit fields and the NUL of an empty
    // DN. The Get32 calls below rely on this check.
    if (!HasUid(id, kDirProviderUid) || id.size() < kPrefix + 8 + 1) return std::nullopt;
    if (Get32(id, kPrefix) != 1) return std::nullopt;
    DirEntryId e;
    e.displayType = Get32(id, kPrefix + 4);
    size_t at = kPrefix + 8;
    auto dn = TakeText(id, at, false);
    if (!dn || dn->size() > kMaxDN) return std::nullopt;
    // Only zero padding may follow the name.
    if (std::any_of(id.begin() + at, id.end(), [](uint8_t c) { return c != 0; })) return std::nullopt;
    // An empty DN is accepted only with the global display type; a non-empty one must start with
    // "/o=" or "/O=", whatever its type.
    if (dn->empty() ? e.displayType != kDtGlobal : dn->compare(0, 3, "/o=") != 0 && dn->compare(0, 3, "/O=") != 0)
        return std::nullopt;
    e.dn = std::move(*dn);
    return e;
}

std::vector<uint8_t> EncodeOneOff(const OneOffEntryId& e) {
    std::vector<uint8_t> b = {0, 0, 0, 0};
    b.insert(b.end(), std::begin(kOneOffUid), std::end(kOneOffUid));
    // Version 0, then the flags low byte first: 0x8001 is written as 01 80.
    b.insert(b.end(), {0, 0, uint8_t(e.flags), uint8_t(e.flags >> 8)});
    for (const std::string* s : {&e.displayName, &e.addressType, &e.address}) {
        // The caller's flags choose the encoding; without the Unicode flag the bytes are copied
        // unconverted.
        if (e.flags & kOneOffUnicode) {
            AppendUtf16(b, *s);
        } else {
            b.insert(b.end(), s->begin(), s->end());
            b.push_back(0);
        }
    }
    return b;
}

std::optional<OneOffEntryId> DecodeOneOff(std::span<const uint8_t> id) {
    if (!HasUid(id, kOneOffUid) || id.size() < kPrefix + 4) return std::nullopt;
    if (id[kPrefix] != 0 || id[kPrefix + 1] != 0) return std::nullopt;  // version 0
    OneOffEntryId e;
    e.flags = uint16_t(id[kPrefix + 2] | id[kPrefix + 3] << 8);
    const bool wide = (e.flags & kOneOffUnicode) != 0;
    size_t at = kPrefix + 4;
    for (std::string* s : {&e.displayName, &e.addressType, &e.address}) {
        auto t = TakeText(id, at, wide);
        if (!t || t->size() > kMaxDN) return std::nullopt;
        *s = std::move(*t);
    }
    // Unlike a directory id, no padding is allowed: the address's NUL must be the last byte. Name
    // and address may be empty, the address type may not.
    if (at != id.size() || e.addressType.empty()) return std::nullopt;
    return e;
}

bool HasDirUid(std::span<const uint8_t> id) { return HasUid(id, kDirProviderUid); }
bool HasOneOffUid(std::span<const uint8_t> id) { return HasUid(id, kOneOffUid); }

std::optional<bool> SameEntry(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return true;
        std::span<const uint8_t> other = a.empty() ? b : a;
        // The root differs from every well-formed id, but a malformed partner must still yield
        // nothing rather than false.
        if (!DecodeDirEntryId(other) && !DecodeOneOff(other)) return std::nullopt;
        return false;
    }
    auto da = DecodeDirEntryId(a), db = DecodeDirEntryId(b);
    auto oa = da ? std::nullopt : DecodeOneOff(a);
    auto ob = db ? std::nullopt : DecodeOneOff(b);
    // Past this check each side has exactly one decoded form, so a directory entry paired with a
    // one-off falls through to false.
    if ((!da && !oa) || (!db && !ob)) return std::nullopt;
    // Display types are left out of the comparison, so ids with the same DN match even if their
    // types differ.
    if (da && db) return EqualNoCase(da->dn, db->dn);
    if (oa && ob) return EqualNoCase(oa->addressType, ob->addressType) && EqualNoCase(oa->address, ob->address);
    return false;
}

std::vector<uint8_t> SearchKey(std::string_view addressType, std::string_view address) {
    std::vector<uint8_t> k;
    for (char c : addressType) k.push_back(uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    k.push_back(':');
    for (char c : address) k.push_back(uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    k.push_back(0);
    return k;
}

}  // namespace ab
