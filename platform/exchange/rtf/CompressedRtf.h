// Compressed RTF: the store's and MAPI's body format. A 16-byte header
// (compressed size, raw size, type "LZFu" or "MELA", CRC) and, for "LZFu",
// LZ77 data over a 4096-byte dictionary primed with a fixed RTF prefix.
// Portable C++ over byte spans: the input is outside data, every read is
// bounded. No state; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rtf {

inline constexpr uint32_t kTypeCompressed = 0x75465A4C;    // "LZFu"
inline constexpr uint32_t kTypeUncompressed = 0x414C454D;  // "MELA"
inline constexpr size_t kHeaderSize = 16;

enum class RtfStatus {
    Ok,
    TooShort,   // fewer than 16 bytes
    BadSize,    // the compressed size does not fit the data given
    BadType,    // neither "LZFu" nor "MELA"
    BadCrc,     // the CRC of the compressed data does not match
    Corrupt,    // the data run past their end, or do not give the raw size
};

const char* StatusText(RtfStatus s);

struct RtfHeader {
    uint32_t compressedSize = 0;  // bytes after this field
    uint32_t rawSize = 0;
    uint32_t type = 0;
    uint32_t crc = 0;
};

// Reads the header; TooShort, BadSize or BadType when it cannot describe `in`.
RtfStatus ReadHeader(std::span<const uint8_t> in, RtfHeader& header);

// The format's CRC: the CRC-32 table without the initial and final inversion.
uint32_t Crc(std::span<const uint8_t> data, uint32_t crc = 0);

// Decompresses an "LZFu" or "MELA" value; on failure `out` is empty.
RtfStatus Decompress(std::span<const uint8_t> in, std::vector<uint8_t>& out);

// Compresses raw RTF into an "LZFu" value.
std::vector<uint8_t> Compress(std::span<const uint8_t> raw);

// Wraps raw RTF as an uncompressed "MELA" value.
std::vector<uint8_t> StoreUncompressed(std::span<const uint8_t> raw);

}  // namespace rtf
