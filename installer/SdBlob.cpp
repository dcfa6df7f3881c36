// Bounds checks of self-relative security descriptors (see SdBlob.h). The
// layouts are Windows' own: a 20-byte header (revision, padding, control,
// then the owner, group, SACL and DACL offsets), SIDs of 8 bytes plus four
// per sub-authority, lists of an 8-byte header and entries that each start
// with type, flags and size.
#include "SdBlob.h"

namespace cvxsd {

namespace {

constexpr uint16_t kSelfRelative = 0x8000;
constexpr uint16_t kDaclPresent = 0x0004;
constexpr uint16_t kSaclPresent = 0x0010;
constexpr size_t kHeader = 20;
constexpr size_t kMaxSubAuthorities = 15;

uint16_t Get16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(std::span<const uint8_t> b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

bool Fail(std::string* pWhy, const char* text)
{
    if (pWhy) *pWhy = text;
    return false;
}

// The SID at the start of b: its length, or 0 when it does not fit.
size_t SidLength(std::span<const uint8_t> b)
{
    if (b.size() < 8 || b[0] != 1 || b[1] > kMaxSubAuthorities) return 0;
    size_t n = 8 + 4 * size_t(b[1]);
    return n <= b.size() ? n : 0;
}

// Where an entry's SID starts, by its type; 0 for a type without a SID
// at a known place (checked for its size only).
size_t SidOffset(std::span<const uint8_t> ace)
{
    uint8_t type = ace[0];
    if (type <= 3 || (type >= 9 && type <= 0x0D) || type == 0x0F || type == 0x11 || type == 0x12 || type == 0x13)
        return 8;  // header, mask, SID (the callback and label forms as well)
    if (type >= 5 && type <= 8) {  // object entries: header, mask, flags, GUIDs by flags
        if (ace.size() < 12) return SIZE_MAX;
        uint32_t flags = Get32(ace, 8);
        return 12 + ((flags & 1) ? 16 : 0) + ((flags & 2) ? 16 : 0);
    }
    return 0;
}

}  // namespace

bool IsWellFormedAcl(std::span<const uint8_t> acl, size_t* pcbList, std::string* pWhy)
{
    if (acl.size() < 8) return Fail(pWhy, "access list header cut short");
    if (acl[0] != 2 && acl[0] != 4) return Fail(pWhy, "access list revision");
    size_t cb = Get16(acl, 2), count = Get16(acl, 4);
    if (cb < 8 || cb > acl.size()) return Fail(pWhy, "access list size beyond the value");
    auto list = acl.first(cb);
    size_t at = 8;
    for (size_t i = 0; i < count; ++i) {
        if (at + 4 > cb) return Fail(pWhy, "entry header beyond the list");
        size_t size = Get16(list, at + 2);
        if (size < 8 || at + size > cb) return Fail(pWhy, "entry size beyond the list");
        auto ace = list.subspan(at, size);
        size_t sid = SidOffset(ace);
        if (sid == SIZE_MAX || (sid && (sid >= size || !SidLength(ace.subspan(sid)))))
            return Fail(pWhy, "entry SID beyond the entry");
        at += size;
    }
    if (pcbList) *pcbList = cb;
    return true;
}

bool IsWellFormedSelfRelative(std::span<const uint8_t> sd, std::string* pWhy)
{
    if (sd.size() < kHeader) return Fail(pWhy, "descriptor header cut short");
    if (sd[0] != 1) return Fail(pWhy, "descriptor revision");
    uint16_t control = Get16(sd, 2);
    if (!(control & kSelfRelative)) return Fail(pWhy, "descriptor not self-relative");
    for (size_t field : {size_t(4), size_t(8)}) {
        uint32_t off = Get32(sd, field);
        if (off == 0) continue;
        if (off < kHeader || off >= sd.size() || !SidLength(sd.subspan(off))) return Fail(pWhy, "owner or group SID");
    }
    const struct {
        size_t field;
        uint16_t present;
    } lists[] = {{12, kSaclPresent}, {16, kDaclPresent}};
    for (auto l : lists) {
        uint32_t off = Get32(sd, l.field);
        if (!(control & l.present) || off == 0) continue;
        if (off < kHeader || off >= sd.size() || !IsWellFormedAcl(sd.subspan(off), nullptr, pWhy)) {
            if (pWhy && pWhy->empty()) *pWhy = "access list offset";
            return false;
        }
    }
    return true;
}

}  // namespace cvxsd
