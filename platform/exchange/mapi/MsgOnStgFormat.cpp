// Layout of a message file (see MsgOnStgFormat.h).
#include "MsgOnStgFormat.h"

#include <cstdio>
#include <cstring>

namespace msgstg {

namespace {

// Turns a property stream into bytes and back, and builds and parses the element names that go
// with it, without touching a storage. Encode and Decode mirror each other: the Level picks the
// header length, then 16-byte entries follow, with integers put low byte first through Put32 and
// Get32 whatever the host's byte order. The functions of MsgOnStgIo.cpp move these bytes through
// IStorage and look up streams by the names made here.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Meaningful only for a type whose data lies in a stream; in a fixed-size property the same four
// bytes are part of the value itself.
uint32_t Entry::Size() const { return Get32(value); }

size_t HeaderSize(Level level) {
    switch (level) {
    case Level::Message: return 32;
    case Level::Embedded: return 24;
    case Level::Child: return 8;
    }
    return 8;
}

std::vector<uint8_t> Encode(Level level, const PropertyStream& p) {
    std::vector<uint8_t> b(8, 0);
    if (level != Level::Child) {
        Put32(b, p.header.nextRecipientId);
        Put32(b, p.header.nextAttachmentId);
        Put32(b, p.header.recipientCount);
        Put32(b, p.header.attachmentCount);
        if (level == Level::Message) b.resize(b.size() + 8, 0);
    }
    for (const auto& e : p.entries) {
        Put32(b, e.tag);
        Put32(b, e.flags);
        b.insert(b.end(), std::begin(e.value), std::end(e.value));
    }
    return b;
}

std::optional<PropertyStream> Decode(Level level, std::span<const uint8_t> bytes) {
    const size_t head = HeaderSize(level);
    // The length test must come first, since the subtraction would wrap around for a stream
    // shorter than its header. A 64-byte message stream leaves 64 - 32 = 32 bytes, so two entries;
    // 70 bytes leave 38, which is refused.
    if (bytes.size() < head || (bytes.size() - head) % 16 != 0) return std::nullopt;
    if ((bytes.size() - head) / 16 > kMaxEntries) return std::nullopt;
    PropertyStream p;
    if (level != Level::Child) {
        p.header.nextRecipientId = Get32(bytes.data() + 8);
        p.header.nextAttachmentId = Get32(bytes.data() + 12);
        p.header.recipientCount = Get32(bytes.data() + 16);
        p.header.attachmentCount = Get32(bytes.data() + 20);
    }
    for (size_t at = head; at < bytes.size(); at += 16) {
        Entry e;
        e.tag = Get32(bytes.data() + at);
        e.flags = Get32(bytes.data() + at + 4);
        std::memcpy(e.value, bytes.data() + at + 8, 8);
        p.entries.push_back(e);
    }
    return p;
}

std::string ValueStreamName(uint32_t tag) {
    char s[32];
    std::snprintf(s, sizeof s, "__substg1.0_%08X", unsigned(tag));
    return s;
}

std::string ValueStreamName(uint32_t tag, uint32_t index) {
    char s[48];
    std::snprintf(s, sizeof s, "__substg1.0_%08X-%08X", unsigned(tag), unsigned(index));
    return s;
}

std::string RecipientStorageName(uint32_t id) {
    char s[48];
    std::snprintf(s, sizeof s, "%s%08X", kRecipientPrefix, unsigned(id));
    return s;
}

std::string AttachmentStorageName(uint32_t id) {
    char s[48];
    std::snprintf(s, sizeof s, "%s%08X", kAttachmentPrefix, unsigned(id));
    return s;
}

std::optional<uint32_t> ChildId(const std::string& name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // Exactly eight digits must follow the prefix, so the shifts below fill 32 bits and cannot
    // overflow. A tail of "0000001A" gives 26.
    if (name.size() != n + 8 || name.compare(0, n, prefix) != 0) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = n; i < name.size(); ++i) {
        char c = name[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

size_t FixedSize(uint16_t type) {
    switch (type) {
    case 0x0002: return 2;  // PT_I2
    case 0x0003: return 4;  // PT_LONG
    case 0x0004: return 4;  // PT_R4
    case 0x000A: return 4;  // PT_ERROR
    case 0x000B: return 2;  // PT_BOOLEAN (stored as 16 bits)
    case 0x0005: return 8;  // PT_DOUBLE
    case 0x0006: return 8;  // PT_CURRENCY
    case 0x0007: return 8;  // PT_APPTIME
    case 0x0014: return 8;  // PT_I8
    case 0x0040: return 8;  // PT_SYSTIME
    // PT_CLSID lands here too: its 16 bytes do not fit an entry, and ElementSize supplies that
    // size for arrays.
    default: return 0;
    }
}

}  // namespace msgstg
