// Tests of the quarantine-log object: the extent record and database formats
// in process, and the object itself across processes (a client process adds
// items through COM to Fernwick.exe, this process reads the database back).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ExtentRecord.h"
#include "OutsideTestKit.h"
#include "QtineDb.h"
#include "QtineDbFile.h"

using namespace fernwick;
using outsidetest::BinDir;
using outsidetest::NewFolder;
using outsidetest::RunCaptured;

namespace {

// The registration test runs this installed program, while the client is taken from the test
// folder.
const char kInstalled[] = "C:\\Program Files\\Fernwick\\Fernwick.exe";

// Taking int lets a list mix characters and numbers without a cast for each; every value is cut to
// its low byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> v;
    for (int b : list) v.push_back(std::uint8_t(b));
    return v;
}

// Writes the low byte first and a zero after it, which is right for ASCII only. No terminator is
// added, so callers append one where the layout needs it.
void AppendUtf16(std::vector<std::uint8_t>& v, const char* ascii)
{
    for (; *ascii; ++ascii) {
        v.push_back(std::uint8_t(*ascii));
        v.push_back(0);
    }
}

// Ticket, data and flag vary between tests; the other texts are fixed, and the lengths worked out
// in the tests below depend on them. Each char is widened by itself, so the texts must be ASCII.
QuarantineItem Item(const char* ticket, std::string data, std::uint16_t blocked = 0)
{
    auto u = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    QuarantineItem i;
    i.ticket = u(ticket);
    i.virusName = u("EICAR-Test");
    i.fileName = u("eicar.com");
    i.extraText = u("");
    i.senders = u("Ann <ann@example.com>");
    i.recipients = u("Bob <bob@example.com>; Cy <cy@example.com>");
    i.blocked = blocked;
    i.data.assign(data.begin(), data.end());
    return i;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Must match the client's output to the byte, newline included, because tests join several of
// these and compare the whole output.
std::string Hr(HRESULT hr)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "hr=0x%08lX\n", static_cast<unsigned long>(hr));
    return buf;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Lays the records end to end and notes the size so far as each one's offset. Offsets are added to
// the caller's vector, which should start empty. The function returns void because ASSERT_TRUE
// needs that, and a failure there leaves only this function, not the test.
void WriteExtent(const std::string& path, const std::vector<std::vector<std::uint8_t>>& records,
                 std::vector<std::uint32_t>* offsets)
{
    std::string bytes;
    for (const auto& r : records) {
        offsets->push_back(std::uint32_t(bytes.size()));
        bytes.append(r.begin(), r.end());
    }
    ASSERT_TRUE(outsidetest::WriteWholeFile(path, bytes));
}

// The acknowledgements of an extent file are kept beside it, under the same name with ".fin"
// added.
std::vector<FinEntry> FinOf(const std::string& extent)
{
    std::string fin = outsidetest::ReadWholeFile(extent + ".fin");
    return DecodeFinEntries(std::span(reinterpret_cast<const std::uint8_t*>(fin.data()), fin.size()));
}

// Expects exit code 0, which says only that the object was made and the commands were run; the
// result of each operation has to be read from the returned output. A test that expects creation
// to fail must call RunCaptured itself.
std::string Client(const std::string& args)
{
    auto r = RunCaptured("\"" + BinDir() + "fernwick_client.exe\" " + args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

}  // namespace

TEST(ExtentRecord, EncodesTheRecordLayoutByteForByte)
{
    QuarantineItem item;
    item.ticket = u"T1";
    item.fileName = u"a";
    item.blocked = 1;
    item.data = {0xAA, 0xBB, 0xCC};
    // Signature, N = 2 + 0 + 1 + 0 + 0 + 0 + 7 = 10, the text block, flag, L, data.
    std::vector<std::uint8_t> expected;
    // The signature is 16 characters, so 32 bytes, which puts N at offset 32 and the text block at
    // offset 36.
    AppendUtf16(expected, "P&VVirusExtent46");
    for (int b : {10, 0, 0, 0}) expected.push_back(std::uint8_t(b));
    for (int b : {int('T'), 0, int('1'), 0, 0, 0, /*virus*/ 0, 0, int('a'), 0, 0, 0, /*extra*/ 0, 0,
                  /*senders*/ 0, 0, /*recipients*/ 0, 0, /*final*/ 0, 0})
        expected.push_back(std::uint8_t(b));
    for (int b : {1, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}) expected.push_back(std::uint8_t(b));
    // The 42 fixed bytes are the signature (32), N (4), the flag (2) and L (4). With 10 text units
    // and 3 data bytes the record takes 65.
    ASSERT_EQ(expected.size(), 42u + 2 * 10 + 3);

    auto encoded = EncodeExtentRecord(item);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, expected);
    auto decoded = DecodeExtentRecord(expected);
    EXPECT_EQ(decoded.error, ExtentError::None);
    EXPECT_EQ(decoded.size, expected.size());
    EXPECT_EQ(decoded.item, item);

    QuarantineItem empty;
    // Even without any text there are six terminators and the final 0, so 7 is the smallest N, and
    // the record is 42 + 14 = 56 bytes.
    EXPECT_EQ(ExtentTextUnits(empty), 7u);
    EXPECT_EQ(EncodeExtentRecord(empty)->size(), 42u + 14);
}

