// Encoding and decoding of the Application log's records; every field is
// little-endian and every offset is checked against the record's length.
#include "EventLogFormat.h"

#include <algorithm>

namespace cvx::eventlog {
namespace {

// Turns an EventRecord into a block of bytes that carries its own length, turns such a block back,
// and recovers the records from a whole file image. EncodeRecord gathers the texts first, because
// the fixed header in front of them stores their size; DecodeRecord reverses this and accepts a
// block only when lengths, padding and text count agree. ScanLog compares the start with
// FileHeader, then goes from record to record with DecodeRecord and uses NextRecord to get past
// bytes that do not decode. Nothing is shared between calls, but EncodeRecord and DecodeRecord
// must change together.
constexpr std::uint8_t kFileMagic[8] = {'C', 'V', 'X', 'E', 'V', 'L', 'O', 'G'};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check: the caller makes sure that at + 1 lies inside b.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t Align4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

bool PutText(std::vector<std::uint8_t>& out, const std::u16string& s)
{
    // The NUL is the terminator in the text block, so an embedded one would make SplitText see two
    // strings.
    if (s.find(u'\0') != std::u16string::npos) return false;
    for (char16_t c : s) Put16(out, c);
    Put16(out, 0);
    return true;
}

// Splits the text block into NUL-terminated strings; nullopt unless it holds
// exactly `count` of them and nothing else.
std::optional<std::vector<std::u16string>> SplitText(std::span<const std::uint8_t> text, std::size_t count)
{
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        char16_t c = Get16(text, at);
        if (c == 0) {
            // One terminator too many ends the work early, so a block full of zeros cannot pile up
            // empty strings.
            if (parts.size() == count) return std::nullopt;
            parts.push_back(std::move(cur));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // text.
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty() || parts.size() != count) return std::nullopt;
    return parts;
}


// The offset of the next whole record after `from` (records are 4-aligned),
// or the end of the file.
std::size_t NextRecord(std::span<const std::uint8_t> file, std::size_t from)
{
    // Starts at from + 4, so the result always lies beyond `from` and ScanLog moves forward. The
    // cheap magic test spares most offsets a full decode.
    for (std::size_t at = from + 4; at + kRecordMinSize <= file.size(); at += 4)
        if (Get32(file, at + 4) == kRecordMagic && DecodeRecord(file.subspan(at)).status == DecodeStatus::Ok)
            return at;
    return file.size();
}

}  // namespace

std::vector<std::uint8_t> FileHeader()
{
    std::vector<std::uint8_t> out(std::begin(kFileMagic), std::end(kFileMagic));
    Put32(out, kFileVersion);
    Put32(out, static_cast<std::uint32_t>(kFileHeaderSize));
    return out;
}

std::optional<std::vector<std::uint8_t>> EncodeRecord(const EventRecord& r)
{
    if (r.strings.size() > 0xFFFF) return std::nullopt;
    std::vector<std::uint8_t> text;
    if (!PutText(text, r.source) || !PutText(text, r.computer)) return std::nullopt;
    for (const auto& s : r.strings)
        if (!PutText(text, s)) return std::nullopt;

    // Summed in 64 bits so that an oversized record is refused below instead of wrapping. Source
    // "A", computer "B" and one data byte give 40 + 8 + 1 = 49, aligned to 52, plus 4 for the
    // trailing length: 56.
    std::uint64_t body = kRecordHeaderSize + std::uint64_t{text.size()} + r.data.size();
    std::uint64_t length = Align4(body) + 4;
    if (length > 0xFFFFFFFFu) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(length));
    Put32(out, static_cast<std::uint32_t>(length));
    Put32(out, kRecordMagic);
    Put32(out, r.recordNumber);
    Put32(out, r.timeGenerated);
    Put32(out, r.timeWritten);
    Put32(out, r.eventId);
    Put16(out, r.eventType);
    Put16(out, r.category);
    Put16(out, static_cast<std::uint16_t>(r.strings.size()));
    Put16(out, 0);
    Put32(out, static_cast<std::uint32_t>(text.size()));
    Put32(out, static_cast<std::uint32_t>(r.data.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), r.data.begin(), r.data.end());
    // Zero padding up to the trailing length; DecodeRecord rejects any other value there.
    out.resize(static_cast<std::size_t>(length) - 4, 0);
    Put32(out, static_cast<std::uint32_t>(length));
    return out;
}

