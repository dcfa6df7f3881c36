// Column layouts the ESE shim reads, checked byte by byte against the
// documented forms, and the RTF body round trip.
#include "CompressedRtf.h"
#include "StoreColumns.h"

#include <gtest/gtest.h>

namespace {

TEST(StoreColumns, SenderLayout)
{
    auto v = storecol::PackSender({1, "Al", "a@b"});
    // B0 B4 C8, one byte, the length of the texts, then the two texts.
    std::vector<uint8_t> expected = {0xB0, 0xB4, 0xC8, 0x00, 7, 'A', 'l', 0, 'a', '@', 'b', 0};
    EXPECT_EQ(v, expected);
    auto n = storecol::UnpackSender(v);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->address, "a@b");
    v[4] = 40; // length past the end
    EXPECT_FALSE(storecol::UnpackSender(v));
}

TEST(StoreColumns, RecipientLayout)
{
    std::vector<storecol::Name> in = {{1, "Bob", "bob@c.t"}, {2, "C", "c@c.t"}};
    auto v = storecol::PackRecipients(in);
    // Count 2, then the first entry at offset 6; its length byte at e+3,
    // texts from e+9: "SMTP", display name, "", then the address fields.
    ASSERT_GE(v.size(), 6u + 9u);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[4], 0);
    size_t e = 6;
    EXPECT_EQ(v[e], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[e + 9])), "SMTP");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[e + 14])), "Bob");
    size_t next = e + v[e + 3] + 5;
    EXPECT_EQ(v[next], 2);
    EXPECT_EQ(next + v[next + 3] + 5, v.size());
    auto out = storecol::UnpackRecipients(v);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[1].address, "c@c.t");
    v.resize(v.size() - 3);
    EXPECT_FALSE(storecol::UnpackRecipients(v));
}

TEST(StoreColumns, BodyRoundTripsThroughCompressedRtf)
{
    std::string text = "Line one {braces} \\ back\r\nLine two caf\xE9";
    std::string doc = storecol::TextToRtf(text);
    auto packed = rtf::Compress({reinterpret_cast<const uint8_t*>(doc.data()), doc.size()});
    ASSERT_GE(packed.size(), 16u);
    EXPECT_EQ(std::string(packed.begin() + 8, packed.begin() + 12), "LZFu");
    std::vector<uint8_t> raw;
    ASSERT_EQ(rtf::Decompress(packed, raw), rtf::RtfStatus::Ok);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), doc);
    EXPECT_EQ(storecol::RtfToText(doc), text);
}

} // namespace
