// Plain text of an RTF body and an RTF body for plain text.
#include "MsgOnStgRtfText.h"

#include <vector>

namespace rtftext {

namespace {

// Converts between RTF and plain text for RTFSync: ToText reduces a decompressed RTF body to its
// text, FromText wraps plain text in a minimal RTF document. ToText makes one pass with a stack of
// groups, in which a group marked as skipped passes that mark on to the groups inside it. FromText
// writes only constructs that ToText reads back, so the escapes of the two must stay matched.
// Formatting is dropped, and line ends come out of ToText as CR LF.
constexpr size_t kMaxDepth = 256;  // deeper groups are read as skipped

const std::string_view kSkipped[] = {"fonttbl", "colortbl", "stylesheet", "info",   "pict",     "object",
                                      "header",  "footer",   "listtable",  "rsidtbl", "generator", "themedata",
                                      "datastore", "latentstyles", "listoverridetable", "xmlnstbl", "filetbl"};

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string ToText(std::string_view rtf) {
    std::string out;
    struct Group {
        bool skip;
        bool first;  // nothing read yet in this group
    };
    std::vector<Group> groups{{false, false}};
    size_t pendingFallback = 0;  // characters after "\u" to drop
    // All text goes through here, so a fallback character is dropped whether it came as a plain
    // character, an escaped one or a hex pair.
    auto emit = [&](char c) {
        if (pendingFallback) {
            --pendingFallback;
            return;
        }
        if (!groups.back().skip) out += c;
    };
    size_t i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            // Too deep a group is still pushed, so that its closing brace pops the right element.
            // The base element counts towards the limit: 255 nested groups are read and the 256th
            // is skipped.
            bool skip = groups.back().skip || groups.size() >= kMaxDepth;
            groups.push_back({skip, true});
            ++i;
            continue;
        }
        if (c == '}') {
            // The base element is never popped, so groups.back() stays valid after a surplus
            // closing brace.
            if (groups.size() > 1) groups.pop_back();
            ++i;
            continue;
        }
        const bool first = groups.back().first;
        groups.back().first = false;
        // Raw line ends in RTF are not text; breaks come from \par and \line.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            emit(c);
            ++i;
            continue;
        }
        if (i + 1 >= rtf.size()) break;
        const char n = rtf[i + 1];
        if (n == '\\' || n == '{' || n == '}') {
            emit(n);
            i += 2;
            continue;
        }
        if (n == '*') {
            groups.back().skip = true;
            i += 2;
            continue;
        }
        if (n == '\'') {
            // A valid pair gives one byte, passed on without code page conversion: \'e9 becomes
            // 0xE9. Otherwise only the two-character introducer is dropped and what follows is
            // read as text.
            int hi = i + 2 < rtf.size() ? Hex(rtf[i + 2]) : -1;
            int lo = i + 3 < rtf.size() ? Hex(rtf[i + 3]) : -1;
            if (hi >= 0 && lo >= 0) {
                emit(char(hi * 16 + lo));
                i += 4;
            } else {
                i += 2;
            }
            continue;
        }
        if (n == '~') {
            emit(' ');
            i += 2;
            continue;
        }
        if (!IsLetter(n)) {  // other control symbols
            i += 2;
            continue;
        }
        size_t at = i + 1;
        while (at < rtf.size() && IsLetter(rtf[at]) && at - i <= 32) ++at;
        std::string_view word = rtf.substr(i + 1, at - i - 1);
        bool hasNumber = false;
        long number = 0;
        bool negative = at < rtf.size() && rtf[at] == '-';
        if (negative) ++at;
        while (at < rtf.size() && rtf[at] >= '0' && rtf[at] <= '9') {
            // Further digits are consumed but no longer added once the number reaches a million,
            // so it stays below ten million and cannot overflow a long.
            if (number < 1000000) number = number * 10 + (rtf[at] - '0');
            hasNumber = true;
            ++at;
        }
        if (negative) number = -number;
        // One space after a control word belongs to the word; a second one would be text.
        if (at < rtf.size() && rtf[at] == ' ') ++at;
        i = at;
        if (first) {
            for (auto s : kSkipped)
                if (word == s) groups.back().skip = true;
        }
        if (word == "par" || word == "line") {
            pendingFallback = 0;
            emit('\r');
            emit('\n');
        } else if (word == "tab") {
            emit('\t');
        } else if (word == "u" && hasNumber) {
            long cp = number < 0 ? number + 65536 : number;
            emit(cp < 0x80 ? char(cp) : '?');
            pendingFallback = 1;
        }
    }
    return out;
}

std::string FromText(std::string_view text) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 ";
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Only LF makes a break, so CR LF yields one \par and a lone CR vanishes.
        if (c == '\r') continue;
        if (c == '\n') {
            out += "\\par\r\n";
        } else if (c == '\t') {
            // The space ends the control word; without it a tab before "b" would read as the word
            // "tabb".
            out += "\\tab ";
        } else if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x80 || c < 0x20) {
            // Other control characters and bytes from 0x80 up keep their value as two hex digits,
            // to be read under the code page 1252 declared in the header: 0xE9 becomes \'e9.
            out += "\\'";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += "}";
    return out;
}

}  // namespace rtftext
