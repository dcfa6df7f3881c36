// The TNEF reader: the RTF body of a stream built from the format's layout,
// and the streams it leaves alone (damaged, cut, with an attachment, not
// TNEF), which the delivery then keeps as attachments.
#include "StoreTestKit.h"
#include "Tnef.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Tnef, ReadsTheRtfBodyAfterOtherProperties)
{
    std::string rtf("\x20\0\0\0compressed RTF bytes", 24), odd = rtf + "x";
    for (const std::string& body : {rtf, odd}) {
        auto got = tnef::RtfBody(Bytes(storekit::TnefWithRtfBody(body)));
        ASSERT_TRUE(got) << body.size();
        EXPECT_EQ(std::string(got->begin(), got->end()), body);
    }
}

TEST(Tnef, LeavesStreamsItCannotReadWhole)
{
    std::string good = storekit::TnefWithRtfBody("rtf");
    std::string badSum = good;
    badSum[badSum.size() - 3] ^= 1;  // a data byte of the last attribute
    std::string attachment = good + std::string("\x02\x02\x90\x06\x00\x00\x00\x00\x00\x00\x00", 11);
    std::string notTnef = "PK" + good.substr(2);
    for (const std::string& s : {badSum, good.substr(0, good.size() - 1), attachment, notTnef, std::string()})
        EXPECT_FALSE(tnef::RtfBody(Bytes(s))) << s.size();
}

} // namespace
