// Section blob packer and bounded reader (format in SectionBlob.h and the
// folder README). The reader checks every count, type, offset and length
// against the bytes it was given before it looks at them.
#include "SectionBlob.h"

#include <cstring>

namespace cvxblob {

namespace {

// Packs a section, an optional 16-bit name and typed properties, into one byte buffer and reads it
// back. The buffer holds the NUL-terminated name, a 12-byte header (signature, version, property
// count), one 16-byte record per property and then the data pieces the records point to. Offsets
// count from the first record, not from the start of the buffer. Pack sizes everything with
// DataSize before it writes; Unpack reaches the data only through the bounds checks of Area. Both
// work on a local result and hand it over at the end, so a failure leaves the output empty.
constexpr uint16_t kLong = 0x0003, kBool = 0x000B, kText = 0x001E, kTime = 0x0040;
constexpr uint16_t kMvLong = 0x1003, kMvText = 0x101E, kMvBin = 0x1102;

// Rounds up to a multiple of 8: 0 stays 0, 8 stays 8, 9 becomes 16.
size_t Pad8(size_t n) { return (n + 7) & ~size_t(7); }

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Low byte first, one byte at a time, so the position needs no alignment; a name of odd length
    // puts the header and records off a 4-byte boundary. The caller must have made the room.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// Bytes of one property's data piece (0 for numbers and times).
bool DataSize(const Prop& p, size_t& n) {
    // These sizes must match the steps by which Pack moves cur for the same type; a smaller size
    // here would let Pack write past its buffer.
    switch (p.Type()) {
    case kLong:
    case kBool:
    case kTime: n = 0; return true;
    case kText: n = Pad8(p.str.size() + 1); return true;
    case kMvLong:
        // An empty multi-value is refused here because ReadProp rejects a count of 0.
        if (p.longs.empty()) return false;
        n = Pad8(4 * p.longs.size());
        return true;
    case kMvText: {
        if (p.texts.empty()) return false;
        // One 4-byte offset per text, then the texts with their NULs packed tightly and padded
        // once: "ab" and "c" take 8 + 3 + 2 = 13, padded to 16.
        size_t s = 4 * p.texts.size();
        for (const auto& t : p.texts) s += t.size() + 1;
        n = Pad8(s);
        return true;
    }
    case kMvBin: {
        if (p.bins.empty()) return false;
        // Each value has an 8-byte entry of length and offset, and unlike the texts each value is
        // padded by itself.
        size_t s = 8 * p.bins.size();
        for (const auto& v : p.bins) s += Pad8(v.size());
        n = s;
        return true;
    }
    default: return false;
    }
}

// Bounded view of the copied property array.
struct Area {
    const uint8_t* p;
    size_t n;
    size_t dataStart;  // first byte after the records

    // The test off <= n comes before n - off, which would wrap otherwise. The 64-bit len keeps a
    // product such as 4 * count from wrapping. An offset below dataStart would point into the
    // records and is refused.
    bool Range(uint32_t off, uint64_t len) const { return off >= dataStart && off <= n && len <= n - off; }
    // A NUL-terminated text starting at off, wholly inside the area.
    bool Str(uint32_t off, std::string& out) const {
        if (off < dataStart || off >= n) return false;
        // The search stops at the end of the area, so a text without a NUL fails instead of
        // running on.
        const void* z = std::memchr(p + off, 0, n - off);
        if (!z) return false;
        out.assign(reinterpret_cast<const char*>(p + off), static_cast<const uint8_t*>(z) - (p + off));
        return true;
    }
};

bool ReadProp(const Area& a, const uint8_t* rec, Prop& prop) {
    prop.tag = Get32(rec);
    // The value fills the second half of the 16-byte record; bytes 4 to 7 are not read.
    const uint8_t* v = rec + 8;
    switch (prop.Type()) {
    case kLong: prop.ul = Get32(v); return true;
    case kBool: prop.ul = uint32_t(v[0]) | uint32_t(v[1]) << 8; return true;
    case kTime: prop.ft = Get64(v); return true;
    case kText: return a.Str(Get32(v), prop.str);
    case kMvLong: {
        uint32_t count = Get32(v), off = Get32(v + 4);
        // Checked before the resize, so a false count cannot ask for more elements than the area
        // has room for.
        if (count == 0 || !a.Range(off, 4ull * count)) return false;
        prop.longs.resize(count);
        for (uint32_t i = 0; i < count; ++i) prop.longs[i] = Get32(a.p + off + 4 * i);
        return true;
    }
    case kMvText: {
        uint32_t count = Get32(v), off = Get32(v + 4);
        if (count == 0 || !a.Range(off, 4ull * count)) return false;
        prop.texts.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            if (!a.Str(Get32(a.p + off + 4 * i), prop.texts[i])) return false;
        return true;
    }
    case kMvBin: {
        uint32_t count = Get32(v), off = Get32(v + 4);
        if (count == 0 || !a.Range(off, 8ull * count)) return false;
        prop.bins.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t len = Get32(a.p + off + 8 * i), at = Get32(a.p + off + 8 * i + 4);
            if (len == 0) continue;  // a zero-length value points nowhere in particular
            if (!a.Range(at, len)) return false;
            prop.bins[i].assign(a.p + at, a.p + at + len);
        }
        return true;
    }
    // One property of an unknown type makes the whole Unpack fail, since nothing is skipped.
    default: return false;
    }
}

}  // namespace

bool Section::NameIs(const char* ascii) const { return hasName && name == Widen(ascii); }

std::u16string Widen(const std::string& ascii) {
    std::u16string w;
    // The unsigned char keeps bytes from 0x80 up at their value; a signed one would turn 0x80 into
    // 0xFF80.
    for (unsigned char c : ascii) w.push_back(c);
    return w;
}

