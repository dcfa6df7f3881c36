// MIME reader for mail the store receives (SMTP and deliver.exe): headers,
// multipart bodies, base64 and quoted-printable transfer encodings, encoded
// words and RFC 2231 parameters in names. Portable C++ over a byte span,
// bounded in depth, parts and header size. Damaged mail is read as mail
// readers read it (an unclosed part ends with the message, a multipart
// without a usable boundary is one text part, a line that is no header ends
// the headers); only input past the bounds gives an error text and no
// message. Stateless; thread-safe.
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

// Bytes in a named charset; an empty charset means none was given (the
// system code page).
struct Text {
    std::string charset; // lower case
    std::string bytes;
};

struct Message;

struct Part {
    std::string fileName;    // the name's bytes, from Content-Disposition filename or Content-Type name
    std::vector<Text> name;  // the same name in pieces with their charsets (empty for a made-up name)
    std::string contentType; // lower case, without parameters
    std::vector<uint8_t> data;
    // A message/rfc822 part that reads as a message (within the embedding
    // bound): that message; data still holds its bytes.
    std::shared_ptr<const Message> embedded;
};

struct Message {
    std::string headers;     // the top-level header block as received (transport headers)
    std::string subject;     // as received (encoded words kept)
    std::optional<uint64_t> date; // the Date header as a FILETIME (UTC), when it reads
    Address from;
    std::vector<Address> to, cc;
    // The first inline text/plain part that is not blank (decoded); for a
    // message without one, the text of its first inline HTML part (which
    // stays an attachment too).
    std::string body;
    bool bodyFromHtml = false;
    // Every other part: attachments, other inline text parts, every
    // alternative not taken as the body.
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

// A header text with RFC 2047 encoded words ("=?utf-8?Q?caf=C3=A9?=") as
// pieces: each word decoded with its charset, the text between them with
// none; blanks between two words are dropped.
std::vector<Text> DecodeWords(std::string_view text);

// The Windows code page of a charset name ("iso-8859-2" -> 28592); 0 for
// an unknown name or none (the caller uses the system code page).
uint32_t CodePageOf(std::string_view charset);

// The transfer decoders. Base64 as mail readers take it: characters outside
// the alphabet are skipped (RFC 2045) and "=" ends a group, so pieces
// encoded apart and joined still read.
std::vector<uint8_t> DecodeBase64(std::string_view text);
std::vector<uint8_t> DecodeQuotedPrintable(std::string_view text);

// The text of an HTML document: tags dropped, line breaks for blocks, the
// common entities replaced.
std::string HtmlText(std::string_view html);

} // namespace mime
