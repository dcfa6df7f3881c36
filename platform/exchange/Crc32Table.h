// The reflected CRC-32 step (polynomial 0xEDB88320) shared by the ESE file
// frames and the compressed-RTF header; callers choose pre- and post-inversion.
// Portable, no Win32 types; safe from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace exchange {

inline uint32_t Crc32Raw(std::span<const uint8_t> data, uint32_t crc)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (uint8_t b : data)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace exchange
