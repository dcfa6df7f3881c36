// Readers of the store's packed sender and recipient columns and the address
// search in a recipient's payload. Portable C++ over byte spans: every offset
// is checked against the value's size, nothing outside it is read. Stateless
// and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Longest sender or recipient line (without its NUL).
constexpr size_t kMaxColumnLine = 511;

enum class SenderParse { Unknown, Malformed, TooLong, Ok };
// One of the nine known layouts, chosen by the first bytes.
SenderParse ParseSender(std::span<const uint8_t> v, std::string& sender);

// Calls add(line) for each recipient entry read (a line may be empty);
// returns the entries read.
int ParseRecipientList(std::span<const uint8_t> v, const std::function<void(const char*)>& add);

bool IsAddressChar(unsigned char c);

// 0 with the address, or 0x80004005 when the payload holds none. An
// address longer than its limit (511 bytes, 512 characters in UTF-16) is
// not taken.
constexpr int32_t kAddressNotFound = static_cast<int32_t>(0x80004005);
constexpr size_t kMaxUtf16Address = 512;
int32_t ExtractSmtpAddress(std::span<const uint8_t> payload, std::string& address);

// The pointer forms the shim's column handlers use.
inline std::span<const uint8_t> ColumnBytes(const uint8_t* p, size_t cb)
{
    return p ? std::span<const uint8_t>(p, cb) : std::span<const uint8_t>();
}
inline SenderParse ParseSender(const uint8_t* p, size_t cb, std::string& sender)
{
    return ParseSender(ColumnBytes(p, cb), sender);
}
inline int ParseRecipients(const uint8_t* p, size_t cb, const std::function<void(const char*)>& add)
{
    return ParseRecipientList(ColumnBytes(p, cb), add);
}
inline int32_t ExtractSmtpAddress(const uint8_t* p, size_t cb, std::string& address)
{
    return ExtractSmtpAddress(ColumnBytes(p, cb), address);
}
