// Compressed RTF codec. Decompression follows the format's reference
// algorithm; compression picks, at each position, the longest match of 2 to
// 17 bytes anywhere in the dictionary, reading bytes written by the same
// match the way the decoder will.
#include "CompressedRtf.h"
#include "../Crc32Table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <cstring>
#include <string_view>

namespace rtf {
namespace {

// Turns raw RTF into a compressed body value and back, with both sides replaying the same ring
// dictionary. Decompress checks the header through ReadHeader, then the CRC, then decodes literals
// and references. Compress enters every byte it emits into its own Dictionary and PositionIndex,
// so an offset means the same to both sides; a change to how one side writes the dictionary has to
// be made on the other. WithHeader puts the header in front for both Compress and
// StoreUncompressed.
constexpr size_t kDictSize = 4096;
constexpr std::string_view kPrefix =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0"
    "\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// Offsets count from the start of this prefix and the first output byte lands at position 207, so
// changing one character would alter what existing values decode to.
static_assert(kPrefix.size() == 207);
// A reference holds the length minus 2 in four bits, hence 2 to 17. Two data bytes thus give at
// most 17, which the factor 9 in Decompress's reserve covers.
constexpr size_t kMaxMatch = 17;

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Overwrites four bytes that must already exist; the vector does not grow.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

struct Dictionary {
    std::array<uint8_t, kDictSize> bytes{};
    size_t write = kPrefix.size();
    size_t filled = kPrefix.size();  // positions written so far, up to 4096

    Dictionary() { std::memcpy(bytes.data(), kPrefix.data(), kPrefix.size()); }

    // Overwrites the oldest byte once the ring is full. Until then `write` equals `filled`; after
    // that `filled` stays at 4096 and `write` wraps to 0.
    void Put(uint8_t b)
    {
        bytes[write] = b;
        write = (write + 1) % kDictSize;
        filled = std::min(filled + 1, kDictSize);
    }
};

// Where each byte value stands in the dictionary, so the compressor only
// tries positions whose first byte matches.
struct PositionIndex {
    std::array<std::array<uint64_t, kDictSize / 64>, 256> bits{};

