// Frame layout and replay scan of the stand-in ESE's database file.
#include "EseLog.h"
#include "../Crc32Table.h"

#include <array>
#include <cstring>

namespace ese {
namespace {

// Builds and reads back a database image: a fixed header followed by checksummed frames. Frame
// wraps a payload for appending, and ScanFile walks the image from the header on, using CheckFrame
// to decide whether to go on, stop at a torn tail or report damage. PayloadWriter and
// PayloadReader encode the fields inside a payload and must be called in the same field order.
// Integers are put together byte by byte, so the format does not depend on the host's byte order.
constexpr char kFileMagic[8] = {'C', 'V', 'X', 'E', 'S', 'E', 'D', 'B'};
constexpr uint32_t kFileVersion = 1;

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

enum class FrameCheck { Valid, Short, Bad };

// Checks the frame at `pos`; `end` receives its end when the header is readable.
FrameCheck CheckFrame(std::span<const uint8_t> file, uint64_t pos, uint64_t& end)
{
    // `pos` must not exceed the file size, or this unsigned subtraction wraps; ScanFile's loop
    // condition ensures it.
    if (file.size() - pos < kFrameHeaderSize)
        return FrameCheck::Short;
    const uint8_t* h = file.data() + pos;
    uint32_t len = Get32(h + 4);
    if (Get32(h) != kFrameMagic || len == 0 || len > kMaxFramePayload)
        return FrameCheck::Bad;
    end = pos + kFrameHeaderSize + len;
    if (end > file.size())
        return FrameCheck::Short;
    // The checksum runs over the length field and then the payload, leaving out the magic and the
    // checksum itself. Frame must cover the same bytes in the same order.
    uint32_t crc = Crc32(std::span(h + 4, 4));
    crc = Crc32(std::span(h + kFrameHeaderSize, len), crc);
    return crc == Get32(h + 8) ? FrameCheck::Valid : FrameCheck::Bad;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc)
{
    // Inverting `crc` on entry undoes the final inversion of an earlier call, so a result can be
    // passed back in to continue over the next piece of data.
    return ~exchange::Crc32Raw(data, ~crc);
}

std::vector<uint8_t> FileHeader()
{
    std::vector<uint8_t> h(kFileHeaderSize, 0);
    std::memcpy(h.data(), kFileMagic, 8);
    Put32(h.data() + 8, kFileVersion);
    Put32(h.data() + 12, Crc32(std::span(h.data(), 12)));
    return h;
}

std::vector<uint8_t> Frame(std::span<const uint8_t> payload)
{
    // The payload must hold 1 to kMaxFramePayload bytes, because CheckFrame rejects other lengths.
    std::vector<uint8_t> f(kFrameHeaderSize + payload.size());
    Put32(f.data(), kFrameMagic);
    Put32(f.data() + 4, uint32_t(payload.size()));
    std::memcpy(f.data() + kFrameHeaderSize, payload.data(), payload.size());
    uint32_t crc = Crc32(std::span(f.data() + 4, 4));
    Put32(f.data() + 8, Crc32(payload, crc));
    return f;
}

ScanResult ScanFile(std::span<const uint8_t> file)
{
    ScanResult r;
    const auto header = FileHeader();
    // The size test comes first, so the reads of the 16 header bytes stay inside the file.
    if (file.size() < kFileHeaderSize || std::memcmp(file.data(), header.data(), 8) != 0 ||
        Get32(file.data() + 12) != Crc32(file.first(12))) {
        r.status = ScanStatus::BadHeader;
        return r;
    }
    uint64_t pos = kFileHeaderSize;
    while (pos < file.size()) {
        uint64_t end = 0;
        FrameCheck c = CheckFrame(file, pos, end);
        if (c == FrameCheck::Valid) {
            // The span points into the caller's image, which must outlive the result.
            r.payloads.push_back(file.subspan(pos + kFrameHeaderSize, end - pos - kFrameHeaderSize));
            pos = end;
            continue;
        }
        // Commits are flushed one at a time, so only the last frame can be
        // torn. A bad frame with a valid one after it is damage, not a tear.
        uint64_t nextEnd = 0;
        // `end` passes `pos` only if CheckFrame accepted the magic and length; otherwise it is
        // still 0 and gives no place to look for a following frame.
        if (c == FrameCheck::Bad && end > pos && end < file.size() &&
            CheckFrame(file, end, nextEnd) == FrameCheck::Valid) {
            r.status = ScanStatus::Corrupt;
        }
        break;
    }
    r.validEnd = pos;
    return r;
}

void PayloadWriter::U16(uint16_t v)
{
    buf_.push_back(uint8_t(v));
    buf_.push_back(uint8_t(v >> 8));
}

void PayloadWriter::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        buf_.push_back(uint8_t(v >> (8 * i)));
}

void PayloadWriter::U64(uint64_t v)
{
    U32(uint32_t(v));
    U32(uint32_t(v >> 32));
}

void PayloadWriter::Bytes(std::string_view s)
{
    U32(uint32_t(s.size()));
    buf_.insert(buf_.end(), s.begin(), s.end());
}

bool PayloadReader::Need(size_t n)
{
    // Subtracting from the size avoids the overflow that pos_ + n could have with a huge length. A
    // failed read leaves pos_ where it was.
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t PayloadReader::U8()
{
    return Need(1) ? data_[pos_++] : 0;
}

uint16_t PayloadReader::U16()
{
    if (!Need(2))
        return 0;
    uint16_t v = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

uint32_t PayloadReader::U32()
{
    if (!Need(4))
        return 0;
    uint32_t v = Get32(data_.data() + pos_);
    pos_ += 4;
    return v;
}

uint64_t PayloadReader::U64()
{
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | hi << 32;
}

std::string PayloadReader::Bytes()
{
    uint32_t n = U32();
    // If reading the length failed, n is 0, but Need still refuses because ok_ is already false.
    if (!Need(n))
        return {};
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
}

}  // namespace ese
