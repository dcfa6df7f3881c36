// Entry ids of the address book: directory entries (the directory's
// distinguished name behind the address book's provider uid) and one-off
// addresses. Portable C++ over byte spans; every decoder is bounded and
// refuses anything malformed. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ab {

// Display types of directory entries (PR_DISPLAY_TYPE).
inline constexpr uint32_t kDtMailUser = 0x0, kDtDistList = 0x1, kDtAgent = 0x3,
                          kDtRemoteMailUser = 0x6, kDtContainer = 0x100, kDtGlobal = 0x20000;

// flags[4], provider uid[16], u32 version 1, u32 display type, DN, NUL.
inline constexpr uint8_t kDirProviderUid[16] = {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A,
                                                0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82};
// flags[4], one-off uid[16], u16 version 0, u16 flags, name, type, address
// (NUL-terminated; UTF-16LE with kOneOffUnicode).
inline constexpr uint8_t kOneOffUid[16] = {0x81, 0x2b, 0x1f, 0xa4, 0xbe, 0xa3, 0x10, 0x19,
                                           0x9d, 0x6e, 0x00, 0xdd, 0x01, 0x0f, 0x54, 0x02};
inline constexpr uint16_t kOneOffUnicode = 0x8000, kOneOffNoRichInfo = 0x0001;
inline constexpr uint8_t kShortTermFlag = 0x80;  // flags[0] of a short-term id

struct DirEntryId {
    uint32_t displayType = kDtMailUser;
    std::string dn;  // empty only for the global address list
};

struct OneOffEntryId {
    std::string displayName, addressType, address;  // UTF-8 when unicode
    uint16_t flags = 0;
};

std::vector<uint8_t> EncodeDirEntryId(uint32_t displayType, std::string_view dn, uint8_t flags0 = 0);
std::optional<DirEntryId> DecodeDirEntryId(std::span<const uint8_t> id);

std::vector<uint8_t> EncodeOneOff(const OneOffEntryId& e);
std::optional<OneOffEntryId> DecodeOneOff(std::span<const uint8_t> id);

// Carries one of the two uids (the rest may still be malformed).
bool HasDirUid(std::span<const uint8_t> id);
bool HasOneOffUid(std::span<const uint8_t> id);

// Same entry: equal DNs (without case), or one-offs with equal type and
// address (without case); flags such as short-term do not count. Nothing
// when either id is malformed. An empty id is the address book's root.
std::optional<bool> SameEntry(std::span<const uint8_t> a, std::span<const uint8_t> b);

// The search key of a directory entry: "EX:" + upper-cased DN + NUL.
std::vector<uint8_t> SearchKey(std::string_view addressType, std::string_view address);

}  // namespace ab
