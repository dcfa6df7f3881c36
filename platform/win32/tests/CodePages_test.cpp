// MultiByteToWideChar reads the ISO-2022-JP code pages as Windows does
// (Wine's own export fails them), and other code pages as before.
#include "ImportReplace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Wide(UINT cp, const std::string& bytes)
{
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return L"<failed>";
    std::wstring w(static_cast<size_t>(n), L'\0');
    n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    w.resize(static_cast<size_t>(n > 0 ? n : 0));
    return w;
}

TEST(CodePages, ReadsIso2022Jp)
{
    const struct {
        UINT cp;
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {50220, "\x1B$B;qNA\x1B(B.txt", L"\u8CC7\u6599.txt"},             // kanji, then ASCII
        {50220, "a\x1B$@$3$s$K$A$O\x1B(J!", L"a\u3053\u3093\u306B\u3061\u306F!"}, // old JIS, JIS-Roman
        {50221, "\x1B(I6E\x1B(B", L"\uFF76\uFF85"},                       // half-width katakana
        {50222, "x\x0E" "6E\x0Fy", L"x\uFF76\uFF85y"},                    // the same by SO and SI
        {50220, "plain", L"plain"},
        {932, "\x8E\x91\x97\xBF", L"\u8CC7\u6599"},                       // others as before
        {65001, "\xE2\x82\xAC", L"\u20AC"},
    };
    for (const auto& c : cases) EXPECT_EQ(Wide(c.cp, c.bytes), c.text) << c.cp << " " << c.bytes;

    // With a buffer too small, and with a NUL-terminated input.
    wchar_t one[1];
    EXPECT_EQ(MultiByteToWideChar(50220, 0, "\x1B$B;qNA\x1B(B", -1, one, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(50220, 0, "\x1B$B;qNA\x1B(B", -1, nullptr, 0), 3);
}

TEST(CodePages, TheSystemsOwnFunctionLacksIso2022Jp)
{
    // The gap this closes; should Wine gain the code page, this shows it.
    auto system = CvxSystemFn<decltype(&MultiByteToWideChar)>("kernel32.dll", "MultiByteToWideChar");
    ASSERT_TRUE(system);
    wchar_t w[8];
    EXPECT_EQ(system(50220, 0, "\x1B$B;q\x1B(B", 8, w, 8), 0);
}

} // namespace
