// The removal record's reader and the path check (see RemovalRecord.h).
#include "RemovalRecord.h"

#include <algorithm>
#include <climits>

namespace cvxrec {

namespace {

// Folds A to Z only and ignores the locale, so record keys and paths compare alike on every
// system. Bytes above 127 stay as they are and must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string LowerText(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// Counting the carriage return as blank lets Trim take care of CR LF line ends, since the reader
// splits at the line feed alone.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A C-string reader of the file sees nothing after a NUL.
std::string_view CutAtNul(std::string_view s)
{
    size_t n = s.find('\0');
    return n == std::string_view::npos ? s : s.substr(0, n);
}

}  // namespace

// Splits the text into sections and entries, then builds the lookup indexes. Input above
// kMaxRecordBytes is not read at all: the image stays empty and each lookup finds nothing.
ProfileImage::ProfileImage(std::span<const uint8_t> bytes)
{
    if (bytes.size() > kMaxRecordBytes) return;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    m_sections.push_back({});  // keys before the first section header
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // The last bracket closes the name, so "[a]b] x" opens the section "a]b" and the rest
            // is dropped. A line like "[abc" without a closing bracket falls through and becomes
            // an entry of the current section.
            size_t close = line.rfind(']');
            if (close != std::string_view::npos && close > 0) {
                m_sections.push_back({std::string(CutAtNul(Trim(line.substr(1, close - 1)))), {}});
                continue;
            }
        }
        Entry e;
        size_t eq = line.find('=');
        // A line without "=" keeps its value unset, which Find reports as an empty string, and it
        // still counts as an entry in ListCount. Otherwise the first "=" divides: "a=b=c" gives
        // key "a" and value "b=c".
        if (eq == std::string_view::npos) {
            e.key = std::string(CutAtNul(line));
        } else {
            e.key = std::string(CutAtNul(Trim(line.substr(0, eq))));
            e.value = std::string(CutAtNul(Trim(line.substr(eq + 1))));
        }
        m_sections.back().entries.push_back(std::move(e));
    }
    // Starts at 1, so keys ahead of the first header cannot be looked up. As emplace never
    // overwrites, the first of several equal sections or keys wins, and later duplicates are kept
    // but not found.
    for (size_t i = 1; i < m_sections.size(); ++i) {
        Section& sec = m_sections[i];
        m_first.emplace(LowerText(sec.name), i);
        for (size_t j = 0; j < sec.entries.size(); ++j) sec.first.emplace(LowerText(sec.entries[j].key), j);
    }
}

const ProfileImage::Section* ProfileImage::FindSection(std::string_view section) const
{
    auto it = m_first.find(LowerText(section));
    return it == m_first.end() ? nullptr : &m_sections[it->second];
}

// Tells a missing key (nullopt) from one with an empty value. One pair of matching quotes is taken
// off, so blanks inside them survive; a lone quote or an unequal pair stays as written.
std::optional<std::string> ProfileImage::Find(std::string_view section, std::string_view key) const
{
    const Section* sec = FindSection(section);
    if (!sec) return std::nullopt;
    auto it = sec->first.find(LowerText(key));
    if (it == sec->first.end()) return std::nullopt;
    const Entry& e = sec->entries[it->second];
    if (!e.value) return std::string();
    std::string v = *e.value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

// cchBuffer counts the terminating NUL, as for a C buffer: with 4, "abcdef" comes back as "abc".
// The default is cut in the same way.
std::string ProfileImage::String(std::string_view section, std::string_view key, std::string_view def,
                                 size_t cchBuffer) const
{
    if (cchBuffer == 0) return std::string();
    std::optional<std::string> v = Find(section, key);
    std::string s = v ? *v : std::string(def);
    if (s.size() > cchBuffer - 1) s.resize(cchBuffer - 1);
    return s;
}

// The default applies only to a missing or empty value. Text without leading digits gives 0, "12x"
// gives 12, and 4294967297 wraps to 1.
int ProfileImage::Int(std::string_view section, std::string_view key, int def) const
{
    std::optional<std::string> v = Find(section, key);
    if (!v || v->empty()) return def;
    std::string_view s = *v;
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint32_t n = 0;  // wraps as the 32 bits of the written "%d"
    for (char c : s) {
        if (c < '0' || c > '9') break;
        n = n * 10u + uint32_t(c - '0');
    }
    if (negative) n = 0u - n;
    return int(int32_t(n));
}

// Limits the written count to the lines the section really has, the count's own line included. A
// count of 1000 in a section of three entries gives 3; a negative count or a missing section gives
// 0.
int ProfileImage::ListCount(std::string_view section, std::string_view countKey) const
{
    const int n = Int(section, countKey, 0);
    const Section* sec = FindSection(section);
    if (n <= 0 || !sec) return 0;
    return int(std::min<size_t>(size_t(n), sec->entries.size()));
}

namespace {

bool Refuse(std::string* why, const char* text)
{
    if (why) *why = text;
    return false;
}

// Resolves the part after the root into plain names. "a\.\b\..\c" leaves "a" and "c", and doubled
// separators vanish. A ".." with nothing left to take back is refused, not ignored. The views
// point into the caller's text.
bool SplitComponents(std::string_view rest, std::vector<std::string_view>& parts, std::string* why)
{
    while (!rest.empty()) {
        size_t sep = rest.find('\\');
        std::string_view c = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (parts.empty()) return Refuse(why, "climbs above its root");
            parts.pop_back();
            continue;
        }
        // Windows normally drops trailing dots and blanks, so "dir." and "dir" would mean the same
        // folder while comparing as different texts.
        if (c.back() == '.' || c.back() == ' ') return Refuse(why, "a name ends in a dot or blank");
        if (c.find(':') != std::string_view::npos) return Refuse(why, "names a stream");
        parts.push_back(c);
    }
    return true;
}

}  // namespace

