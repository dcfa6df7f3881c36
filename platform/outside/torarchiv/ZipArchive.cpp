// ZIP archives: see ZipArchive.h. Every offset and length read from the image
// is checked against the image before it is used.
#include "ZipArchive.h"

#include "Inflate.h"

namespace torarc {

namespace {

// Reads a ZIP image in two stages. ReadDirectory finds the end record at the tail, follows it to
// the central directory and turns the records into a member list; ReadMember later takes one of
// those entries and produces its bytes through a plain copy or Inflate. ReadMember relies on the
// limits and methods that ReadDirectory has already enforced, so its entries should come from
// there and be used with the same image. One unacceptable member refuses the whole archive.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

// Neither reader checks bounds; callers first make sure that the whole record lies within the
// image.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at)
{
    // The top byte is widened before the shift, since shifting it as an int could reach the sign
    // bit. Bytes 50 4B 05 06 give 0x06054B50.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// T has to be named by the caller, as it appears only in the return type.
template <class T>
std::optional<T> Fail(std::string* error, const char* why)
{
    if (error) *error = why;
    return std::nullopt;
}

}  // namespace

bool IsPlainFileName(const std::string& name)
{
    // The length limit counts bytes, and bytes from 0x80 up are accepted in whatever code page
    // they are.
    if (name.empty() || name.size() > kMaxName || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|')
            return false;
    // Windows drops trailing dots and blanks, so "a.." would name "a".
    return name.back() != '.' && name.back() != ' ';
}

std::optional<std::vector<ZipMember>> ReadDirectory(std::span<const std::uint8_t> image, std::string* error)
{
    using R = std::vector<ZipMember>;
    if (image.size() > kMaxArchive) return Fail<R>(error, "archive too large");
    if (image.size() < kEndSize) return Fail<R>(error, "no end record");
    // The end record is the last one, followed by a comment of up to 65535 bytes.
    std::size_t end = image.size() - kEndSize;
    // The lowest place an end record can start, given the longest comment: 4443 for an image of
    // 70000 bytes, and 0 for one of 100 bytes.
    std::size_t lowest = image.size() > kEndSize + 0xFFFF ? image.size() - kEndSize - 0xFFFF : 0;
    for (;; --end) {
        // The comment must end exactly at the end of the image, which rules out most chance
        // signatures inside a comment or member data.
        if (U32(image, end) == kEndSig && end + kEndSize + U16(image, end + 20) == image.size()) break;
        // Tested before the decrement, so the unsigned position cannot wrap below 0.
        if (end == lowest) return Fail<R>(error, "no end record");
    }
    std::uint16_t disk = U16(image, end + 4), cdDisk = U16(image, end + 6);
    std::size_t count = U16(image, end + 10);
    std::uint32_t cdSize = U32(image, end + 12), cdOffset = U32(image, end + 16);
    if (disk != 0 || cdDisk != 0 || count != U16(image, end + 8)) return Fail<R>(error, "multi-disk archive");
    // All ones in these fields means that the real value is in a ZIP64 record.
    if (cdOffset == 0xFFFFFFFFu || cdSize == 0xFFFFFFFFu || count == 0xFFFF) return Fail<R>(error, "ZIP64 archive");
    if (count > kMaxMembers) return Fail<R>(error, "too many members");
    // Comparing by subtraction avoids overflow in the sum; the first test ensures that end -
    // cdOffset is not negative.
    if (cdOffset > end || cdSize > end - cdOffset) return Fail<R>(error, "central directory outside the archive");

    R members;
    std::size_t total = 0;
    std::size_t at = cdOffset, cdEnd = cdOffset + cdSize;
    for (std::size_t i = 0; i < count; ++i) {
        // at never passes cdEnd, so the difference is the number of directory bytes left. The
        // fixed part must fit before its fields are read.
        if (cdEnd - at < kCentralSize || U32(image, at) != kCentralSig) return Fail<R>(error, "bad central record");
        std::uint16_t flags = U16(image, at + 8);
        ZipMember m;
        m.method = U16(image, at + 10);
        m.crc = U32(image, at + 16);
        m.packedSize = U32(image, at + 20);
        m.size = U32(image, at + 24);
        std::size_t nameLen = U16(image, at + 28), extraLen = U16(image, at + 30), commentLen = U16(image, at + 32);
        m.localOffset = U32(image, at + 42);
        std::size_t recordLen = kCentralSize + nameLen + extraLen + commentLen;
        // The three variable lengths are known only now, so the full record is checked before the
        // name is copied.
        if (cdEnd - at < recordLen) return Fail<R>(error, "central record outside the directory");
        m.name.assign(reinterpret_cast<const char*>(image.data() + at + kCentralSize), nameLen);
        // Advanced before the folder test, so that a skipped entry still moves on to the next
        // record.
        at += recordLen;
        if (!m.name.empty() && m.name.back() == '/' && m.size == 0) continue;  // a folder entry
        if (flags & 0x1) return Fail<R>(error, "encrypted member");
        if (m.method != 0 && m.method != 8) return Fail<R>(error, "unsupported method");
        if (m.size == 0xFFFFFFFFu || m.packedSize == 0xFFFFFFFFu || m.localOffset == 0xFFFFFFFFu)
            return Fail<R>(error, "ZIP64 member");
        // Testing the single size first means that total grows by at most 64 MiB before its own
        // limit is tested.
        if (m.size > kMaxMember) return Fail<R>(error, "member too large");
        total += m.size;
        if (total > kMaxTotal) return Fail<R>(error, "members too large together");
        if (!IsPlainFileName(m.name)) return Fail<R>(error, "member name is not a plain file name");
        members.push_back(std::move(m));
    }
    return members;
}

std::optional<std::vector<std::uint8_t>> ReadMember(std::span<const std::uint8_t> image, const ZipMember& member,
                                                    std::string* error)
{
    using R = std::vector<std::uint8_t>;
    std::size_t at = member.localOffset;
    if (at > image.size() || image.size() - at < kLocalSize || U32(image, at) != kLocalSig)
        return Fail<R>(error, "bad local header");
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data position is computed from these. The sizes and CRC still come from the directory
    // entry.
    std::size_t nameLen = U16(image, at + 26), extraLen = U16(image, at + 28);
    std::size_t data = at + kLocalSize + nameLen + extraLen;
    if (data > image.size() || image.size() - data < member.packedSize) return Fail<R>(error, "member data outside the archive");
    std::span<const std::uint8_t> packed = image.subspan(data, member.packedSize);
    R out;
    // ReadDirectory lets through methods 0 and 8 only, so the other branch is deflate.
    if (member.method == 0) {
        if (member.packedSize != member.size) return Fail<R>(error, "stored member with two sizes");
        out.assign(packed.begin(), packed.end());
    } else {
        // The declared size is the output limit, so decoding stops as soon as the data would
        // exceed it.
        InflateResult r = Inflate(packed, out, member.size);
        if (r == InflateResult::TooLarge) return Fail<R>(error, "member larger than its size");
        if (r != InflateResult::Ok) return Fail<R>(error, "member does not inflate");
        // A stream may end properly yet fall short, which Inflate itself reports as Ok.
        if (out.size() != member.size) return Fail<R>(error, "member shorter than its size");
    }
    // Taken over the unpacked bytes, so it covers the stored and the inflated path alike.
    if (Crc32(out) != member.crc) return Fail<R>(error, "member CRC mismatch");
    return out;
}

}  // namespace torarc