Decoded DecodeRecord(std::span<const std::uint8_t> b)
{
    Decoded d;
    if (b.size() < 8) {
        d.status = DecodeStatus::Incomplete;
        return d;
    }
    std::uint32_t length = Get32(b, 0);
    // Tested before the length is compared with the bytes at hand, so that foreign bytes come out
    // as Invalid, the default status, and not as Incomplete.
    if (Get32(b, 4) != kRecordMagic || length < kRecordMinSize || length % 4 != 0) return d;
    if (length > b.size()) {
        d.status = DecodeStatus::Incomplete;
        return d;
    }
    auto rec = b.first(length);
    std::uint32_t textLen = Get32(rec, 32);
    std::uint32_t dataLen = Get32(rec, 36);
    std::uint64_t body = kRecordHeaderSize + std::uint64_t{textLen} + dataLen;
    // Once this holds, body is at most length - 4, which keeps the padding loop and both subspans
    // below inside the record.
    if (textLen % 2 != 0 || Align4(body) + 4 != length || Get32(rec, length - 4) != length || Get16(rec, 30) != 0)
        return d;
    for (std::size_t at = static_cast<std::size_t>(body); at < length - 4; ++at)
        if (rec[at] != 0) return d;

    EventRecord& r = d.record;
    r.recordNumber = Get32(rec, 8);
    r.timeGenerated = Get32(rec, 12);
    r.timeWritten = Get32(rec, 16);
    r.eventId = Get32(rec, 20);
    r.eventType = Get16(rec, 24);
    r.category = Get16(rec, 26);
    std::size_t numStrings = Get16(rec, 28);
    // The stored count leaves out source and computer, which come first in the text block, hence
    // the 2.
    auto parts = SplitText(rec.subspan(kRecordHeaderSize, textLen), numStrings + 2);
    if (!parts) return d;
    r.source = std::move((*parts)[0]);
    r.computer = std::move((*parts)[1]);
    r.strings.assign(std::make_move_iterator(parts->begin() + 2), std::make_move_iterator(parts->end()));
    auto data = rec.subspan(kRecordHeaderSize + textLen, dataLen);
    r.data.assign(data.begin(), data.end());
    d.status = DecodeStatus::Ok;
    d.size = length;
    return d;
}

LogScan ScanLog(std::span<const std::uint8_t> file)
{
    LogScan scan;
    auto header = FileHeader();
    // An empty file also matches here and counts as torn with validEnd 0, which lets FindEnd write
    // a fresh header.
    if (file.size() < kFileHeaderSize) {
        // A crash while the file was being created leaves part of its header.
        bool torn = std::equal(file.begin(), file.end(), header.begin());
        scan.tornTail = torn;
        scan.damaged = !torn;
        return scan;
    }
    if (!std::equal(header.begin(), header.end(), file.begin())) {
        scan.damaged = true;
        return scan;
    }
    std::size_t at = kFileHeaderSize;
    scan.validEnd = at;
    while (at < file.size()) {
        auto rest = file.subspan(at);
        Decoded d = DecodeRecord(rest);
        if (d.status == DecodeStatus::Ok) {
            scan.records.push_back(std::move(d.record));
            at += d.size;
            scan.validEnd = at;
            continue;
        }
        // Even an Incomplete result is no proof of a torn append: a damaged length field looks the
        // same. Only when no whole record follows can this be the tail.
        std::size_t next = NextRecord(file, at);
        if (next == file.size()) {
            // An append cut short leaves a record's beginning, or space that
            // was allocated but never written (zeros), and nothing after it.
            bool zeros = std::all_of(rest.begin(), rest.end(), [](std::uint8_t c) { return c == 0; });
            // Eight or more zeros decode as Invalid for lack of the magic, so they need their own
            // test.
            scan.tornTail = zeros || d.status == DecodeStatus::Incomplete;
            scan.damaged = scan.damaged || !scan.tornTail;
            break;
        }
        scan.damaged = true;
        at = next;
    }
    return scan;
}

}  // namespace cvx::eventlog
