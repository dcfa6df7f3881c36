// The credential scrambler by hand-made blocks of a known key, and the update
// settings key's stored forms and typed reads in this prefix's registry.
#include "CredentialKey.h"
#include "CyclicXorCodec.h"
#include "UpdateKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tests below count on the length of 19, which makes the key stream repeat after 20 bytes, and
// on the upper-case letters, since a small letter XORed with its own capital gives 0x20.
const char kTestKey[] = "ABCDEFGHIJKLMNOPQRS";  // 19 characters

// Returns the count byte followed by the scrambled text. A text that Encode refuses gives an empty
// vector, because Encode then returns 0.
std::vector<unsigned char> Block(const CCyclicXorCodec& codec, const std::string& text)
{
    unsigned char out[CCyclicXorCodec::kMaxBlock + 8] = {};
    size_t cb = codec.Encode(text.c_str(), out, sizeof out);
    return std::vector<unsigned char>(out, out + cb);
}

std::string Base64Of(const CCyclicXorCodec& codec, const std::string& text)
{
    char out[CCyclicXorCodec::kMaxBase64] = {};
    codec.EncodeBase64(text.c_str(), out, sizeof out);
    return out;
}

// The buffer is filled with 'x' and holds no zero, so the result is right only if Decode writes
// its own terminator, also when it refuses a block. cch is the full capacity, terminator included.
std::string Decoded(const CCyclicXorCodec& codec, const std::vector<unsigned char>& block, size_t cch = 260)
{
    std::vector<char> out(cch, 'x');
    codec.Decode(block.data(), block.size(), out.data(), out.size());
    return out.data();
}

std::string DecodedBase64(const CCyclicXorCodec& codec, const char* text, size_t cch = 260)
{
    // Filled with 'x' for the same reason as in Decoded: the terminator has to come from the
    // codec.
    std::vector<char> out(cch, 'x');
    codec.DecodeBase64(text, out.data(), out.size());
    return out.data();
}

}  // namespace

TEST(CyclicXorCodec, WritesTheBlocksAndBase64OfKnownTexts)
{
    CCyclicXorCodec codec(kTestKey);
    struct {
        std::string text;
        std::vector<unsigned char> block;
        // The empty text is a special case: its block is a single zero count, yet its Base64 form
        // is empty and not "AA==". For "a" the bytes 01 20 split into the six-bit groups 0, 18 and
        // 0, which gives "ASA=".
        const char* base64;
    } cases[] = {
        {"", {0x00}, ""},
        {"a", {0x01, 0x20}, "ASA="},                  // 'a' ^ 'A'
        {"ab", {0x02, 0x20, 0x20}, "AiAg"},           // no padding
        {"abc", {0x03, 0x20, 0x20, 0x20}, "AyAgIA=="},
        {"A", {0x01, 0x00}, "AQA="},                  // a plain byte equal to its key byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Block(codec, c.text), c.block) << c.text;
        EXPECT_EQ(Base64Of(codec, c.text), c.base64) << c.text;
        EXPECT_EQ(Decoded(codec, c.block), c.text) << c.text;
        EXPECT_EQ(DecodedBase64(codec, c.base64), c.text) << c.text;
    }
}

TEST(CyclicXorCodec, TheKeyStreamHasAZeroAfterTheKeyAndRestarts)
{
    CCyclicXorCodec codec(kTestKey);
    std::string text(45, 'z');
    std::vector<unsigned char> block = Block(codec, text);
    ASSERT_EQ(block.size(), 46u);
    EXPECT_EQ(block[0], 45);
    for (size_t i = 0; i < text.size(); ++i) {
        size_t k = i % 20;
        // The key's terminating zero takes part in the stream as its twentieth byte. Text byte 18
        // meets 'S', byte 19 meets 0 and byte 20 meets 'A' again.
        unsigned char key = k == 19 ? 0 : static_cast<unsigned char>(kTestKey[k]);
        // Byte 0 of the block is the count, so text byte i is found at 1 + i.
        EXPECT_EQ(block[1 + i], static_cast<unsigned char>('z' ^ key)) << i;
    }
    EXPECT_EQ(block[1 + 19], 'z');  // plain bytes 19 and 39 are stored as they are
    EXPECT_EQ(block[1 + 39], 'z');
    // Each call starts the stream again.
    EXPECT_EQ(Decoded(codec, block), text);
    EXPECT_EQ(Decoded(codec, block), text);
}

