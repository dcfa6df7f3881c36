// Version texts of the directory and of ESE shims (see VersionParse.h).
// Every read is bounded by the view; numbers wrap to 32 bits, never overflow.
#include "VersionParse.h"

#include <vector>

namespace {

// Turns dotted version texts into numbers: one entry point fills a version from a serial number,
// the other looks for a packed version in a list. Both get their digits from ReadNumber, which
// advances the caller's position, so parsing goes on where the last number ended. Missing numbers
// read as 0 in a serial number but disqualify a list entry.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at `at` (none: 0); moves `at` past them.
uint32_t ReadNumber(std::string_view s, size_t& at)
{
    uint32_t v = 0;
    while (at < s.size() && IsDigit(s[at])) v = v * 10u + uint32_t(s[at++] - '0');
    return v;
}

// One "%d.%d.%d.%d" entry as sscanf reads it: optional blanks and sign before each number.
bool ReadQuad(std::string_view s, int32_t (&v)[4])
{
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= s.size() || s[at] != '.') return false;
            ++at;
        }
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
        bool neg = false;
        if (at < s.size() && (s[at] == '-' || s[at] == '+')) neg = s[at++] == '-';
        if (at >= s.size() || !IsDigit(s[at])) return false;
        uint32_t n = ReadNumber(s, at);
        // Negated as unsigned, so "-1" becomes 0xFFFFFFFF without signed overflow.
        v[i] = static_cast<int32_t>(neg ? 0u - n : n);
    }
    // Text after the fourth number is ignored: "5.5.2653.22x" still counts.
    return true;
}

} // namespace

bool CvxParseSerialNumber(std::string_view text, CvxExchangeVersion& out)
{
    out = CvxExchangeVersion{};
    size_t at = text.find("Version ");
    if (at == std::string_view::npos) return false;
    std::string_view rest = text.substr(at + 8);
    // For "Version 5.5 (Build 2653.23: Service Pack 4)" this is "5.5": major and minor become 5,
    // build and revision stay 0, and the service pack found below is 4.
    std::string_view number = rest.substr(0, rest.find(' '));
    uint16_t* places[4] = {&out.wMajor, &out.wMinor, &out.wBuild, &out.wRevision};
    size_t pos = 0;
    for (uint16_t* place : places) {
        uint32_t v = ReadNumber(number, pos);
        *place = static_cast<uint16_t>(v);
        if (v == 0 || pos >= number.size() || number[pos] != '.') break;
        ++pos;
    }
    size_t sp = text.find("Service Pack ");
    if (sp != std::string_view::npos) {
        size_t p = sp + 13;
        out.dwServicePack = ReadNumber(text, p);
    }
    return true;
}

bool CvxVersionListMatches(std::string_view list, uint32_t dwMS, uint32_t dwLS)
{
    std::vector<std::string_view> entries;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        // Blanks in a row give empty pieces, which are dropped here.
        if (end > at) entries.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        int32_t v[4];
        if (!ReadQuad(*it, v)) continue;
        // "5.5.2653.22" gives ms 0x00050005 and ls 0x0A5D0016. The masks keep a large or negative
        // second or fourth number out of the upper half.
        uint32_t ms = (uint32_t(v[0]) << 16) | (uint32_t(v[1]) & 0xFFFFu);
        uint32_t ls = (uint32_t(v[2]) << 16) | (uint32_t(v[3]) & 0xFFFFu);
        if (ms == dwMS && ls == dwLS) return true;
    }
    return false;
}
