// Layout of a message file (the compound-file form of one MAPI message, as
// mail clients read .msg files): storage and stream names and the property
// stream "__properties_version1.0". Portable C++ over byte spans; decoding
// is bounded and refuses malformed streams. Thread-safe (no state).
//
// Property stream: a header (top-level message 32 bytes: 8 reserved, u32
// next recipient id, u32 next attachment id, u32 recipient count, u32
// attachment count, 8 reserved; embedded message 24 bytes, the same without
// the last 8; recipient and attachment 8 reserved bytes), then one 16-byte
// entry per property: u32 tag, u32 flags, 8 bytes of value. Fixed-size
// values stand in the entry; for strings, binaries and objects the entry
// holds u32 size (strings with their terminator, an object 0xFFFFFFFF) and
// the data is the stream (object: storage) "__substg1.0_TTTTTTTT". A
// multi-valued property's stream holds the lengths (binary and strings:
// u32 length + u32 0 per value; fixed types the values themselves) and each
// variable-length value is its own stream "__substg1.0_TTTTTTTT-NNNNNNNN".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace msgstg {

inline constexpr char kPropertiesStream[] = "__properties_version1.0";
inline constexpr char kNameIdStorage[] = "__nameid_version1.0";
inline constexpr char kRecipientPrefix[] = "__recip_version1.0_#";
inline constexpr char kAttachmentPrefix[] = "__attach_version1.0_#";
// Streams of the (empty) named-property map.
inline constexpr const char* kNameIdStreams[] = {"__substg1.0_00020102", "__substg1.0_00030102",
                                                 "__substg1.0_00040102"};
inline constexpr uint32_t kEntryFlags = 0x6;  // readable, writable
inline constexpr uint32_t kObjectSize = 0xFFFFFFFF;
inline constexpr uint32_t kMaxEntries = 1u << 16;
inline constexpr uint32_t kMaxValues = 1u << 16;

enum class Level { Message, Embedded, Child };

struct Header {
    uint32_t nextRecipientId = 0, nextAttachmentId = 0, recipientCount = 0, attachmentCount = 0;
};

struct Entry {
    uint32_t tag = 0;
    uint32_t flags = kEntryFlags;
    uint8_t value[8] = {};
    uint32_t Size() const;  // the first four value bytes
};

struct PropertyStream {
    Header header;
    std::vector<Entry> entries;
};

size_t HeaderSize(Level level);
std::vector<uint8_t> Encode(Level level, const PropertyStream& p);
std::optional<PropertyStream> Decode(Level level, std::span<const uint8_t> bytes);

// "__substg1.0_TTTTTTTT" and "__substg1.0_TTTTTTTT-NNNNNNNN" (upper-case hex).
std::string ValueStreamName(uint32_t tag);
std::string ValueStreamName(uint32_t tag, uint32_t index);
std::string RecipientStorageName(uint32_t id);
std::string AttachmentStorageName(uint32_t id);
// The id of a recipient or attachment storage name, or nothing.
std::optional<uint32_t> ChildId(const std::string& name, const char* prefix);

// Size in bytes of a fixed-size property type's value (0: variable length).
size_t FixedSize(uint16_t type);

}  // namespace msgstg
