// DAT files of the engine stand-in and the scanning daemon's replies: portable
// parsers over byte spans (no Win32 types), used by Torscan32.dll and the
// fuzz targets. Thread-safe: pure functions.
//
// DAT file: a 73-byte header, then the payload (a ClamAV signature database).
//   0  8  "TSCANDAT"
//   8  4  format, 1 (little-endian)
//  12  8  database type: the ClamAV extension ("ndb", "hdb", ...), NUL-padded;
//         all NUL when the file carries no database
//  20  4  payload length (little-endian); the file holds exactly that much
//  24 45  zero
//  69  4  DAT version (little-endian; the only field the updaters read)
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torscan {

inline constexpr std::size_t kDatHeaderSize = 73;
inline constexpr std::size_t kDatVersionOffset = 69;

struct DatFile {
    uint32_t version = 0;
    std::string dbType;                // empty: no database
    std::span<const uint8_t> payload;  // into the parsed bytes
};

// The file's fields, or nullopt with a reason in *error.
std::optional<DatFile> ParseDat(std::span<const uint8_t> bytes, std::string* error = nullptr);

// A DAT file's bytes (the database type must be one ParseDat accepts).
std::vector<uint8_t> BuildDat(uint32_t version, std::string_view dbType, std::span<const uint8_t> payload);

// One reply of the daemon to INSTREAM, without its terminator:
// "stream: OK", "stream: NAME FOUND", "... ERROR".
struct ClamdVerdict {
    enum Kind { Clean, Found, Error } kind = Error;
    std::string name;  // Found: the signature's name without ".UNOFFICIAL"; Error: the text
};
ClamdVerdict ParseClamdReply(std::string_view reply);

// A detection by the daemon's heuristic for encrypted archives and documents.
bool IsEncryptedDetection(std::string_view name);

// The daemon's report that an object ran past one of its limits (size,
// scanned size, recursion, files, time) and was not scanned whole.
bool IsLimitsDetection(std::string_view name);

// 64-bit FNV-1a, to name a set of databases.
uint64_t Fnv1a(std::span<const uint8_t> bytes, uint64_t seed = 1469598103934665603ull);

} // namespace torscan
