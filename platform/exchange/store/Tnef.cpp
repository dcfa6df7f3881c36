// TNEF reader: see Tnef.h. A stream is a signature, a 16-bit key, then
// attributes (level, 32-bit id, 32-bit length, data, 16-bit sum of the data
// bytes). The message's MAPI properties are a count, then per property its
// tag, a name for named properties (id 0x8000 and above), and the value:
// fixed-size types padded to 4 bytes, variable ones as a count of values,
// each a length, the bytes and padding to 4.
#include "Tnef.h"

namespace tnef {
namespace {

struct Cursor {
    std::span<const uint8_t> v;
    size_t pos = 0;
    bool ok = true;
    bool Has(size_t n) const { return ok && n <= v.size() - pos; }
    uint32_t U32()
    {
        if (!Has(4)) return ok = false, 0;
        uint32_t x = v[pos] | v[pos + 1] << 8 | v[pos + 2] << 16 | uint32_t(v[pos + 3]) << 24;
        pos += 4;
        return x;
    }
    uint16_t U16()
    {
        if (!Has(2)) return ok = false, 0;
        uint16_t x = static_cast<uint16_t>(v[pos] | v[pos + 1] << 8);
        pos += 2;
        return x;
    }
    std::span<const uint8_t> Take(size_t n)
    {
        if (!Has(n)) return ok = false, std::span<const uint8_t>();
        auto s = v.subspan(pos, n);
        pos += n;
        return s;
    }
    void Skip(size_t n) { Take(n); }
    void SkipPadded(size_t n)
    {
        Skip(n);
        if (ok && n % 4) Skip(4 - n % 4);
    }
};

// Size of a fixed-size value as stored, 0 for a variable-size type, SIZE_MAX
// for a type this reader does not know.
size_t FixedSize(uint16_t type)
{
    switch (type) {
    case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B: return 4;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: return 8;
    case 0x0048: return 16;
    case 0x000D: case 0x001E: case 0x001F: case 0x0102: return 0;
    default: return SIZE_MAX;
    }
}

// Reads the property list; the RTF body's value when present.
bool ReadProps(std::span<const uint8_t> data, std::optional<std::vector<uint8_t>>& rtf)
{
    Cursor c{data};
    uint32_t count = c.U32();
    for (uint32_t i = 0; c.ok && i < count; ++i) {
        uint32_t tag = c.U32();
        uint16_t type = static_cast<uint16_t>(tag & 0xFFFF), id = static_cast<uint16_t>(tag >> 16);
        if (id >= 0x8000) {
            c.Skip(16);
            uint32_t kind = c.U32();
            if (kind == 0) c.Skip(4);
            else if (kind == 1) c.SkipPadded(c.U32());
            else return false;
        }
        bool multi = type & 0x1000;
        size_t fixed = FixedSize(static_cast<uint16_t>(type & ~0x1000));
        if (fixed == SIZE_MAX) return false;
        uint32_t values = (multi || !fixed) ? c.U32() : 1;
        if (!c.ok || values > data.size()) return false;
        for (uint32_t k = 0; c.ok && k < values; ++k) {
            if (fixed) {
                c.Skip(fixed);
                continue;
            }
            uint32_t n = c.U32();
            auto bytes = c.Take(n);
            if (c.ok && n % 4) c.Skip(4 - n % 4);
            if (c.ok && tag == kPrRtfCompressed && k == 0) rtf.emplace(bytes.begin(), bytes.end());
        }
    }
    return c.ok && c.pos == data.size();
}

} // namespace

std::optional<std::vector<uint8_t>> RtfBody(std::span<const uint8_t> stream)
{
    Cursor c{stream};
    if (c.U32() != kSignature) return std::nullopt;
    c.U16();
    std::optional<std::vector<uint8_t>> rtf;
    while (c.ok && c.pos < stream.size()) {
        uint8_t level = c.Take(1).empty() ? 0 : stream[c.pos - 1];
        uint32_t id = c.U32();
        uint32_t length = c.U32();
        auto data = c.Take(length);
        uint16_t sum = c.U16();
        if (!c.ok) return std::nullopt;
        uint16_t check = 0;
        for (uint8_t b : data) check = static_cast<uint16_t>(check + b);
        // A stream with attachments is kept whole, as an attachment itself.
        if (check != sum || level != kLevelMessage) return std::nullopt;
        if (id == kAttMapiProps && !ReadProps(data, rtf)) return std::nullopt;
    }
    if (!c.ok || !rtf || rtf->empty()) return std::nullopt;
    return rtf;
}

} // namespace tnef
