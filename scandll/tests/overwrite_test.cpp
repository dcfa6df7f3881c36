// The cleaned data written back over the item through the caller's support
// table, when the caller refuses the rename or a write: no header says
// "CLEANED" for data that did not reach the item, and the scan fails.
#include "HeapStream.h"
#include "LocalScanner.h"
#include "Scanner.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string g_written;
std::wstring g_name;
DWORD g_dwReplace = 0;  // the slots' answers (0: done)
DWORD g_dwWrite = 0;

DWORD WINAPI Replace(const WCHAR* pwszName)
{
    g_name = pwszName;
    if (g_dwReplace == 0) g_written.clear();
    return g_dwReplace;
}

DWORD WINAPI Write(const void* pv, DWORD cb)
{
    if (g_dwWrite == 0) g_written.append(static_cast<const char*>(pv), cb);
    return g_dwWrite;
}

TEST(OverwriteStream, NoCleanedHeaderUnlessTheWholeDataReachedTheItem)
{
    struct Case {
        const char* what;
        DWORD dwReplace, dwWrite;
    } cases[] = {
        {"written", 0, 0},
        {"rename refused", 1, 0},
        {"write refused", 0, 1},
    };
    const std::string dir = testkit::NewFolder("overwrite");
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    CreateDirectoryA("QtineWrk", nullptr);  // the scanner's work folder, with no install folder
    CGScanner scanner;
    DavodIruzSupport support{};
    support.pfnReplace = Replace;
    support.pfnWrite = Write;
    const std::string cleaned(5000, 'c');  // more than one block of the copy
    for (const Case& c : cases) {
        g_written = "infected";
        g_dwReplace = c.dwReplace;
        g_dwWrite = c.dwWrite;
        CHeapStream* pStream = nullptr;
        ASSERT_EQ(CHeapStream::Create(&pStream), S_OK);
        ULONG n = 0;
        ASSERT_EQ(pStream->Write(cleaned.data(), ULONG(cleaned.size()), &n), S_OK);
        CLocalScanner scan(&scanner, "Message", "", "", nullptr, 0, nullptr, &support);
        std::strcpy(scan.m_outcome.szVirus, "EICAR-Test-File");

        const bool bWritten = c.dwReplace == 0 && c.dwWrite == 0;
        EXPECT_EQ(scan.OverwriteStream(pStream), bWritten) << c.what;
        EXPECT_EQ(g_written, bWritten ? cleaned : c.dwReplace ? "infected" : "") << c.what;
        EXPECT_EQ(testkit::FilesIn(dir + "QtineWrk\\").size(), bWritten ? 1u : 0u) << c.what;
        for (const std::string& f : testkit::FilesIn(dir + "QtineWrk\\")) {
            EXPECT_NE(testkit::ReadWholeFile(dir + "QtineWrk\\" + f).find("ACTION=CLEANED"), std::string::npos);
            DeleteFileA((dir + "QtineWrk\\" + f).c_str());
        }
        pStream->Release();
    }
}

}  // namespace
