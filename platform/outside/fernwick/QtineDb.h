// The quarantine database file of the quarantine-log object: a file header,
// then items appended whole, each framed and checksummed, so a write cut by a
// crash leaves bytes the scan skips (it finds the next whole record after them). The one definition for the object
// (writer) and every reader; portable C++ over byte spans, no Win32 types.
// Stateless, safe on any thread. Layout in README.md.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ExtentRecord.h"

namespace fernwick {

inline constexpr std::size_t kDbHeaderBytes = 16;
inline constexpr std::uint32_t kDbVersion = 1;
inline constexpr std::uint32_t kDbRecordMagic = 0x52515746;  // "FWQR"

// How an item reached the database.
enum class ItemSource : std::uint32_t { Direct = 1, Extent = 2 };

struct StoredItem {
    ItemSource source = ItemSource::Direct;
    std::uint32_t storedTime = 0;  // seconds since 1970-01-01 00:00 UTC
    QuarantineItem item;
    bool operator==(const StoredItem&) const = default;
};

std::vector<std::uint8_t> DbFileHeader();

// The framed record; nullopt when it does not fit 32-bit lengths.
std::optional<std::vector<std::uint8_t>> EncodeDbRecord(const StoredItem& stored);

struct DbScan {
    bool headerOk = false;          // false: not a quarantine database (nothing else is read)
    std::vector<StoredItem> items;  // every whole record, in file order
    std::size_t damagedBytes = 0;   // bytes that belong to no whole record
};

// Scans a whole database file. An empty span is an empty database.
DbScan ScanDb(std::span<const std::uint8_t> file);

}  // namespace fernwick