    explicit PositionIndex(const Dictionary& dict)
    {
        for (size_t p = 0; p < dict.filled; ++p)
            Flip(dict.bytes[p], p);
    }
    // Toggles the bit, so the same call adds and removes a position. If the old and new bytes are
    // equal, the two toggles in Put cancel and the bit stays set.
    void Flip(uint8_t b, size_t p) { bits[b][p / 64] ^= uint64_t(1) << (p % 64); }
    // Before dict.Put(b): the write position changes from its old byte to b.
    void Put(const Dictionary& dict, uint8_t b)
    {
        // Only a full dictionary has an old byte here to remove; earlier the position was not yet
        // indexed.
        if (dict.filled == kDictSize)
            Flip(dict.bytes[dict.write], dict.write);
        Flip(b, dict.write);
    }
};

std::vector<uint8_t> WithHeader(std::vector<uint8_t> body, size_t rawSize, uint32_t type, uint32_t crc)
{
    body.insert(body.begin(), kHeaderSize, 0);
    // The size field does not count itself: 14 data bytes make 30 in all, and 26 is stored.
    Put32(body, 0, uint32_t(body.size() - 4));
    Put32(body, 4, uint32_t(rawSize));
    Put32(body, 8, type);
    Put32(body, 12, crc);
    return body;
}

}  // namespace

const char* StatusText(RtfStatus s)
{
    switch (s) {
    case RtfStatus::Ok: return "ok";
    case RtfStatus::TooShort: return "shorter than the compressed-RTF header";
    case RtfStatus::BadSize: return "compressed size does not match the data";
    case RtfStatus::BadType: return "neither LZFu nor MELA";
    case RtfStatus::BadCrc: return "CRC mismatch";
    case RtfStatus::Corrupt: return "compressed data are damaged";
    }
    return "unknown";
}

uint32_t Crc(std::span<const uint8_t> data, uint32_t crc)
{
    return exchange::Crc32Raw(data, crc);
}

RtfStatus ReadHeader(std::span<const uint8_t> in, RtfHeader& h)
{
    if (in.size() < kHeaderSize)
        return RtfStatus::TooShort;
    // The length check above keeps `in.size() - 4` from wrapping. The minimum of 12 is the three
    // header fields that follow the size.
    h.compressedSize = Get32(in.data());
    h.rawSize = Get32(in.data() + 4);
    h.type = Get32(in.data() + 8);
    h.crc = Get32(in.data() + 12);
    // Trailing bytes beyond the declared size are tolerated (stores pad).
    if (h.compressedSize < 12 || h.compressedSize > in.size() - 4)
        return RtfStatus::BadSize;
    if (h.type != kTypeCompressed && h.type != kTypeUncompressed)
        return RtfStatus::BadType;
    return RtfStatus::Ok;
}

// `in` must not view the contents of `out`, which is cleared before the header is read.
RtfStatus Decompress(std::span<const uint8_t> in, std::vector<uint8_t>& out)
{
    out.clear();
    RtfHeader h;
    RtfStatus status = ReadHeader(in, h);
    if (status != RtfStatus::Ok)
        return status;
    // Leaves out any padding, so the CRC and the decoder see just the declared data. ReadHeader's
    // minimum of 12 keeps the subtraction from wrapping.
    std::span<const uint8_t> data = in.subspan(kHeaderSize, h.compressedSize - 12);
    if (h.type == kTypeUncompressed) {
        // A stored value may hold more data than its raw size, and the excess is dropped. Its CRC
        // field is not checked.
        if (h.rawSize > data.size())
            return RtfStatus::BadSize;
        out.assign(data.begin(), data.begin() + h.rawSize);
        return RtfStatus::Ok;
    }
    if (Crc(data) != h.crc)
        return RtfStatus::BadCrc;

    // A hostile raw size must not make us reserve more than the data can give.
    out.reserve(std::min<size_t>(h.rawSize, data.size() * 9));
    Dictionary dict;
    size_t pos = 0;
    while (pos < data.size()) {
        uint8_t control = data[pos++];
        // Bits are used from the lowest up: set means a two-byte reference, clear means one
        // literal byte.
        for (int bit = 0; bit < 8; ++bit) {
            if (control & (1 << bit)) {
                if (data.size() - pos < 2)
                    break;
                // Tokens are big-endian, unlike the header fields. 0x0D6E gives offset 0xD6 (214)
                // and length 14 + 2 = 16.
                unsigned token = unsigned(data[pos]) << 8 | data[pos + 1];
                pos += 2;
                size_t offset = token >> 4;
                size_t length = (token & 0xF) + 2;
                // A reference to the write position marks the end, and counts as success only with
                // exactly the declared raw size.
                if (offset == dict.write) {
                    if (out.size() != h.rawSize)
                        break;
                    return RtfStatus::Ok;
                }
                if (out.size() + length > h.rawSize)
                    break;
                // Each byte must be put before the next is read, because a reference may run into
                // its own output. With offset 214 and write position 218, the fifth byte read is
                // the first one written here.
                for (size_t i = 0; i < length; ++i) {
                    uint8_t b = dict.bytes[(offset + i) % kDictSize];
                    out.push_back(b);
                    dict.Put(b);
                }
            } else {
                if (pos >= data.size() || out.size() >= h.rawSize)
                    break;
                uint8_t b = data[pos++];
                out.push_back(b);
                dict.Put(b);
            }
        }
    }
    out.clear();
    return RtfStatus::Corrupt;  // no end marker where the data end
}

std::vector<uint8_t> Compress(std::span<const uint8_t> raw)
{
    std::vector<uint8_t> body;
    Dictionary dict;
    // Heap-held: 128 KB of bits.
    auto index = std::make_unique<PositionIndex>(dict);
    // The index goes first because it needs the byte that dict.Put is about to overwrite.
    auto put = [&](uint8_t b) {
        index->Put(dict, b);
        dict.Put(b);
    };
    // An index rather than a pointer, since `body` may reallocate as it grows. Starting `bit` at 8
    // makes the first item open a control byte.
    size_t control = 0;
    int bit = 8;
    // Call this before pushing the item's own bytes, so that a new control byte comes ahead of
    // them.
    auto nextItem = [&](bool reference) {
        if (bit == 8) {
            control = body.size();
            body.push_back(0);
            bit = 0;
        }
        if (reference)
            body[control] |= uint8_t(1 << bit);
        ++bit;
    };

    size_t pos = 0;
    while (pos < raw.size()) {
        size_t bestLen = 0, bestOffset = 0;
        const size_t limit = std::min(kMaxMatch, raw.size() - pos);
        // Written positions holding the first byte, in increasing order (a
        // match starts with a dictionary byte, never with one it writes).
        const auto& first = index->bits[raw[pos]];
        for (size_t word = 0; word < first.size() && bestLen < limit; ++word) {
          // `w &= w - 1` clears the lowest set bit, which moves on to the next higher position in
          // this word.
          for (uint64_t w = first[word]; w && bestLen < limit; w &= w - 1) {
            const size_t p = word * 64 + size_t(std::countr_zero(w));
            // The decoder would take the write position as the end marker.
            if (p == dict.write)
                continue;
            size_t len = 0;
            while (len < limit) {
                size_t s = (p + len) % kDictSize;
                // Distance of `s` past the write position. Below `len`, this match has already
                // replaced that byte, so the comparison takes it from `raw`.
                size_t j = (s + kDictSize - dict.write) % kDictSize;  // written by this match?
                uint8_t b;
                if (j < len)
                    b = raw[pos + j];
                else if (dict.filled == kDictSize || s < dict.filled)
                    b = dict.bytes[s];
                else
                    break;
                if (b != raw[pos + len])
                    break;
                ++len;
            }
            // The strict comparison keeps the lowest position among matches of equal length.
            if (len > bestLen) {
                bestLen = len;
                bestOffset = p;
            }
          }
        }
        if (bestLen >= 2) {
            nextItem(true);
            unsigned token = unsigned(bestOffset << 4 | (bestLen - 2));
            body.push_back(uint8_t(token >> 8));
            body.push_back(uint8_t(token));
            for (size_t i = 0; i < bestLen; ++i)
                put(raw[pos + i]);
            pos += bestLen;
        } else {
            nextItem(false);
            body.push_back(raw[pos]);
            put(raw[pos]);
            ++pos;
        }
    }
    // The end marker takes a control bit like any other reference. Empty input gives the three
    // bytes 01 0C F0, since the write position is still 207 (0xCF).
    nextItem(true);
    unsigned end = unsigned(dict.write << 4);
    body.push_back(uint8_t(end >> 8));
    body.push_back(uint8_t(end));
    // Covers the data without the header, so it is taken before `body` is moved into WithHeader.
    uint32_t crc = Crc(body);
    return WithHeader(std::move(body), raw.size(), kTypeCompressed, crc);
}

std::vector<uint8_t> StoreUncompressed(std::span<const uint8_t> raw)
{
    return WithHeader(std::vector<uint8_t>(raw.begin(), raw.end()), raw.size(), kTypeUncompressed, 0);
}

}  // namespace rtf
