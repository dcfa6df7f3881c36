// The FTP texts the download library reads from a server: reply lines, the
// "227" reply's port and the archive names of listing lines. Portable C++
// over byte spans; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendo {

// A reply's final line: no leading blank, at least four characters, the
// first three reading as a number above 0, the fourth a blank.
bool IsFinalReplyLine(std::string_view line);
// The reply's first three characters are the code.
bool ReplyHasCode(std::string_view reply, std::string_view code);
// The data port of a "227" reply (its fifth and sixth comma pieces, each a
// byte), or 0 when it cannot be read.
unsigned PassivePort(std::string_view reply);
// The name a listing line gives for the extension (compared in upper
// case): from after the line's last blank (or its start) to the end of the
// extension's first occurrence within the line's first 255 characters.
std::optional<std::string> ListingName(std::string_view line, std::string_view extension);
// Text a command may carry: no CR, LF or zero byte.
bool IsCommandArgument(std::string_view text);

} // namespace wendo
