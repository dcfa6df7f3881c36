// The removal record read as the platform's profile reader reads it, and the
// paths it names checked before anything is removed: portable, over bytes,
// fuzzed (fuzz/removal_record). The record is outside input: a path counts
// only in its canonical form and only inside a folder the product owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cvxrec {

// Records larger than this are refused whole (every key reads as missing).
constexpr size_t kMaxRecordBytes = 1u << 20;

// One profile file: sections and keys matched without regard to ASCII case,
// the first section of a name and its first key of a name count; values
// trimmed, one pair of matching quotes taken off.
class ProfileImage {
public:
    ProfileImage() = default;
    explicit ProfileImage(std::span<const uint8_t> bytes);

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // The value cut to cchBuffer - 1 characters, or the default.
    std::string String(std::string_view section, std::string_view key, std::string_view def,
                       size_t cchBuffer) const;
    // An empty or missing value gives the default; otherwise sign and digits.
    int Int(std::string_view section, std::string_view key, int def) const;
    // A list's recorded count, bounded by what the record can hold: each
    // listed entry is a line of the section, so never more than the
    // section's entries; 0 for a missing or negative count.
    int ListCount(std::string_view section, std::string_view countKey) const;

private:
    struct Entry {
        std::string key;
        std::optional<std::string> value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        // Lower-case key -> its first entry, so a list of n entries reads in
        // n look-ups, not n passes over the section.
        std::unordered_map<std::string, size_t> first;
    };
    const Section* FindSection(std::string_view section) const;
    std::vector<Section> m_sections;
    std::unordered_map<std::string, size_t> m_first;  // lower-case name -> first section
};

// The canonical form of an absolute path ("X:\a\b" or "\\server\share\a"):
// separators made one backslash, "." and ".." resolved, the long forms
// "\\?\X:\" and "\\?\UNC\" taken off, and "\\own\X$\rest" made "X:\rest"
// when own names this computer. Empty (with why) for a relative path, one
// that climbs above its root, or one holding a form the file system would
// read otherwise (wildcards, streams, trailing dots or blanks, devices).
std::string CanonicalPath(std::string_view path, std::string_view ownServer, std::string* why = nullptr);

// Both canonical: path is root itself or lies below it.
bool IsInside(std::string_view path, std::string_view root);

}  // namespace cvxrec