TEST(ExtentRecord, RefusesDamagedRecords)
{
    const std::vector<std::uint8_t> good = *EncodeExtentRecord(Item("OB1_2_a_b", "data"));
    // Each call changes a single byte in a fresh copy, so a case fails for one reason and does not
    // affect the next.
    auto with = [&](std::size_t at, std::uint8_t value) {
        auto v = good;
        v[at] = value;
        return v;
    };
    // Reads only the low byte of N, which is enough while N is below 256. Here the texts have 9 +
    // 10 + 9 + 0 + 21 + 42 = 91 units, and 7 more make 98.
    const std::size_t n = good[32];
    // The offsets follow from the layout: N is at 32, the final 0 at 36 + 2 * 97 = 230, and L
    // starts 8 bytes before the end because the data is 4 bytes long. Setting its low byte to 255
    // claims far more data than there is. Two wrong bytes already count as a bad signature, while
    // no bytes at all count as truncated.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ExtentError error;
    } cases[] = {
        {"empty", {}, ExtentError::Truncated},
        {"other bytes", Bytes({'x', 'y'}), ExtentError::BadSignature},
        {"signature changed", with(2, '?'), ExtentError::BadSignature},
        {"N below 7", with(32, 6), ExtentError::BadTextBlock},
        {"N one short of the texts", with(32, std::uint8_t(n - 1)), ExtentError::BadTextBlock},
        {"no final 0", with(36 + 2 * (n - 1), 'z'), ExtentError::BadTextBlock},
        {"cut in the text block", std::vector<std::uint8_t>(good.begin(), good.begin() + 50), ExtentError::Truncated},
        {"cut in the data", std::vector<std::uint8_t>(good.begin(), good.end() - 1), ExtentError::Truncated},
        {"L beyond the end", with(good.size() - 8, 0xFF), ExtentError::Truncated},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeExtentRecord(c.bytes).error, c.error) << c.name;
    // Bytes after the record belong to the next record.
    auto two = good;
    // The decoder has to report the size of the first record only, as a caller can use it to find
    // where the next one starts.
    two.insert(two.end(), good.begin(), good.end());
    EXPECT_EQ(DecodeExtentRecord(two).size, good.size());
}

