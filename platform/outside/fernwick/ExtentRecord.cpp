// Extent records and ".fin" entries (see ExtentRecord.h).
#include "ExtentRecord.h"

#include "ByteIo.h"

namespace fernwick {

using namespace bytes;

namespace {

// Turns a quarantined item into one extent record and back, and does the same for the offset and
// size pairs that acknowledge records. Encoder, decoder and unit count all walk this one table, so
// the order of the texts is part of the file format. The signature fills bytes 0 to 31, N stands
// at 32 and the texts start at 36; the blocked flag, the data length and the data follow them.
std::u16string QuarantineItem::*const kTextOrder[] = {
    &QuarantineItem::ticket,    &QuarantineItem::virusName, &QuarantineItem::fileName,
    &QuarantineItem::extraText, &QuarantineItem::senders,   &QuarantineItem::recipients,
};

}  // namespace

std::uint64_t ExtentTextUnits(const QuarantineItem& item)
{
    // Starts at 1 for the final 0 unit; each text then adds its own terminator, so six empty texts
    // give 7, the least the decoder accepts.
    std::uint64_t n = 1;
    for (auto text : kTextOrder) n += (item.*text).size() + 1;
    return n;
}

std::optional<std::vector<std::uint8_t>> EncodeExtentRecord(const QuarantineItem& item)
{
    // A NUL inside a text would end it early for the decoder and shift every text after it.
    for (auto text : kTextOrder)
        if ((item.*text).find(u'\0') != std::u16string::npos) return std::nullopt;
    const std::uint64_t n = ExtentTextUnits(item);
    const std::uint64_t size = kExtentFixedBytes + 2 * n + item.data.size();
    // The sums are made in 64 bits, so an oversized item is seen here before the casts below could
    // cut its lengths short.
    if (n > 0xFFFFFFFFu || item.data.size() > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(size));
    PutUnits(out, std::u16string_view(kExtentSignature, kExtentSignatureUnits));
    Put32(out, std::uint32_t(n));
    for (auto text : kTextOrder) {
        PutUnits(out, item.*text);
        Put16(out, 0);
    }
    Put16(out, 0);
    Put16(out, item.blocked);
    Put32(out, std::uint32_t(item.data.size()));
    out.insert(out.end(), item.data.begin(), item.data.end());
    return out;
}

const char* ExtentErrorText(ExtentError error)
{
    switch (error) {
    case ExtentError::None: return "ok";
    case ExtentError::Truncated: return "the extent file ends inside the record";
    case ExtentError::BadSignature: return "no extent record signature at the offset";
    case ExtentError::BadTextBlock: return "the record's text block is malformed";
    }
    return "unknown";
}

ExtentDecoded DecodeExtentRecord(std::span<const std::uint8_t> b)
{
    ExtentDecoded r;
    // Below 36 bytes N cannot be read. A tail that matches the signature as far as it goes counts
    // as Truncated, and so does empty input; a differing byte makes it BadSignature.
    if (b.size() < kExtentSignatureBytes + 4) {
        // A short tail that is not even a signature's start is no record at all.
        for (std::size_t i = 0; i < b.size() && i < kExtentSignatureBytes; ++i) {
            const std::uint16_t unit = std::uint16_t(kExtentSignature[i / 2]);
            if (b[i] != std::uint8_t(i % 2 ? unit >> 8 : unit)) {
                r.error = ExtentError::BadSignature;
                return r;
            }
        }
        r.error = ExtentError::Truncated;
        return r;
    }
    for (std::size_t i = 0; i < kExtentSignatureUnits; ++i) {
        if (Get16(b, 2 * i) != std::uint16_t(kExtentSignature[i])) {
            r.error = ExtentError::BadSignature;
            return r;
        }
    }
    const std::uint64_t n = Get32(b, 32);
    if (n < 7) {
        r.error = ExtentError::BadTextBlock;
        return r;
    }
    // With N = 7 the flag is at 36 + 14 = 50, and the record needs at least 56 bytes before its
    // data.
    const std::uint64_t flagAt = 36 + 2 * n;
    if (b.size() < flagAt + 6) {
        r.error = ExtentError::Truncated;
        return r;
    }
    // Six texts, each ending in a 0 unit, then one more 0: exactly N units.
    std::size_t at = 36;
    for (auto text : kTextOrder) {
        std::u16string& s = r.item.*text;
        for (;;) {
            if (at >= flagAt - 2) {  // the last unit is the final 0, not part of a text
                r.error = ExtentError::BadTextBlock;
                r.item = {};
                return r;
            }
            const std::uint16_t unit = Get16(b, at);
            at += 2;
            if (unit == 0) break;
            s.push_back(char16_t(unit));
        }
    }
    // Rejects unused units after the sixth text: with N = 8 and six empty texts, at stops at 48
    // while the final 0 belongs at 50.
    if (at != flagAt - 2 || Get16(b, at) != 0) {
        r.error = ExtentError::BadTextBlock;
        r.item = {};
        return r;
    }
    r.item.blocked = Get16(b, std::size_t(flagAt));
    const std::uint64_t length = Get32(b, std::size_t(flagAt) + 2);
    const std::uint64_t dataAt = flagAt + 6;
    // The check on flagAt + 6 above keeps this subtraction from wrapping. Bytes beyond the data
    // are allowed, since further records may follow.
    if (b.size() - dataAt < length) {
        r.error = ExtentError::Truncated;
        r.item = {};
        return r;
    }
    r.item.data.assign(b.begin() + std::ptrdiff_t(dataAt), b.begin() + std::ptrdiff_t(dataAt + length));
    r.size = dataAt + length;
    r.error = ExtentError::None;
    return r;
}

std::array<std::uint8_t, kFinEntryBytes> EncodeFinEntry(FinEntry entry)
{
    std::vector<std::uint8_t> v;
    Put32(v, entry.offset);
    Put32(v, entry.size);
    std::array<std::uint8_t, kFinEntryBytes> out{};
    for (std::size_t i = 0; i < kFinEntryBytes; ++i) out[i] = v[i];
    return out;
}

std::vector<FinEntry> DecodeFinEntries(std::span<const std::uint8_t> b)
{
    std::vector<FinEntry> out;
    // The index moves on by 8 only after 8 bytes were found left, so the unsigned difference
    // cannot wrap.
    for (std::size_t at = 0; b.size() - at >= kFinEntryBytes; at += kFinEntryBytes)
        out.push_back({Get32(b, at), Get32(b, at + 4)});
    return out;
}

bool FinEntriesCover(std::span<const FinEntry> entries, std::uint64_t fileSize)
{
    std::uint64_t covered = 0;
    // covered is the next offset still needed. Entries {10,5} and {0,10} for a 15-byte file reach
    // 10 in the first pass and 15 in the second. A pass without progress ends the walk, so a gap
    // or an entry of size 0 cannot loop forever.
    for (;;) {
        const std::uint64_t before = covered;
        for (const FinEntry& e : entries)
            if (e.offset == covered) covered += e.size;
        if (covered == before || covered >= fileSize) break;
    }
    // Overshooting the file's end is not coverage, while an empty file with no entries is covered.
    return covered == fileSize;
}

}  // namespace fernwick
