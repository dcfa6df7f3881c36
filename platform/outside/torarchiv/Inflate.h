// A bounded raw DEFLATE decoder (stored, fixed and dynamic Huffman blocks)
// for the archive stand-in. Portable C++ over byte spans; no state between
// calls, so any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torarc {

enum class InflateResult { Ok, BadData, TooLarge, Truncated };

// Decodes the DEFLATE stream in `in` into `out` (replaced). More than
// `maxOut` bytes of output fail with TooLarge before they are written; input
// that ends before the last block fails with Truncated.
InflateResult Inflate(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t maxOut);

// The CRC-32 of ZIP archives (polynomial 0xEDB88320).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

}  // namespace torarc
