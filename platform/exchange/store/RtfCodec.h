// Compressed RTF ("LZFu") for the store's body column: compress and
// decompress. Portable, stateless, thread-safe; decompression is bounded
// by the header's raw size and refuses malformed input.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtfcodec {

std::vector<uint8_t> Compress(std::span<const uint8_t> raw);
std::optional<std::vector<uint8_t>> Decompress(std::span<const uint8_t> compressed);

} // namespace rtfcodec
