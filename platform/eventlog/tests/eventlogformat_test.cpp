// The Application log's file format: golden bytes written from the format
// note in README.md, the checks that reject damaged records, and how a scan
// tells an unfinished append from damage.
#include "EventLogFormat.h"

#include <gtest/gtest.h>

using namespace cvx::eventlog;

namespace {

// The values must stay in step with kSampleBytes, which spells out this same record byte by byte;
// a change here needs the matching bytes, lengths and padding there.
EventRecord SampleRecord()
{
    EventRecord r;
    r.recordNumber = 7;
    // The two times differ by one, so swapping the fields would show up in the byte comparison.
    r.timeGenerated = 0x5F5E1000;
    r.timeWritten = 0x5F5E1001;
    r.eventId = 0x40000064;
    r.eventType = 4;
    r.category = 3;
    r.source = u"Ab";
    r.computer = u"PC";
    // The empty string still costs its two-byte terminator: 6 + 6 + 4 + 2 gives the 18 text bytes.
    r.strings = {u"x", u""};
    // Three bytes end the data at 40 + 18 + 3 = 61, so padding up to 64 is exercised too.
    r.data = {0xDE, 0xAD, 0xBE};
    return r;
}

// 40-byte header, texts of 18 bytes, 3 data bytes, 3 zeros to a multiple of
// four, the length again: 68 bytes.
const std::vector<std::uint8_t> kSampleBytes = {
    0x44, 0x00, 0x00, 0x00,  // length
    0x43, 0x56, 0x58, 0x45,  // "CVXE"
    0x07, 0x00, 0x00, 0x00,  // record number
    0x00, 0x10, 0x5E, 0x5F,  // time generated
    0x01, 0x10, 0x5E, 0x5F,  // time written
    0x64, 0x00, 0x00, 0x40,  // event id
    0x04, 0x00,              // type
    0x03, 0x00,              // category
    0x02, 0x00,              // string count
    0x00, 0x00,              // reserved
    0x12, 0x00, 0x00, 0x00,  // text bytes
    0x03, 0x00, 0x00, 0x00,  // data bytes
    0x41, 0x00, 0x62, 0x00, 0x00, 0x00,  // "Ab"
    0x50, 0x00, 0x43, 0x00, 0x00, 0x00,  // "PC"
    0x78, 0x00, 0x00, 0x00,              // "x"
    0x00, 0x00,                          // ""
    0xDE, 0xAD, 0xBE,                    // data
    0x00, 0x00, 0x00,                    // padding
    0x44, 0x00, 0x00, 0x00,              // length again
};

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(EventLogFormat, WritesRecordAndHeaderAsDocumented)
{
    auto bytes = EncodeRecord(SampleRecord());
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(bytes);
    EXPECT_EQ(kSampleBytes, *bytes);
    const std::vector<std::uint8_t> header = {'C', 'V', 'X', 'E', 'V', 'L', 'O', 'G', 1, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_EQ(header, FileHeader());

    // Decodes the golden bytes rather than the encoder's output, so a mistake shared by both
    // directions can't cancel out.
    Decoded d = DecodeRecord(kSampleBytes);
    ASSERT_EQ(DecodeStatus::Ok, d.status);
    EXPECT_EQ(kSampleBytes.size(), d.size);
    EXPECT_EQ(SampleRecord(), d.record);
}

TEST(EventLogFormat, RejectsDamagedRecords)
{
    // One overwritten byte of kSampleBytes and the status it must lead to.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        DecodeStatus expected;
    };
    // Offsets count from the record's start, and each value replaces the low byte of a
    // little-endian field, except in the magic and padding cases. A data size of 8 would end at 58
    // + 8 = 66, past the trailing length at 64. A length of 0x48 asks for 72 bytes where 68 exist,
    // which is Incomplete because more bytes could still complete it.
    const Case cases[] = {
        {"wrong magic", 4, 0x44, DecodeStatus::Invalid},
        {"length not a multiple of 4", 0, 0x45, DecodeStatus::Invalid},
        {"length below the minimum", 0, 0x28, DecodeStatus::Invalid},
        {"trailing length differs", 64, 0x40, DecodeStatus::Invalid},
        {"one string too many", 28, 0x03, DecodeStatus::Invalid},
        {"one string too few", 28, 0x01, DecodeStatus::Invalid},
        {"odd text length", 32, 0x11, DecodeStatus::Invalid},
        {"data longer than the record", 36, 0x08, DecodeStatus::Invalid},
        {"reserved field set", 30, 0x01, DecodeStatus::Invalid},
        {"padding not zero", 62, 0x01, DecodeStatus::Invalid},
        {"length beyond the bytes", 0, 0x48, DecodeStatus::Incomplete},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps the damage to a single byte.
        auto bytes = kSampleBytes;
        bytes[c.offset] = c.value;
        EXPECT_EQ(c.expected, DecodeRecord(bytes).status) << c.what;
    }
    // The length field still says 68, so a cut at 50 bytes reads as unfinished, not invalid.
    EXPECT_EQ(DecodeStatus::Incomplete, DecodeRecord(std::span(kSampleBytes).first(50)).status);

    EventRecord nul = SampleRecord();
    // The explicit count of 3 keeps the embedded NUL; without it the string would end after "a".
    // Texts are NUL-terminated in the record, so such a string could not be read back as one.
    nul.strings[0] = std::u16string(u"a\0b", 3);
    EXPECT_FALSE(EncodeRecord(nul));
}

TEST(EventLogFormat, ScanTellsTornTailFromDamage)
{
    auto header = FileHeader();
    auto rec = kSampleBytes;
    auto bigLength = kSampleBytes;
    bigLength[0] = 0xF0;  // claims more than the file holds, yet a record follows
    auto badMagic = kSampleBytes;
    badMagic[5] = 0;
    // Thirty bytes hold the length and magic but end inside the 40-byte record header.
    std::vector<std::uint8_t> partial(kSampleBytes.begin(), kSampleBytes.begin() + 30);
    // With a 16-byte file header and 68-byte records, one is 84 and two is 152.
    std::size_t one = header.size() + rec.size();
    std::size_t two = one + rec.size();

    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        bool damaged;
        bool tornTail;
        std::size_t records;
        // Offset just past the last good record, even when damage lies before it; 0 when the file
        // header is incomplete or foreign.
        std::size_t validEnd;
    };
    // In "damaged length before a record" the bad record starts at 84 and claims 240 bytes of a
    // 220-byte file. Alone that would look like a torn tail, but the good record at 152 proves it
    // is damage, and the scan still counts that record.
    const Case cases[] = {
        {"empty file", {}, false, true, 0, 0},
        {"part of the header", {'C', 'V', 'X', 'E', 'V'}, false, true, 0, 0},
        {"header only", header, false, false, 0, header.size()},
        {"two records", Concat({header, rec, rec}), false, false, 2, two},
        {"part of a record", Concat({header, rec, partial}), false, true, 1, one},
        {"zeros after a record", Concat({header, rec, std::vector<std::uint8_t>(12)}), false, true, 1, one},
        {"foreign header", Concat({{'X', 'V', 'X', 'E', 'V', 'L', 'O', 'G', 1, 0, 0, 0, 16, 0, 0, 0}, rec}), true,
         false, 0, 0},
        {"damaged first record", Concat({header, badMagic, rec}), true, false, 1, two},
        {"damaged length before a record", Concat({header, rec, bigLength, rec}), true, false, 2, two + rec.size()},
        {"damaged last record", Concat({header, rec, badMagic}), true, false, 1, one},
        {"damage, then a torn tail", Concat({header, badMagic, rec, partial}), true, true, 1, two},
    };
    for (const Case& c : cases) {
        LogScan scan = ScanLog(c.file);
        EXPECT_EQ(c.damaged, scan.damaged) << c.what;
        EXPECT_EQ(c.tornTail, scan.tornTail) << c.what;
        EXPECT_EQ(c.records, scan.records.size()) << c.what;
        EXPECT_EQ(c.validEnd, scan.validEnd) << c.what;
    }
}
