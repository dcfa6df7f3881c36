// FTP texts: see FtpText.h.
#include "FtpText.h"

#include <cctype>

namespace wendo {

namespace {

// Reads reply lines, data ports and file names out of text that an FTP server sent, and checks
// text that is to go into a command. The functions keep no state and report what they cannot read
// as false, 0 or nullopt, so the caller decides what a bad reply means.
char Upper(char ch)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
}

// A byte value: blanks, then decimal digits; what follows them is ignored.
std::optional<unsigned> ByteValue(std::string_view piece)
{
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    unsigned v = 0;
    std::size_t n = 0;
    for (; n < piece.size() && piece[n] >= '0' && piece[n] <= '9'; ++n) {
        v = v * 10 + static_cast<unsigned>(piece[n] - '0');
        // Testing after each digit keeps v small however long the digits run; "256" is turned away
        // at its third digit.
        if (v > 255) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    return v;
}

} // namespace

bool IsFinalReplyLine(std::string_view line)
{
    if (line.size() < 4 || line[0] == ' ' || line[3] != ' ') return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < 3 && line[i] >= '0' && line[i] <= '9'; ++i) v = v * 10 + (line[i] - '0');
    return v > 0;
}

bool ReplyHasCode(std::string_view reply, std::string_view code)
{
    return reply.size() >= 3 && reply.substr(0, 3) == code;
}

unsigned PassivePort(std::string_view reply)
{
    std::string_view pieces[6];
    std::size_t n = 0;
    while (n < 6) {
        std::size_t comma = reply.find(',');
        pieces[n++] = reply.substr(0, comma);
        if (comma == std::string_view::npos) break;
        reply.remove_prefix(comma + 1);
    }
    if (n < 6) return 0;
    std::string_view low = pieces[5];
    // For "227 Entering Passive Mode (10,0,0,5,19,137)" the pieces used are "19" and "137", cut at
    // the bracket, and the port is 19 * 256 + 137 = 5001.
    low = low.substr(0, low.find_first_of(",)>"));
    auto hi = ByteValue(pieces[4]);
    auto lo = ByteValue(low);
    if (!hi || !lo) return 0;
    return *hi * 256 + *lo;
}

std::optional<std::string> ListingName(std::string_view line, std::string_view extension)
{
    if (extension.empty()) return std::nullopt;
    std::string copy(line.substr(0, 255));
    std::string upper(copy), ext(extension);
    for (char& ch : upper) ch = Upper(ch);
    for (char& ch : ext) ch = Upper(ch);
    std::size_t at = upper.find(ext);
    if (at == std::string::npos) return std::nullopt;
    std::size_t end = at + ext.size();
    std::size_t blank = copy.rfind(' ');
    std::size_t start = blank == std::string::npos ? 0 : blank + 1;
    // An extension found only before the last blank gives no name. For "912 Jan 5 up.zip" and
    // ".zip" the name starts after the blank and ends with the extension, so a trailing CR LF is
    // left out.
    if (end <= start) return std::nullopt;
    return copy.substr(start, end - start);
}

bool IsCommandArgument(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace wendo
