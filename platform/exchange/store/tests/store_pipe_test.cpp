// The store's pipe frames: round trip of a message, and truncated or
// oversized frames refused.
#include "../StorePipe.h"

#include <gtest/gtest.h>

namespace {

TEST(StorePipe, MessageRoundTrip)
{
    storepipe::Message m;
    m.id = 0x1122334455667788ull;
    m.props.push_back({storepipe::kPrSubject, {'h', 'i'}});
    m.recipients.push_back({2, "Bob", "bob@c.t"});
    storepipe::Attachment a;
    a.id = 7;
    a.longFileName = u"r\u00e9port.doc";
    a.data = {1, 2, 3};
    m.attachments.push_back(a);
    storepipe::Encoder e(storepipe::kWriteMessage, 9);
    e.Put(m);
    auto frame = e.Finish();
    auto len = storepipe::FrameLength(frame.data());
    ASSERT_TRUE(len);
    ASSERT_EQ(*len + 4, frame.size());
    storepipe::Reader r(std::span<const uint8_t>(frame).subspan(4));
    storepipe::Header h;
    ASSERT_TRUE(storepipe::ReadHeader(r, h));
    EXPECT_EQ(h.op, storepipe::kWriteMessage);
    EXPECT_EQ(h.requestId, 9u);
    storepipe::Message back;
    ASSERT_TRUE(r.Get(back));
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(back.id, m.id);
    EXPECT_EQ(storepipe::PropText(back, storepipe::kPrSubject), "hi");
    EXPECT_EQ(back.recipients[0].address, "bob@c.t");
    EXPECT_EQ(back.attachments[0].longFileName, a.longFileName);
    EXPECT_EQ(back.attachments[0].data, a.data);

    // Every truncation of the body fails cleanly.
    for (size_t cut = 0; cut + 4 < frame.size(); ++cut) {
        storepipe::Reader t(std::span<const uint8_t>(frame).subspan(4, cut));
        storepipe::Header th;
        storepipe::Message tm;
        EXPECT_FALSE(storepipe::ReadHeader(t, th) && t.Get(tm)) << cut;
    }
}

TEST(StorePipe, RefusesBadLengths)
{
    uint8_t tooBig[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    uint8_t tooSmall[4] = {3, 0, 0, 0};
    EXPECT_FALSE(storepipe::FrameLength(tooBig));
    EXPECT_FALSE(storepipe::FrameLength(tooSmall));
    std::vector<uint8_t> body = {0xFF, 0xFF, 0xFF, 0xFF}; // a count larger than the rest
    storepipe::Reader r(body);
    std::string s;
    EXPECT_FALSE(r.Text(s));

    // A list count must fit the rest of the body at the items' smallest size.
    std::vector<uint8_t> list = {10, 0, 0, 0};
    list.resize(4 + 39);
    uint32_t n = 0;
    EXPECT_FALSE(storepipe::Reader(list).Count(n));
    list.resize(4 + 40);
    EXPECT_TRUE(storepipe::Reader(list).Count(n));
    EXPECT_FALSE(storepipe::Reader(list).Count(n, 5));
    std::vector<uint8_t> msg(16, 0);  // id, folder, then 3000 properties in 24 bytes
    msg.insert(msg.end(), {0xB8, 0x0B, 0, 0});
    msg.resize(msg.size() + 24);
    storepipe::Message m;
    EXPECT_FALSE(storepipe::Reader(msg).Get(m));
    EXPECT_TRUE(m.props.empty());
}

} // namespace
