// Private-profile text: a bounded line reader and a writer (see IniText.h).
#include "IniText.h"

namespace cvxini {

namespace {

// Parses profile text into sections of key entries kept in file order, answers lookups on them,
// and builds such text from set values. Parse trims and splits each line; Get and LineOf both go
// through Find, so they agree on which entry counts. Names are compared without regard to ASCII
// case in both reader and writer.
bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (Blank(s[b]) || s[b] == '\r')) ++b;
    while (e > b && (Blank(s[e - 1]) || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Only A to Z change, whatever the locale; other bytes, including those above 127, compare
// exactly.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return a.size() == b.size() && Lower(a) == Lower(b); }

IniDoc IniDoc::Parse(std::span<const uint8_t> text) {
    IniDoc doc;
    Sect* cur = nullptr;
    size_t at = 0, number = 0;
    while (at < text.size()) {
        // Blank and skipped lines count too, so numbers match the file and start at 1, which
        // leaves 0 free for LineOf to mean "not found".
        ++number;
        size_t end = at;
        while (end < text.size() && text[end] != '\n') ++end;
        std::string line(reinterpret_cast<const char*>(text.data()) + at, end - at);
        at = end + 1;
        // A NUL ends the line's text, as a C string would.
        if (auto z = line.find('\0'); z != std::string::npos) line.resize(z);
        std::string t = Trim(line);
        if (t.empty()) continue;
        if (t[0] == '[') {
            // Text after the bracket is ignored, and without one the rest of the line is the name.
            // A repeated section gets its own record.
            size_t close = t.find(']');
            std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            doc.m_sections.push_back({name, {}});
            cur = &doc.m_sections.back();
            continue;
        }
        if (!cur) continue;  // keys before the first section belong to none
        // The first equals sign splits, so "a=b=c" gives key "a" and value "b=c".
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            cur->entries.push_back({t, std::string(), number});
            continue;
        }
        cur->entries.push_back({Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)), number});
    }
    return doc;
}

bool IniDoc::HasSection(const std::string& section) const {
    for (const auto& s : m_sections)
        if (EqualNoCase(s.name, section)) return true;
    return false;
}

// The first match in file order wins, but a section lacking the key does not end the search: a
// later section of the same name is tried too.
const IniDoc::Entry* IniDoc::Find(const std::string& section, const std::string& key) const {
    for (const auto& s : m_sections) {
        if (!EqualNoCase(s.name, section)) continue;
        for (const auto& e : s.entries)
            if (EqualNoCase(e.key, key)) return &e;
    }
    return nullptr;
}

size_t IniDoc::LineOf(const std::string& section, const std::string& key) const {
    const Entry* e = Find(section, key);
    return e ? e->line : 0;
}

std::optional<std::string> IniDoc::Get(const std::string& section, const std::string& key, size_t nBuffer) const {
    const Entry* e = Find(section, key);
    if (!e) return std::nullopt;
    std::string v = e->value;
    // One matching pair of quotes comes off before the cut. nBuffer counts a terminating null as a
    // C buffer would, so "hello" in quotes with nBuffer 4 yields hel. Zero returns early, as
    // nBuffer - 1 would wrap.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (nBuffer == 0) return std::string();
    if (v.size() > nBuffer - 1) v.resize(nBuffer - 1);
    return v;
}

// Replacing a value keeps the place and spelling of the existing section and key; new ones go at
// the end.
void IniWriter::Set(const std::string& section, const std::string& key, const std::string& value) {
    for (auto& s : m_sections) {
        if (!EqualNoCase(s.first, section)) continue;
        for (auto& kv : s.second)
            if (EqualNoCase(kv.first, key)) {
                kv.second = value;
                return;
            }
        s.second.emplace_back(key, value);
        return;
    }
    m_sections.push_back({section, {{key, value}}});
}

std::string IniWriter::Text() const {
    std::string out;
    for (const auto& s : m_sections) {
        out += "[" + s.first + "]\r\n";
        for (const auto& kv : s.second) out += kv.first + "=" + kv.second + "\r\n";
    }
    return out;
}

}  // namespace cvxini
