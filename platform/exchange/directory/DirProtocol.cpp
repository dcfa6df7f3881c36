// Encoding and bounded decoding of the directory pipe protocol.
#include "DirProtocol.h"

#include <cstring>

namespace dir {

// Turns requests, replies and attribute values into little-endian bytes and back. Writer appends
// fields, putting a 32-bit count before strings, byte blocks and lists. Reader takes them in the
// same order and remembers a failure, so decoders can read straight on and check at the end.
// Replies begin with a status, which DecodeStatus consumes before the same Reader goes to the
// decoder of the body. An encoder and its decoder must therefore keep the same field order.
Value Value::Text(std::string_view s) {
    return {ValueType::String, std::vector<uint8_t>(s.begin(), s.end())};
}
Value Value::Binary(std::span<const uint8_t> b) {
    return {ValueType::Binary, std::vector<uint8_t>(b.begin(), b.end())};
}
// Low byte first whatever the host's order: 300 (0x12C) becomes 2C 01 00 00.
static std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Value Value::Int(int32_t v) { return {ValueType::Int, Le32(uint32_t(v))}; }
Value Value::Bool(bool v) { return {ValueType::Bool, Le32(v ? 1 : 0)}; }
// The view points into bytes, so it lasts only while the value is neither changed nor destroyed.
std::string_view Value::text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
// Yields 0 when the value is not four bytes long, so a caller that must tell this from a stored 0
// has to look at the size.
int32_t Value::integer() const {
    if (bytes.size() != 4) return 0;
    return int32_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24);
}

static bool ValidType(uint8_t t) {
    return t == uint8_t(ValueType::String) || t == uint8_t(ValueType::Binary) ||
           t == uint8_t(ValueType::Int) || t == uint8_t(ValueType::Bool);
}

// Layout: magic at offset 0, version at 4, op at 6, payload length at 8. DecodeHeader depends on
// these positions.
std::array<uint8_t, kHeaderSize> EncodeHeader(uint16_t op, uint32_t length) {
    std::array<uint8_t, kHeaderSize> h{};
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, kMagic);
    h[4] = uint8_t(kVersion);
    h[5] = uint8_t(kVersion >> 8);
    h[6] = uint8_t(op);
    h[7] = uint8_t(op >> 8);
    put32(8, length);
    return h;
}

std::optional<Header> DecodeHeader(std::span<const uint8_t> b) {
    if (b.size() != kHeaderSize) return std::nullopt;
    Reader r(b);
    Header h;
    h.magic = r.u32();
    // Version and op are read as one number, with the version in the low half. Version 1 with op 2
    // arrives as 01 00 02 00, which reads as 0x00020001.
    uint32_t vo = r.u32();
    h.version = uint16_t(vo);
    h.op = uint16_t(vo >> 16);
    h.length = r.u32();
    // The length is capped here because both PipeTransact and the server's Serve size a buffer
    // from it before the payload has arrived.
    if (h.magic != kMagic || h.version != kVersion || h.length > kMaxPayload) return std::nullopt;
    return h;
}

void Writer::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_buf.push_back(uint8_t(v >> (8 * i)));
}
void Writer::str(std::string_view s) {
    u32(uint32_t(s.size()));
    m_buf.insert(m_buf.end(), s.begin(), s.end());
}
void Writer::bytes(std::span<const uint8_t> b) {
    u32(uint32_t(b.size()));
    m_buf.insert(m_buf.end(), b.begin(), b.end());
}
void Writer::value(const Value& v) {
    u8(uint8_t(v.type));
    bytes(v.bytes);
}
void Writer::attribute(const Attribute& a) {
    str(a.name);
    u32(uint32_t(a.values.size()));
    for (const auto& v : a.values) value(v);
}
void Writer::strings(const std::vector<std::string>& list) {
    u32(uint32_t(list.size()));
    for (const auto& s : list) str(s);
}

