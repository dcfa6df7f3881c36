// The quarantine database format (see QtineDb.h).
#include "QtineDb.h"

#include "../../exchange/Crc32Table.h"
#include "ByteIo.h"

#include <algorithm>

namespace fernwick {

using namespace bytes;

namespace {

// All eight bytes are compared, the two zeros included, before ScanDb looks at the version at
// offset 8 and the header size at offset 12.
constexpr std::uint8_t kMagic[8] = {'F', 'W', 'Q', 'T', 'D', 'B', 0, 0};

// Starts from all ones and complements the raw result. Writing and scanning both use this
// function, so changing it makes every stored record fail its checksum.
std::uint32_t Crc(std::span<const std::uint8_t> body)
{
    return ~exchange::Crc32Raw(body, 0xFFFFFFFFu);
}

// The order here is the order of the texts on disk, for encoding and decoding alike. Moving an
// entry changes the file format.
std::u16string QuarantineItem::*const kTexts[] = {
    &QuarantineItem::ticket,    &QuarantineItem::virusName, &QuarantineItem::fileName,
    &QuarantineItem::extraText, &QuarantineItem::senders,   &QuarantineItem::recipients,
};

// Walks the body's layout; fills *out when given. Without out it reads only
// the counts, so a scan can refuse a malformed body before it checksums it.
bool DecodeBody(std::span<const std::uint8_t> b, StoredItem* out)
{
    std::size_t at = 0;
    // The offset never passes the end of the body, so the subtraction cannot wrap, whereas a sum
    // of offset and length could.
    auto need = [&](std::size_t n) { return b.size() - at >= n; };
    if (!need(12)) return false;
    const std::uint32_t source = Get32(b, 0);
    if (source != std::uint32_t(ItemSource::Direct) && source != std::uint32_t(ItemSource::Extent)) return false;
    if (out) {
        out->source = ItemSource(source);
        out->storedTime = Get32(b, 4);
        out->item.blocked = Get16(b, 8);
    }
    // The fixed part is source (4), time (4), blocked (2) and two filler bytes, which are written
    // as 0 and not checked here.
    at = 12;
    for (auto text : kTexts) {
        if (!need(4)) return false;
        const std::uint64_t units = Get32(b, at);
        at += 4;
        // The count is tested before the resize, so a damaged length cannot demand a huge
        // allocation. An odd rest rounds down: 5 bytes left hold at most 2 units.
        if ((b.size() - at) / 2 < units) return false;
        if (out) {
            std::u16string& str = out->item.*text;
            str.resize(std::size_t(units));
            for (std::size_t i = 0; i < units; ++i) str[i] = char16_t(Get16(b, at + 2 * i));
        }
        at += std::size_t(2 * units);
    }
    if (!need(4)) return false;
    const std::uint64_t length = Get32(b, at);
    at += 4;
    // The data must end exactly where the body ends; a single spare byte refuses the record.
    if (b.size() - at != length) return false;
    if (out) out->item.data.assign(b.begin() + std::ptrdiff_t(at), b.end());
    return true;
}

}  // namespace

std::vector<std::uint8_t> DbFileHeader()
{
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    Put32(out, kDbVersion);
    Put32(out, std::uint32_t(kDbHeaderBytes));
    return out;
}

// The frame adds 12 bytes: marker, body length and checksum, which covers the body only. An item
// with no texts and no data has a body of 12 + 6 * 4 + 4 = 40 bytes, so its record takes 52.
std::optional<std::vector<std::uint8_t>> EncodeDbRecord(const StoredItem& s)
{
    std::vector<std::uint8_t> body;
    Put32(body, std::uint32_t(s.source));
    Put32(body, s.storedTime);
    Put16(body, s.item.blocked);
    Put16(body, 0);
    for (auto text : kTexts) {
        const std::u16string& str = s.item.*text;
        if (str.size() > 0x7FFFFFFFu) return std::nullopt;
        Put32(body, std::uint32_t(str.size()));
        PutUnits(body, str);
    }
    if (s.item.data.size() > 0xFFFFFFFFu - body.size() - 16) return std::nullopt;
    Put32(body, std::uint32_t(s.item.data.size()));
    body.insert(body.end(), s.item.data.begin(), s.item.data.end());
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + 12);
    Put32(out, kDbRecordMagic);
    Put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, Crc(body));
    return out;
}

DbScan ScanDb(std::span<const std::uint8_t> file)
{
    DbScan scan;
    if (file.empty()) {
        scan.headerOk = true;
        return scan;
    }
    if (file.size() < kDbHeaderBytes || !std::equal(kMagic, kMagic + 8, file.begin()) ||
        Get32(file, 8) != kDbVersion || Get32(file, 12) != kDbHeaderBytes)
        return scan;
    scan.headerOk = true;
    std::size_t at = kDbHeaderBytes;
    while (at < file.size()) {
        std::optional<StoredItem> item;
        std::size_t bodySize = 0;
        // Twelve bytes are the frame around an empty body. Having them makes the length readable
        // and keeps the next subtraction from wrapping.
        if (file.size() - at >= 12 && Get32(file, at) == kDbRecordMagic) {
            bodySize = Get32(file, at + 4);
            if (file.size() - at - 12 >= bodySize) {
                auto body = file.subspan(at + 8, bodySize);
                // The layout first: a damaged file may hold a marker at every
                // few bytes, and a checksum per marker would make the scan quadratic.
                if (DecodeBody(body, nullptr) && Get32(file, at + 8 + bodySize) == Crc(body)) {
                    item.emplace();
                    // The same bytes have just passed the layout check, so this second pass cannot
                    // fail and its result is not looked at.
                    DecodeBody(body, &*item);
                }
            }
        }
        if (item) {
            scan.items.push_back(std::move(*item));
            at += 12 + bodySize;
        } else {
            // A record cut short by a crash (or damaged): skip to the next whole one.
            ++scan.damagedBytes;
            // Moves by one byte, not by the claimed length, which may be damaged or reach into a
            // good record that follows.
            ++at;
        }
    }
    return scan;
}

}  // namespace fernwick
