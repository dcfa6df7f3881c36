// Message blocking rules (see BlockRules.h).
#include "BlockRules.h"
#include "WorkFileFormat.h"
#include <cstring>

namespace cvxbs {
namespace {

// Only A to Z change, whatever the locale; bytes above 127 compare as themselves.
char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}


} // namespace

bool WildcardMatch(const char* pattern, const char* text)
{
    if (!pattern || !text || !*pattern)
        return false;
    // Greedy with one back-track point: the last star and the text position
    // it was tried at. Restarting after the star at the next text position
    // is what makes "*aab" match "aaab".
    const char* p = pattern;
    const char* t = text;
    const char* star = nullptr;
    const char* retry = nullptr;
    while (*t) {
        if (*p == '*') {
            // The star first stands for nothing. A later star replaces this back-track point, and
            // the earlier one needs no retry.
            star = p++;
            retry = t;
        } else if (*p && (*p == '?' || Fold(*p) == Fold(*t))) {
            ++p;
            ++t;
        } else if (star) {
            // With "*aab" on "aaab", "aa" matches and then 'b' meets 'a'; retry moves from 0 to 1
            // and "aab" fits from there.
            p = star + 1;
            t = ++retry;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars may remain: "abc*" matches "abc", "abc?" does not.
    while (*p == '*')
        ++p;
    return *p == 0;
}

std::vector<std::string_view> SubjectPatterns(std::span<const char> area)
{
    // The views point into the area, which must outlive them. "a", NUL, "b", NUL, NUL gives two
    // patterns; a last text without its NUL still counts.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < area.size() && area[pos] != 0) {
        std::size_t end = pos;
        while (end < area.size() && area[end] != 0)
            ++end;
        out.emplace_back(area.data() + pos, end - pos);
        pos = end + 1;
    }
    return out;
}

bool HasPgpMarker(std::span<const uint8_t> head)
{
    static constexpr std::string_view kMarker = "BEGIN PGP MESSAGE";
    std::size_t n = head.size() < kPgpProbeSize - 1 ? head.size() : kPgpProbeSize - 1;
    // A zero byte shortens the searched part, so a marker behind it is not found.
    const void* zero = std::memchr(head.data(), 0, n);
    if (zero)
        n = static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - head.data());
    std::string_view text(reinterpret_cast<const char*>(head.data()), n);
    return text.find(kMarker) != std::string_view::npos;
}

std::optional<std::string> SubjectTicket(const char* subject)
{
    if (!subject || !WildcardMatch("*O?*_*_*_*", subject))
        return std::nullopt;
    std::string_view rest(subject);
    for (;;) {
        // "OB" is tried only when no "OA" is left in the rest, even if it stands earlier.
        std::size_t o = rest.find("OA");
        if (o == std::string_view::npos)
            o = rest.find("OB");
        if (o == std::string_view::npos)
            return std::nullopt;
        std::size_t at = o, found = 0;
        for (; found < 3; ++found) {
            std::size_t u = rest.find('_', at + 1);
            if (u == std::string_view::npos)
                break;
            at = u;
        }
        if (found == 3) {
            // In "OA1_2_3_4", o is 0 and the third underscore is at 7, so the length 9 takes in
            // the one character after it.
            std::string_view ticket = rest.substr(o, at + 2 - o);
            if (at + 1 < rest.size() && cvxwork::IsTicket(ticket))
                return std::string(ticket);
            // Three underscores but no valid ticket end the search; later candidates are not
            // tried.
            return std::nullopt;
        }
        rest = rest.substr(o + 2);
    }
}

} // namespace cvxbs
