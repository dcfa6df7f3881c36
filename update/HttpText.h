// The HTTP texts the proxy client writes and reads: the request address,
// the status line, the headers it uses and archive names in the proxy's
// HTML listing. Portable C++ over byte spans; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendo {

// "ftp://user:password@host/path", or "ftp://host/path" when the user is
// empty or "anonymous" in any case. User and password are percent-escaped;
// blanks, control and non-ASCII bytes of host and path too, so no value can
// break the request line.
std::string ProxyAddress(std::string_view user, std::string_view password, std::string_view host,
                         std::string_view path);

enum class ProxyStatus { Ok, AuthenticationDemanded, Refused };
// The status code of "HTTP/x.y NNN ...": 200 is Ok, 401 and 407 demand
// authentication, anything else (or no status line) is refused.
ProxyStatus ClassifyStatusLine(std::string_view line);
// A header line that ends the headers: exactly CR LF or LF.
bool IsHeaderEnd(std::string_view line);
// The value of a "Content-Length:" header line (any case), when it is one.
std::optional<std::uint64_t> ContentLength(std::string_view line);

// One archive name per link of the listing: finds the extension (any case)
// from the cursor on, moves the cursor to the next "</A>" after it (npos:
// exhausted) and gives the text after the last blank, backslash, slash or
// double quote before it, with the extension as written. Empty when no
// name is found or no delimiter stands before the match.
std::string NextListingName(std::string_view text, std::size_t& cursor, std::string_view extension);

// A "Proxy-Authorization: Basic" value as it may go into a request: Base64
// characters only, so no CR, LF or other byte can extend the request.
bool IsBasicCredential(std::string_view value);

} // namespace wendo
