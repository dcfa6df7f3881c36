// Compressed RTF: the header (compressed size, raw size, "LZFu", CRC-32 of
// the data), then runs of a control byte and eight literal bytes or
// dictionary references. The compressor writes literals only, which every
// reader accepts, and ends with the reference to the write position.
#include "RtfCodec.h"

#include <cstring>
#include <string_view>

namespace rtfcodec {
namespace {

// Both directions start with this text in the dictionary and write after it, at position 207.
// Changing one character would break references into it, and another length would shift the end
// mark.
constexpr std::string_view kPreamble =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr uint32_t kMagic = 0x75465A4C; // "LZFu"
// Bounds the raw size a header may claim, which Decompress reserves up front.
constexpr size_t kMaxRaw = 256u * 1024u * 1024u;

// The usual reflected CRC-32 table, but starting from 0 and without the final inversion, so a
// standard CRC-32 routine gives other values. Empty input gives 0.
uint32_t Crc(std::span<const uint8_t> d)
{
    static uint32_t table[256];
    static bool init = false;
    if (!init) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        init = true;
    }
    uint32_t crc = 0;
    for (uint8_t b : d) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }

} // namespace

std::vector<uint8_t> Compress(std::span<const uint8_t> raw)
{
    // Room for the header, filled in at the end when sizes and checksum are known.
    std::vector<uint8_t> out(16, 0);
    size_t pos = kPreamble.size();
    size_t i = 0;
    bool ended = false;
    while (!ended) {
        out.push_back(0);
        // An index, since push_back may move the buffer.
        size_t control = out.size() - 1;
        for (int bit = 0; bit < 8; ++bit) {
            if (i < raw.size()) {
                out.push_back(raw[i++]);
                pos = (pos + 1) % 4096;
            } else {
                // Ten raw bytes give a full run of eight, then a run with two literals and the end
                // mark at bit 2, control 0x04. The position is then 217, so the mark is 0x0D90,
                // high byte first. Empty input gives control 0x01 and 0x0CF0.
                out[control] |= static_cast<uint8_t>(1u << bit);
                uint16_t ref = static_cast<uint16_t>(pos << 4);
                out.push_back(static_cast<uint8_t>(ref >> 8));
                out.push_back(static_cast<uint8_t>(ref & 0xFF));
                ended = true;
                break;
            }
        }
    }
    // The compressed size leaves out its own 4 bytes but counts the other 12 of the header, hence
    // the 12 taken off in Decompress.
    Put32(out, 0, static_cast<uint32_t>(out.size() - 4));
    Put32(out, 4, static_cast<uint32_t>(raw.size()));
    Put32(out, 8, kMagic);
    Put32(out, 12, Crc(std::span<const uint8_t>(out).subspan(16)));
    return out;
}

std::optional<std::vector<uint8_t>> Decompress(std::span<const uint8_t> in)
{
    if (in.size() < 16) return std::nullopt;
    uint32_t compSize, rawSize, magic;
    std::memcpy(&compSize, in.data(), 4);
    std::memcpy(&rawSize, in.data() + 4, 4);
    std::memcpy(&magic, in.data() + 8, 4);
    // The minimum of 12 keeps the later subtraction from wrapping, and the widening does the same
    // for the addition. Bytes after the stated size are ignored.
    if (magic != kMagic || compSize < 12 || size_t(compSize) + 4 > in.size() || rawSize > kMaxRaw)
        return std::nullopt;
    auto data = in.subspan(16, compSize - 12);
    uint8_t dict[4096] = {};
    std::memcpy(dict, kPreamble.data(), kPreamble.size());
    size_t wpos = kPreamble.size();
    std::vector<uint8_t> out;
    out.reserve(rawSize);
    size_t i = 0;
    while (i < data.size()) {
        uint8_t control = data[i++];
        for (int bit = 0; bit < 8; ++bit) {
            // Data that stops between items without an end mark is still accepted; half a
            // reference is not.
            if (i >= data.size()) return out.size() <= rawSize ? std::optional(out) : std::nullopt;
            if (control & (1u << bit)) {
                if (i + 2 > data.size()) return std::nullopt;
                uint16_t ref = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
                i += 2;
                // The upper 12 bits are the place, the lower 4 the length less 2, so 2 to 17
                // bytes.
                size_t offset = ref >> 4, len = (ref & 15) + 2;
                if (offset == wpos) return out;
                // Byte by byte, because a reference may run into what it writes: from one place
                // behind wpos, length 5 repeats the last byte five times.
                for (size_t k = 0; k < len; ++k) {
                    uint8_t b = dict[(offset + k) % 4096];
                    if (out.size() >= rawSize) return std::nullopt;
                    out.push_back(b);
                    dict[wpos] = b;
                    wpos = (wpos + 1) % 4096;
                }
            } else {
                if (out.size() >= rawSize) return std::nullopt;
                uint8_t b = data[i++];
                out.push_back(b);
                dict[wpos] = b;
                wpos = (wpos + 1) % 4096;
            }
        }
    }
    return out;
}

} // namespace rtfcodec
