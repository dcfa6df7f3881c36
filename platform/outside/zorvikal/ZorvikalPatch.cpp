// The patch reader: see ZorvikalPatch.h. Every length and offset is checked
// against the bytes that are there before it is used.
#include "ZorvikalPatch.h"

#include "../../exchange/Crc32Table.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zorvikal {

namespace {

// A forward cursor over the patch bytes. m_at never passes the end, and a read that does not fit
// returns false and leaves the position where it was.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : m_b(b) {}
    // Take has already moved m_at, so the byte lies just behind it. The comma makes the result
    // true even when the byte is 0.
    bool U8(std::uint8_t& v) { return Take(1) && (v = m_b[m_at - 1], true); }
    bool U16(std::uint16_t& v)
    {
        if (!Take(2)) return false;
        // Low byte first: the bytes 34 12 give 0x1234.
        v = static_cast<std::uint16_t>(m_b[m_at - 2] | m_b[m_at - 1] << 8);
        return true;
    }
    bool U32(std::uint32_t& v)
    {
        if (!Take(4)) return false;
        const std::uint8_t* p = &m_b[m_at - 4];
        // The top byte is widened to unsigned before the shift, since a value of 0x80 or more
        // would otherwise run into the sign bit of int.
        v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        return true;
    }
    bool Skip(std::size_t n) { return Take(n); }
    std::size_t At() const { return m_at; }
    bool AtEnd() const { return m_at == m_b.size(); }

private:
    bool Take(std::size_t n)
    {
        // Compared with what is left rather than as m_at + n, which could wrap for a huge n where
        // size_t has 32 bits.
        if (n > m_b.size() - m_at) return false;
        m_at += n;
        return true;
    }
    std::span<const std::uint8_t> m_b;
    std::size_t m_at = 0;
};

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    return exchange::Crc32Raw(bytes, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

// UpdateApply appends these names to its folders, so separators, the colon and ".." are refused to
// keep each file directly in its folder. A name such as "a..b" is refused as well.
bool IsPlainName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxName || name == "." || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        unsigned char ch = static_cast<unsigned char>(c);
        if (ch < 0x20 || ch == 0x7f || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

std::optional<std::vector<FilePatch>> ReadPatch(std::span<const std::uint8_t> patch)
{
    // The fixed header is 8 bytes: 4 of magic, 2 of format and 2 of file count.
    if (patch.size() > kMaxPatch || patch.size() < 8 || std::memcmp(patch.data(), kMagic, 4) != 0) return std::nullopt;
    Reader r(patch);
    std::uint16_t format = 0, count = 0;
    if (!r.Skip(4) || !r.U16(format) || !r.U16(count) || format != kFormat || count == 0 || count > kMaxFiles)
        return std::nullopt;
    std::vector<FilePatch> files(count);
    for (FilePatch& f : files) {
        std::uint8_t cchName = 0;
        if (!r.U8(cchName) || cchName == 0 || cchName > kMaxName) return std::nullopt;
        std::size_t nameAt = r.At();
        if (!r.Skip(cchName)) return std::nullopt;
        f.name.assign(reinterpret_cast<const char*>(patch.data() + nameAt), cchName);
        if (!IsPlainName(f.name)) return std::nullopt;
        // Only the entries before this one are compared; later ones are not filled yet. Setting
        // bit 0x20 makes letter case equal ('A' 0x41 becomes 0x61), as Windows file names ignore
        // case and two such entries would write the same file.
        for (const FilePatch& other : files) {
            if (&other == &f) break;
            if (other.name.size() == f.name.size() &&
                std::equal(other.name.begin(), other.name.end(), f.name.begin(),
                           [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
                return std::nullopt;  // one name twice
        }
        std::uint32_t nOps = 0;
        if (!r.U32(f.sourceSize) || !r.U32(f.sourceCrc) || !r.U32(f.resultSize) || !r.U32(f.resultCrc) || !r.U32(nOps) ||
            f.resultSize > kMaxResult || nOps > kMaxOps)
            return std::nullopt;
        std::uint64_t total = 0;
        // nOps is only a claim until the operations have been read, so the memory reserved up
        // front is capped and the vector grows beyond 4096 as needed.
        f.ops.reserve(nOps < 4096 ? nOps : 4096);
        for (std::uint32_t i = 0; i < nOps; ++i) {
            Op op;
            if (!r.U8(op.type)) return std::nullopt;
            if (op.type == kOpCopy) {
                if (!r.U32(op.offset) || !r.U32(op.length)) return std::nullopt;
                // Added in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
                // pass.
                if (static_cast<std::uint64_t>(op.offset) + op.length > f.sourceSize) return std::nullopt;
            } else if (op.type == kOpInsert) {
                if (!r.U32(op.length)) return std::nullopt;
                // An insert keeps the position of its bytes within the patch instead of a copy, so
                // ApplyFile has to be given the same patch bytes that were read here.
                op.offset = static_cast<std::uint32_t>(r.At());
                if (!r.Skip(op.length)) return std::nullopt;
            } else {
                return std::nullopt;
            }
            total += op.length;
            // Tested at each operation, so reading stops as soon as the lengths exceed the
            // declared result; the test after the loop catches those that fall short.
            if (total > f.resultSize) return std::nullopt;
            f.ops.push_back(op);
        }
        if (total != f.resultSize) return std::nullopt;
    }
    // Bytes left over after the last file make the whole patch invalid.
    if (!r.AtEnd()) return std::nullopt;
    return files;
}

// Builds the result in memory by appending each operation's range from the source or the patch.
// The source's size and checksum are tested first, and out is left empty on every failure.
Applied ApplyFile(const FilePatch& file, std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                  std::vector<std::uint8_t>& out)
{
    out.clear();
    if (source.size() != file.sourceSize || Crc32(source) != file.sourceCrc) return Applied::SourceDiffers;
    out.reserve(file.resultSize);
    for (const Op& op : file.ops) {
        // ReadPatch checked the ranges; a patch built by hand is checked again.
        std::span<const std::uint8_t> from = op.type == kOpCopy ? source : patch;
        // The offset test has to come first: it keeps the subtraction in the second test from
        // wrapping.
        if (op.offset > from.size() || op.length > from.size() - op.offset || out.size() + op.length > file.resultSize) {
            out.clear();
            return Applied::ResultDiffers;
        }
        out.insert(out.end(), from.begin() + op.offset, from.begin() + op.offset + op.length);
    }
    if (out.size() != file.resultSize || Crc32(out) != file.resultCrc) {
        out.clear();
        return Applied::ResultDiffers;
    }
    return Applied::Ok;
}

}  // namespace zorvikal
