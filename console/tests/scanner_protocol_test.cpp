// The console's side of the scanner's protocol: its command line, the four
// commands as they travel through a real mailslot, the mailslot names and
// the progress messages and end marker as the reader splits them.
#include <gtest/gtest.h>

#include <windows.h>
#include <string>

#include "ScannerCommands.h"
#include "ScannerLink.h"
#include "ScannerMessage.h"
#include "ScanSettings.h"

namespace {

TEST(ScannerLaunch, CommandLineQuotesTheProgramAndCarriesTheSwitchString)
{
    // A fresh CSettings supplies the default switches, so a changed default breaks this test too.
    // The blank at the end comes from the switch string and is part of the expected text.
    CSettings s;
    s.BuildSwitches();
    EXPECT_STREQ("\"C:\\Program Files\\Corvane\\brelm.exe\" /NOGUI /TYPE=Manual /APPID=ALONE /REMOTE=EXCH1 "
                 "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA ",
                 (LPCSTR)ScannerCommandLine("C:\\Program Files\\Corvane\\", "EXCH1", s.GetSwitches()));
}

TEST(ScannerLaunch, ServerNameMustBeAComputerName)
{
    for (const char* good : {"EXCH1", "exch-1.corp", "A_B", "X"}) EXPECT_TRUE(IsValidServerName(good)) << good;
    // The last name has 64 characters, one more than the limit of 63. The others hold a blank, a
    // quote, a slash or another character that could end the argument or change the mailslot path.
    for (const char* bad : {"", "EX CH", "EX\"CH", "a\\b", "a/b", "x&calc", "a\rb",
                            "0123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_FALSE(IsValidServerName(bad)) << bad;
    EXPECT_FALSE(IsValidServerName(nullptr));
}

TEST(ScannerMailslots, NamesAndTargetServer)
{
    EXPECT_STREQ("\\\\.\\mailslot\\ALONE\\CRVScanNow", (LPCSTR)ScannerCommandMailslot(".", "ALONE"));
    EXPECT_STREQ("\\\\EXCH1\\mailslot\\CVX\\CRVScanNow", (LPCSTR)ScannerCommandMailslot("EXCH1", "CVX"));
    EXPECT_STREQ("\\\\.\\mailslot\\ALONE\\CRVDMessage", (LPCSTR)ScannerMessageMailslot("ALONE"));
    // Outside remote mode the given server is ignored, and in remote mode the console's own name
    // also becomes ".".
    EXPECT_STREQ(".", (LPCSTR)ScannerTargetServer(FALSE, "EXCH1", "HERE"));
    EXPECT_STREQ("EXCH1", (LPCSTR)ScannerTargetServer(TRUE, "EXCH1", "HERE"));
    EXPECT_STREQ(".", (LPCSTR)ScannerTargetServer(TRUE, "HERE", "HERE"));
    EXPECT_STREQ("here", (LPCSTR)ScannerTargetServer(TRUE, "here", "HERE"));  // byte for byte
}

TEST(ScannerCommands, TravelWithAndWithoutTheirZeroByte)
{
    EXPECT_STREQ("SCANHERE<12345>", (LPCSTR)ScannerCommandText(CVX_SCANNER_SCAN, "HERE", 12345));
    // The tick is printed as a signed number, so 0xFFFFFFFF appears as -1.
    EXPECT_STREQ("EXITHERE<-1>", (LPCSTR)ScannerCommandText(CVX_SCANNER_EXIT, "HERE", 0xFFFFFFFF));

    // Windows creates mailslots only on the local computer, so the server part has to be ".".
    const CString name = ScannerCommandMailslot(".", "TESTRUN");
    // The first 0 allows messages of any size. The second makes a read return at once when the
    // slot is empty, so a lost command fails the test instead of hanging it; each command is
    // written before it is read.
    HANDLE slot = CreateMailslotA(name, 0, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, slot);
    const struct {
        const char* word;
        bool zero;
    } commands[] = {{"SCAN", false}, {"STOP", true}, {"PAUS", true}, {"EXIT", true}};
    for (const auto& c : commands) {
        ASSERT_EQ(S_OK, SendScannerCommand(name, c.word, "HERE", 7));
        char buf[64];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(slot, buf, sizeof buf, &got, nullptr));
        // The byte count tells the two forms apart: "SCANHERE<7>" arrives as 11 bytes,
        // "STOPHERE<7>" as 12 with its zero byte. Comparing as C strings would hide the
        // difference.
        std::string expected = std::string(c.word) + "HERE<7>";
        if (c.zero) expected.push_back('\0');
        EXPECT_EQ(expected, std::string(buf, got)) << c.word;
    }
    CloseHandle(slot);
    // A mailslot disappears with its last handle, so the open inside SendScannerCommand fails and
    // its Win32 error comes back as an HRESULT.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), SendScannerCommand(name, "STOP", "HERE", 7));
}

// Passes the string's full size, so that a zero byte inside it reaches the splitter.
scannermsg::Message Split(const std::string& s)
{
    return scannermsg::Split(std::span<const char>(s.data(), s.size()));
}

TEST(ScannerMessages, SplitIntoSevenFields)
{
    // The third text has eight bracket pairs, and reading stops after "g" because seven fields are
    // full. Empty brackets count as found, while an unclosed "<b" does not. The text with a zero
    // byte gives its length, 10, because a plain literal would end at that byte; "<c>" behind it
    // must stay unread.
    const struct {
        std::string text;
        size_t found;
        const char* fields[7];
    } cases[] = {
        {"<Box1><Mailbox><3><0><0><0><k1>", 7, {"Box1", "Mailbox", "3", "0", "0", "0", "k1"}},
        {"<Docs (TOTAL)><Folder><2><4><6><8><k2>", 7, {"Docs (TOTAL)", "Folder", "2", "4", "6", "8", "k2"}},
        {"junk<a> x <b>tail<c><d><e><f><g><h>", 7, {"a", "b", "c", "d", "e", "f", "g"}},
        {"<><START><><><><><>", 7, {"", "START", "", "", "", "", ""}},
        {"<a><b", 1, {"a", "", "", "", "", "", ""}},
        {"no brackets", 0, {"", "", "", "", "", "", ""}},
        {std::string("<a><b>\0<c>", 10), 2, {"a", "b", "", "", "", "", ""}},
        {"<a<b><c>", 2, {"a<b", "c", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        scannermsg::Message m = Split(c.text);
        EXPECT_EQ(c.found, m.found) << c.text;
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(c.fields[i], m[i]) << c.text << " field " << i;
    }
}

TEST(ScannerMessages, EndMarkerAndNumbers)
{
    const std::string marker = CVX_SCANNER_END_MARKER;
    // The marker's text is fixed here because the starter that writes it and the reader that looks
    // for it must agree on it.
    EXPECT_EQ("<Ending Thread><9><9><9><9>", marker);
    EXPECT_TRUE(scannermsg::IsEndMarker(std::span<const char>(marker.data(), marker.size())));
    // One "<9>" short, so the marker must match in full.
    const std::string other = "<Ending Thread><9><9><9>";
    EXPECT_FALSE(scannermsg::IsEndMarker(std::span<const char>(other.data(), other.size())));
    // Split as a message, the marker gives five fields; the last two stay empty.
    scannermsg::Message m = Split(marker);
    EXPECT_EQ(5u, m.found);

    // Digits end at the first other character, so " 7x" gives 7. Text without digits gives 0, and
    // a number too large for 32 bits is held at the maximum.
    const struct {
        const char* text;
        long value;
    } numbers[] = {{"25", 25}, {" 7x", 7}, {"-3", -3}, {"", 0}, {"abc", 0}, {"99999999999", 2147483647L}};
    for (const auto& n : numbers) EXPECT_EQ(n.value, scannermsg::Number(n.text)) << n.text;
}

}  // namespace
