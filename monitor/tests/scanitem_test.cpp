// The worker's scan item and its two support tables, called as the scan
// DLLs call them: the body table over the item's buffer (bounded positions),
// the stream table over an attachment's stream (unbounded positions), the
// rename-only and replacing forms of the replace slot, and the binding's
// answer when no DLL is bound.
#include "BodyScanInterface.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct BodyTable : ::testing::Test {
    CBodyScanInterface item;
    DavodIruzSupport t = CBodyScanInterface::BodySupportTable();
    void SetUp() override { CBodyScanInterface::SetCurrentItems(&item, nullptr); }
    void TearDown() override { CBodyScanInterface::SetCurrentItems(nullptr, nullptr); }
    void Fill(const std::string& s) { ASSERT_EQ(S_OK, item.SetData(s.data(), static_cast<ULONG>(s.size()))); }
    std::string Data() const { return std::string(reinterpret_cast<char*>(item.GetData()), item.GetSize()); }
};

TEST_F(BodyTable, ReadsToTheEndAndSaysSo)
{
    Fill("0123456789");
    char buf[8] = {};
    DWORD done = 0;
    EXPECT_EQ(0u, t.pfnRead(buf, 8, &done));
    EXPECT_EQ(8u, done);
    EXPECT_EQ(0u, t.pfnRead(buf, 8, &done));
    EXPECT_EQ(2u, done);
    EXPECT_EQ("89", std::string(buf, 2));
    EXPECT_EQ(1u, t.pfnRead(buf, 8, &done));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(10u, t.pfnSize());
}

TEST_F(BodyTable, SeekKeepsPositionsInsideTheData)
{
    struct Case {
        const char* data;
        DWORD which;
        LONG first, second;
        DWORD expected;
    } cases[] = {
        {"", 1, 5, 0, 0},              // an empty item: always 0
        {"0123456789", 1, 3, 100, 9},  // past the end: the last byte
        {"0123456789", 2, 4, -50, 0},  // below the start: 0
        {"0123456789", 2, 4, 2, 6},
    };
    for (const Case& c : cases) {
        Fill(c.data);
        t.pfnSeek(c.which, c.first);
        EXPECT_EQ(c.expected, t.pfnSeek(c.which, c.second)) << c.data << " " << c.first << " " << c.second;
    }
}

TEST_F(BodyTable, ReplaceRenamesOrEmptiesAndWriteFillsTheGap)
{
    Fill("infected body");
    EXPECT_EQ(0u, t.pfnReplace(L"0alert_OB1_1#"));
    EXPECT_STREQ("alert_OB1_1#", item.m_szName);
    EXPECT_EQ("infected body", Data());  // renamed only

    EXPECT_EQ(0u, t.pfnReplace(L"alert_OB2_1#"));
    EXPECT_STREQ("alert_OB2_1#", item.m_szName);
    EXPECT_EQ(0u, item.GetSize());

    t.pfnSeek(2, 0);
    EXPECT_EQ(0u, t.pfnWrite("abc", 3));
    item.m_data.m_lWritePos = 6;  // beyond the data: the gap becomes zero bytes
    EXPECT_EQ(0u, t.pfnWrite("xy", 2));
    EXPECT_EQ(std::string("abc\0\0\0xy", 8), Data());
    EXPECT_EQ(0, item.GetData()[item.GetSize()]);  // always followed by a zero byte
}

TEST(ScanItem, BufferGrowsToTheNextBlockAndKeepsTwentyRecipients)
{
    CBodyScanInterface item;
    std::string a(4095, 'a');
    ASSERT_EQ(S_OK, item.AppendData(a.data(), 10));
    EXPECT_EQ(4096u, item.m_data.Capacity());
    ASSERT_EQ(S_OK, item.AppendData(a.data(), 4085));  // 4095 + 1 is not below 4096
    EXPECT_EQ(8192u, item.m_data.Capacity());
    EXPECT_EQ(4095u, item.GetSize());
    for (int i = 0; i < 21; ++i) EXPECT_EQ(S_OK, item.AddRecipient(("r" + std::to_string(i)).c_str()));
    EXPECT_EQ(20u, item.m_cRecipients);
    EXPECT_STREQ("r19", item.m_rgpszRecipients[19]);
}

// A body written in small pieces (as a stream is read into it) grows its
// block by half each time, not page by page: a few dozen blocks for 4 MiB.
TEST(ScanItem, BufferGrowsGeometrically)
{
    CBodyScanInterface item;
    const std::string piece(512, 'p');
    int blocks = 0;
    ULONG capacity = 0;
    for (ULONG total = 0; total < (4u << 20); total += 512) {
        ASSERT_EQ(S_OK, item.AppendData(piece.data(), 512));
        if (item.m_data.Capacity() != capacity) ++blocks;
        capacity = item.m_data.Capacity();
        ASSERT_GT(capacity, item.GetSize());
    }
    EXPECT_EQ(4u << 20, item.GetSize());
    EXPECT_LE(blocks, 30);
    EXPECT_EQ(0, std::memcmp(item.GetData() + (4u << 20) - 512, piece.data(), 512));
    EXPECT_EQ(0, item.GetData()[item.GetSize()]);
}

TEST(ScanItem, NothingBoundAnswersNotBound)
{
    CBodyScanInterface item;
    EXPECT_EQ(kScanNotBound, item.Scan(4));
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
    EXPECT_EQ(kScanNotBound, item.ScanStream("a.txt", s));
    EXPECT_EQ(S_OK, item.ScanStream("a.txt", nullptr));  // no stream: nothing to scan
    s->Release();
}

TEST(StreamTable, PositionsWrapAndReplaceTruncatesTheStream)
{
    CBodyScanInterface item;
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
    ULONG n = 0;
    ASSERT_EQ(S_OK, s->Write("EICAR-ish data", 14, &n));
    item.m_pStream = s;
    CBodyScanInterface::SetCurrentItems(nullptr, &item);
    DavodIruzSupport t = CBodyScanInterface::StreamSupportTable();

    EXPECT_EQ(14u, t.pfnSize());
    char buf[32] = {};
    DWORD done = 0;
    EXPECT_EQ(0u, t.pfnRead(buf, 5, &done));
    EXPECT_EQ("EICAR", std::string(buf, done));
    t.pfnRead(buf, 32, &done);
    EXPECT_EQ(9u, done);
    EXPECT_EQ(14u, item.m_ulStreamReadPos);
    // No bounds: below the start wraps, past the end is kept.
    EXPECT_EQ(0xFFFFFFFFu, t.pfnSeek(2, -1));
    EXPECT_EQ(100u, t.pfnSeek(1, 100 - 14));

    EXPECT_EQ(0u, t.pfnReplace(L"0virus_OB3_1#data.bin"));
    EXPECT_STREQ("virus_OB3_1#data.bin", item.m_szName);
    EXPECT_EQ(14u, t.pfnSize());  // renamed only
    EXPECT_EQ(0u, t.pfnReplace(L"alert_OB3_1#.txt"));
    EXPECT_EQ(0u, t.pfnSize());
    EXPECT_EQ(0u, item.m_ulStreamReadPos);
    EXPECT_EQ(0u, item.m_ulStreamWritePos);
    EXPECT_EQ(0u, t.pfnWrite("alert", 5));
    EXPECT_EQ(0u, t.pfnWrite(" text", 5));
    EXPECT_EQ(10u, t.pfnSize());
    CBodyScanInterface::SetCurrentItems(nullptr, nullptr);
    item.m_pStream = nullptr;
    s->Release();
}

}  // namespace
