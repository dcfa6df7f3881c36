// Decoding and text form of log pipe records (see LogRecord.h).
#include "LogRecord.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zytlog {

namespace {

// Turns a log record from pipe bytes into a LogRecord, and a LogRecord into a tab-separated text
// line and back. DecodeLogRecord pulls the fields in wire order through a bounds-checked cursor;
// FormatLogLine writes them with Field, which escapes each value; ParseLogLine splits the line and
// undoes the escapes. In decoding and formatting, the kind selects one of three bodies: trace,
// application log, or two plain values. A new field therefore has to be added in all three
// functions.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : m_b(b) {}
    bool U8(uint8_t& v) { return Take(&v, 1); }
    bool U16(uint16_t& v) { uint8_t b[2]; if (!Take(b, 2)) return false; v = uint16_t(b[0] | b[1] << 8); return true; }
    bool U32(uint32_t& v)
    {
        uint8_t b[4];
        if (!Take(b, 4)) return false;
        // Low byte first. Each byte is widened before the shift, since shifting a promoted int by
        // 24 could reach its sign bit.
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    // Copies the bit pattern, so FF FF FF FF becomes -1.
    bool I32(int32_t& v) { uint32_t u; if (!U32(u)) return false; std::memcpy(&v, &u, 4); return true; }
    bool F64(double& v)
    {
        uint32_t lo, hi;
        if (!U32(lo) || !U32(hi)) return false;
        // The low half comes first in the stream.
        uint64_t u = uint64_t(hi) << 32 | lo;
        std::memcpy(&v, &u, 8);
        return true;
    }
    // The archive's string: length byte; 0xFF then 16 bits; 0xFF 0xFFFF then 32 bits.
    bool Str(std::string& s)
    {
        uint8_t b;
        if (!U8(b)) return false;
        uint32_t len = b;
        // Byte 05 means 5 characters; FF 2C 01 means 0x012C, 300; FF FF FF is followed by a 32-bit
        // length that replaces len.
        if (b == 0xFF) {
            uint16_t w;
            if (!U16(w)) return false;
            len = w;
            if (w == 0xFFFE) return false;   // the wide-string marker: not an ANSI text
            if (w == 0xFFFF && !U32(len)) return false;
        }
        // Checked before the assign, so a false length can neither read past the end nor cause a
        // huge allocation.
        if (len > m_b.size() - m_pos) return false;
        s.assign(reinterpret_cast<const char*>(m_b.data() + m_pos), len);
        m_pos += len;
        return true;
    }
    size_t Left() const { return m_b.size() - m_pos; }

private:
    bool Take(void* out, size_t n)
    {
        // m_pos never passes the size, so the subtraction cannot wrap; comparing m_pos + n instead
        // could overflow. A failed take leaves the position unmoved.
        if (n > m_b.size() - m_pos) return false;
        std::memcpy(out, m_b.data() + m_pos, n);
        m_pos += n;
        return true;
    }
    std::span<const uint8_t> m_b;
    size_t m_pos = 0;
};

std::string Escape(std::string_view s)
{
    std::string out;
    // Unsigned, so that bytes from 0x80 up pass through unchanged instead of comparing as negative
    // and being escaped.
    for (unsigned char c : s) {
        // Tabs and line ends fall below 0x20, so no value can break the field or line structure.
        // "a=b" becomes "a\x3Db".
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '=') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool Unescape(std::string_view s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') { out += s[i]; continue; }
        // Needs all four characters of "\xNN" before looking at them; a lone backslash is refused.
        if (s.size() - i < 4 || s[i + 1] != 'x') return false;
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = hex(s[i + 2]), lo = hex(s[i + 3]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        // The loop's own step adds the fourth character.
        i += 3;
    }
    return true;
}

void Field(std::string& out, const char* name, std::string_view value)
{
    if (!out.empty()) out += '\t';
    out += name;
    out += '=';
    out += Escape(value);
}

void Field(std::string& out, const char* name, long long value) { Field(out, name, std::to_string(value)); }

bool Number(std::string_view s, long long lo, long long hi, long long& v)
{
    // Twelve characters hold every 32-bit value ("-2147483648" has eleven) and keep n far from
    // overflow.
    if (s.empty() || s.size() > 12) return false;
    size_t i = 0;
    bool neg = s[0] == '-';
    if (neg) i = 1;
    if (i == s.size()) return false;
    long long n = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        n = n * 10 + (s[i] - '0');
    }
    v = neg ? -n : n;
    return v >= lo && v <= hi;
}

} // namespace

std::optional<LogRecord> DecodeLogRecord(std::span<const uint8_t> bytes, std::string* why)
{
    auto fail = [&](const char* w) -> std::optional<LogRecord> {
        if (why) *why = w;
        return std::nullopt;
    };
    Reader in(bytes);
    LogRecord r;
    if (!in.U32(r.version) || !in.U32(r.timeStatus) || !in.F64(r.time)) return fail("short header");
    if (!in.Str(r.firstName) || !in.Str(r.secondName)) return fail("bad names");
    if (!in.I32(r.kind)) return fail("no kind");
    if (!in.Str(r.computer) || !in.Str(r.source)) return fail("bad computer or source");
    if (r.kind == kKindTrace) {
        if (!in.Str(r.file) || !in.Str(r.extra) || !in.U32(r.line) || !in.Str(r.text) || !in.U32(r.thread))
            return fail("bad trace body");
    } else if (r.kind == kKindAppLog) {
        if (!in.Str(r.data) || !in.I32(r.messageClass) || !in.Str(r.text)) return fail("bad application-log body");
    } else {
        if (!in.U32(r.value1) || !in.U32(r.value2)) return fail("bad value body");
    }
    // Leftover bytes mean the layout was misread or the message is not a single record, so it is
    // refused.
    if (in.Left()) return fail("bytes after the record");
    return r;
}

