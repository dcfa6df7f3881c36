// The ZIP reader of the archive stand-in: the central directory of a whole
// archive image and each member's bytes (stored or deflated), checked by
// size and CRC. Portable C++ over a byte span; no state beyond the caller's
// objects, so any thread for distinct objects.
//
// Refused: images over kMaxArchive, more than kMaxMembers members, ZIP64,
// encrypted members, methods other than 0 and 8, a member over kMaxMember
// bytes, members over kMaxTotal bytes together, and names that are not a
// plain file name (empty, ".", "..", a
// separator, a drive colon, a control byte, over kMaxName characters);
// directory entries (a name ending in "/") are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace torarc {

inline constexpr std::size_t kMaxArchive = 256u << 20;
inline constexpr std::size_t kMaxMembers = 1000;
inline constexpr std::size_t kMaxMember = 64u << 20;
// The members' sizes together: what one archive may write in all.
inline constexpr std::size_t kMaxTotal = 256u << 20;
inline constexpr std::size_t kMaxName = 200;

struct ZipMember {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t packedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t localOffset = 0;
};

// The archive's file members in the order of its central directory, or
// nullopt with a reason when the image is not an archive this reader takes.
std::optional<std::vector<ZipMember>> ReadDirectory(std::span<const std::uint8_t> image, std::string* error = nullptr);

// The member's bytes, checked against its size and CRC; nullopt with a reason.
std::optional<std::vector<std::uint8_t>> ReadMember(std::span<const std::uint8_t> image, const ZipMember& member,
                                                    std::string* error = nullptr);

// A name that may be written into a folder as it is.
bool IsPlainFileName(const std::string& name);

}  // namespace torarc