// Every read passes through this check. Once m_ok is false it stays false, so later reads yield
// zeros or empty values without moving. Comparing n with the bytes left, rather than adding it to
// m_pos, cannot overflow for a huge n.
bool Reader::take(size_t n) {
    if (!m_ok || m_data.size() - m_pos < n) {
        m_ok = false;
        return false;
    }
    return true;
}
uint8_t Reader::u8() {
    if (!take(1)) return 0;
    return m_data[m_pos++];
}
uint32_t Reader::u32() {
    if (!take(4)) return 0;
    uint32_t v = m_data[m_pos] | m_data[m_pos + 1] << 8 | m_data[m_pos + 2] << 16 |
                 uint32_t(m_data[m_pos + 3]) << 24;
    m_pos += 4;
    return v;
}
std::string Reader::str(uint32_t maxLen) {
    uint32_t n = u32();
    // Clearing m_ok makes take fail as well, so an overlong string is refused before any memory is
    // allocated for it.
    if (n > maxLen) m_ok = false;
    if (!take(n)) return {};
    std::string s(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
    m_pos += n;
    return s;
}
std::vector<uint8_t> Reader::bytes(uint32_t maxLen) {
    uint32_t n = u32();
    if (n > maxLen) m_ok = false;
    if (!take(n)) return {};
    std::vector<uint8_t> b(m_data.begin() + m_pos, m_data.begin() + m_pos + n);
    m_pos += n;
    return b;
}
// Returns 0 for a count that is too large, so the caller's loop does not run at all.
uint32_t Reader::count(uint32_t max) {
    uint32_t n = u32();
    if (n > max) {
        m_ok = false;
        return 0;
    }
    return n;
}
std::optional<Value> Reader::value() {
    uint8_t t = u8();
    if (m_ok && !ValidType(t)) m_ok = false;
    Value v;
    v.type = ValueType(t);
    v.bytes = bytes();
    // Int and Bool are written as four bytes by Le32, and integer() reads nothing else, so other
    // lengths fail the whole decode.
    if ((v.type == ValueType::Int || v.type == ValueType::Bool) && v.bytes.size() != 4) m_ok = false;
    if (!m_ok) return std::nullopt;
    return v;
}
std::optional<Attribute> Reader::attribute() {
    Attribute a;
    a.name = str();
    uint32_t n = count();
    for (uint32_t i = 0; i < n && m_ok; ++i) {
        auto v = value();
        if (v) a.values.push_back(std::move(*v));
    }
    // An attribute with no values is accepted, because a write uses that form to remove one; only
    // an empty name is refused. The failure is stored in the reader so that the enclosing decoder
    // sees it too.
    if (!m_ok || a.name.empty()) {
        m_ok = false;
        return std::nullopt;
    }
    return a;
}
std::vector<std::string> Reader::strings() {
    std::vector<std::string> list;
    uint32_t n = count();
    // If a read fails midway, the list ends with an empty string, so callers must check the reader
    // before using it.
    for (uint32_t i = 0; i < n && m_ok; ++i) list.push_back(str());
    return list;
}

std::vector<uint8_t> Encode(const BindRequest& r) {
    Writer w;
    w.str(r.dsa);
    return std::move(w.buffer());
}
std::vector<uint8_t> Encode(const ReadRequest& r) {
    Writer w;
    w.str(r.dn);
    w.u8(r.all ? 1 : 0);
    w.strings(r.attributes);
    return std::move(w.buffer());
}
std::vector<uint8_t> Encode(const WriteRequest& r) {
    Writer w;
    w.u32(uint32_t(r.mode));
    w.str(r.dn);
    w.str(r.objectClass);
    w.u32(uint32_t(r.attributes.size()));
    for (const auto& a : r.attributes) w.attribute(a);
    return std::move(w.buffer());
}
std::vector<uint8_t> Encode(const ListRequest& r) {
    Writer w;
    w.str(r.base);
    w.u8(r.subtree ? 1 : 0);
    w.strings(r.classes);
    w.strings(r.attributes);
    return std::move(w.buffer());
}

// An empty dsa is accepted, whereas the other request decoders refuse an empty DN or base.
std::optional<BindRequest> DecodeBind(std::span<const uint8_t> p) {
    Reader r(p);
    BindRequest b{r.str()};
    if (!r.atEnd()) return std::nullopt;
    return b;
}
std::optional<ReadRequest> DecodeRead(std::span<const uint8_t> p) {
    Reader r(p);
    ReadRequest q;
    q.dn = r.str();
    uint8_t all = r.u8();
    q.all = all == 1;
    q.attributes = r.strings();
    // The flag byte has to be exactly 0 or 1; a 2 is refused rather than taken as false.
    if (!r.atEnd() || all > 1 || q.dn.empty()) return std::nullopt;
    for (const auto& a : q.attributes)
        if (a.empty()) return std::nullopt;
    return q;
}
std::optional<WriteRequest> DecodeWrite(std::span<const uint8_t> p) {
    Reader r(p);
    WriteRequest q;
    uint32_t mode = r.u32();
    q.dn = r.str();
    q.objectClass = r.str();
    uint32_t n = r.count();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        auto a = r.attribute();
        if (a) q.attributes.push_back(std::move(*a));
    }
    // The mode is checked before the cast, so WriteMode is only made from 1 to 4. An empty
    // objectClass passes and is left for the handler to judge.
    if (!r.atEnd() || mode < 1 || mode > 4 || q.dn.empty()) return std::nullopt;
    q.mode = WriteMode(mode);
    return q;
}
std::optional<ListRequest> DecodeList(std::span<const uint8_t> p) {
    Reader r(p);
    ListRequest q;
    q.base = r.str();
    uint8_t sub = r.u8();
    q.subtree = sub == 1;
    q.classes = r.strings();
    q.attributes = r.strings();
    if (!r.atEnd() || sub > 1 || q.base.empty()) return std::nullopt;
    // An attribute without a name could not be answered in a decodable reply.
    for (const auto& a : q.attributes)
        if (a.empty()) return std::nullopt;
    return q;
}

