// The configuration text file as the platform's private-profile calls see
// it: "[Section]" lines and "key=value" lines, names matched without case,
// values trimmed (and unquoted) and cut at a buffer's length. Portable C++
// over byte spans, no Win32 types: the import reads through IniDoc, the
// export builds its file with IniWriter. Not thread-safe per object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace cvxini {

class IniDoc {
public:
    static IniDoc Parse(std::span<const uint8_t> text);
    // The value as GetPrivateProfileString gives it with a buffer of
    // nBuffer bytes (at most nBuffer - 1 characters); nullopt when the
    // section or key is missing.
    std::optional<std::string> Get(const std::string& section, const std::string& key, size_t nBuffer = 5000) const;
    bool HasSection(const std::string& section) const;
    // The line (1 the first) of the entry Get reads; 0 when there is none.
    size_t LineOf(const std::string& section, const std::string& key) const;

private:
    struct Entry {
        std::string key, value;
        size_t line = 0;
    };
    struct Sect {
        std::string name;
        std::vector<Entry> entries;
    };
    const Entry* Find(const std::string& section, const std::string& key) const;
    std::vector<Sect> m_sections;
};

class IniWriter {
public:
    // Replaces the key's value when the key is already there.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    std::string Text() const;  // CR LF line ends

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> m_sections;
};

bool EqualNoCase(const std::string& a, const std::string& b);
std::string Lower(std::string s);

}  // namespace cvxini
