// The install journal of the update service: the DAT files an install is
// replacing, written in the DAT folder before the first one is replaced and
// removed once the install is finished or undone, so that the next start
// can undo an install a crash cut short. Portable C++; pure functions.
//
// Form: the line "CVXINSTALL 1", then one line per file, "NAME<TAB>0|1"
// (1: the file had an installed version, kept in its backup), each ended by
// CR LF. Only plain file names are read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updjournal {

inline constexpr char kJournalName[] = "Install.rbl";
inline constexpr char kHeader[] = "CVXINSTALL 1";
inline constexpr std::size_t kMaxEntries = 16;
inline constexpr std::size_t kMaxName = 64;

struct Entry {
    std::string strName;
    bool bHadOld = false;
    bool operator==(const Entry&) const = default;
};

std::string Format(const std::vector<Entry>& entries);
// The entries of a journal; nullopt when the header is missing, a line is
// damaged, a name is not a plain file name or there are too many lines.
std::optional<std::vector<Entry>> Parse(std::string_view text);

// The backup name of a DAT file: the name up to its first "." and ".bak"
// ("Scan.dat": "Scan.bak", "EXTRA.DAT": "EXTRA.bak").
std::string BackupName(std::string_view name);

}  // namespace updjournal
