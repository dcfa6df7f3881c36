// Store entry ids (format in EntryIdFormat.h).
#include "EntryIdFormat.h"

#include <cstring>

namespace eid {

// Our store provider's uid.
const uint8_t kStoreProviderUid[16] = {0xC7, 0x3A, 0x51, 0x0E, 0x94, 0x2B, 0x4D, 0x61,
                                       0x8F, 0x10, 0x5A, 0xE2, 0x37, 0xB8, 0x6C, 0x01};

namespace {

// Writes, checks and compares store entry ids. Both encoders start from the same 24-byte header
// and append little-endian 64-bit ids, plus the DN for a long store id. Decode validates the
// header before reading the tail that kind and form call for, and Same works on the decoded
// objects.
constexpr uint8_t kVersion = 1;
constexpr size_t kHeader = 24;

void PutU64(std::vector<uint8_t>& v, uint64_t x)
{
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint64_t GetU64(const uint8_t* p)
{
    uint64_t x = 0;
    // Starts at the highest byte, so p[0] ends up lowest, mirroring PutU64.
    for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
    return x;
}

std::vector<uint8_t> Header(const StoreObject& o, bool shortForm)
{
    std::vector<uint8_t> v = {static_cast<uint8_t>(shortForm ? 0x80 : 0), 0, 0, 0};
    v.insert(v.end(), kStoreProviderUid, kStoreProviderUid + 16);
    v.push_back(kVersion);
    v.push_back(static_cast<uint8_t>(o.kind));
    v.push_back(o.store);
    // The form is recorded here and in the first flag byte; Decode refuses ids where the two
    // disagree.
    v.push_back(shortForm ? 1 : 0);
    return v;
}

// Distinguished names compare without ASCII case.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

} // namespace

std::vector<uint8_t> Encode(const StoreObject& o)
{
    std::vector<uint8_t> v = Header(o, false);
    PutU64(v, o.mailbox);
    if (o.kind == Kind::Store) {
        v.insert(v.end(), o.mailboxDN.begin(), o.mailboxDN.end());
        v.push_back(0);
        return v;
    }
    PutU64(v, o.folder);
    PutU64(v, o.message);
    return v;
}

std::vector<uint8_t> EncodeShort(const StoreObject& o)
{
    std::vector<uint8_t> v = Header(o, true);
    // Only the object's own id survives, so a short message id decodes with folder and mailbox 0.
    PutU64(v, o.Id());
    return v;
}

bool IsStoreEntryID(std::span<const uint8_t> id)
{
    return id.size() >= 20 && std::memcmp(id.data() + 4, kStoreProviderUid, 16) == 0;
}

std::optional<StoreObject> Decode(std::span<const uint8_t> id)
{
    const size_t cb = id.size();
    // At least 32 bytes are needed, which covers the header and the first 64-bit id of every form.
    if (!IsStoreEntryID(id) || cb < kHeader + 8) return std::nullopt;
    const uint8_t* p = id.data();
    if (p[20] != kVersion || p[21] < 1 || p[21] > 3 || (p[22] != 1 && p[22] != 2) || p[23] > 1) return std::nullopt;
    if (p[1] || p[2] || p[3] || (p[0] != 0 && p[0] != 0x80) || (p[0] == 0x80) != (p[23] == 1)) return std::nullopt;
    StoreObject o;
    o.kind = static_cast<Kind>(p[21]);
    o.store = p[22];
    o.shortForm = p[23] == 1;
    if (o.shortForm) {
        if (cb != kHeader + 8) return std::nullopt;
        uint64_t id = GetU64(p + kHeader);
        (o.kind == Kind::Store ? o.mailbox : o.kind == Kind::Folder ? o.folder : o.message) = id;
    } else if (o.kind == Kind::Store) {
        // The DN runs to the one NUL, which ends the id.
        const uint8_t* dn = p + kHeader + 8;
        size_t n = cb - kHeader - 8;
        const void* nul = std::memchr(dn, 0, n);
        // The first NUL must also be the last byte, which rules out a missing terminator, an
        // embedded NUL and trailing bytes. With n of 0 memchr finds nothing and the id is refused.
        if (!nul || static_cast<const uint8_t*>(nul) != dn + n - 1) return std::nullopt;
        o.mailbox = GetU64(p + kHeader);
        o.mailboxDN.assign(reinterpret_cast<const char*>(dn), n - 1);
    } else {
        if (cb != kHeader + 24) return std::nullopt;
        o.mailbox = GetU64(p + kHeader);
        o.folder = GetU64(p + kHeader + 8);
        o.message = GetU64(p + kHeader + 16);
        // A long message id may have folder 0, but not message 0.
        if (o.kind == Kind::Message ? o.message == 0 : o.folder == 0) return std::nullopt;
    }
    // Covers the short form too. Stores are exempt because their mailbox may be 0, with the DN
    // naming the store.
    if (o.kind != Kind::Store && o.Id() == 0) return std::nullopt;
    // Public folders and messages belong to no mailbox.
    if (o.store == 2 && o.kind != Kind::Store && o.mailbox != 0) return std::nullopt;
    return o;
}

bool Same(const StoreObject& a, const StoreObject& b)
{
    if (a.kind != b.kind || a.store != b.store) return false;
    // When either private store lacks a mailbox number, only the DNs can identify it; two empty
    // DNs do not count as a match.
    if (a.kind == Kind::Store && a.store == 1 && (a.mailbox == 0 || b.mailbox == 0))
        return !a.mailboxDN.empty() && EqualNoCase(a.mailboxDN, b.mailboxDN);
    // Parents are ignored, so a long id and a short id of one folder compare equal.
    return a.Id() == b.Id();
}

} // namespace eid
