// The cluster database file: text form, parsing and the locked
// read-modify-write round (see ClusterDb.h).
#include "ClusterDb.h"
#include <cstdio>
#include <cwchar>

namespace cvxclus {

namespace {

const char kMagic[] = "CVXCLUSDB\t1";

std::string Escape(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') { out += s[i]; continue; }
        if (++i == s.size()) return false;
        switch (s[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

std::string Hex(const std::vector<BYTE>& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (BYTE b : data) { s += digits[b >> 4]; s += digits[b & 15]; }
    return s;
}

bool FromHex(std::string_view s, std::vector<BYTE>& out)
{
    if (s.size() % 2) return false;
    out.clear();
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = nib(s[i]), lo = nib(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

void Line(std::string& out, std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (auto f : fields) {
        if (!first) out += '\t';
        out += f;
        first = false;
    }
    out += '\n';
}

std::string E(std::wstring_view w) { return Escape(ToUtf8(w)); }

bool ParseDword(std::string_view s, DWORD& v)
{
    if (s.empty() || s.size() > 10) return false;
    unsigned long long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 0xFFFFFFFFull) return false;
    v = static_cast<DWORD>(n);
    return true;
}

// Mutex shared by every process of the prefix around each database round.
class DatabaseLock {
public:
    DatabaseLock()
    {
        m_h = CreateMutexW(nullptr, FALSE, L"Global\\CvxClusterDatabase");
        if (!m_h) { m_error = GetLastError(); return; }
        // Bounded: a holder only reads and writes a small file.
        DWORD w = WaitForSingleObject(m_h, 30000);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) m_held = true;
        else m_error = w == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    }
    ~DatabaseLock()
    {
        if (m_held) ReleaseMutex(m_h);
        if (m_h) CloseHandle(m_h);
    }
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    DWORD Error() const { return m_held ? 0 : (m_error ? m_error : ERROR_TIMEOUT); }

private:
    HANDLE m_h = nullptr;
    bool m_held = false;
    DWORD m_error = 0;
};

DWORD LoadFile(ClusterDb& db)
{
    HANDLE f = CreateFileW(DatabasePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e;
    }
    std::string text;
    char buf[4096];
    DWORD got = 0;
    DWORD err = 0;
    for (;;) {
        if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) { err = GetLastError(); break; }
        if (got == 0) break;
        text.append(buf, got);
    }
    CloseHandle(f);
    if (err) return err;
    return Parse(text, db) ? 0 : ERROR_INVALID_DATA;
}

// Written beside the file and renamed over it, so a reader never sees half.
DWORD SaveFile(const ClusterDb& db)
{
    std::wstring path = DatabasePath();
    std::wstring dir = path.substr(0, path.rfind(L'\\'));
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring tmp = path + L".new";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return GetLastError();
    std::string text = Serialize(db);
    DWORD written = 0;
    BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    DWORD err = ok ? 0 : GetLastError();
    if (ok && !FlushFileBuffers(f)) err = GetLastError();
    CloseHandle(f);
    if (!err && !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = GetLastError();
    if (err) {
        DeleteFileW(tmp.c_str());
        return err ? err : ERROR_WRITE_FAULT;
    }
    return 0;
}

} // namespace

bool SameName(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

Resource* ClusterDb::FindResource(std::wstring_view n)
{
    for (auto& r : resources)
        if (SameName(r.name, n)) return &r;
    return nullptr;
}

Group* ClusterDb::FindGroup(std::wstring_view n)
{
    for (auto& g : groups)
        if (SameName(g.name, n)) return &g;
    return nullptr;
}

bool ClusterDb::HasNode(std::wstring_view n) const
{
    for (const auto& node : nodes)
        if (SameName(node, n)) return true;
    return false;
}

const Property* FindProperty(const std::vector<Property>& props, std::wstring_view name)
{
    for (const auto& p : props)
        if (SameName(p.name, name)) return &p;
    return nullptr;
}

void SetProperty(std::vector<Property>& props, Property p)
{
    for (auto& q : props)
        if (SameName(q.name, p.name)) { q = std::move(p); return; }
    props.push_back(std::move(p));
}

std::string Serialize(const ClusterDb& db)
{
    std::string out;
    out += kMagic;
    out += '\n';
    Line(out, {"cluster", E(db.name)});
    for (const auto& n : db.nodes) Line(out, {"node", E(n)});
    for (const auto& g : db.groups) Line(out, {"group", E(g.name), E(g.owner)});
    for (const auto& r : db.resources) {
        Line(out, {"resource", E(r.name), E(r.type), E(r.group), std::to_string(r.state)});
        for (const auto& p : r.privateProps)
            Line(out, {"private", E(p.name), std::to_string(p.syntax), Hex(p.data)});
        for (const auto& p : r.commonProps)
            Line(out, {"common", E(p.name), std::to_string(p.syntax), Hex(p.data)});
        for (const auto& d : r.dependsOn) Line(out, {"depends", E(d)});
        for (const auto& c : r.checkpoints) Line(out, {"checkpoint", E(c)});
        for (const auto& d : r.drives) Line(out, {"drive", E(d)});
        for (const auto& o : r.possibleOwners) Line(out, {"owner", E(o)});
    }
    return out;
}

bool Parse(std::string_view text, ClusterDb& db)
{
    db = ClusterDb{};
    bool header = false;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!header) {
            if (line != kMagic) return false;
            header = true;
            continue;
        }
        if (line.empty()) continue;
        std::vector<std::string> f;
        for (;;) {
            size_t tab = line.find('\t');
            std::string v;
            if (!Unescape(line.substr(0, tab), v)) return false;
            f.push_back(std::move(v));
            if (tab == std::string_view::npos) break;
            line = line.substr(tab + 1);
        }
        const std::string& kind = f[0];
        auto W = [&](size_t i) { return FromUtf8(f[i]); };
        Resource* last = db.resources.empty() ? nullptr : &db.resources.back();
        if (kind == "cluster" && f.size() == 2) db.name = W(1);
        else if (kind == "node" && f.size() == 2) db.nodes.push_back(W(1));
        else if (kind == "group" && f.size() == 3) db.groups.push_back({W(1), W(2)});
        else if (kind == "resource" && f.size() == 5) {
            Resource r;
            r.name = W(1);
            r.type = W(2);
            r.group = W(3);
            if (!ParseDword(f[4], r.state)) return false;
            db.resources.push_back(std::move(r));
        } else if ((kind == "private" || kind == "common") && f.size() == 4 && last) {
            Property p;
            p.name = W(1);
            if (!ParseDword(f[2], p.syntax) || !FromHex(f[3], p.data)) return false;
            (kind == "private" ? last->privateProps : last->commonProps).push_back(std::move(p));
        } else if (kind == "depends" && f.size() == 2 && last) last->dependsOn.push_back(W(1));
        else if (kind == "checkpoint" && f.size() == 2 && last) last->checkpoints.push_back(W(1));
        else if (kind == "drive" && f.size() == 2 && last) last->drives.push_back(W(1));
        else if (kind == "owner" && f.size() == 2 && last) last->possibleOwners.push_back(W(1));
        else return false;
    }
    return header;
}

std::wstring DatabasePath()
{
    wchar_t dir[MAX_PATH];
    UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"C:\\windows\\Cluster\\ClusterDb.txt";
    return std::wstring(dir, n) + L"\\Cluster\\ClusterDb.txt";
}

bool DatabaseExists()
{
    return GetFileAttributesW(DatabasePath().c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD ReadDatabase(ClusterDb& db)
{
    DatabaseLock lock;
    if (DWORD e = lock.Error()) return e;
    return LoadFile(db);
}

DWORD UpdateDatabase(const std::function<DWORD(ClusterDb&)>& change, bool create)
{
    DatabaseLock lock;
    if (DWORD e = lock.Error()) return e;
    ClusterDb db;
    DWORD e = LoadFile(db);
    if (e == ERROR_FILE_NOT_FOUND && create) { db = ClusterDb{}; e = 0; }
    if (e) return e;
    if (DWORD c = change(db)) return c;
    return SaveFile(db);
}

DWORD DeleteDatabase()
{
    DatabaseLock lock;
    if (DWORD e = lock.Error()) return e;
    if (!DeleteFileW(DatabasePath().c_str())) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : e;
    }
    return 0;
}

std::wstring LocalComputerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &n)) return L"";
    return std::wstring(name, n);
}

std::string ToUtf8(std::wstring_view w)
{
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring FromUtf8(std::string_view s)
{
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

} // namespace cvxclus