std::vector<uint8_t> EncodeStatus(const Status& s) {
    Writer w;
    w.u32(s.code);
    w.strings(s.inserts);
    return std::move(w.buffer());
}
std::vector<uint8_t> EncodeOk() { return EncodeStatus({}); }
std::vector<uint8_t> EncodeSiteInfo(const SiteInfo& s) {
    Writer w;
    // The two zeros are a success status, code 0 and no inserts, in the form DecodeStatus expects
    // ahead of the body. EncodeAttributes and EncodeObjects begin the same way.
    w.u32(0);
    w.u32(0);
    for (auto* f : {&s.country, &s.dsa, &s.displayName, &s.organization, &s.site, &s.siteDN,
                    &s.serverDN, &s.organizationDN})
        w.str(*f);
    return std::move(w.buffer());
}
std::vector<uint8_t> EncodeAttributes(const std::vector<Attribute>& attrs) {
    Writer w;
    w.u32(0);
    w.u32(0);
    w.u32(uint32_t(attrs.size()));
    for (const auto& a : attrs) w.attribute(a);
    return std::move(w.buffer());
}
std::vector<uint8_t> EncodeObjects(const std::vector<std::vector<Attribute>>& objs) {
    Writer w;
    w.u32(0);
    w.u32(0);
    w.u32(uint32_t(objs.size()));
    for (const auto& o : objs) {
        w.u32(uint32_t(o.size()));
        for (const auto& a : o) w.attribute(a);
    }
    return std::move(w.buffer());
}

std::optional<Status> DecodeStatus(Reader& r) {
    Status s;
    s.code = r.u32();
    s.inserts = r.strings();
    // Success with inserts is refused as contradictory. The end of the data is not demanded, since
    // a body may follow the status.
    if (!r.ok() || (s.code == 0 && !s.inserts.empty())) return std::nullopt;
    return s;
}
std::optional<SiteInfo> DecodeSiteInfo(Reader& r) {
    SiteInfo s;
    for (auto* f : {&s.country, &s.dsa, &s.displayName, &s.organization, &s.site, &s.siteDN,
                    &s.serverDN, &s.organizationDN})
        *f = r.str();
    if (!r.atEnd()) return std::nullopt;
    return s;
}
// Checks only that the reader is still good, not that it is at the end, because DecodeObjects
// reads several of these lists in a row.
static std::optional<std::vector<Attribute>> DecodeAttributeList(Reader& r) {
    std::vector<Attribute> attrs;
    uint32_t n = r.count();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        auto a = r.attribute();
        if (a) attrs.push_back(std::move(*a));
    }
    if (!r.ok()) return std::nullopt;
    return attrs;
}
std::optional<std::vector<Attribute>> DecodeAttributes(Reader& r) {
    auto attrs = DecodeAttributeList(r);
    if (!attrs || !r.atEnd()) return std::nullopt;
    return attrs;
}
std::optional<std::vector<std::vector<Attribute>>> DecodeObjects(Reader& r) {
    std::vector<std::vector<Attribute>> objs;
    uint32_t n = r.count();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        auto o = DecodeAttributeList(r);
        if (o) objs.push_back(std::move(*o));
    }
    // With n objects announced, bytes left after the last one make the whole reply invalid.
    if (!r.atEnd()) return std::nullopt;
    return objs;
}

// Folds ASCII letters only and ignores the locale; bytes from 0x80 up stay as they are. The
// database keys its objects by folded DN, so a change here would change which names count as the
// same object.
std::string Fold(std::string_view s) {
    std::string f(s);
    for (auto& c : f)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return f;
}
// Gives the same answer as comparing two Fold results, without building the strings; the two must
// be changed together.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace dir
