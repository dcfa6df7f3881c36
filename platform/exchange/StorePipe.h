// The information store's named-pipe protocol for MAPI clients, both sides.
// Portable C++ over byte spans (no Win32 types); frames are bounded and every
// read is checked, so a malformed frame yields an error, never a bad read.
// Encoder and Reader objects are not shared between threads.
//
// Wire format (all integers little-endian):
//   frame    := u32 length, then `length` bytes of body (length <= kMaxFrame)
//   request  := u16 op, u16 0, u32 request id, fields of the op
//   reply    := u16 op|0x8000, u16 0, u32 request id, u32 status (HRESULT), fields
//   notice   := u16 kNotify, u16 0, u32 0, u32 event, u32 store, u64 folder, u64 object,
//               u64 mailbox (0: public store), u32 object type (3 folder, 5 message),
//               u64 old folder (moves and copies; else 0)
//   fields   := u32 | u64 | bytes (u32 count, then the bytes) | text (bytes, 8-bit)
//               | wtext (bytes, UTF-16LE) | lists (u32 count, then the items)
// A property is u32 tag (MAPI form: id << 16 | type), then bytes holding the
// value: PT_LONG 4 bytes, PT_I8/PT_SYSTIME 8 bytes, PT_STRING8 without NUL,
// PT_UNICODE UTF-16LE without NUL, PT_BINARY as is.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace storepipe {

inline constexpr char kPipeName[] = "\\\\.\\pipe\\MSExchangeIS";
inline constexpr uint32_t kMaxFrame = 64u * 1024u * 1024u;
inline constexpr uint32_t kMaxListItems = 100000;

enum class Store : uint32_t { Private = 1, Public = 2 };

enum Op : uint16_t {
    kListStores = 1,      // -> u32 n, n x { u32 store, text name }
    kListMailboxes = 2,   // -> u32 n, n x { u64 mailbox, wtext display name, text address, u64 root folder }
    kCreateMailbox = 3,   // wtext display name, text address -> u64 mailbox, u64 root folder
    kGetHierarchy = 4,    // u32 store, u64 parent folder (0 = roots) -> u32 n, n x Folder
    kCreateFolder = 5,    // u32 store, u64 parent, wtext name -> u64 folder
    kGetContents = 6,     // u32 store, u64 folder -> u32 n, n x Summary
    kOpenMessage = 7,     // u32 store, u64 message -> Message
    kWriteMessage = 8,    // u32 store, u64 folder, u32 submit (1: deliver to the recipients), Message -> u64 message
    kDeleteMessage = 9,   // u32 store, u64 folder, u64 message -> nothing
    kReadAttachment = 10, // u32 store, u64 attachment -> Attachment (with data; scanned first)
    kSubscribe = 11,      // u32 store, u64 folder (0 = all) -> nothing; notices follow on this pipe
    kDeliverMime = 12,    // text sender, u32 n, n x text recipient, bytes MIME -> u32 messages stored
    kUpdateMessage = 13,  // u32 store, u64 message, Message -> nothing (same id and folder; modified notice)
    kPing = 14,           // nothing -> nothing (answered after every notice sent before it)
    kCopyMessage = 15,    // u32 store, u64 message, u64 to folder, u32 move -> u64 new message
    kDeleteFolder = 16,   // u32 store, u64 folder -> nothing (the folder must be empty of folders)
    kGetFolder = 17,      // u32 store, u64 folder -> Folder
    kGetAcl = 18,         // u32 store, u64 folder -> u32 n, n x AclEntry
    kModifyAcl = 19,      // u32 store, u64 folder, u32 n, n x { u32 row flags (1 add, 2 modify, 4 remove), AclEntry }
    kNotify = 0x7FFF,
};
inline constexpr uint16_t kReplyBit = 0x8000;

enum NotifyEvent : uint32_t {
    kObjectCreated = 4,
    kObjectDeleted = 8,
    kObjectModified = 16,
    kObjectMoved = 32,
    kObjectCopied = 64,
};
inline constexpr uint32_t kTypeFolder = 3, kTypeMessage = 5;

struct Notice {
    uint32_t event = 0, store = 0;
    uint64_t folder = 0, object = 0, mailbox = 0;
    uint32_t objectType = kTypeMessage;
    uint64_t oldFolder = 0;
};

