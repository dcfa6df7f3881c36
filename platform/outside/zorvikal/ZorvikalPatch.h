// The patch format of the patch library ZORVIKAL.DLL and its reader: one
// patch turns named files of a DAT set into their next version. Portable
// C++ over byte spans; pure functions, any thread.
//
// Little-endian. Header: "ZVKP", u16 format 1, u16 file count (1 to 16).
// Per file: u8 name length (1 to 64) and the name (a plain file name);
// u32 source size, u32 source CRC-32; u32 result size (at most 64 MiB),
// u32 result CRC-32; u32 operation count (at most 1 << 20); the operations:
// u8 1 (copy: u32 source offset, u32 length) or u8 2 (insert: u32 length,
// then that many bytes). The operations' lengths add up to the result size
// and every copy lies inside the source. CRC-32: the standard one (IEEE,
// reflected, with both inversions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvikal {

inline constexpr char kMagic[4] = {'Z', 'V', 'K', 'P'};
inline constexpr std::uint16_t kFormat = 1;
inline constexpr std::size_t kMaxFiles = 16;
inline constexpr std::size_t kMaxName = 64;
inline constexpr std::uint32_t kMaxResult = 64u << 20;
inline constexpr std::uint32_t kMaxOps = 1u << 20;
inline constexpr std::size_t kMaxPatch = 128u << 20;

enum : std::uint8_t { kOpCopy = 1, kOpInsert = 2 };

struct Op {
    std::uint8_t type = 0;
    std::uint32_t offset = 0;  // copy: in the source; insert: of the bytes in the patch
    std::uint32_t length = 0;
};

struct FilePatch {
    std::string name;
    std::uint32_t sourceSize = 0, sourceCrc = 0, resultSize = 0, resultCrc = 0;
    std::vector<Op> ops;
};

// The files of a patch; nullopt for anything that is not a whole, well-formed
// patch (bytes left over count as damage).
std::optional<std::vector<FilePatch>> ReadPatch(std::span<const std::uint8_t> patch);

enum class Applied { Ok, SourceDiffers, ResultDiffers };
// The result of one file's operations over its source, checked against the
// sizes and CRCs the patch names; `out` holds the result only for Ok.
Applied ApplyFile(const FilePatch& file, std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                  std::vector<std::uint8_t>& out);

std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// A name the library reads or writes inside its folders only.
bool IsPlainName(std::string_view name);

}  // namespace zorvikal