TEST(FinEntries, CoverTheFileOnlyWithoutAGap)
{
    const std::uint32_t a = 100, b = 60;
    // An entry is an offset and a size: 0 to 100 and 100 to 160 together cover all 160 bytes.
    // Without the first the start is open, and without the second the end is.
    EXPECT_TRUE(FinEntriesCover(std::vector<FinEntry>{{0, a}, {a, b}}, a + b));
    EXPECT_TRUE(FinEntriesCover(std::vector<FinEntry>{{a, b}, {0, a}}, a + b));  // any order
    EXPECT_FALSE(FinEntriesCover(std::vector<FinEntry>{{a, b}}, a + b));
    EXPECT_FALSE(FinEntriesCover(std::vector<FinEntry>{{0, a}}, a + b));
    // Two 32-bit values, offset first, each with its low byte first.
    auto bytes = EncodeFinEntry({0x01020304, 0x0A0B0C0D});
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), Bytes({4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST(QtineDb, SkipsARecordCutByACrashAndKeepsTheOthers)
{
    StoredItem one{ItemSource::Direct, 1000, Item("T1", "one")};
    StoredItem two{ItemSource::Extent, 2000, Item("T2", std::string(300, 'x'), 1)};
    StoredItem three{ItemSource::Direct, 3000, Item("T3", "")};
    auto file = DbFileHeader();
    auto r1 = *EncodeDbRecord(one), r2 = *EncodeDbRecord(two), r3 = *EncodeDbRecord(three);
    file.insert(file.end(), r1.begin(), r1.end());
    // The whole record is 520 bytes: 12 of frame, 40 fixed, 168 of text and 300 of data. Only 100
    // of them and the 220 of the third record are left, so the claimed length runs past the end
    // and the scan steps on byte by byte to the next marker.
    file.insert(file.end(), r2.begin(), r2.begin() + 100);  // the crash cut this one
    file.insert(file.end(), r3.begin(), r3.end());          // appended after the restart
    DbScan scan = ScanDb(file);
    ASSERT_TRUE(scan.headerOk);
    ASSERT_EQ(scan.items.size(), 2u);
    EXPECT_EQ(scan.items[0], one);
    EXPECT_EQ(scan.items[1], three);
    EXPECT_EQ(scan.damagedBytes, 100u);

    auto flipped = DbFileHeader();
    flipped.insert(flipped.end(), r2.begin(), r2.end());
    // The last four bytes are the checksum, so this one lies in the data. The lengths stay valid,
    // and only the checksum can refuse the record.
    flipped[flipped.size() - 10] ^= 1;  // fails the checksum
    EXPECT_TRUE(ScanDb(flipped).items.empty());
    // Four bytes are fewer than the 16 of a header, so the file is refused before any record is
    // looked for.
    EXPECT_FALSE(ScanDb(Bytes({'M', 'Z', 0, 0})).headerOk);
}

TEST(FernwickObject, ClientAddsItemsBothWaysAndAnotherProcessReadsThemBack)
{
    const std::string dir = NewFolder("fernwick");
    const std::string db = dir + "Quarantine.fqd";
    const std::string data = dir + "item.qtn";
    // The length is given because the text holds a zero byte, at which the string would otherwise
    // end. The 37 bytes are the 36 characters and the literal's closing zero, so the test shows
    // that data passes through unchanged whatever its bytes.
    ASSERT_TRUE(outsidetest::WriteWholeFile(data, std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR\0\x01\xFF", 37)));
    const std::string extent = dir + "qExt0000";
    std::vector<std::uint32_t> offsets;
    // One large record and one with no data at all, so that the second offset depends on the full
    // size of the first.
    QuarantineItem e1 = Item("OB1_1_srv_e1", std::string(70000, 'e'));
    QuarantineItem e2 = Item("OB1_2_srv_e2", "", 1);
    WriteExtent(extent, {*EncodeExtentRecord(e1), *EncodeExtentRecord(e2)}, &offsets);

    // One client process runs all six operations in order, so a single object sees direct adds,
    // extent records and a call from another thread. The second extent call uses the offset noted
    // when the file was written.
    std::string out = Client("db \"" + db +
                             "\" add OB1_0_srv_d1 EICAR-Test eicar.com 0 \"" + data +
                             "\" \"<null>\" \"Ann <ann@example.com>\" \"Bob <bob@example.com>\"" +
                             " extent \"" + extent + "\" 0 extent \"" + extent + "\" " + std::to_string(offsets[1]) +
                             " thread-add OB1_3_srv_t1 Virus-2 body.txt 1 \"<null>\" extra \"<null>\" rcpt" +
                             " extent \"" + extent + "\" 0");
    // The last call hands the first extent record over again: stored once only.
    EXPECT_EQ(out, Hr(S_OK) + Hr(S_OK) + Hr(S_OK) + Hr(S_OK) + Hr(S_OK) + Hr(S_FALSE));

    DbRead read = ReadDatabase(Wide(db));
    ASSERT_EQ(read.error, 0u);
    // Five calls hand over an item but only four are stored, in the order of the calls: the direct
    // one, both extent records, then the one from the other thread.
    ASSERT_EQ(read.scan.items.size(), 4u);
    EXPECT_EQ(read.scan.damagedBytes, 0u);
    const QuarantineItem& d1 = read.scan.items[0].item;
    EXPECT_EQ(read.scan.items[0].source, ItemSource::Direct);
    EXPECT_EQ(Narrow(d1.ticket), "OB1_0_srv_d1");
    EXPECT_EQ(Narrow(d1.virusName), "EICAR-Test");
    EXPECT_EQ(Narrow(d1.fileName), "eicar.com");
    // The client passed a null text here, and it reads back as an empty one; the database format
    // has no separate mark for null.
    EXPECT_EQ(d1.extraText, u"");
    EXPECT_EQ(Narrow(d1.senders), "Ann <ann@example.com>");
    EXPECT_EQ(Narrow(d1.recipients), "Bob <bob@example.com>");
    EXPECT_EQ(std::string(d1.data.begin(), d1.data.end()), outsidetest::ReadWholeFile(data));
    EXPECT_EQ(read.scan.items[1].source, ItemSource::Extent);
    EXPECT_EQ(read.scan.items[1].item, e1);
    EXPECT_EQ(read.scan.items[2].item, e2);
    const QuarantineItem& t1 = read.scan.items[3].item;
    EXPECT_EQ(Narrow(t1.ticket), "OB1_3_srv_t1");
    EXPECT_EQ(t1.blocked, 1);
    EXPECT_EQ(Narrow(t1.extraText), "extra");
    EXPECT_TRUE(t1.senders.empty());
    // No stream was passed for this item, which is stored as data of length 0.
    EXPECT_TRUE(t1.data.empty());

    // Each record acknowledged once it was stored, and the file is covered.
    const std::uint32_t size0 = offsets[1];
    // The records lie end to end, so the second takes all that is left after the first.
    const std::uint32_t size1 = std::uint32_t(outsidetest::ReadWholeFile(extent).size()) - size0;
    auto fin = FinOf(extent);
    // At least two, since the test leaves open whether handing over the first record again adds
    // another entry.
    ASSERT_GE(fin.size(), 2u);
    EXPECT_EQ(fin[0], (FinEntry{0, size0}));
    EXPECT_EQ(fin[1], (FinEntry{size0, size1}));
    EXPECT_TRUE(FinEntriesCover(fin, size0 + size1));

    // The reader tool prints the same items.
    auto dump = RunCaptured("\"C:\\Program Files\\Fernwick\\qtinedump.exe\" \"" + db + "\"");
    EXPECT_EQ(dump.exitCode, 0);
    // The number counts items in file order from 1, so this is the item added from the other
    // thread, which is stored as direct.
    EXPECT_NE(dump.output.find("item=4\tsource=direct\t"), std::string::npos) << dump.output;
    // Matching the tabs as well checks the order of the fields and that nothing stands between
    // them.
    EXPECT_NE(dump.output.find("\tticket=OB1_2_srv_e2\tvirus=EICAR-Test\tfile=eicar.com\tblocked=1\t"),
              std::string::npos);
}

TEST(FernwickObject, RefusesBadExtentRecordsWithoutLosingTheGoodOnes)
{
    const std::string dir = NewFolder("fernwick");
    const std::string db = dir + "q.fqd";
    const std::string extent = dir + "qExt0003";
    auto bad = *EncodeExtentRecord(Item("OB2_9_srv_bad", "bad"));
    // Damages the signature but keeps the length, so the offsets of the records after it still
    // hold.
    bad[0] = 'Q';
    auto cut = *EncodeExtentRecord(Item("OB2_8_srv_cut", "the end is missing"));
    // This record goes last in the file; anywhere else the bytes of the next record would fill the
    // gap of five.
    cut.resize(cut.size() - 5);
    std::vector<std::uint32_t> at;
    WriteExtent(extent,
                {*EncodeExtentRecord(Item("OB2_1_srv_g1", "good one")), bad,
                 *EncodeExtentRecord(Item("OB2_2_srv_g2", "good two")), cut},
                &at);
    const std::string x = " extent \"" + extent + "\" ";
    // The offsets are, in turn, a good record, the damaged one, a byte inside it, the second good
    // one, the cut one and a place far past the end. The last call names a file that does not
    // exist.
    std::string out = Client("db \"" + db + "\"" + x + std::to_string(at[0]) + x + std::to_string(at[1]) + x +
                             std::to_string(at[1] + 1) + x + std::to_string(at[2]) + x + std::to_string(at[3]) + x +
                             "999999 extent \"" + dir + "missing\" 0");
    // Every kind of unusable record gives this one result, whereas a file that cannot be opened
    // gives its Win32 error instead.
    const HRESULT kBad = HRESULT(0x80040A01L);
    EXPECT_EQ(out, Hr(S_OK) + Hr(S_OK) + Hr(kBad) + Hr(kBad) + Hr(S_OK) + Hr(kBad) + Hr(kBad) +
                       Hr(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));

    DbRead read = ReadDatabase(Wide(db));
    // The second good record was handed over after two refusals, so this also shows that a refusal
    // does not stop later items from being stored.
    ASSERT_EQ(read.scan.items.size(), 2u);
    EXPECT_EQ(Narrow(read.scan.items[0].item.ticket), "OB2_1_srv_g1");
    EXPECT_EQ(Narrow(read.scan.items[1].item.ticket), "OB2_2_srv_g2");
    auto fin = FinOf(extent);
    ASSERT_EQ(fin.size(), 2u);
    // The entries hold the offsets of the good records only, leaving gaps at the damaged and the
    // cut one.
    EXPECT_EQ(fin[0].offset, at[0]);
    EXPECT_EQ(fin[1].offset, at[2]);
    // The bad records are never acknowledged, so the file is kept.
    EXPECT_FALSE(FinEntriesCover(fin, outsidetest::ReadWholeFile(extent).size()));
}

// Changes the registration of the whole machine, so it must not run beside other tests that create
// the object. It registers the program again and then creates the object once more to show that
// this worked.
TEST(FernwickObject, NotMadeOnceUnregistered)
{
    ASSERT_EQ(RunCaptured(std::string("\"") + kInstalled + "\" /UnregServer").exitCode, 0);
    // Called without operations, because the client fails while making the object, before it reads
    // any.
    auto r = RunCaptured("\"" + BinDir() + "fernwick_client.exe\"");
    EXPECT_EQ(r.exitCode, 3);
    // Searching backwards from position 0 tests the start of the output only. Any failure code
    // beginning with 8 passes; the exact one is left open.
    EXPECT_EQ(r.output.rfind("create=0x8", 0), 0u) << r.output;
    ASSERT_EQ(RunCaptured(std::string("\"") + kInstalled + "\" /RegServer").exitCode, 0);
    EXPECT_EQ(Client("db \"" + NewFolder("fernwick") + "x.fqd\""), Hr(S_OK));
}

TEST(FernwickObject, TestHooksTakeTheExtentAndDatabaseInterfacesAway)
{
    HKEY key;
    // Writing below HKEY_LOCAL_MACHINE needs administrator rights. The values must be set before
    // the client starts, so that they are there when the object is made.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fernwick\\QTine", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueExA(key, "TestWithoutExtentLog", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one);
    RegSetValueExA(key, "TestWithoutDatabase", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    const std::string dir = NewFolder("fernwick");
    // The first two operations fail for want of an interface, but the client prints that and goes
    // on, so the add still runs without a database having been named.
    std::string out = Client("db \"" + dir + "q.fqd\" extent \"" + dir + "qExt0000\" 0" +
                             " add OB3_1_srv_h1 V f 0 \"<null>\" \"<null>\" \"<null>\" \"<null>\"");
    // Done before the output is checked, so that a failed check cannot leave the hooks set for
    // later tests. It removes the key with all its values.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fernwick\\QTine");
    EXPECT_EQ(out, Hr(E_NOINTERFACE) + Hr(E_NOINTERFACE) + Hr(S_OK));
    // Without a database name the item went to the default database beside the program.
    DbRead read = ReadDatabase(L"C:\\Program Files\\Fernwick\\Quarantine.fqd");
    ASSERT_EQ(read.error, 0u);
    // This database is not in a fresh folder and may hold other items, so only the last one is
    // compared. The check for an empty list comes first because back() needs an element.
    ASSERT_FALSE(read.scan.items.empty());
    EXPECT_EQ(Narrow(read.scan.items.back().item.ticket), "OB3_1_srv_h1");
}
