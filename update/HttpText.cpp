// HTTP texts: see HttpText.h.
#include "HttpText.h"

#include <cctype>
#include <cstdio>

namespace wendo {

namespace {

// Builds the address that the proxy client requests and takes apart what the proxy answers: status
// line, headers and the HTML listing. Each function works on the text it is given; the only state
// is the cursor that the caller of NextListingName keeps between calls. Letters are compared
// without regard to case through Upper and FindNoCase.
char Upper(char ch)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
}

std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from)
{
    if (what.empty() || from > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < what.size() && Upper(text[i + k]) == Upper(what[k])) ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && FindNoCase(a, b, 0) == 0;
}

// User info keeps only letters, digits and "-._~", so "a@b" becomes "a%40b" and cannot be read as
// the end of the user part. Host and path keep all visible ASCII, including "/" and "%", so a path
// that is already escaped is not escaped twice. Blanks and line ends are escaped in both modes and
// cannot break the request line.
void Escape(std::string& out, std::string_view text, bool bUserInfo)
{
    for (char c : text) {
        unsigned char ch = static_cast<unsigned char>(c);
        bool bKeep = bUserInfo ? (std::isalnum(ch) && ch < 0x80) || ch == '-' || ch == '.' || ch == '_' || ch == '~'
                               : ch > 0x20 && ch < 0x7f;
        if (bKeep) {
            out += c;
        } else {
            char sz[4];
            std::snprintf(sz, sizeof sz, "%%%02X", ch);
            out += sz;
        }
    }
}

} // namespace

std::string ProxyAddress(std::string_view user, std::string_view password, std::string_view host,
                         std::string_view path)
{
    std::string out = "ftp://";
    // An anonymous logon is left out of the address, password included.
    if (!user.empty() && !EqualsNoCase(user, "anonymous")) {
        Escape(out, user, true);
        out += ':';
        Escape(out, password, true);
        out += '@';
    }
    Escape(out, host, false);
    Escape(out, path, false);
    return out;
}

ProxyStatus ClassifyStatusLine(std::string_view line)
{
    if (line.substr(0, 5) != "HTTP/") return ProxyStatus::Refused;
    std::size_t blank = line.find(' ');
    // The code needs three characters after the blank: "HTTP/1.0 200" has its blank at 8 and just
    // reaches the required length of 12.
    if (blank == std::string_view::npos || line.size() < blank + 4) return ProxyStatus::Refused;
    std::string_view code = line.substr(blank + 1, 3);
    for (char ch : code)
        if (ch < '0' || ch > '9') return ProxyStatus::Refused;
    // The code must end after three digits, so "2000" is refused and not read as 200.
    if (line.size() > blank + 4 && line[blank + 4] != ' ' && line[blank + 4] != '\r' && line[blank + 4] != '\n')
        return ProxyStatus::Refused;
    if (code == "200") return ProxyStatus::Ok;
    if (code == "401" || code == "407") return ProxyStatus::AuthenticationDemanded;
    return ProxyStatus::Refused;
}

bool IsHeaderEnd(std::string_view line)
{
    return line == "\r\n" || line == "\n";
}

std::optional<std::uint64_t> ContentLength(std::string_view line)
{
    static constexpr std::string_view kName = "CONTENT-LENGTH:";
    if (line.size() < kName.size() || FindNoCase(line.substr(0, kName.size()), kName, 0) != 0) return std::nullopt;
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t v = 0;
    std::size_t n = 0;
    for (; n < line.size() && line[n] >= '0' && line[n] <= '9'; ++n) {
        // Tested before the multiplication: up to this limit v * 10 + 9 still fits in 64 bits.
        if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(line[n] - '0');
    }
    if (n == 0) return std::nullopt;
    // Anything but blanks and line ends after the digits voids the value, so "12, 12" gives no
    // length instead of 12.
    for (; n < line.size(); ++n)
        if (line[n] != ' ' && line[n] != '\t' && line[n] != '\r' && line[n] != '\n') return std::nullopt;
    return v;
}

std::string NextListingName(std::string_view text, std::size_t& cursor, std::string_view extension)
{
    if (cursor == std::string_view::npos) return {};
    std::size_t at = FindNoCase(text, extension, cursor);
    if (at == std::string_view::npos) {
        cursor = std::string_view::npos;
        return {};
    }
    std::size_t after = at + extension.size();
    std::size_t close = FindNoCase(text, "</A>", after);
    // The search resumes at the closing tag, so a link yields one name although its text repeats
    // it. In <A HREF="/pub/up.zip">up.zip</A> the first ".zip" is found, the name runs from after
    // the last "/" and is "up.zip", and the second "up.zip" is skipped. With no closing tag this
    // name is still returned and the next call ends the search.
    cursor = close;
    std::size_t delim = text.substr(0, at).find_last_of(" \\/\"");
    if (delim == std::string_view::npos) return {};
    return std::string(text.substr(delim + 1, after - delim - 1));
}

// Accepts the Base64 characters alone, which leaves out blanks and line ends, so the value stays
// within its one header line.
bool IsBasicCredential(std::string_view value)
{
    if (value.empty()) return false;
    for (char c : value)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    return true;
}

} // namespace wendo
