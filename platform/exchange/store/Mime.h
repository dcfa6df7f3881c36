// MIME reader for mail the store receives (SMTP and deliver.exe): headers,
// multipart bodies, base64 and quoted-printable transfer encodings. Portable
// C++ over a byte span, bounded in depth, parts and header size; malformed
// input gives an error text and no message. Stateless; thread-safe.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mime {

struct Address {
    std::string displayName; // may be empty
    std::string address;     // local@domain
};

struct Message;

struct Part {
    std::string fileName;    // from Content-Disposition filename or Content-Type name
    std::string contentType; // lower case, without parameters
    std::vector<uint8_t> data;
    // A message/rfc822 part that reads as a message (within the embedding
    // bound): that message; data still holds its bytes.
    std::shared_ptr<const Message> embedded;
};

struct Message {
    std::string headers;     // the top-level header block as received (transport headers)
    std::string subject;
    std::optional<uint64_t> date; // the Date header as a FILETIME (UTC), when it reads
    Address from;
    std::vector<Address> to, cc;
    std::string body;        // the first text/plain part (decoded), else empty
    std::vector<Part> attachments;
};

struct Limits {
    size_t maxDepth = 8;
    size_t maxParts = 500;
    size_t maxHeaderBytes = 256 * 1024;
    size_t maxEmbedded = 8;   // messages inside messages; deeper ones stay plain parts
};

struct Result {
    std::optional<Message> message;
    std::string error;       // set when message is empty
};

Result Parse(std::span<const uint8_t> data, const Limits& limits = {});

// An address list header value ("A <a@b>, c@d") split into addresses.
std::vector<Address> ParseAddressList(std::string_view value);

// A date header value ("Thu, 17 Dec 2026 04:20:26 +0100") as a FILETIME (UTC).
std::optional<uint64_t> ParseDate(std::string_view value);

// Decoders, exposed for the tests; nullopt on bad input.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);
std::vector<uint8_t> DecodeQuotedPrintable(std::string_view text);

} // namespace mime