std::string FormatLogLine(const LogRecord& r)
{
    std::string out;
    Field(out, "version", r.version);
    Field(out, "status", r.timeStatus);
    char t[40];
    // Seventeen significant digits bring a finite double back exactly through strtod.
    std::snprintf(t, sizeof t, "%.17g", r.time);
    Field(out, "time", t);
    // For human readers only: ParseLogLine skips this field and takes the date from "time".
    Field(out, "when", OleDateText(r.time));
    Field(out, "first", r.firstName);
    Field(out, "second", r.secondName);
    Field(out, "kind", r.kind);
    Field(out, "computer", r.computer);
    Field(out, "source", r.source);
    if (r.kind == kKindTrace) {
        Field(out, "file", r.file);
        Field(out, "extra", r.extra);
        Field(out, "line", r.line);
        Field(out, "text", r.text);
        Field(out, "thread", r.thread);
    } else if (r.kind == kKindAppLog) {
        Field(out, "data", r.data);
        Field(out, "class", r.messageClass);
        Field(out, "text", r.text);
    } else {
        Field(out, "value1", r.value1);
        Field(out, "value2", r.value2);
    }
    return out;
}

std::optional<LogRecord> ParseLogLine(std::string_view line)
{
    LogRecord r;
    bool haveKind = false;
    while (!line.empty()) {
        size_t tab = line.find('\t');
        std::string_view f = line.substr(0, tab);
        // The npos case needs its own branch: npos + 1 wraps to 0, and the last field would be
        // parsed forever.
        line = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
        size_t eq = f.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view name = f.substr(0, eq);
        std::string value;
        if (!Unescape(f.substr(eq + 1), value)) return std::nullopt;
        long long n = 0;
        auto u32 = [&](uint32_t& v) { if (!Number(value, 0, 0xFFFFFFFFll, n)) return false; v = uint32_t(n); return true; };
        auto i32 = [&](int32_t& v) { if (!Number(value, -0x80000000ll, 0x7FFFFFFFll, n)) return false; v = int32_t(n); return true; };
        bool ok = true;
        // Fields may come in any order. A repeated one overwrites the earlier value, a missing one
        // keeps the LogRecord default, and an unknown name refuses the line.
        if (name == "version") ok = u32(r.version);
        else if (name == "status") ok = u32(r.timeStatus);
        else if (name == "time") {
            char* end = nullptr;
            r.time = std::strtod(value.c_str(), &end);
            ok = end && *end == 0 && !value.empty();
        } else if (name == "when") {}
        else if (name == "first") r.firstName = value;
        else if (name == "second") r.secondName = value;
        else if (name == "kind") { ok = i32(r.kind); haveKind = true; }
        else if (name == "computer") r.computer = value;
        else if (name == "source") r.source = value;
        else if (name == "file") r.file = value;
        else if (name == "extra") r.extra = value;
        else if (name == "line") ok = u32(r.line);
        else if (name == "text") r.text = value;
        else if (name == "thread") ok = u32(r.thread);
        else if (name == "data") r.data = value;
        else if (name == "class") ok = i32(r.messageClass);
        else if (name == "value1") ok = u32(r.value1);
        else if (name == "value2") ok = u32(r.value2);
        else ok = false;
        if (!ok) return std::nullopt;
    }
    // Kind tells which body fields count, so a line without it is refused; this also catches an
    // empty line.
    if (!haveKind) return std::nullopt;
    return r;
}

std::string OleDateText(double date)
{
    // The finite test comes first because NaN would pass both comparisons. The limits also keep
    // the conversion to whole days in range.
    if (!std::isfinite(date) || date < -657434.0 || date > 2958466.0) return "invalid";
    // Whole days count from 30 December 1899; the fraction is the time of
    // day (for dates before it, the fraction still counts forwards).
    double whole = std::trunc(date);
    // For -1.25 this gives day -1 and 0.25: 29 December 1899, 06:00.
    double frac = std::fabs(date - whole);
    long long secs = std::llround(frac * 86400.0);
    long long days = static_cast<long long>(whole);
    // Rounding can reach a full day: 0.999999 gives 86400 seconds, which becomes 00:00:00 of the
    // next day instead of 24:00:00.
    if (secs >= 86400) { secs -= 86400; days += 1; }
    // Civil date from days since 1970-01-01 (25569 days after the OLE epoch).
    long long z = days - 25569 + 719468;
    // An era is 400 years, 146097 days. Division truncates towards zero, so negative z is shifted
    // first to round down.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years here begin in March, which puts the leap day last. Date 25569 gives era 4, yoe 369,
    // doy 306 and mp 10, so day 1 of month 1; the year step below turns 1969 into 1970.
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, secs / 3600, secs / 60 % 60,
                  secs % 60);
    return buf;
}

} // namespace zytlog