TEST(CyclicXorCodec, RefusesLongTextsAndBadBlocksAndKeepsToTheOutputsCapacity)
{
    CCyclicXorCodec codec(kTestKey);
    // 127 is the largest count that a signed byte can hold, so this is the longest text that must
    // survive both forms.
    std::string longest(127, 'p');
    EXPECT_EQ(Decoded(codec, Block(codec, longest)), longest);
    EXPECT_EQ(DecodedBase64(codec, Base64Of(codec, longest).c_str()), longest);

    // The 1 in the first byte shows that a refused Encode clears the output and does not merely
    // return 0. The "x" in the text buffer below does the same for EncodeBase64.
    unsigned char out[200] = {1};
    EXPECT_EQ(codec.Encode(std::string(128, 'p').c_str(), out, sizeof out), 0u);
    EXPECT_EQ(out[0], 0);
    char text[300] = "x";
    EXPECT_EQ(codec.EncodeBase64(std::string(200, 'p').c_str(), text, sizeof text), 0u);
    EXPECT_STREQ(text, "");

    std::vector<unsigned char> block = Block(codec, longest);
    block[0] = 0x80;  // negative as a signed count
    EXPECT_EQ(Decoded(codec, block), "");
    block[0] = 0xFF;
    EXPECT_EQ(Decoded(codec, block), "");
    // A block shorter than its count.
    EXPECT_EQ(Decoded(codec, {0x05, 0x20, 0x20}), "");
    // A text that does not fit the caller's buffer (the driver's 100 bytes) is empty, not cut.
    std::string text120(120, 'q');
    EXPECT_EQ(Decoded(codec, Block(codec, text120), 100), "");
    // 121 is the smallest capacity that works here: 120 characters and the terminator.
    EXPECT_EQ(Decoded(codec, Block(codec, text120), 121), text120);
}

TEST(CyclicXorCodec, Base64DecodingEndsAtTheFirstCharacterOutsideTheAlphabet)
{
    CCyclicXorCodec codec(kTestKey);
    // The first three characters already carry both bytes, 01 and 20, so padding, a tail or a
    // missing "=" makes no difference to the result.
    for (const char* stored : {"ASA=", "ASA===", "ASA=tail", "ASA= more", "ASA\n", "ASA"})
        EXPECT_EQ(DecodedBase64(codec, stored), "a") << stored;
    EXPECT_EQ(DecodedBase64(codec, "gCA="), "");  // count 0x80
    // The first character already ends the decoding, so there is not even a count byte, and the
    // result is empty.
    EXPECT_EQ(DecodedBase64(codec, "!"), "");
}

// The update key in this prefix's registry.
class UpdateKeyTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes the test framework skip the test body, so the tests can use
    // m_hKey without checking it.
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_hKey,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    // Deleting the key takes its values along, so the next test starts with an empty key. This
    // also removes values that were there before the run, so the key must hold nothing worth
    // keeping.
    void TearDown() override
    {
        RegCloseKey(m_hKey);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY);
    }
    // Gives the data exactly as stored, including the terminating zero of a string. A missing
    // value, or one longer than the 1024-byte buffer, comes back as an empty vector.
    std::vector<unsigned char> Raw(const char* name, DWORD& type)
    {
        unsigned char buf[1024];
        DWORD cb = sizeof buf;
        type = 0;
        if (RegQueryValueExA(m_hKey, name, nullptr, &type, buf, &cb) != ERROR_SUCCESS) return {};
        return std::vector<unsigned char>(buf, buf + cb);
    }
    HKEY m_hKey = nullptr;
};

