// CHeapStream, the memory stream a body is scanned from, and the engine's
// object requests over it (VStreamHeap).
#include "LocalScanner.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

TEST(HeapStream, ReadsWritesSeeksAndGrowsAsAnIStream)
{
    CHeapStream* s = nullptr;
    ASSERT_EQ(CHeapStream::Create(&s), S_OK);
    std::string big(300000, 'x');  // past the first block, grown more than once
    ULONG n = 0;
    ASSERT_EQ(s->Write(big.data(), static_cast<ULONG>(big.size()), &n), S_OK);
    EXPECT_EQ(n, big.size());
    LARGE_INTEGER li{};
    ULARGE_INTEGER pos{};
    // A position before the start is refused with an error, not clamped to zero.
    li.QuadPart = -1;
    EXPECT_EQ(s->Seek(li, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
    li.QuadPart = -10;
    ASSERT_EQ(s->Seek(li, STREAM_SEEK_END, &pos), S_OK);
    // Ten back from the end of 300000 is 299990.
    EXPECT_EQ(pos.QuadPart, big.size() - 10);
    char buf[32];
    // 32 bytes are asked for and 10 remain. The short read still returns S_OK, and only the next
    // one, with nothing left, returns S_FALSE.
    EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s->Seek(li, 7, &pos), STG_E_INVALIDFUNCTION);

    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, big.size());
    ASSERT_TRUE(st.pwcsName);
    EXPECT_EQ(std::wstring(st.pwcsName), L"CVXVS");
    // STATFLAG_DEFAULT asks for the name, which the caller owns and must free.
    CoTaskMemFree(st.pwcsName);
    // Starts as a non-null value so that the check proves Clone clears it on failure.
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
    IUnknown* unk = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();
    s->Release();
}

TEST(HeapStream, EngineRequestsStayInsideTheirBuffers)
{
    CHeapStream* s = nullptr;
    ASSERT_EQ(CHeapStream::Create(&s), S_OK);
    ULONG n;
    s->Write("0123456789", 10, &n);
    // With its ending the name is 409 characters, meant to exceed the name buffer.
    std::string longName(400, 'n');
    longName += ".document";
    VStreamHeap obj(longName.c_str(), s);
    // The rows share one stream, so their order matters: seeking 2 from the end of 10 bytes gives
    // 8, not yet the end, and 2 further gives 10, where AVO_EOF answers 1.
    struct Case {
        WORD type;
        DWORD_PTR arg, arg2, result;
    } cases[] = {
        {AVO_OPENREAD, 0, 0, 1}, {AVO_SIZE, 0, 0, 10}, {AVO_NOT, 0, 0, 1}, {AVO_SEEKSET, 4, 0, 1},
        {AVO_TELL, 0, 0, 4},     {AVO_SEEKEND, 2, 0, 1}, {AVO_EOF, 0, 0, 0}, {AVO_SEEKCUR, 2, 0, 1},
        {AVO_EOF, 0, 0, 1},      {20, 7, 0, 7},  // not supported: unchanged
    };
    for (const Case& c : cases) {
        // The arg field carries the input in and the answer out, so each request is built afresh.
        AVObjectRequest r{0, c.type, &obj, c.arg, c.arg2};
        obj.Request(&r);
        EXPECT_EQ(r.arg, c.result) << c.type;
    }
    char name[AV_OBJECTNAME_MAX + 8];
    // The buffer is longer than the limit and filled with '#', so a write past the limit would
    // overwrite a mark checked below.
    std::memset(name, '#', sizeof name);
    AVObjectRequest r{0, AVO_FULLNAME, &obj, reinterpret_cast<DWORD_PTR>(name), 0};
    obj.Request(&r);
    EXPECT_EQ(std::strlen(name), AV_OBJECTNAME_MAX - 1u);
    EXPECT_EQ(std::string(name, 3), "c:\\");
    EXPECT_EQ(name[AV_OBJECTNAME_MAX], '#');
    VStreamHeap shortName("report.document", s);
    char ext[AV_EXTENSION_MAX + 4];
    std::memset(ext, '#', sizeof ext);
    r = {0, AVO_EXTENSION, &shortName, reinterpret_cast<DWORD_PTR>(ext), 0};
    shortName.Request(&r);
    // The extension is cut to fit, "document" to "doc", and still terminated.
    EXPECT_STREQ(ext, "doc");
    EXPECT_EQ(ext[AV_EXTENSION_MAX], '#');
    s->Release();
}

} // namespace
