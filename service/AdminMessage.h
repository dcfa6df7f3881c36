// The administration mailslot's texts: requests "UPDATE<%d>" and
// "VERSION<%d>%s" read from "\\.\mailslot\TRSKUPDATE", and the version reply
// sent to "\\%s\mailslot\TRSKEXVERSION". Portable C++ over byte spans (no
// Win32 types); pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirlo {

inline constexpr std::size_t kAdminMessageMax = 1024;   // the mailslot's message size
inline constexpr std::size_t kVersionReplyMax = 8191;   // characters before the reply's NUL
inline constexpr std::size_t kComputerNameMax = 15;     // a NetBIOS computer name
inline constexpr std::size_t kVersionTextMax = 19;      // the scanner's 20-byte version texts

enum class AdminCommand { None, Update, Version };

struct AdminRequest {
    AdminCommand command = AdminCommand::None;
    std::string id;    // between the first '<' and the first '>' after it
    std::string tail;  // after that '>' (the whole text when there is none)
};

// The bytes read (at most kAdminMessageMax are looked at), up to the first
// NUL: the command before the first '<' ("UPDATE", "VERSION", compared with
// case), the id, the tail. A text without '<' or with another command is
// AdminCommand::None.
AdminRequest ParseAdminRequest(std::span<const uint8_t> bytes);

// A computer name a reply may be addressed to: "." or 1 to 15 letters,
// digits and the characters - _ $ ! # % & ' ( ) { } ^ ~ @ (no separator,
// dot, blank, wildcard or control character).
bool IsValidComputerName(std::string_view name);

struct VersionFacts {
    std::string engineVersion;  // APIVERSION (at most kVersionTextMax used)
    std::string datDate;        // DRVDATE (at most kVersionTextMax used)
    long viruses = 0;           // NVIRUSES
    int datVersion = 0;         // NDATS
    int extraViruses = 0;       // NEXVIRUSES
    std::vector<std::string> extraNames;  // EDATNAMES
};

// The reply text without its NUL: the six lines, then "EDATNAMES=" with the
// names that fit ("," between them) when there are any. Never longer than
// kVersionReplyMax, never ends the list in ",".
std::string BuildVersionReply(const VersionFacts& facts);

inline constexpr char kServerVersion[] = "5.0.1218.1";

}  // namespace mirlo