int32_t Pack(const Section& section, std::vector<uint8_t>& out) {
    out.clear();
    const std::u16string& name = section.hasName ? section.name : std::u16string();
    // Name, its 2-byte NUL and the 12-byte header: a two-character name gives 4 + 2 + 12 = 18,
    // where the first record starts.
    size_t head = 2 * name.size() + 2 + 12;
    size_t records = 16 * section.props.size();
    size_t data = 0;
    for (const auto& p : section.props) {
        size_t n = 0;
        if (!DataSize(p, n)) return kInvalidArg;
        data += n;
    }
    // The zero fill is relied on: it supplies the NUL after the name and after each text, the
    // padding and the unused record bytes, none of which are written below.
    std::vector<uint8_t> b(head + records + data, 0);
    for (size_t i = 0; i < name.size(); ++i) {
        b[2 * i] = static_cast<uint8_t>(name[i]);
        b[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    size_t at = 2 * name.size() + 2;
    Put32(b, at, kSignature);
    Put32(b, at + 4, kVersion);
    Put32(b, at + 8, static_cast<uint32_t>(section.props.size()));
    const size_t base = head;  // offsets count from the first record
    // Data begins right after the records, which is the reader's dataStart; with two properties
    // the first piece is at 32.
    size_t cur = records;      // next data offset, relative to base
    for (size_t i = 0; i < section.props.size(); ++i) {
        const Prop& p = section.props[i];
        size_t rec = base + 16 * i;
        Put32(b, rec, p.tag);
        switch (p.Type()) {
        case kLong: Put32(b, rec + 8, p.ul); break;
        case kBool:  // 16 bits, the rest of the value stays 0
            b[rec + 8] = static_cast<uint8_t>(p.ul);
            b[rec + 9] = static_cast<uint8_t>(p.ul >> 8);
            break;
        case kTime: Put64(b, rec + 8, p.ft); break;
        case kText:
            Put32(b, rec + 8, static_cast<uint32_t>(cur));
            std::memcpy(&b[base + cur], p.str.data(), p.str.size());
            cur += Pad8(p.str.size() + 1);
            break;
        case kMvLong:
            Put32(b, rec + 8, static_cast<uint32_t>(p.longs.size()));
            Put32(b, rec + 12, static_cast<uint32_t>(cur));
            for (size_t k = 0; k < p.longs.size(); ++k) Put32(b, base + cur + 4 * k, p.longs[k]);
            cur += Pad8(4 * p.longs.size());
            break;
        case kMvText: {
            Put32(b, rec + 8, static_cast<uint32_t>(p.texts.size()));
            Put32(b, rec + 12, static_cast<uint32_t>(cur));
            // The offset array starts at cur and t walks the texts behind it. With "ab" and "c" at
            // 32, the texts land at 40 and 43, t ends at 45 and cur moves on to 32 + 16 = 48.
            size_t start = cur, t = cur + 4 * p.texts.size();
            for (size_t k = 0; k < p.texts.size(); ++k) {
                Put32(b, base + cur + 4 * k, static_cast<uint32_t>(t));
                std::memcpy(&b[base + t], p.texts[k].data(), p.texts[k].size());
                t += p.texts[k].size() + 1;
            }
            cur = start + Pad8(t - start);
            break;
        }
        case kMvBin: {
            Put32(b, rec + 8, static_cast<uint32_t>(p.bins.size()));
            Put32(b, rec + 12, static_cast<uint32_t>(cur));
            size_t t = cur + 8 * p.bins.size();
            for (size_t k = 0; k < p.bins.size(); ++k) {
                Put32(b, base + cur + 8 * k, static_cast<uint32_t>(p.bins[k].size()));
                Put32(b, base + cur + 8 * k + 4, static_cast<uint32_t>(t));
                // An empty last value may have its offset at the very end of the buffer, where b
                // has no element to index, so it is not touched.
                if (!p.bins[k].empty()) std::memcpy(&b[base + t], p.bins[k].data(), p.bins[k].size());
                t += Pad8(p.bins[k].size());
            }
            cur = t;
            break;
        }
        }
    }
    out.swap(b);
    return kOk;
}

int32_t Unpack(std::span<const uint8_t> blob, Section& out) {
    out = Section();
    // The name: 16-bit characters up to a 16-bit NUL inside the blob.
    size_t n = 0;
    for (;; ++n) {
        // Both bytes of the character must lie inside the blob before they are read.
        if (2 * n + 2 > blob.size()) return kFail;
        if (blob[2 * n] == 0 && blob[2 * n + 1] == 0) break;
    }
    size_t head = 2 * n + 14;
    // At least one byte has to follow the header, so the three header reads below stay inside the
    // blob.
    if (blob.size() <= head) return kFail;
    const uint8_t* h = blob.data() + 2 * n + 2;
    if (Get32(h) != kSignature || Get32(h + 4) != kVersion) return kFail;
    uint32_t count = Get32(h + 8);
    Area a{blob.data() + head, blob.size() - head, 0};
    // Dividing avoids the overflow that 16 * count could have in 32 bits; an area of 40 bytes
    // allows at most 2 records.
    if (count > a.n / 16) return kFail;
    a.dataStart = 16 * size_t(count);
    Section s;
    // Only the length tells whether there is a name, so one packed as present but empty comes back
    // as absent.
    s.hasName = n > 0;
    for (size_t i = 0; i < n; ++i) s.name.push_back(char16_t(blob[2 * i] | blob[2 * i + 1] << 8));
    s.props.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadProp(a, a.p + 16 * i, s.props[i])) return kFail;
    out = std::move(s);
    return kOk;
}

}  // namespace cvxblob
