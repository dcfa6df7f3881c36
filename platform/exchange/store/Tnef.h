// Reader of a TNEF stream ("winmail.dat", MIME type application/ms-tnef):
// the form in which a mail client or server sends a message's rich-text body
// over SMTP. Only what the delivery needs is read: the compressed-RTF body
// (PR_RTF_COMPRESSED in the message's property list). Portable C++ over a
// byte span, every length checked; stateless and thread-safe.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tnef {

constexpr uint32_t kSignature = 0x223E9F78;
constexpr uint8_t kLevelMessage = 1, kLevelAttachment = 2;
constexpr uint32_t kAttMapiProps = 0x00069003;
constexpr uint32_t kPrRtfCompressed = 0x10090102;

// The compressed-RTF body of a well-formed stream (signature, attributes with
// good checksums, a readable property list) that carries no attachment of its
// own; nullopt otherwise, so the caller keeps the stream as it came.
std::optional<std::vector<uint8_t>> RtfBody(std::span<const uint8_t> stream);

} // namespace tnef
