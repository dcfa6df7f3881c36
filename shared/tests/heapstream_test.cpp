// CHeapStream's refusals: seeks to a bad origin, before the start or past 32
// bits keep and report the position; a write past 32 bits fails whole
// (reads, writes and growth: scandll/tests/heapstream_test.cpp).
#include "HeapStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Stream {
    IStream* p = nullptr;
    Stream() { EXPECT_EQ(CreateHeapStream(&p), S_OK); }
    ~Stream() { if (p) p->Release(); }
    ULONGLONG Seek(LONG move, DWORD origin, HRESULT expected)
    {
        LARGE_INTEGER m;
        m.QuadPart = move;
        ULARGE_INTEGER at{};
        at.QuadPart = 0xDEADBEEF;
        EXPECT_EQ(p->Seek(m, origin, &at), expected) << move << " from " << origin;
        return at.QuadPart;
    }
};

TEST(HeapStream, SeekRefusesBadOriginsAndResultsAndReportsTheUnchangedPosition)
{
    Stream s;
    ASSERT_EQ(s.p->Write("abcdef", 6, nullptr), S_OK);
    EXPECT_EQ(s.Seek(2, STREAM_SEEK_SET, S_OK), 2u);
    EXPECT_EQ(s.Seek(0, 3, STG_E_INVALIDFUNCTION), 2u);
    EXPECT_EQ(s.Seek(-3, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION), 2u);
    EXPECT_EQ(s.Seek(-7, STREAM_SEEK_END, STG_E_INVALIDFUNCTION), 2u);
    EXPECT_EQ(s.Seek(-1, STREAM_SEEK_END, S_OK), 5u);
    EXPECT_EQ(s.Seek(0x7FFFFFFF, STREAM_SEEK_SET, S_OK), 0x7FFFFFFFu);
    EXPECT_EQ(s.Seek(0x7FFFFFFF, STREAM_SEEK_CUR, S_OK), 0xFFFFFFFEu);
    EXPECT_EQ(s.Seek(2, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION), 0xFFFFFFFEu);
    // A write whose end would pass 32 bits is refused whole.
    ULONG done = 1;
    EXPECT_EQ(s.p->Write("xyz", 3, &done), STG_E_MEDIUMFULL);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(CreateHeapStream(nullptr), E_INVALIDARG);
}

} // namespace
