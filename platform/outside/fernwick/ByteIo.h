// Little-endian reads and writes over byte buffers for the quarantine formats.
// Portable, no Win32 types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fernwick::bytes {

// Appends 16-bit and 32-bit values and UTF-16 units to a byte vector, low byte first, and reads
// them back at a byte index that callers must have checked against the span's size.
inline void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

inline void PutUnits(std::vector<std::uint8_t>& out, std::u16string_view s)
{
    for (char16_t c : s) Put16(out, std::uint16_t(c));
}

inline std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at)
{
    // Widening to unsigned 32 bits comes before the shifts, because a plain int shifted by 24
    // could reach the sign bit.
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

}  // namespace fernwick::bytes
