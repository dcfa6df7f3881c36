// The removal script's reads of the record, portable and fuzzed
// (fuzz/removal_script): the three sections a script holds, the numbers
// each walks, and the whole-value read whose buffer grows, bounded, until
// the text fits. Header only; no shared state.
#pragma once

#include "UninstallNames.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace cvxrec {

// One section the script reads: its numbered key runs from first up,
// count times (the count read once, with its default when missing).
struct ScriptSection {
    const char* type;
    const char* section;
    const char* countKey;
    int countDefault;
    const char* numberedKey;
    int first;
};

inline constexpr ScriptSection kScriptServers{"Server", CVX_UNINST_SERVERS, CVX_UNINST_COUNT, -1,
                                             CVX_UNINST_SERVER_N, 0};
inline constexpr ScriptSection kScriptDirectories{"DIRECTORIES", CVX_UNINST_DIRECTORIES, CVX_UNINST_DIRCOUNT, 0,
                                                 CVX_UNINST_DIR_N, 1};
inline constexpr ScriptSection kScriptFiles{"FILES", CVX_UNINST_FILES, CVX_UNINST_FILECOUNT, 0, CVX_UNINST_FILE_N, 1};

// The record is outside input: a count beyond this is taken as this many.
inline constexpr int kMaxScriptEntries = 10000;
// Growth of the value buffer: the first size and the step over the text.
inline constexpr size_t kScriptReadStep = 200;
// No value is read longer than this (characters, terminator included).
inline constexpr size_t kMaxScriptValue = 32768;

// The numbers of one section's entries, in reading order.
class SectionCursor {
public:
    SectionCursor(const ScriptSection& s, int count)
        : m_next(s.first), m_left(std::clamp(count, 0, kMaxScriptEntries)) {}
    std::optional<int> Next() {
        if (m_left <= 0) return std::nullopt;
        --m_left;
        return m_next++;
    }

private:
    int m_next;
    int m_left;
};

// read(cch) answers as a profile reader with a buffer of cch characters:
// at most cch - 1 of them. While the text fills the buffer, read again with
// a buffer kScriptReadStep longer than the text, up to kMaxScriptValue.
template <class Read>
std::string ReadWholeValue(Read&& read) {
    size_t cch = kScriptReadStep;
    std::string text = read(cch);
    while (text.size() + 1 >= cch && cch < kMaxScriptValue) {
        cch = std::min(text.size() + kScriptReadStep, kMaxScriptValue);
        text = read(cch);
    }
    if (text.size() >= cch) text.resize(cch - 1);
    return text;
}

}  // namespace cvxrec
