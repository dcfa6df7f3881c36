// The portable rules of incremental DAT patching: the validation CRC of a
// patch file, the bound of a patch chain and the names DELTA.INI may give.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace updpatch {

// DELTA.INI's sections and keys.
inline constexpr char kContents[] = "Contents";
inline constexpr char kCurrentVersion[] = "CurrentVersion";
inline constexpr char kLatestIncremental[] = "LatestIncremental";
inline constexpr char kSinglePatchTable[] = "Single Patch Table";
inline constexpr char kMultiplePatchTable[] = "Multiple Patch Table";
inline constexpr char kIncrementalResolver[] = "Incremental Resolver";
inline constexpr char kPatchValidation[] = "Patch Validation";

// The patch table's size: a chain of more patches is refused.
inline constexpr std::size_t kMaxPatches = 100;
inline constexpr std::size_t kMaxPatchName = 255;

// The reflected CRC-32 of polynomial 0xEDB88320 from `seed`, without the
// standard CRC's inversions at its start and end ("abc" from 0: 0xCA6598D0).
std::uint32_t PatchCrc(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0);

// A patch name DELTA.INI may give: a plain file name (no folder part,
// drive colon, "..", wildcard, quote or control byte) of at most 255 characters.
bool IsPatchName(std::string_view name);

// The number of patches of a chain from `first` to `latest` (one when
// latest is below first).
std::size_t ChainLength(long first, long latest);

}  // namespace updpatch