TEST_F(UpdateKeyTest, StoresTheScrambledValuesInTheirForms)
{
    static_assert(sizeof(CVX_CREDENTIAL_KEY) == 20, "the build's key holds 19 characters");
    // The expected bytes are worked out from the build's own key, so the test holds for any key of
    // this length.
    const unsigned char k0 = CVX_CREDENTIAL_KEY[0], k1 = CVX_CREDENTIAL_KEY[1];
    DWORD type = 0;

    ASSERT_EQ(updkey::WriteScrambled(m_hKey, "Rda", updkey::Form::Binary, "ab"), ERROR_SUCCESS);
    EXPECT_EQ(Raw("Rda", type), (std::vector<unsigned char>{2, static_cast<unsigned char>('a' ^ k0),
                                                            static_cast<unsigned char>('b' ^ k1)}));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(updkey::WriteScrambled(m_hKey, "Rdb", updkey::Form::Binary, ""), ERROR_SUCCESS);
    EXPECT_EQ(Raw("Rdb", type), (std::vector<unsigned char>{0}));  // one zero byte
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

    ASSERT_EQ(updkey::WriteScrambled(m_hKey, "bsf", updkey::Form::Base64, "ab"), ERROR_SUCCESS);
    CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    std::string expected = Base64Of(codec, "ab");
    // The block of "ab" is three bytes, the count and two characters, which makes exactly four
    // Base64 characters without padding.
    ASSERT_EQ(expected.size(), 4u);
    std::vector<unsigned char> raw = Raw("bsf", type);
    // The stored string includes its terminator, so five bytes are expected for four characters.
    EXPECT_EQ(std::string(raw.begin(), raw.end()), expected + '\0');
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    ASSERT_EQ(updkey::WriteScrambled(m_hKey, "Authentication", updkey::Form::Base64, ""), ERROR_SUCCESS);
    raw = Raw("Authentication", type);
    // An empty text in the Base64 form is stored as an empty string, which is the terminator
    // alone.
    EXPECT_EQ(std::string(raw.begin(), raw.end()), std::string(1, '\0'));

    // More than 127 characters is refused and nothing is written.
    EXPECT_EQ(updkey::WriteScrambled(m_hKey, "Rdb", updkey::Form::Binary, std::string(128, 'x').c_str()),
              ERROR_INVALID_PARAMETER);
    // The single zero byte is still the one from the empty text written above, so the refused
    // write did not touch the value.
    EXPECT_EQ(Raw("Rdb", type), (std::vector<unsigned char>{0}));

    char out[260];
    for (const char* name : {"Rda", "bsf"}) {
        // Among these two names the first letter decides the form: "Rda" was written as binary and
        // "bsf" as Base64.
        updkey::Form form = name[0] == 'R' ? updkey::Form::Binary : updkey::Form::Base64;
        ASSERT_TRUE(updkey::ReadScrambled(m_hKey, name, form, out, sizeof out));
        EXPECT_STREQ(out, "ab") << name;
    }
    ASSERT_TRUE(updkey::ReadScrambled(m_hKey, "Rdb", updkey::Form::Binary, out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(updkey::ReadScrambled(m_hKey, "Missing", updkey::Form::Binary, out, sizeof out));
}

TEST_F(UpdateKeyTest, ReadsStringsAndNumbersOnlyAsTheirTypesWithTheRegistrysCaseRule)
{
    updkey::WriteNumber(m_hKey, "Useproxy", 1);
    updkey::WriteString(m_hKey, "Ftpport", "8080");
    updkey::WriteString(m_hKey, "Source", "W");
    updkey::WriteNumber(m_hKey, "DBServer", 7);
    // "Rda" as a string, as an older writer may have left it: any type is read.
    CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    unsigned char block[8];
    size_t cb = codec.Encode("u", block, sizeof block);
    // The name is given in lower case because registry value names ignore case. The data is two
    // bytes, the count and one scrambled character, with no terminating zero.
    ASSERT_EQ(RegSetValueExA(m_hKey, "rda", 0, REG_SZ, block, static_cast<DWORD>(cb)), ERROR_SUCCESS);

    DWORD dw = 0;
    std::string s;
    EXPECT_TRUE(updkey::ReadNumber(m_hKey, updkey::kUseProxy, dw));
    EXPECT_EQ(dw, 1u);
    EXPECT_FALSE(updkey::ReadNumber(m_hKey, updkey::kFtpPort, dw));  // a string is no port
    EXPECT_TRUE(updkey::ReadString(m_hKey, updkey::kSource, s));
    EXPECT_EQ(s, "W");
    // The type check works both ways: DBServer was written as a number and is not turned into the
    // text "7".
    EXPECT_FALSE(updkey::ReadString(m_hKey, updkey::kDBServer, s));
    EXPECT_FALSE(updkey::ReadString(m_hKey, updkey::kScriptLoc, s));
    char out[100];
    ASSERT_TRUE(updkey::ReadScrambled(m_hKey, updkey::kShareUser, updkey::Form::Binary, out, sizeof out));
    EXPECT_STREQ(out, "u");
    // The Base64 forms must be strings.
    RegSetValueExA(m_hKey, "bsf", 0, REG_BINARY, reinterpret_cast<const BYTE*>("ASA="), 5);
    // The bytes are well-formed Base64 with a terminator, so the REG_BINARY type is the reason for
    // the refusal.
    EXPECT_FALSE(updkey::ReadScrambled(m_hKey, updkey::kFtpPassword, updkey::Form::Base64, out, sizeof out));
    // A string longer than the bound reads as absent.
    updkey::WriteString(m_hKey, "ScriptLoc", std::string(2000, '/'));
    // The result is the same false as for the absent ScriptLoc earlier in this test, so a caller
    // cannot tell the two apart.
    EXPECT_FALSE(updkey::ReadString(m_hKey, updkey::kScriptLoc, s));
}