// Brings the spellings of an absolute path to one form that IsInside can compare. A refusal
// returns an empty string, with the reason in why if given. The views used below point into p or
// unc, so both must stay unchanged until out is built.
std::string CanonicalPath(std::string_view in, std::string_view ownServer, std::string* why)
{
    std::string p(in);
    for (char& c : p) {
        if (c == '/') c = '\\';
        if (static_cast<unsigned char>(c) < 0x20) return Refuse(why, "control character"), std::string();
    }
    std::string_view s = p;
    std::string unc;
    // The long-path prefix is removed before the reserved characters are checked, because it
    // contains a "?" itself. "\\?\UNC\srv\share\x" becomes "\\srv\share\x", and "\\?\C:\x" becomes
    // "C:\x".
    if (s.size() >= 8 && SameText(s.substr(0, 8), "\\\\?\\UNC\\")) {
        unc = "\\\\" + std::string(s.substr(8));
        s = unc;
    } else if (s.substr(0, 4) == "\\\\?\\") {
        s.remove_prefix(4);
    }
    for (char c : s)
        if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            return Refuse(why, "wildcard or reserved character"), std::string();

    std::string root;
    std::string_view rest;
    // The backslash after the colon is required: "C:x" depends on the drive's current directory
    // and ends in the refusal below. The drive letter is stored in upper case.
    if (s.size() >= 3 && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') && s[1] == ':' && s[2] == '\\') {
        root.assign(1, char(s[0] & ~0x20));
        root += ':';
        rest = s.substr(3);
    } else if (s.substr(0, 2) == "\\\\") {
        std::string_view u = s.substr(2);
        size_t a = u.find('\\');
        if (a == 0 || a == std::string_view::npos) return Refuse(why, "no share"), std::string();
        std::string_view server = u.substr(0, a);
        std::string_view after = u.substr(a + 1);
        size_t b = after.find('\\');
        std::string_view share = after.substr(0, b);
        rest = b == std::string_view::npos ? std::string_view() : after.substr(b + 1);
        if (share.empty() || share == "." || share == ".." || server == "." || server == "..")
            return Refuse(why, "no share"), std::string();
        // A drive share on the own server is the local drive under another name: with ownServer
        // "SRV", "\\srv\c$\x" becomes "C:\x". On other servers, or with ownServer empty, the path
        // keeps its network form.
        if (!ownServer.empty() && SameText(server, ownServer) && share.size() == 2 && share[1] == '$' &&
            ((share[0] | 0x20) >= 'a' && (share[0] | 0x20) <= 'z')) {
            root.assign(1, char(share[0] & ~0x20));
            root += ':';
        } else {
            if (share.find(':') != std::string_view::npos) return Refuse(why, "names a stream"), std::string();
            root = "\\\\" + std::string(server) + "\\" + std::string(share);
        }
    } else {
        return Refuse(why, "not an absolute path"), std::string();
    }
    std::vector<std::string_view> parts;
    if (!SplitComponents(rest, parts, why)) return std::string();
    std::string out = root;
    for (std::string_view c : parts) {
        out += '\\';
        out += c;
    }
    if (parts.empty() && root.size() == 2) out += '\\';  // "C:\"
    return out;
}

// Expects both paths in the form CanonicalPath gives. The root itself counts as inside. The match
// must end at a separator, so "C:\Apple" is not inside "C:\App" although the text begins the same;
// a root such as "C:\" brings its own separator.
bool IsInside(std::string_view path, std::string_view root)
{
    if (path.empty() || root.empty() || path.size() < root.size()) return false;
    if (!SameText(path.substr(0, root.size()), root)) return false;
    return path.size() == root.size() || root.back() == '\\' || path[root.size()] == '\\';
}

}  // namespace cvxrec
