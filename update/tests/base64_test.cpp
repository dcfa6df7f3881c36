// The Base64 codec: known texts both ways, padding, line handling, bounds.
#include "Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the Base64 encoder and the line decoder against fixed pairs of input and expected result,
// with the buffer limits tested apart. The tests encode through this helper, whose 512 bytes hold
// each text used here with its terminator.
std::string Encode(const std::string& s)
{
    char out[512];
    Base64Encode(s.data(), s.size(), out, sizeof out);
    return out;
}

} // namespace

TEST(Base64, EncodesKnownTexts)
{
    struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.plain), c.encoded) << c.plain;
    std::string encoded = Encode(std::string(50, 'q'));
    // 50 bytes are 16 groups of three and a rest of two, so 17 groups of four characters, 68 in
    // all; the text stays on one line.
    EXPECT_EQ(encoded.size(), 68u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(Base64, EncodeRefusesAShortBuffer)
{
    char out[8] = "xxxxxxx";
    // Four bytes encode to eight characters and the terminator needs a ninth, so this buffer is
    // one short: the result is 0 and the text is emptied, not cut.
    EXPECT_EQ(Base64Encode("foob", 4, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Base64Encode("foob", 4, out, 9), 8u);
}

TEST(Base64, DecodesALine)
{
    struct {
        const char* text;
        const char* plain;
        int error;
    } cases[] = {
        {"Zm9v", "foo", 0},
        {"  Zm9vYmFy", "foobar", 0},
        {"\tZm9v\r\n", "foo", 1},       // CR is outside the alphabet
        {"Zm9v\nZm9v", "foo", 0},       // one line only
        {"Zm9v YmFy", "foo", 0},        // a blank ends the line
        {"Zm8=", "fo", 1},              // padding ends the decoding with the mark
        {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame", 1},
        {"Zm9v!YmFy", "foo", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        unsigned char out[64];
        // Starts at a value no row expects, so the empty line has to write its 0.
        std::size_t cb = 99;
        EXPECT_EQ(Base64DecodeLine(c.text, out, sizeof out, &cb), c.error) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), c.plain) << c.text;
        EXPECT_EQ(cb, std::string(c.plain).size()) << c.text;
    }
}

TEST(Base64, DecodeStopsAtTheOutputsEnd)
{
    unsigned char out[4];
    std::size_t cb = 0;
    // Room for one group of three and the terminator: the second group is dropped whole.
    EXPECT_EQ(Base64DecodeLine("Zm9vYmFy", out, sizeof out, &cb), 1);
    EXPECT_EQ(cb, 3u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "foo");
}
