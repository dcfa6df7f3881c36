// The update driver's portable rules: the DAT version in a DAT header, the
// "PendingDriver" marker, the choice of the newest "dat-NNNN.zip" in a
// folder, the new folders' names, the share part of a network folder and the
// mapping of the download library's codes. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drvtext {

inline constexpr std::size_t kDatHeaderSize = 73;
inline constexpr std::size_t kDatVersionOffset = 69;

// Result codes of PerformUpdate and the single-file exports.
enum : int {
    kOk = 0, kNoThread = 2, kNoSetting = 3, kNoLibrary = 5, kNoEntry = 6, kNoFolderName = 7, kBadArchive = 8,
    kNoScanDat = 9, kNothingNewer = 10, kLoginFailed = 11, kDownloadFailed = 12, kPendingRestart = 13,
    kUnreachable = 14, kStopped = 17, kBusy = 18, kExtraOnly = 23, kExtraCopyFailed = 24,
};

// The DAT version of a file's first bytes; nullopt when fewer than 73.
std::optional<std::uint32_t> DatVersion(std::span<const std::uint8_t> header);

// "PendingDriver" holds an update that waits for a restart.
bool IsPendingDword(std::uint32_t dw);
bool IsPendingText(std::string_view text);

// The archive's DAT version when the name is a candidate above `installed`
// ("dat-" in any case, four decimal digits, longer than nine characters,
// ending in ".zip" in any case); nullopt otherwise.
std::optional<std::uint32_t> ArchiveCandidate(std::string_view name, std::uint32_t installed);
// The candidate of a folder listing that the driver takes (the highest
// version, the first listed of equal ones), or nullopt.
std::optional<std::string> ChooseArchive(const std::vector<std::string>& names, std::uint32_t installed);

// "CVXUPD.%.3d" for 0 to 999.
std::string NewFolderName(int n);
inline constexpr int kNewFolderCount = 1000;

// "\\server\share" of a folder "\\server\share[\...]"; nullopt for a folder
// that is not a share name.
std::optional<std::string> ShareRoot(std::string_view folder);

// The expected SHA-256 (64 lower-case hexadecimal digits) of the archive in
// a hash list: lines or ';'-separated entries "NAME=HEX", names compared
// without case. nullopt when the list does not name the archive; an entry
// whose digest is not 64 hexadecimal digits gives "" (matches nothing).
std::optional<std::string> ExpectedHash(std::string_view list, std::string_view name);

// The download library's code as the driver's.
int MapDownloadCode(int nWendo);

}  // namespace drvtext
