// How the store lays out values in its columns: the packed sender ("N67b6")
// and recipient ("N67b4") forms, the attachment list ("N67b3") and the plain
// text carried in the compressed-RTF body. Portable, stateless, thread-safe.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace storecol {

struct Name {
    uint32_t type = 1;        // recipients: 1 To, 2 Cc, 3 Bcc
    std::string displayName;  // 8-bit
    std::string address;      // SMTP address
};

// Sender: B0 B4 C8, a byte, a length byte L, then "display\0address\0" (L bytes).
std::vector<uint8_t> PackSender(const Name& sender);
std::optional<Name> UnpackSender(std::span<const uint8_t> v);

// Recipients: u16 count, u16 0, u16 n = 0, then per entry: type, 0, 0, L,
// 0, four payload bytes, then "SMTP\0display\0\0SMTP\0address\0" (the entry
// is L + 5 bytes long, the payload starts at offset 5).
std::vector<uint8_t> PackRecipients(std::span<const Name> recipients);
std::optional<std::vector<Name>> UnpackRecipients(std::span<const uint8_t> v);

// Attachment list: 12 bytes per attachment, its 8-byte id and 4 zero bytes.
std::vector<uint8_t> PackAttachmentList(std::span<const uint64_t> ids);
std::vector<uint64_t> UnpackAttachmentList(std::span<const uint8_t> v);

// Plain text as an RTF document marked as converted from text, and back.
std::string TextToRtf(std::string_view text);
std::string RtfToText(std::string_view rtf);

// UTF-16LE byte image of an 8-bit (Latin-1) text and back (for "S" columns
// the store keeps as UTF-16).
std::vector<uint8_t> ToUtf16(std::string_view s);
std::string FromUtf16(std::span<const uint8_t> b);

} // namespace storecol
