// The compressed-RTF codec: the format's published examples, round trips
// through the dictionary's wrap-around, and damaged input.
#include <gtest/gtest.h>

#include <string>

#include "CompressedRtf.h"

namespace {

// Checks the codec against two known values in both directions, then with round trips over varied
// text, then with damaged copies of the first value. The helpers convert between byte vectors,
// spans and strings, so inputs can be written as literals and results compared as text. Damaged
// cases change as little as they can, so that each one reaches the check it is meant for.
std::vector<uint8_t> V(std::initializer_list<int> bytes)
{
    std::vector<uint8_t> v;
    for (int b : bytes)
        v.push_back(uint8_t(b));
    return v;
}

// The span only borrows the string, which must outlive its use.
std::span<const uint8_t> S(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Str(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// The format's two documented examples: a plain document, and one whose
// run reads bytes it writes itself.
const std::vector<uint8_t> kExample1 = V({
    0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7,
    0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20,
    0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f,
    0xa0});
const std::string kText1 = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
// The token 0x0D6E copies 16 bytes from position 214, where "WXYZ" starts, while only four bytes
// exist past that point; the other twelve come from the copy itself. The end token 0x0EB0 holds
// 235, which is 207 plus the 28 raw bytes.
const std::vector<uint8_t> kExample2 = V({
    0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xe2, 0xd4, 0x4b, 0x51,
    0x41, 0x00, 0x04, 0x20, 0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0});
const std::string kText2 = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";

}  // namespace

TEST(CompressedRtf, DecompressesThePublishedExamples)
{
    std::vector<uint8_t> out;
    ASSERT_EQ(rtf::Decompress(kExample1, out), rtf::RtfStatus::Ok);
    EXPECT_EQ(Str(out), kText1);
    ASSERT_EQ(rtf::Decompress(kExample2, out), rtf::RtfStatus::Ok);
    EXPECT_EQ(Str(out), kText2);
}

// Equality of bytes also pins the choice of matches: another choice that decodes to the same text
// would fail here.
TEST(CompressedRtf, CompressesThePublishedExamplesToTheirBytes)
{
    EXPECT_EQ(rtf::Compress(S(kText1)), kExample1);
    EXPECT_EQ(rtf::Compress(S(kText2)), kExample2);
}

TEST(CompressedRtf, RoundTrips)
{
    // Lines repeat every 37, which is 952 bytes, so an earlier copy is still within the 4096-byte
    // dictionary. The whole text is about 23,000 bytes and wraps the dictionary several times.
    std::string wrap;  // well past one dictionary, with repeats far apart
    for (int i = 0; i < 900; ++i)
        wrap += "\\par line " + std::to_string(i % 37) + " of the body\r\n";
    std::string noise;
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run.
    uint32_t x = 12345;
    for (int i = 0; i < 10000; ++i) {
        x = x * 1103515245 + 12345;
        noise.push_back(char(x >> 16));
    }
    // The run of 'x' matches its own output at distance one. The last case needs its explicit
    // length because the literal contains zero bytes.
    const std::string cases[] = {"", "a", "{\\rtf1}", std::string(5000, 'x'), wrap, noise,
                                 std::string("\0\0\0\xff", 4)};
    for (const std::string& raw : cases) {
        std::vector<uint8_t> packed = rtf::Compress(S(raw));
        rtf::RtfHeader h;
        ASSERT_EQ(rtf::ReadHeader(packed, h), rtf::RtfStatus::Ok);
        EXPECT_EQ(h.type, rtf::kTypeCompressed);
        EXPECT_EQ(h.rawSize, raw.size());
        EXPECT_EQ(h.compressedSize + 4, packed.size());
        std::vector<uint8_t> out;
        ASSERT_EQ(rtf::Decompress(packed, out), rtf::RtfStatus::Ok) << raw.size();
        EXPECT_EQ(Str(out), raw);
    }
    // Guards against a compressor that still round-trips but no longer finds the repeats.
    EXPECT_LT(rtf::Compress(S(wrap)).size(), wrap.size() / 3);

    std::vector<uint8_t> plain = rtf::StoreUncompressed(S(kText1));
    std::vector<uint8_t> out;
    ASSERT_EQ(rtf::Decompress(plain, out), rtf::RtfStatus::Ok);
    EXPECT_EQ(Str(out), kText1);
}

TEST(CompressedRtf, RejectsDamagedInput)
{
    // Takes the vector by value, so the shared example stays unchanged.
    auto with = [](std::vector<uint8_t> v, size_t at, uint8_t b) {
        v[at] = b;
        return v;
    };
    // A body whose CRC is right but whose data stop before the end marker.
    std::vector<uint8_t> cut(kExample1.begin(), kExample1.end() - 2);
    // The declared size has to follow the cut, 47 - 4 = 43, or the value would fail as BadSize
    // before its data are decoded.
    cut[0] = uint8_t(cut.size() - 4);
    uint32_t crc = rtf::Crc(std::span(cut).subspan(16));
    for (int i = 0; i < 4; ++i)
        cut[12 + i] = uint8_t(crc >> (8 * i));
    // A raw size larger than the data give.
    std::vector<uint8_t> longer = with(kExample1, 4, 0x2c);
    // The real raw size is 43 (0x2b). The CRC does not cover the header, so 44 and 42 both get
    // past it and reach the decoder.
    std::vector<uint8_t> shorter = with(kExample1, 4, 0x2a);
    // The size cases sit right at the limits: the value has 49 bytes, so 45 is the largest size
    // that fits and 46 fails, while 11 is one below the minimum of 12.
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        rtf::RtfStatus status;
    } cases[] = {
        {"empty", {}, rtf::RtfStatus::TooShort},
        {"header only part", std::vector<uint8_t>(kExample1.begin(), kExample1.begin() + 15),
         rtf::RtfStatus::TooShort},
        {"size beyond data", with(kExample1, 0, 0x2e), rtf::RtfStatus::BadSize},
        {"size below header", with(kExample1, 0, 0x0b), rtf::RtfStatus::BadSize},
        {"huge size", with(kExample1, 3, 0xff), rtf::RtfStatus::BadSize},
        {"unknown type", with(kExample1, 8, 'X'), rtf::RtfStatus::BadType},
        {"crc", with(kExample1, 12, 0xf0), rtf::RtfStatus::BadCrc},
        {"flipped data byte", with(kExample1, 20, 0x73), rtf::RtfStatus::BadCrc},
        {"no end marker", cut, rtf::RtfStatus::Corrupt},
        {"raw size too large", longer, rtf::RtfStatus::Corrupt},
        {"raw size too small", shorter, rtf::RtfStatus::Corrupt},
        {"MELA raw size beyond data", with(rtf::StoreUncompressed(S(kText1)), 4, 0x60), rtf::RtfStatus::BadSize},
    };
    for (const Case& c : cases) {
        // Starts with content, so the emptiness check proves that a failure clears what the caller
        // passed in.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(rtf::Decompress(c.in, out), c.status) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}
