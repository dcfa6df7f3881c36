// Column layouts of the store: see StoreColumns.h.
#include "StoreColumns.h"

#include <cctype>
#include <cstring>

namespace storecol {
namespace {

// Texts inside a packed entry are bounded by a length byte.
std::string Cap(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

// Reads a zero-terminated text and leaves pos just after the zero, ready for the next one. If the
// zero is missing before the end of v, it fails and leaves out unchanged.
bool ReadText(std::span<const uint8_t> v, size_t& pos, std::string& out)
{
    size_t start = pos;
    while (pos < v.size() && v[pos] != 0) ++pos;
    if (pos >= v.size()) return false;
    out.assign(reinterpret_cast<const char*>(v.data() + start), pos - start);
    ++pos;
    return true;
}

} // namespace

std::vector<uint8_t> PackSender(const Name& s)
{
    std::string display = Cap(s.displayName, 120);
    std::string addr = Cap(s.address, 120);
    std::vector<uint8_t> v = {0xB0, 0xB4, 0xC8, 0x00, 0x00};
    v.insert(v.end(), display.begin(), display.end());
    v.push_back(0);
    v.insert(v.end(), addr.begin(), addr.end());
    v.push_back(0);
    v[4] = static_cast<uint8_t>(v.size() - 5);
    return v;
}

std::optional<Name> UnpackSender(std::span<const uint8_t> v)
{
    // The length is checked against the real size before the subspan below. Byte 3 is not
    // examined, and bytes after the announced length are ignored.
    if (v.size() < 6 || v[0] != 0xB0 || v[1] != 0xB4 || v[2] != 0xC8 || size_t(v[4]) + 5 > v.size())
        return std::nullopt;
    auto body = v.subspan(0, size_t(v[4]) + 5);
    size_t pos = 5;
    Name n;
    if (!ReadText(body, pos, n.displayName) || !ReadText(body, pos, n.address)) return std::nullopt;
    return n;
}

// Entries are appended one after another behind a 6-byte header whose count is filled in last,
// when the number written is known.
std::vector<uint8_t> PackRecipients(std::span<const Name> recipients)
{
    std::vector<uint8_t> v(6, 0);
    uint16_t count = 0;
    for (const Name& r : recipients) {
        // The count field has 16 bits, so recipients beyond 65535 are left out.
        if (count == 0xFFFF) break;
        std::string display = Cap(r.displayName, 100);
        std::string addr = Cap(r.address, 120);
        std::vector<uint8_t> e = {static_cast<uint8_t>(r.type), 0, 0, 0, 0, 0, 0, 0, 0};
        auto put = [&](std::string_view t) {
            e.insert(e.end(), t.begin(), t.end());
            e.push_back(0);
        };
        put("SMTP");
        put(display);
        put("");
        put("SMTP");
        put(addr);
        e[3] = static_cast<uint8_t>(e.size() - 5);
        v.insert(v.end(), e.begin(), e.end());
        ++count;
    }
    std::memcpy(v.data(), &count, 2);
    return v;
}

// One malformed entry rejects the whole list; no partial result is returned.
std::optional<std::vector<Name>> UnpackRecipients(std::span<const uint8_t> v)
{
    if (v.size() < 6) return std::nullopt;
    uint16_t count = 0, n = 0;
    std::memcpy(&count, v.data(), 2);
    std::memcpy(&n, v.data() + 4, 2);
    std::vector<Name> out;
    // Skips n 4-byte items between the header and the first entry. PackRecipients writes n as 0,
    // so its entries start at byte 6.
    size_t e = 6 + 4 * size_t(n);
    for (uint16_t i = 0; i < count; ++i) {
        // The 9 fixed bytes must be present before the length at e + 3 is read.
        if (e + 9 > v.size()) return std::nullopt;
        size_t len = v[e + 3];
        if (e + len + 5 > v.size()) return std::nullopt;
        // Ending the view at this entry stops a missing zero from running into the next one. A
        // length below 4 puts pos past the end, which ReadText refuses.
        auto entry = v.subspan(0, e + len + 5);
        size_t pos = e + 9;
        Name r;
        r.type = v[e];
        std::string f1, f3, f5;
        // The reads must follow the packed order, as each starts where the last one stopped; f1,
        // f3 and f5 are only stepped over.
        if (!ReadText(entry, pos, f1) || !ReadText(entry, pos, r.displayName) || !ReadText(entry, pos, f3) ||
            !ReadText(entry, pos, f5) || !ReadText(entry, pos, r.address))
            return std::nullopt;
        out.push_back(std::move(r));
        e += len + 5;
    }
    return out;
}

// Only 8 of each 12 bytes are copied; the other 4 keep the zero from the constructor.
std::vector<uint8_t> PackAttachmentList(std::span<const uint64_t> ids)
{
    std::vector<uint8_t> v(ids.size() * 12, 0);
    for (size_t i = 0; i < ids.size(); ++i) std::memcpy(v.data() + 12 * i, &ids[i], 8);
    return v;
}

std::vector<uint64_t> UnpackAttachmentList(std::span<const uint8_t> v)
{
    std::vector<uint64_t> ids;
    // A tail shorter than 12 bytes is ignored: 30 bytes give two ids.
    for (size_t i = 0; i + 12 <= v.size(); i += 12) {
        uint64_t id = 0;
        std::memcpy(&id, v.data() + i, 8);
        ids.push_back(id);
    }
    return ids;
}

// Escapes whatever RTF would read as markup and writes control and high bytes as hex, so the
// result is plain ASCII. The byte E9 becomes \'e9.
std::string TextToRtf(std::string_view text)
{
    std::string r = "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl\r\n{\\f0\\fswiss Arial;}}\r\n"
                    "\\uc1\\pard\\plain\\f0\\fs20 ";
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The line feed alone makes the paragraph, so CRLF gives one \par, not two.
        if (c == '\r') continue;
        if (c == '\n') r += "\\par\r\n";
        else if (c == '\\' || c == '{' || c == '}') { r += '\\'; r += static_cast<char>(c); }
        else if (c == '\t') r += "\\tab ";
        else if (c < 0x20 || c >= 0x80) { r += "\\'"; r += hex[c >> 4]; r += hex[c & 15]; }
        else r += static_cast<char>(c);
    }
    r += "\r\n\\par }";
    return r;
}

// Walks the text once, tracking the group depth. skipDepth holds the depth of the group being
// skipped, or -1, so groups nested inside stay skipped until that one closes.
std::string RtfToText(std::string_view rtf)
{
    // Enough RTF for bodies the store and the scan DLLs write: groups that
    // begin with a destination word (font and colour tables, \*) are skipped.
    std::string out;
    int depth = 0, skipDepth = -1;
    auto hexv = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < rtf.size(); ++i) {
        char c = rtf[i];
        if (c == '{') { ++depth; continue; }
        if (c == '}') {
            // Compared before depth is lowered, because skipDepth was recorded inside the group.
            if (depth == skipDepth) skipDepth = -1;
            --depth;
            continue;
        }
        // Raw line breaks are only layout in RTF; real ones come from \par and \line.
        if (c == '\r' || c == '\n') continue;
        bool skipping = skipDepth != -1;
        if (c == '\\' && i + 1 < rtf.size()) {
            char n = rtf[i + 1];
            if (n == '\\' || n == '{' || n == '}') {
                if (!skipping) out += n;
                ++i;
                continue;
            }
            if (n == '\'' && i + 3 < rtf.size() && hexv(rtf[i + 2]) >= 0 && hexv(rtf[i + 3]) >= 0) {
                if (!skipping) out += static_cast<char>(hexv(rtf[i + 2]) * 16 + hexv(rtf[i + 3]));
                i += 3;
                continue;
            }
            if (n == '*') {
                // An outer skip stays in force; overwriting it would end the skipping at an inner
                // brace.
                if (skipDepth == -1) skipDepth = depth;
                ++i;
                continue;
            }
            size_t j = i + 1;
            while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
            std::string word(rtf.substr(i + 1, j - i - 1));
            while (j < rtf.size() && (rtf[j] == '-' || std::isdigit(static_cast<unsigned char>(rtf[j])))) ++j;
            // One space after a control word belongs to the word, so "\fs20 Hi" yields "Hi"; a
            // second space would be text.
            if (j < rtf.size() && rtf[j] == ' ') ++j;
            // The loop's ++i then lands on the first character after the word.
            i = j - 1;
            if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
                word == "pict") {
                if (skipDepth == -1) skipDepth = depth;
            } else if (!skipping) {
                if (word == "par" || word == "line") out += "\r\n";
                else if (word == "tab") out += '\t';
            }
            continue;
        }
        if (!skipping && depth >= 1) out += c;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Latin-1 codes equal the first 256 Unicode codes, so a zero high byte is enough: "A" becomes 41
// 00.
std::vector<uint8_t> ToUtf16(std::string_view s)
{
    std::vector<uint8_t> v;
    v.reserve(s.size() * 2);
    for (unsigned char c : s) {
        v.push_back(c);
        v.push_back(0);
    }
    return v;
}

// Stops at the first zero unit and ignores an odd last byte. Units above 255 have no 8-bit form
// and become '?', so a surrogate pair gives two.
std::string FromUtf16(std::span<const uint8_t> b)
{
    std::string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        unsigned ch = b[i] | (b[i + 1] << 8);
        if (ch == 0) break;
        s += ch < 256 ? static_cast<char>(ch) : '?';
    }
    return s;
}

} // namespace storecol
