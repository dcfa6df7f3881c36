// MIME reader: see Mime.h. Divided into text helpers, header parsing, the
// transfer decoders and the recursive part walk.
#include "Mime.h"

#include <algorithm>
#include <cctype>

namespace mime {
namespace {

std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct Header {
    std::string name;  // lower case
    std::string value; // unfolded
};

struct Entity {
    std::vector<Header> headers;
    std::string_view rawHeaders;
    std::string_view body;
};

// Splits an entity at its first empty line. A header line without a colon is
// malformed; an entity without any empty line has headers only.
bool SplitEntity(std::string_view text, const Limits& lim, Entity& out, std::string& error)
{
    size_t pos = 0;
    size_t headerEnd = std::string_view::npos;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
        std::string_view line = text.substr(pos, (eol == std::string_view::npos ? text.size() : eol) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            headerEnd = pos;
            out.body = text.substr(next);
            break;
        }
        if (pos > lim.maxHeaderBytes) {
            error = "header block too large";
            return false;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (out.headers.empty()) {
                error = "continuation line before the first header";
                return false;
            }
            out.headers.back().value += ' ';
            out.headers.back().value += std::string(Trim(line));
        } else {
            size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                error = "header line without a name";
                return false;
            }
            std::string_view name = line.substr(0, colon);
            for (char c : name)
                if (c <= 32 || c >= 127) {
                    error = "bad character in a header name";
                    return false;
                }
            out.headers.push_back({Lower(name), std::string(Trim(line.substr(colon + 1)))});
        }
        pos = next;
    }
    if (headerEnd == std::string_view::npos) {
        headerEnd = text.size();
        out.body = {};
    }
    out.rawHeaders = text.substr(0, headerEnd);
    return true;
}

const std::string* Find(const Entity& e, std::string_view name)
{
    for (const auto& h : e.headers)
        if (h.name == name) return &h.value;
    return nullptr;
}

// "type/sub; a=b; c="d"" -> type/sub and the parameter named `param`.
std::string MainValue(std::string_view v)
{
    size_t semi = v.find(';');
    return Lower(Trim(v.substr(0, semi)));
}

std::optional<std::string> Param(std::string_view v, std::string_view param)
{
    size_t pos = v.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        size_t eq = v.find('=', pos);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string name = Lower(Trim(v.substr(pos, eq - pos)));
        size_t p = eq + 1;
        while (p < v.size() && (v[p] == ' ' || v[p] == '\t')) ++p;
        std::string value;
        size_t next;
        if (p < v.size() && v[p] == '"') {
            size_t close = v.find('"', p + 1);
            if (close == std::string_view::npos) return std::nullopt;
            value = std::string(v.substr(p + 1, close - p - 1));
            next = v.find(';', close);
        } else {
            next = v.find(';', p);
            value = std::string(Trim(v.substr(p, next == std::string_view::npos ? v.size() - p : next - p)));
        }
        if (name == param) return value;
        pos = next;
    }
    return std::nullopt;
}

