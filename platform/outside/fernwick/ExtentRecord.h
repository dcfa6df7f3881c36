// The quarantine extent record and the ".fin" acknowledgement entry: the one
// definition for the writer (the scanning service appends records) and the
// reader (the quarantine-log object). Portable C++ over byte spans, no Win32
// types; stateless, safe on any thread. Layout in README.md.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fernwick {

// "P&VVirusExtent46" in UTF-16LE, no terminator.
inline constexpr char16_t kExtentSignature[] = u"P&VVirusExtent46";
inline constexpr std::size_t kExtentSignatureUnits = 16;
inline constexpr std::size_t kExtentSignatureBytes = 32;
// Record size = kExtentFixedBytes + 2 * N + L.
inline constexpr std::size_t kExtentFixedBytes = 42;
inline constexpr std::size_t kFinEntryBytes = 8;

// One quarantined item: its six texts, the blocked flag and its data.
struct QuarantineItem {
    std::u16string ticket;
    std::u16string virusName;
    std::u16string fileName;
    std::u16string extraText;
    std::u16string senders;
    std::u16string recipients;
    std::uint16_t blocked = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const QuarantineItem&) const = default;
};

// N for these texts: the six lengths plus 7.
std::uint64_t ExtentTextUnits(const QuarantineItem& item);

// The record's bytes; nullopt when a text holds a NUL or the record does not
// fit its 32-bit fields.
std::optional<std::vector<std::uint8_t>> EncodeExtentRecord(const QuarantineItem& item);

enum class ExtentError {
    None,
    Truncated,     // the bytes end inside the record
    BadSignature,  // the record does not start with the signature
    BadTextBlock,  // N below 7, or not six terminated texts and a final 0
};

const char* ExtentErrorText(ExtentError error);

struct ExtentDecoded {
    ExtentError error = ExtentError::Truncated;
    QuarantineItem item;
    std::uint64_t size = 0;  // bytes of the record when error is None
};

// Decodes the record at the start of `bytes` (the extent file from the
// record's offset on).
ExtentDecoded DecodeExtentRecord(std::span<const std::uint8_t> bytes);

// One acknowledgement in "<extent file>.fin": record offset, record size.
struct FinEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool operator==(const FinEntry&) const = default;
};

std::array<std::uint8_t, kFinEntryBytes> EncodeFinEntry(FinEntry entry);
// Every whole entry; a partial entry at the end is ignored.
std::vector<FinEntry> DecodeFinEntries(std::span<const std::uint8_t> bytes);

// Whether the entries cover [0, fileSize) without a gap, walked as the
// service's sweep walks them (repeated passes over the entries in order).
bool FinEntriesCover(std::span<const FinEntry> entries, std::uint64_t fileSize);

}  // namespace fernwick
