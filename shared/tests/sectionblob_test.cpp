// Section blobs: golden bytes written from the format's table, round trips,
// and a table of truncated and corrupted blobs that must not unpack.
#include "SectionBlob.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cvxblob;

namespace {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v) { b.push_back(v); return *this; }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    Bytes& wname(const char* s) { for (; *s; ++s) u16(uint8_t(*s)); return u16(0); }
    Bytes& text(const char* s) { for (; *s; ++s) u8(uint8_t(*s)); return u8(0); }
    Bytes& pad8(size_t from) { while ((b.size() - from) % 8) u8(0); return *this; }
    Bytes& raw(std::initializer_list<uint8_t> v) { b.insert(b.end(), v); return *this; }
};

}  // namespace

// A section with a number, a text, a text list, a number list and a list of
// byte strings, laid out by hand from the format table.
TEST(SectionBlob, PacksTheTableLayout) {
    Section s;
    s.hasName = true;
    s.name = Widen("AB");
    s.props.push_back(Prop::Long(0x00700003, 0xFFFFFFFF));
    s.props.push_back(Prop::Text(0x0071001E, "C:\\Q"));
    Prop texts;
    texts.tag = 0x0062101E;
    texts.texts = {"EXE", "DO?"};
    s.props.push_back(texts);
    Prop longs;
    longs.tag = 0x001E1003;
    longs.longs = {1, 0, 7};
    s.props.push_back(longs);
    Prop bins;
    bins.tag = 0x001C1102;
    bins.bins = {{0xAA, 0xBB, 0xCC}, {}};
    s.props.push_back(bins);
    Prop ft = Prop::Time(0x00300040, 0x01C0A0B0C0D0E0F0ull);
    s.props.push_back(ft);

    Bytes x;
    x.wname("AB").u32(0x10101010).u32(1).u32(6);
    size_t base = x.b.size();
    // records: 6 x 16 bytes = 96; data from offset 96
    x.u32(0x00700003).u32(0).u32(0xFFFFFFFF).u32(0);
    x.u32(0x0071001E).u32(0).u32(96).u32(0);            // "C:\Q\0" padded to 8: 96..104
    x.u32(0x0062101E).u32(0).u32(2).u32(104);           // offsets 8 bytes, texts 8 -> 16: 104..120
    x.u32(0x001E1003).u32(0).u32(3).u32(120);           // 12 -> 16: 120..136
    x.u32(0x001C1102).u32(0).u32(2).u32(136);           // 2 records 16, bytes 3 -> 8: 136..160
    x.u32(0x00300040).u32(0).u64(0x01C0A0B0C0D0E0F0ull);
    ASSERT_EQ(x.b.size() - base, 96u);
    x.text("C:\\Q").pad8(base);
    x.u32(112).u32(116).text("EXE").text("DO?").pad8(base);
    x.u32(1).u32(0).u32(7).pad8(base);
    x.u32(3).u32(152).u32(0).u32(160).raw({0xAA, 0xBB, 0xCC}).pad8(base);

    std::vector<uint8_t> out;
    ASSERT_EQ(Pack(s, out), kOk);
    EXPECT_EQ(out, x.b);

    Section back;
    ASSERT_EQ(Unpack(out, back), kOk);
    EXPECT_TRUE(back.NameIs("AB"));
    ASSERT_EQ(back.props.size(), 6u);
    EXPECT_EQ(back.props[0].ul, 0xFFFFFFFFu);
    EXPECT_EQ(back.props[1].str, "C:\\Q");
    EXPECT_EQ(back.props[2].texts, (std::vector<std::string>{"EXE", "DO?"}));
    EXPECT_EQ(back.props[3].longs, (std::vector<uint32_t>{1, 0, 7}));
    EXPECT_EQ(back.props[4].bins[0], (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(back.props[4].bins[1].empty());
    EXPECT_EQ(back.props[5].ft, 0x01C0A0B0C0D0E0F0ull);
}

TEST(SectionBlob, UnnamedRecordStartsWithTheNulAlone) {
    Section s;
    s.props.push_back(Prop::Long(0x00270003, 5));
    std::vector<uint8_t> out;
    ASSERT_EQ(Pack(s, out), kOk);
    Bytes x;
    x.u16(0).u32(0x10101010).u32(1).u32(1).u32(0x00270003).u32(0).u32(5).u32(0);
    EXPECT_EQ(out, x.b);
    Section back;
    ASSERT_EQ(Unpack(out, back), kOk);
    EXPECT_FALSE(back.hasName);
}

TEST(SectionBlob, RefusesToPackAnEmptyList) {
    for (uint32_t tag : {0x0062101Eu, 0x001E1003u, 0x001C1102u}) {
        Section s;
        Prop p;
        p.tag = tag;
        s.props.push_back(p);
        std::vector<uint8_t> out;
        EXPECT_EQ(Pack(s, out), kInvalidArg) << std::hex << tag;
    }
}

// Every blob below is refused; none may be read past its end (the test runs
// the natively fuzzed reader; under Wine a bad read would crash the test).
TEST(SectionBlob, RefusesTruncatedAndCorruptedBlobs) {
    Section s;
    s.hasName = true;
    s.name = Widen("TRSKADMIN");
    s.props.push_back(Prop::Text(0x0004001E, "C:\\TEMP"));
    Prop texts;
    texts.tag = 0x0008101E;
    texts.texts = {"one", "two"};
    s.props.push_back(texts);
    Prop bins;
    bins.tag = 0x00071102;
    bins.bins = {{1, 2, 3, 4}};
    s.props.push_back(bins);
    std::vector<uint8_t> good;
    ASSERT_EQ(Pack(s, good), kOk);
    const size_t head = 2 * 9 + 2, arr = head + 12;

    auto at32 = [](std::vector<uint8_t> b, size_t off, uint32_t v) {
        std::memcpy(&b[off], &v, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"name without NUL", {'A', 0, 'B', 0}},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + arr)},
        {"signature", at32(good, head, 0x10101011)},
        {"version", at32(good, head + 4, 2)},
        {"count larger than the records", at32(good, head + 8, 4)},
        {"huge count", at32(good, head + 8, 0x10000000)},
        {"unknown type", at32(good, arr, 0x00040102)},
        {"text offset past the end", at32(good, arr + 8, 0x7FFFFFF0)},
        {"text offset inside the records", at32(good, arr + 8, 4)},
        {"list count huge", at32(good, arr + 16 + 8, 0x40000000)},
        {"list count zero", at32(good, arr + 16 + 8, 0)},
        {"list offset past the end", at32(good, arr + 16 + 12, 0xFFFFFFF0)},
    };
    // The byte-string records of the third property, where the packer put them.
    {
        uint32_t binRec = 0;
        std::memcpy(&binRec, &good[arr + 32 + 12], 4);
        cases.push_back({"binary length past the end", at32(good, arr + binRec, 0x00FFFFFF)});
        cases.push_back({"binary offset past the end", at32(good, arr + binRec + 4, 0xFFFFFF00)});
    }
    // A text without its NUL at the very end of the blob.
    {
        Section t;
        t.props.push_back(Prop::Text(0x0004001E, "abcdefg"));  // 7 characters + NUL = 8
        std::vector<uint8_t> b;
        ASSERT_EQ(Pack(t, b), kOk);
        b.back() = 'h';
        cases.push_back({"text without NUL", b});
    }
    // Cut anywhere before the last value's final byte (4 bytes, then 4 of padding).
    for (size_t n = 0; n + 4 < good.size(); ++n)
        cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + n)});

    for (const auto& c : cases) {
        Section out;
        EXPECT_EQ(Unpack(c.blob, out), kFail) << c.what << " (" << c.blob.size() << " bytes)";
    }
}
