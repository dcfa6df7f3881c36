// The update driver's portable rules: see DriverText.h.
#include "DriverText.h"

#include <cctype>
#include <cstdio>

namespace drvtext {

namespace {

// Turns header bytes, file names, folder paths and hash lists into checked values, and reports
// input it cannot use through the return value instead of an error state. ChooseArchive passes
// every listed name to ArchiveCandidate and keeps the highest version. Name comparisons go through
// EqualNoCase, which needs equal lengths and folds one byte at a time. Nothing is kept between
// calls, so they need no order.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint32_t> DatVersion(std::span<const std::uint8_t> header)
{
    if (header.size() < kDatHeaderSize) return std::nullopt;
    const std::uint8_t* p = header.data() + kDatVersionOffset;
    // The lowest byte comes first: 09 10 00 00 gives 0x1009, which is 4105. The top byte is
    // widened before its shift because a value of 0x80 or more would not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IsPendingDword(std::uint32_t dw) { return dw >= 1 && dw <= 999; }

bool IsPendingText(std::string_view t)
{
    if (t.size() < 4 || !IsDigit(t[0]) || !IsDigit(t[1])) return false;
    unsigned char c2 = static_cast<unsigned char>(t[2]), c3 = static_cast<unsigned char>(t[3]);
    if (!std::isalnum(c2) || !std::isalnum(c3)) return false;
    char l2 = static_cast<char>(std::tolower(c2));
    // The third character may be a digit or a letter from a to c, the fourth any letter or digit,
    // and later ones are not examined: 12b7 passes, 12d7 does not.
    return IsDigit(t[2]) || l2 == 'a' || l2 == 'b' || l2 == 'c';
}

std::optional<std::uint32_t> ArchiveCandidate(std::string_view name, std::uint32_t installed)
{
    if (name.size() <= 9 || !EqualNoCase(name.substr(0, 4), "dat-")) return std::nullopt;
    if (!EqualNoCase(name.substr(name.size() - 4), ".zip")) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 4; i < 8; ++i) {
        if (!IsDigit(name[i])) return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(name[i] - '0');
    }
    // Equal is not enough: with 4105 installed, dat-4105.zip is refused and dat-4106.zip gives
    // 4106.
    if (v == 0 || v <= installed) return std::nullopt;
    return v;
}

std::optional<std::string> ChooseArchive(const std::vector<std::string>& names, std::uint32_t installed)
{
    // The highest version above the installed one, whatever the listing's order.
    std::optional<std::string> chosen;
    // Candidates are never 0, so the first one found always beats this start value.
    std::uint32_t best = 0;
    for (const std::string& n : names)
        if (auto v = ArchiveCandidate(n, installed); v && *v > best) {
            best = *v;
            chosen = n;
        }
    return chosen;
}

std::string NewFolderName(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s.%.3d", "CVXUPD", n);
    return buf;
}

std::optional<std::string> ShareRoot(std::string_view folder)
{
    if (folder.size() < 5 || folder[0] != '\\' || folder[1] != '\\') return std::nullopt;
    std::size_t server = folder.find('\\', 2);
    if (server == std::string_view::npos || server == 2) return std::nullopt;
    std::size_t share = folder.find('\\', server + 1);
    std::string_view root = folder.substr(0, share);
    if (root.size() <= server + 1) return std::nullopt;
    return std::string(root);
}

std::optional<std::string> ExpectedHash(std::string_view list, std::string_view name)
{
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
        return v;
    };
    while (!list.empty()) {
        std::size_t end = list.find_first_of(";\n");
        std::string_view entry = list.substr(0, end);
        // The list moves on before the entry is examined, so skipping an entry cannot repeat it.
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos || !EqualNoCase(trim(entry.substr(0, eq)), name)) continue;
        std::string_view hex = trim(entry.substr(eq + 1));
        std::string digest;
        for (char c : hex) {
            // The first entry with the right name decides: a bad digest ends the search, even if a
            // good entry follows.
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
            digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return digest.size() == 64 ? digest : std::string();
    }
    return std::nullopt;
}

int MapDownloadCode(int nWendo)
{
    switch (nWendo) {
    case 0: return kOk;
    case 14:
    case 16: return kLoginFailed;
    case 17: return kStopped;
    case 20: return kNothingNewer;
    // Codes without a case of their own, such as 5, become kDownloadFailed.
    default: return kDownloadFailed;
    }
}

}  // namespace drvtext
