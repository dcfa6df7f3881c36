// The directory service's named-pipe protocol, shared by the service
// (Dsamain.exe), dapi.dll and dirtool.exe: frames, requests, replies and the
// bounded byte codec they and the database file are written with. Portable
// C++ over byte spans, no Win32 types; format notes in README.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dir {

inline constexpr char kPipeName[] = "\\\\.\\pipe\\MSExchangeDS";
inline constexpr uint32_t kMagic = 0x52494443;  // "CDIR"
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxPayload = 16u << 20;
inline constexpr uint32_t kMaxCount = 1u << 16;  // items of any one list
inline constexpr uint32_t kMaxName = 4096;       // DNs and attribute names

enum class Op : uint16_t { Bind = 1, Read = 2, Write = 3, List = 4 };
inline constexpr uint16_t kReplyBit = 0x8000;

// Value types: the directory API's own numbers.
enum class ValueType : uint8_t { String = 1, Binary = 3, Int = 4, Bool = 6 };

struct Value {
    ValueType type = ValueType::String;
    std::vector<uint8_t> bytes;  // text without NUL; Int and Bool: 4 bytes LE

    static Value Text(std::string_view s);
    static Value Binary(std::span<const uint8_t> b);
    static Value Int(int32_t v);
    static Value Bool(bool v);
    std::string_view text() const;
    int32_t integer() const;
    bool operator==(const Value&) const = default;
};

struct Attribute {
    std::string name;
    std::vector<Value> values;  // empty: no value
    bool operator==(const Attribute&) const = default;
};

struct Header {
    uint32_t magic = kMagic;
    uint16_t version = kVersion;
    uint16_t op = 0;
    uint32_t length = 0;
};
std::array<uint8_t, kHeaderSize> EncodeHeader(uint16_t op, uint32_t length);
// Checks magic, version and the payload limit.
std::optional<Header> DecodeHeader(std::span<const uint8_t> bytes);

class Writer {
public:
    void u8(uint8_t v) { m_buf.push_back(v); }
    void u32(uint32_t v);
    void str(std::string_view s);
    void bytes(std::span<const uint8_t> b);
    void value(const Value& v);
    void attribute(const Attribute& a);
    void strings(const std::vector<std::string>& list);
    std::vector<uint8_t>& buffer() { return m_buf; }

private:
    std::vector<uint8_t> m_buf;
};

// Every read is bounded by the span; after the first failure ok() is false
// and every further read yields empty values.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : m_data(data) {}
    uint8_t u8();
    uint32_t u32();
    std::string str(uint32_t maxLen = kMaxName);
    std::vector<uint8_t> bytes(uint32_t maxLen = kMaxPayload);
    uint32_t count(uint32_t max = kMaxCount);
    std::optional<Value> value();
    std::optional<Attribute> attribute();
    std::vector<std::string> strings();
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_ok && m_pos == m_data.size(); }
    size_t position() const { return m_pos; }
    void fail() { m_ok = false; }

private:
    bool take(size_t n);
    std::span<const uint8_t> m_data;
    size_t m_pos = 0;
    bool m_ok = true;
};

struct SiteInfo {
    std::string country, dsa, displayName, organization, site, siteDN, serverDN, organizationDN;
    bool operator==(const SiteInfo&) const = default;
};

enum class WriteMode : uint32_t { Create = 1, Modify = 2, Update = 3, Delete = 4 };

struct BindRequest {
    std::string dsa;  // empty: the local server
};
struct ReadRequest {
    std::string dn;
    bool all = false;  // every stored attribute; attributes is then empty
    std::vector<std::string> attributes;
};
struct WriteRequest {
    WriteMode mode = WriteMode::Update;
    std::string dn;
    std::string objectClass;  // empty: not given
    std::vector<Attribute> attributes;
};
struct ListRequest {
    std::string base;
    bool subtree = false;
    std::vector<std::string> classes;     // empty: every class
    std::vector<std::string> attributes;  // asked of each object
};

// Every reply payload starts with a status; a failure carries inserts for
// the code's message text, a success the operation's body.
struct Status {
    uint32_t code = 0;
    std::vector<std::string> inserts;
};

std::vector<uint8_t> Encode(const BindRequest& r);
std::vector<uint8_t> Encode(const ReadRequest& r);
std::vector<uint8_t> Encode(const WriteRequest& r);
std::vector<uint8_t> Encode(const ListRequest& r);
std::optional<BindRequest> DecodeBind(std::span<const uint8_t> p);
std::optional<ReadRequest> DecodeRead(std::span<const uint8_t> p);
std::optional<WriteRequest> DecodeWrite(std::span<const uint8_t> p);
std::optional<ListRequest> DecodeList(std::span<const uint8_t> p);

std::vector<uint8_t> EncodeStatus(const Status& s);  // a failure reply
std::vector<uint8_t> EncodeSiteInfo(const SiteInfo& s);
std::vector<uint8_t> EncodeAttributes(const std::vector<Attribute>& attrs);  // Read
std::vector<uint8_t> EncodeObjects(const std::vector<std::vector<Attribute>>& objs);  // List
std::vector<uint8_t> EncodeOk();  // Write

// Reply decoding: the status, and the body after it when the status is 0.
std::optional<Status> DecodeStatus(Reader& r);
std::optional<SiteInfo> DecodeSiteInfo(Reader& r);
std::optional<std::vector<Attribute>> DecodeAttributes(Reader& r);
std::optional<std::vector<std::vector<Attribute>>> DecodeObjects(Reader& r);

// Case-insensitive (ASCII) comparison, as the directory compares names.
std::string Fold(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace dir
