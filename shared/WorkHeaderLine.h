// One "KEY=value" line of a quarantine work-file header, as every writer of
// headers builds it (the body-scan DLL's cases, the store monitor worker's
// name lines): a value never carries a line break, so no value can start a
// line of its own and pass for another key. Portable (no Win32 types);
// header only, so the natively built fuzz targets take it as it is. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvxwork {

// The longest line the reader takes, without its line feed.
inline constexpr std::size_t kHeaderLineMax = 7999;

// Control characters other than tab (tabs separate the parts of sender and
// recipient strings) become blanks. Also for other one-line texts whose
// reader splits at line feeds.
inline std::string CleanHeaderValue(std::string_view value)
{
    std::string out(value);
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            c = ' ';
    }
    return out;
}

// "KEY=value\n" with the value cleaned and the line cut to kHeaderLineMax.
inline std::string HeaderLine(std::string_view key, std::string_view value)
{
    std::string line = std::string(key) + "=" + CleanHeaderValue(value);
    if (line.size() > kHeaderLineMax)
        line.resize(kHeaderLineMax);
    return line + "\n";
}

}  // namespace cvxwork