std::string_view AsText(std::span<const uint8_t> d)
{
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

Result ParseEmbedded(std::span<const uint8_t> data, const Limits& limits, size_t level, size_t& parts);

struct Walker {
    const Limits& lim;
    Message& msg;
    std::string& error;
    size_t& parts;
    size_t level = 0; // how deep this message is embedded
    bool haveBody = false;

    bool Decode(const Entity& e, std::vector<uint8_t>& out)
    {
        const std::string* cte = Find(e, "content-transfer-encoding");
        std::string enc = cte ? Lower(Trim(*cte)) : "7bit";
        if (enc == "base64") {
            auto d = DecodeBase64(e.body);
            if (!d) {
                error = "bad base64 data";
                return false;
            }
            out = std::move(*d);
        } else if (enc == "quoted-printable") {
            out = DecodeQuotedPrintable(e.body);
        } else if (enc == "7bit" || enc == "8bit" || enc == "binary") {
            out.assign(e.body.begin(), e.body.end());
        } else {
            error = "unknown transfer encoding";
            return false;
        }
        return true;
    }

    bool Walk(const Entity& e, size_t depth)
    {
        if (depth > lim.maxDepth) {
            error = "parts nested too deeply";
            return false;
        }
        if (++parts > lim.maxParts) {
            error = "too many parts";
            return false;
        }
        const std::string* ct = Find(e, "content-type");
        std::string type = ct ? MainValue(*ct) : "text/plain";
        if (type.starts_with("multipart/")) {
            auto boundary = Param(*ct, "boundary");
            if (!boundary || boundary->empty() || boundary->size() > 70) {
                error = "multipart without a usable boundary";
                return false;
            }
            return WalkMultipart(e.body, *boundary, depth);
        }
        std::string fileName;
        if (const std::string* cd = Find(e, "content-disposition"))
            if (auto f = Param(*cd, "filename")) fileName = *f;
        if (fileName.empty() && ct)
            if (auto n = Param(*ct, "name")) fileName = *n;
        bool attachment = !fileName.empty();
        if (const std::string* cd = Find(e, "content-disposition"))
            if (MainValue(*cd) == "attachment") attachment = true;
        std::vector<uint8_t> data;
        if (!Decode(e, data)) return false;
        if (!attachment && type == "text/plain" && !haveBody) {
            msg.body.assign(data.begin(), data.end());
            haveBody = true;
            return true;
        }
        if (!attachment && type.starts_with("text/")) return true; // alternative renderings
        std::shared_ptr<const Message> inner;
        if (type == "message/rfc822" && level < lim.maxEmbedded) {
            // A forwarded message that does not read stays a plain part.
            size_t before = parts;
            Result r = ParseEmbedded(data, lim, level + 1, parts);
            if (r.message) inner = std::make_shared<const Message>(std::move(*r.message));
            else parts = before;
        }
        if (fileName.empty() && !inner) fileName = "attachment.bin";
        msg.attachments.push_back({fileName, type, std::move(data), std::move(inner)});
        return true;
    }

    bool WalkMultipart(std::string_view body, const std::string& boundary, size_t depth)
    {
        const std::string delim = "--" + boundary;
        // Lines that begin with the delimiter split the body; the preamble
        // before the first one and the epilogue after the close are ignored.
        std::vector<std::string_view> pieces;
        size_t pos = 0, start = std::string_view::npos;
        bool closed = false;
        while (pos <= body.size()) {
            size_t eol = body.find('\n', pos);
            size_t lineEnd = eol == std::string_view::npos ? body.size() : eol;
            std::string_view line = body.substr(pos, lineEnd - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.starts_with(delim)) {
                std::string_view rest = Trim(line.substr(delim.size()));
                bool isClose = rest.starts_with("--");
                if (isClose || rest.empty()) {
                    if (start != std::string_view::npos) {
                        // The line break before a delimiter belongs to it.
                        size_t end = pos;
                        if (end > start && body[end - 1] == '\n') --end;
                        if (end > start && body[end - 1] == '\r') --end;
                        pieces.push_back(body.substr(start, end - start));
                    }
                    if (isClose) {
                        closed = true;
                        break;
                    }
                    start = eol == std::string_view::npos ? body.size() : eol + 1;
                }
            }
            if (eol == std::string_view::npos) break;
            pos = eol + 1;
        }
        if (!closed) {
            error = "multipart without its closing boundary";
            return false;
        }
        if (pieces.empty()) {
            error = "multipart without parts";
            return false;
        }
        for (std::string_view piece : pieces) {
            Entity child;
            if (!SplitEntity(piece, lim, child, error)) return false;
            if (!Walk(child, depth + 1)) return false;
        }
        return true;
    }
};

bool IsAddrChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-/=?^_`{|}~.@").find(c) != std::string_view::npos;
}

Result ParseEmbedded(std::span<const uint8_t> data, const Limits& limits, size_t level, size_t& parts)
{
    Result r;
    Entity top;
    if (data.empty()) {
        r.error = "empty message";
        return r;
    }
    if (!SplitEntity(AsText(data), limits, top, r.error)) return r;
    if (top.headers.empty()) {
        r.error = "message without headers";
        return r;
    }
    Message msg;
    msg.headers = std::string(top.rawHeaders);
    if (const std::string* s = Find(top, "subject")) msg.subject = *s;
    if (const std::string* d = Find(top, "date")) msg.date = ParseDate(*d);
    if (const std::string* f = Find(top, "from")) {
        auto list = ParseAddressList(*f);
        if (!list.empty()) msg.from = list.front();
    }
    for (const auto& h : top.headers) {
        if (h.name == "to") for (auto& a : ParseAddressList(h.value)) msg.to.push_back(a);
        if (h.name == "cc") for (auto& a : ParseAddressList(h.value)) msg.cc.push_back(a);
    }
    Walker w{limits, msg, r.error, parts, level};
    if (!w.Walk(top, 0)) return r;
    r.message = std::move(msg);
    return r;
}

} // namespace

std::optional<uint64_t> ParseDate(std::string_view v)
{
    // [day ","] DD Mon YYYY HH:MM[:SS] zone; the zone +hhmm/-hhmm, or a name read as UTC.
    if (size_t comma = v.find(','); comma != std::string_view::npos) v.remove_prefix(comma + 1);
    std::vector<std::string_view> f;
    for (size_t pos = 0; pos < v.size();) {
        size_t start = v.find_first_not_of(" \t\r\n", pos);
        if (start == std::string_view::npos) break;
        size_t end = v.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = v.size();
        f.push_back(v.substr(start, end - start));
        pos = end;
    }
    if (f.size() < 4) return std::nullopt;
    auto number = [](std::string_view s, int& out) {
        if (s.empty() || s.size() > 4) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int day = 0, year = 0, month = 0, hh = 0, mm = 0, ss = 0;
    std::string mon = Lower(f[1]);
    while (month < 12 && mon != kMonths[month]) ++month;
    if (!number(f[0], day) || month == 12 || !number(f[2], year) || day < 1 || day > 31) return std::nullopt;
    if (year < 100) year += year < 50 ? 2000 : 1900;
    if (year < 1601) return std::nullopt;
    std::string_view t = f[3];
    if (t.size() < 5 || t[2] != ':' || !number(t.substr(0, 2), hh) || !number(t.substr(3, 2), mm)) return std::nullopt;
    if (t.size() >= 8 && (t[5] != ':' || !number(t.substr(6, 2), ss))) return std::nullopt;
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    int zone = 0; // minutes east of UTC
    if (f.size() > 4 && f[4].size() == 5 && (f[4][0] == '+' || f[4][0] == '-')) {
        int z = 0;
        if (!number(f[4].substr(1), z)) return std::nullopt;
        zone = (z / 100 * 60 + z % 100) * (f[4][0] == '-' ? -1 : 1);
    }
    // Days since 1601-01-01 (civil calendar).
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > kDays[month] + (month == 1 && leap(year))) return std::nullopt;
    int64_t days = 0;
    for (int y = 1601; y < year; ++y) days += leap(y) ? 366 : 365;
    for (int m = 0; m < month; ++m) days += kDays[m] + (m == 1 && leap(year));
    days += day - 1;
    int64_t secs = days * 86400 + hh * 3600 + mm * 60 + ss - int64_t(zone) * 60;
    if (secs < 0) return std::nullopt;
    return static_cast<uint64_t>(secs) * 10000000ull;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { ++pad; continue; }
        else if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        else return std::nullopt;
        if (pad) return std::nullopt; // data after padding
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    if (pad > 2 || bits >= 6) return std::nullopt; // a lone sextet is no byte
    return out;
}

std::vector<uint8_t> DecodeQuotedPrintable(std::string_view text)
{
    std::vector<uint8_t> out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1; // soft break
        } else if (c == '=' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<uint8_t>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<uint8_t>(c));
        }
    }
    return out;
}

std::vector<Address> ParseAddressList(std::string_view value)
{
    std::vector<Address> out;
    size_t pos = 0;
    while (pos < value.size()) {
        // Split at commas outside quotes and angle brackets.
        size_t end = pos;
        bool quoted = false, angle = false;
        for (; end < value.size(); ++end) {
            char c = value[end];
            if (c == '"') quoted = !quoted;
            else if (!quoted && c == '<') angle = true;
            else if (!quoted && c == '>') angle = false;
            else if (!quoted && !angle && c == ',') break;
        }
        std::string_view item = Trim(value.substr(pos, end - pos));
        pos = end + 1;
        if (item.empty()) continue;
        Address a;
        size_t lt = item.rfind('<');
        size_t gt = item.rfind('>');
        if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
            a.address = std::string(Trim(item.substr(lt + 1, gt - lt - 1)));
            std::string_view name = Trim(item.substr(0, lt));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            a.displayName = std::string(name);
        } else {
            a.address = std::string(item);
        }
        if (a.address.empty() || a.address.find('@') == std::string::npos ||
            !std::all_of(a.address.begin(), a.address.end(), IsAddrChar))
            continue;
        out.push_back(std::move(a));
    }
    return out;
}

Result Parse(std::span<const uint8_t> data, const Limits& limits)
{
    size_t parts = 0;
    return ParseEmbedded(data, limits, 0, parts);
}

} // namespace mime