// Folder := u64 folder, u64 parent, u64 mailbox, wtext name, u32 message count,
//           u64 creation time (FILETIME; 0 unknown)
// Summary := u64 message, u64 folder, text subject, text sender, u32 size, u32 attachments,
//            text message class, u32 message flags (PR_MESSAGE_FLAGS as the client set it; 0 none),
//            text sender display name
// Recipient := u32 type (1 To, 2 Cc, 3 Bcc), text display name, text address
// Attachment := u64 attachment, wtext display name, wtext file name, wtext long file name,
//               wtext extension, u32 size, u32 method (PR_ATTACH_METHOD: 1 by value,
//               5 embedded message), bytes data (empty in a Message; for method 5 the
//               inner message as PackMessage gives it)
// Message := u64 message, u64 folder, u32 n, n x Property, u32 n, n x Recipient,
//            u32 n, n x Attachment

// AclEntry := u64 member id (0 default, all ones anonymous), bytes member entry id, text name, u32 rights
struct AclEntry {
    uint64_t id = 0;
    std::vector<uint8_t> entryId;
    std::string name;
    uint32_t rights = 0;
};
inline constexpr uint64_t kAclDefault = 0, kAclAnonymous = ~0ull;
inline constexpr uint32_t kAclRowAdd = 1, kAclRowModify = 2, kAclRowRemove = 4;

struct Property {
    uint32_t tag = 0;
    std::vector<uint8_t> value;
};
struct Recipient {
    uint32_t type = 1;
    std::string displayName;
    std::string address;
};
struct Attachment {
    uint64_t id = 0;
    std::u16string displayName, fileName, longFileName, extension;
    uint32_t size = 0;
    uint32_t method = 1;
    std::vector<uint8_t> data;
};
inline constexpr uint32_t kAttachByValue = 1, kAttachEmbedded = 5;
struct Message {
    uint64_t id = 0;
    uint64_t folder = 0;
    std::vector<Property> props;
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
};
struct Folder {
    uint64_t id = 0, parent = 0, mailbox = 0;
    std::u16string name;
    uint32_t messageCount = 0;
    uint64_t created = 0;
};
struct Summary {
    uint64_t id = 0, folder = 0;
    std::string subject, sender;
    uint32_t size = 0, attachmentCount = 0;
    std::string messageClass;
    uint32_t flags = 0;
    std::string senderName;
};
struct Mailbox {
    uint64_t id = 0;
    std::u16string displayName;
    std::string address;
    uint64_t rootFolder = 0;
};

// MAPI property tags the store understands in Message::props.
inline constexpr uint32_t kPrMessageClass = 0x001A001E;
inline constexpr uint32_t kPrSubject = 0x0037001E;
inline constexpr uint32_t kPrTransportHeaders = 0x007D001E;
inline constexpr uint32_t kPrSenderName = 0x0C1A001E;
inline constexpr uint32_t kPrSenderAddress = 0x0C1F001E;
inline constexpr uint32_t kPrMessageSize = 0x0E080003;
inline constexpr uint32_t kPrBody = 0x1000001E;
inline constexpr uint32_t kPrRtfCompressed = 0x10090102;
inline constexpr uint32_t kPrMessageFlags = 0x0E070003;
inline constexpr uint32_t kPrClientSubmitTime = 0x00390040;
// True for the tags the store keeps in columns of their own (the others go
// into the message's property list).
inline bool IsColumnProp(uint32_t tag)
{
    switch (tag) {
    case kPrMessageClass: case kPrSubject: case kPrTransportHeaders: case kPrSenderName: case kPrSenderAddress:
    case kPrMessageSize: case kPrBody: case kPrRtfCompressed: return true;
    default: return false;
    }
}

