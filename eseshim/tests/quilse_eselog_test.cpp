// The shim's trace files: switched by "DebugOnESE" alone, created in
// "DebugPath" with their header, lines with the time and thread prefix, texts
// cut to 2047 characters, hexadecimal dumps, a folder that does not exist.
// The check interval is scaled down through the test-only wait divisor.
#include "EseLog.h"
#include "ProductKey.h"

#include "ShimTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A failed ASSERT leaves only the function it stands in and needs that function to return void, so
// after a failed registry write the calling test still runs on.
void SetDword(const char* name, DWORD v) { ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, name, v)) << name; }

void SetText(const char* name, const std::string& v)
{
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, name, v)) << name;
}

// The next Refresh is due once the (scaled) interval has passed.
ULONG RefreshWhenDue(CEseLog& log)
{
    // The unsigned subtraction stays right even when the tick count wraps to zero between the two
    // readings.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 3) Sleep(1);
    return log.Refresh();
}


// The log's temporary files in the folder, by their full paths.
std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> out;
    // The names are joined on without a separator, so dir must end with a backslash.
    for (const std::string& name : testkit::FilesIn(dir, "*.tmp")) out.push_back(dir + name);
    return out;
}

std::vector<std::string> Lines(const std::string& path)
{
    // Binary mode leaves the carriage returns in the text, and the loop takes them off; a final
    // line end adds no empty line to the result.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

class EseLogFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetDword("TestWaitDivisor", 5000); }
    void SetUp() override
    {
        SetDword("DebugOn", 0);
        SetDword("DebugOnESE", 0);
    }
};

TEST_F(EseLogFile, DebugOnEseAloneWritesAFileWithHeaderPrefixedLinesAndDumps)
{
    std::string dir = NewFolder("quilse-log");
    SetText("DebugPath", dir);
    CEseLog log("TST", FALSE);
    EXPECT_EQ(log.Refresh(), 1u);  // not due yet: off
    EXPECT_EQ(RefreshWhenDue(log), 1u);
    EXPECT_TRUE(Files(dir).empty());

    SetDword("DebugOnESE", 1);
    ASSERT_EQ(RefreshWhenDue(log), 0u);
    ASSERT_TRUE(log.IsOn());
    log.WriteTraceLine("JetInit> first line");
    log.WriteFormat("%s", std::string(3000, 'x').c_str());
    // Seventeen bytes give one full row of 16 and a second row with one byte. The values test the
    // edges of what is shown as text: 31 becomes a dot and 32 a space, 0x7F stays and 0x80 becomes
    // a dot.
    const BYTE bytes[17] = {'A', 0, 31, 32, 0x7F, 0x80, 0xFF, 'z', 1, 2, 3, 4, 5, 6, 7, 8, 'Q'};
    log.HexDump(bytes, sizeof bytes);
    SetDword("DebugOnESE", 0);
    EXPECT_EQ(RefreshWhenDue(log), 1u);
    EXPECT_FALSE(log.IsOn());
    log.WriteTraceLine("after the switch went off");

    auto files = Files(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(dir.size(), 3), "TST");
    auto lines = Lines(files[0]);
    // Two header lines, two traced lines and five from the dump make nine; the line written after
    // the switch went off would be a tenth.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Corvane for Exchange LogFile (ESE)");
    EXPECT_EQ(lines[1], "");
    std::regex prefix(R"(^\d\d:\d\d:\d\d:\d\d\d \d\d-\d\d-\d{4}:[0-9a-f]+: (.*)$)");
    std::vector<std::string> texts;
    for (size_t i = 2; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, prefix)) << lines[i];
        texts.push_back(m[1]);
    }
    EXPECT_EQ(texts[0], "JetInit> first line");
    EXPECT_EQ(texts[1], std::string(2047, 'x'));
    EXPECT_EQ(texts[2], "HEXTrace-Init");
    EXPECT_EQ(texts[3], "HEXTrace STARTING - len:17");
    EXPECT_EQ(texts[4], "41 00 1F 20 7F 80 FF 7A 01 02 03 04 05 06 07 08   A.. \x7F..z........");
    // The 15 absent bytes are padded with three blanks each, so the text column starts at the same
    // place as in the full row.
    EXPECT_EQ(texts[5], "51 " + std::string(15 * 3, ' ') + "  Q");
    EXPECT_EQ(texts[6], "HEXTrace COMPLETED - excepted: 0");
}

TEST_F(EseLogFile, AFolderThatDoesNotExistKeepsTracingOffWithItsError)
{
    std::string dir = NewFolder("quilse-log") + "missing\\";
    SetText("DebugPath", dir);
    SetDword("DebugOn", 1);
    CEseLog log("TST", FALSE);
    ULONG status = RefreshWhenDue(log);
    // A Win32 error wrapped as an HRESULT has 0x8007 in its high half; the mask drops the error
    // code, so 0x80070003 would pass like any other.
    EXPECT_EQ(status & 0xFFFF0000u, 0x80070000u) << std::hex << status;
    EXPECT_FALSE(log.IsOn());
    log.WriteTraceLine("dropped");
    EXPECT_EQ(GetFileAttributesA(dir.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(EseLogFile, AForcedLogIgnoresTheSwitches)
{
    std::string dir = NewFolder("quilse-log");
    SetText("DebugPath", dir);
    // SetUp left both switches at 0, so the file can only come from the TRUE passed here.
    CEseLog log("FRC", TRUE);
    EXPECT_EQ(RefreshWhenDue(log), 0u);
    EXPECT_TRUE(log.IsOn());
    EXPECT_EQ(Files(dir).size(), 1u);
}

} // namespace
