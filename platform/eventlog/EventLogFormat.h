// The Application log's file format (see README.md): a file header, then
// records appended whole, each ending in its own length again. The one
// definition shared by the writer and every reader; portable C++ over byte
// spans with no Win32 types. Stateless functions, safe on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cvx::eventlog {

inline constexpr std::size_t kFileHeaderSize = 16;
inline constexpr std::uint32_t kFileVersion = 1;
inline constexpr std::uint32_t kRecordMagic = 0x45585643;  // "CVXE"
inline constexpr std::size_t kRecordHeaderSize = 40;
inline constexpr std::size_t kRecordMinSize = kRecordHeaderSize + 4;

struct EventRecord {
    std::uint32_t recordNumber = 0;   // 1 for the first record of the log
    std::uint32_t timeGenerated = 0;  // seconds since 1970-01-01 00:00 UTC
    std::uint32_t timeWritten = 0;
    std::uint32_t eventId = 0;
    std::uint16_t eventType = 0;
    std::uint16_t category = 0;
    std::u16string source;
    std::u16string computer;
    std::vector<std::u16string> strings;
    std::vector<std::uint8_t> data;

    bool operator==(const EventRecord&) const = default;
};

// The 16 bytes a log file starts with.
std::vector<std::uint8_t> FileHeader();

// The record's bytes, or nullopt when it does not fit the format (a text
// with an embedded NUL, more than 65535 strings, a record over 4 GiB).
std::optional<std::vector<std::uint8_t>> EncodeRecord(const EventRecord& record);

enum class DecodeStatus {
    Ok,
    Incomplete,  // the bytes end inside a record that looks right so far
    Invalid,
};

struct Decoded {
    DecodeStatus status = DecodeStatus::Invalid;
    EventRecord record;
    std::size_t size = 0;  // bytes of the record when Ok
};

// Decodes the record at the start of `bytes`.
Decoded DecodeRecord(std::span<const std::uint8_t> bytes);

struct LogScan {
    std::vector<EventRecord> records;  // every whole record, in file order
    std::size_t validEnd = 0;  // offset just past the last whole record (the
                               // header when none; 0 without a header)
    bool damaged = false;      // a foreign header, or bytes between or after
                               // records that no unfinished append explains
    bool tornTail = false;     // the bytes after validEnd are the remains of an
                               // unfinished append (or of the header's write)
};

// Scans a whole log file image, header included. Records behind a damaged
// stretch are found again at the next whole record; a foreign header stops
// the scan.
LogScan ScanLog(std::span<const std::uint8_t> file);

}  // namespace cvx::eventlog