class Encoder {
public:
    // Fields without a frame around them (Data() is all there is).
    struct Bare {};
    explicit Encoder(Bare) {}
    // Starts a frame; the length is filled in by Finish().
    explicit Encoder(uint16_t op, uint32_t requestId = 0)
    {
        m_buf.resize(4);
        U16(op);
        U16(0);
        U32(requestId);
    }
    Encoder& U16(uint16_t v) { return Raw(&v, 2); }
    Encoder& U32(uint32_t v) { return Raw(&v, 4); }
    Encoder& U64(uint64_t v) { return Raw(&v, 8); }
    Encoder& Bytes(std::span<const uint8_t> b)
    {
        U32(static_cast<uint32_t>(b.size()));
        return Raw(b.data(), b.size());
    }
    Encoder& Text(std::string_view s) { return Bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
    Encoder& WText(std::u16string_view s)
    {
        U32(static_cast<uint32_t>(s.size() * 2));
        for (char16_t c : s) U16(static_cast<uint16_t>(c));
        return *this;
    }
    Encoder& Put(const Recipient& r) { return U32(r.type).Text(r.displayName).Text(r.address); }
    Encoder& Put(const Attachment& a, bool withData)
    {
        U64(a.id).WText(a.displayName).WText(a.fileName).WText(a.longFileName).WText(a.extension).U32(a.size).U32(a.method);
        return withData ? Bytes(a.data) : Bytes({});
    }
    Encoder& Put(const Message& m)
    {
        U64(m.id).U64(m.folder).U32(static_cast<uint32_t>(m.props.size()));
        for (const auto& p : m.props) U32(p.tag).Bytes(p.value);
        U32(static_cast<uint32_t>(m.recipients.size()));
        for (const auto& r : m.recipients) Put(r);
        U32(static_cast<uint32_t>(m.attachments.size()));
        for (const auto& a : m.attachments) Put(a, true);
        return *this;
    }
    Encoder& Put(const Folder& f)
    {
        return U64(f.id).U64(f.parent).U64(f.mailbox).WText(f.name).U32(f.messageCount).U64(f.created);
    }
    Encoder& Put(const Summary& s)
    {
        return U64(s.id).U64(s.folder).Text(s.subject).Text(s.sender).U32(s.size).U32(s.attachmentCount).Text(s.messageClass).U32(s.flags).Text(s.senderName);
    }
    Encoder& Put(const Mailbox& m) { return U64(m.id).WText(m.displayName).Text(m.address).U64(m.rootFolder); }
    Encoder& Put(const AclEntry& a) { return U64(a.id).Bytes(a.entryId).Text(a.name).U32(a.rights); }
    Encoder& Put(const Notice& n)
    {
        return U32(n.event).U32(n.store).U64(n.folder).U64(n.object).U64(n.mailbox).U32(n.objectType).U64(n.oldFolder);
    }

    // The whole frame, length prefix included.
    const std::vector<uint8_t>& Finish()
    {
        uint32_t n = static_cast<uint32_t>(m_buf.size() - 4);
        std::memcpy(m_buf.data(), &n, 4);
        return m_buf;
    }
    const std::vector<uint8_t>& Data() const { return m_buf; }

private:
    Encoder& Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        m_buf.insert(m_buf.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> m_buf;
};

// Reads the fields of one frame body. Every getter returns false once the
// body is exhausted or malformed, and stays failed.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> body) : m_body(body) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_pos == m_body.size(); }

    bool U16(uint16_t& v) { return Raw(&v, 2); }
    bool U32(uint32_t& v) { return Raw(&v, 4); }
    bool U64(uint64_t& v) { return Raw(&v, 8); }
    bool Bytes(std::vector<uint8_t>& out)
    {
        uint32_t n = 0;
        if (!U32(n) || !Fits(n)) return Fail();
        out.assign(m_body.begin() + m_pos, m_body.begin() + m_pos + n);
        m_pos += n;
        return true;
    }
    bool Text(std::string& out)
    {
        uint32_t n = 0;
        if (!U32(n) || !Fits(n)) return Fail();
        out.assign(reinterpret_cast<const char*>(m_body.data() + m_pos), n);
        m_pos += n;
        return true;
    }
    bool WText(std::u16string& out)
    {
        uint32_t n = 0;
        if (!U32(n) || (n & 1) || !Fits(n)) return Fail();
        out.resize(n / 2);
        for (uint32_t i = 0; i < n / 2; ++i)
            out[i] = static_cast<char16_t>(m_body[m_pos + 2 * i] | (m_body[m_pos + 2 * i + 1] << 8));
        m_pos += n;
        return true;
    }
    // A list count, refused when the rest of the body cannot hold that many
    // items of at least minItemBytes each (every item of this protocol takes
    // 4 bytes or more), so a short frame never sizes a huge list.
    bool Count(uint32_t& n, size_t minItemBytes = 4)
    {
        return U32(n) && ((n <= kMaxListItems && Fits(size_t(n) * minItemBytes)) || Fail());
    }
    bool Get(Recipient& r) { return U32(r.type) && Text(r.displayName) && Text(r.address); }
    bool Get(Attachment& a)
    {
        return U64(a.id) && WText(a.displayName) && WText(a.fileName) && WText(a.longFileName) &&
               WText(a.extension) && U32(a.size) && U32(a.method) && Bytes(a.data);
    }
    bool Get(Message& m)
    {
        uint32_t n = 0;
        // Smallest encodings: a property 8 bytes, a recipient 12, an attachment 36.
        if (!U64(m.id) || !U64(m.folder) || !Count(n, 8)) return false;
        m.props.resize(n);
        for (auto& p : m.props)
            if (!U32(p.tag) || !Bytes(p.value)) return false;
        if (!Count(n, 12)) return false;
        m.recipients.resize(n);
        for (auto& r : m.recipients)
            if (!Get(r)) return false;
        if (!Count(n, 36)) return false;
        m.attachments.resize(n);
        for (auto& a : m.attachments)
            if (!Get(a)) return false;
        return true;
    }
    bool Get(Folder& f)
    {
        return U64(f.id) && U64(f.parent) && U64(f.mailbox) && WText(f.name) && U32(f.messageCount) && U64(f.created);
    }
    bool Get(Summary& s)
    {
        return U64(s.id) && U64(s.folder) && Text(s.subject) && Text(s.sender) && U32(s.size) &&
               U32(s.attachmentCount) && Text(s.messageClass) && U32(s.flags) && Text(s.senderName);
    }
    bool Get(Mailbox& m) { return U64(m.id) && WText(m.displayName) && Text(m.address) && U64(m.rootFolder); }
    bool Get(AclEntry& a) { return U64(a.id) && Bytes(a.entryId) && Text(a.name) && U32(a.rights); }
    bool Get(Notice& n)
    {
        return U32(n.event) && U32(n.store) && U64(n.folder) && U64(n.object) && U64(n.mailbox) &&
               U32(n.objectType) && U64(n.oldFolder);
    }

private:
    bool Fail() { m_ok = false; return false; }
    bool Fits(size_t n) const { return m_ok && n <= m_body.size() - m_pos; }
    bool Raw(void* p, size_t n)
    {
        if (!Fits(n)) return Fail();
        std::memcpy(p, m_body.data() + m_pos, n);
        m_pos += n;
        return true;
    }
    std::span<const uint8_t> m_body;
    size_t m_pos = 0;
    bool m_ok = true;
};

struct Header {
    uint16_t op = 0;
    uint32_t requestId = 0;
};

// Reads the header of a request (or of a reply, whose status follows).
inline bool ReadHeader(Reader& r, Header& h)
{
    uint16_t zero = 0;
    return r.U16(h.op) && r.U16(zero) && r.U32(h.requestId);
}

// Decodes a frame length prefix; nullopt when it exceeds the bound.
inline std::optional<uint32_t> FrameLength(const uint8_t prefix[4])
{
    uint32_t n = 0;
    std::memcpy(&n, prefix, 4);
    if (n < 8 || n > kMaxFrame) return std::nullopt;
    return n;
}

// A property list as one value (the store's "N67b0" column): u32 count,
// then per property u32 tag, u32 length, the bytes.
inline std::vector<uint8_t> PackProps(const std::vector<Property>& props)
{
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(static_cast<uint32_t>(props.size()));
    for (const auto& p : props) {
        u32(p.tag);
        u32(static_cast<uint32_t>(p.value.size()));
        out.insert(out.end(), p.value.begin(), p.value.end());
    }
    return out;
}
inline std::optional<std::vector<Property>> UnpackProps(std::span<const uint8_t> b)
{
    Reader r(b);
    uint32_t n = 0;
    if (!r.Count(n)) return std::nullopt;
    std::vector<Property> props(n);
    for (auto& p : props)
        if (!r.U32(p.tag) || !r.Bytes(p.value)) return std::nullopt;
    if (!r.AtEnd()) return std::nullopt;
    return props;
}

// A message inside an attachment of method 5 (its attachments with their
// data, embedded ones packed the same way): the Message fields, unframed.
inline std::vector<uint8_t> PackMessage(const Message& m)
{
    Encoder e{Encoder::Bare{}};
    e.Put(m);
    return e.Data();
}
inline std::optional<Message> UnpackMessage(std::span<const uint8_t> b)
{
    Reader r(b);
    Message m;
    if (!r.Get(m) || !r.AtEnd()) return std::nullopt;
    return m;
}

// Finds a property of a message, or nullptr.
inline const Property* FindProp(const Message& m, uint32_t tag)
{
    for (const auto& p : m.props)
        if (p.tag == tag) return &p;
    return nullptr;
}
inline std::string PropText(const Message& m, uint32_t tag)
{
    const Property* p = FindProp(m, tag);
    return p ? std::string(p->value.begin(), p->value.end()) : std::string();
}

} // namespace storepipe
