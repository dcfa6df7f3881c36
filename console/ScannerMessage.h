// The scanner's progress messages, read from the console's message mailslot:
// seven fields, each the text between the next "<" and the first ">" after
// it; text outside the brackets is ignored. Portable C++ over bytes (fuzzed
// as console/fuzz/scanner_message); any thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace scannermsg {

inline constexpr size_t kFieldCount = 7;
// Field indexes (0-based) of the message's seven fields.
enum Field : size_t { kObject = 0, kKind, kValue1, kValue2, kValue3, kValue4, kRowKey };

struct Message {
    std::array<std::string, kFieldCount> fields;
    size_t found = 0;  // fields that had both brackets; the others are empty
    const std::string& operator[](size_t i) const { return fields[i]; }
};

// The message in the bytes, up to the first zero byte. A "<" without a ">"
// after it ends the message there.
Message Split(std::span<const char> bytes);
// Whether the text up to its first zero byte holds the end marker that a
// starter writes to end its reader.
bool IsEndMarker(std::span<const char> bytes);
// A field as a decimal number as the console reads it: leading blanks, an
// optional sign, then digits up to the first other character; 0 when there
// are none; held to the 32-bit range.
long Number(std::string_view text);

}  // namespace scannermsg
