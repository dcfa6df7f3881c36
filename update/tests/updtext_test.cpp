// The command pipe's texts and the update driver's rules, byte for byte from
// their tables: every command line, the status and "NONE" lines, the
// progress lines, the UPDATE block, parameter lookups and the name checks;
// the driver's result codes, the download codes' mapping, the new folders'
// names, the archive choice and the restart marker.
#include "DriverText.h"
#include "UpdatePipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using updpipe::Command;

// Each table row is checked both ways, from line to command and back, so the two directions cannot
// drift apart. The line end belongs to the command and is not stripped before comparing.
TEST(UpdatePipe, EveryCommandIsItsExactLineWithCrLf)
{
    struct {
        const char* line;
        Command command;
    } cases[] = {
        {"GETONLINE\r\n", Command::GetOnline},       {"PUTONLINE\r\n", Command::PutOnline},
        {"STOPSCANNER\r\n", Command::StopScanner},   {"STARTSCANNER\r\n", Command::StartScanner},
        {"UPDATE\r\n", Command::Update},             {"LOCAL PATCH\r\n", Command::LocalPatch},
        {"REMOTE PATCH\r\n", Command::RemotePatch},  {"QUERYSOURCE\r\n", Command::QuerySource},
        {"UPDATECLIENTS\r\n", Command::UpdateClients}, {"UPDATEFILES\r\n", Command::UpdateFiles},
        {"INSTALLDIR\r\n", Command::InstallDir},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updpipe::ParseCommand(c.line), c.command) << c.line;
        EXPECT_STREQ(updpipe::CommandLine(c.command), c.line);
    }
    // Near misses are no command: lower case, LF alone, no line end, a doubled line end, a blank
    // before or after the word, and the empty line.
    for (const char* line : {"remote patch\r\n", "REMOTE PATCH\n", "REMOTE PATCH", "REMOTE PATCH\r\n\r\n", " UPDATE\r\n",
                             "UPDATE \r\n", ""})
        EXPECT_EQ(updpipe::ParseCommand(line), Command::None) << line;
    EXPECT_EQ(updpipe::ParseCommand(std::string(1024, 'U')), Command::None);
    EXPECT_STREQ(updpipe::kPipeName, "EXConfigureServer");
}

TEST(UpdatePipe, RepliesAndProgressLinesAreTheTablesBytes)
{
    EXPECT_EQ(updpipe::StatusLine(0), "STATUS: 0\r\n");
    EXPECT_EQ(updpipe::StatusLine(11), "STATUS: 11\r\n");
    EXPECT_EQ(updpipe::StatusLine(110), "STATUS: 110\r\n");
    EXPECT_EQ(updpipe::StatusLine(87), "STATUS: 87\r\n");
    EXPECT_STREQ(updpipe::kNoneLine, "NONE\r\n");
    struct {
        int type;
        long value;
        const char* line;
    } cases[] = {
        {0, 42, "PG DWN:42\r\n"}, {0, 100, "PG DWN:100\r\n"}, {3, 20, "PG PAT:20\r\n"}, {3, -1, "PG PAT:-1\r\n"},
        {6, 0, "PG STR\r\n"},     {8, 0, "PG STR\r\n"},       {9, 5, "PG STR\r\n"},     {7, 0, "PG FIN\r\n"},
        {5, 0, ""},               {1, 0, ""},                 {2, 0, ""},               {4, 0, ""},
        {10, 0, ""},              {-1, 0, ""},
    };
    // Only types 0 and 3 put the value into the line, even a negative one. Types 6, 8 and 9 share
    // one text and drop the value, as 9 with 5 shows, and a type without a text gives an empty
    // line.
    for (const auto& c : cases) EXPECT_EQ(updpipe::ProgressLine(c.type, c.value), c.line) << c.type;
    EXPECT_TRUE(updpipe::IsValueProgress(0));
    EXPECT_TRUE(updpipe::IsValueProgress(3));
    EXPECT_FALSE(updpipe::IsValueProgress(7));
    // The block is the name, the length and then the same line as kBlockEnd, which tells the
    // reader where the parameters stop.
    EXPECT_EQ(updpipe::UpdateBlock("Scan.dat", 1234), "TYPE=Scan.dat\r\nLENGTH=1234\r\n.\r\n");
    EXPECT_STREQ(updpipe::kBlockEnd, ".\r\n");
}

// A lookup distinguishes a key with nothing after it, which gives "", from a key no line holds,
// which gives no value at all.
TEST(UpdatePipe, ParametersAreTheFirstLineHoldingTheKey)
{
    std::vector<std::string> block = {"XTYPE=first.dat\r\n", "TYPE=second.dat\r\n", "LENGTH= 77\r\n", "A=b=c\r\n",
                                      "EMPTY=\r\n", "BAD=-\r\n", "BIG=99999999999\r\n", "NOCR=tail", ".\r\n"};
    EXPECT_EQ(updpipe::ParamString(block, "TYPE"), "first.dat");  // "TYPE=" anywhere in the line
    // The blank before 77 is skipped when the value is read as a number.
    EXPECT_EQ(updpipe::ParamNumber(block, "LENGTH"), 77);
    // The value starts after the key's own equals sign, so a further one stays part of it.
    EXPECT_EQ(updpipe::ParamString(block, "A"), "b=c");
    EXPECT_EQ(updpipe::ParamString(block, "EMPTY"), "");
    // A line end is cut off if there is one, but the last line need not have it.
    EXPECT_EQ(updpipe::ParamString(block, "NOCR"), "tail");
    EXPECT_FALSE(updpipe::ParamString(block, "MISSING"));
    // Text without a digit gives no number, and neither does 99999999999, which is beyond the
    // 2147483647 a 32-bit signed number can hold; it is not clamped.
    EXPECT_FALSE(updpipe::ParamNumber(block, "BAD"));
    EXPECT_FALSE(updpipe::ParamNumber(block, "BIG"));
    // A long value is cut to 1023 characters instead of being refused.
    EXPECT_EQ(updpipe::ParamString({"K=" + std::string(2000, 'v') + "\r\n"}, "K")->size(), 1023u);
}

// A name is accepted only as a bare file name: it may have several dots or none, but no folder,
// drive, wildcard, control character or outer blank.
TEST(UpdatePipe, UpdateTakesOnlyPlainDataFileNames)
{
    for (const char* name : {"Scan.dat", "EXTRA.DAT", "DELTA.INI", "patch-4101.upd", "names", "a.b.c"})
        EXPECT_TRUE(updpipe::IsAcceptedUpdateName(name)) << name;
    // Windows drops a trailing dot or blank when it opens a file, so such a name would reach a
    // different file from the one checked. The names of programs, libraries and scripts are
    // refused by their extension, in either case.
    for (const char* name : {"", ".", "..", "..\\Scan.dat", "C:\\Windows\\Scan.dat", "sub/Scan.dat", "C:Scan.dat",
                             "Scan..dat", "Scan.dat.", "Scan.dat ", " Scan.dat", "*.dat", "Scan\t.dat",
                             "Freshel.exe", "Drossel32.DLL", "run.bat", "x.cmd", "x.com", "x.scr", "x.vbs",
                             "LOCKED.CVX", "x.msi"})
        EXPECT_FALSE(updpipe::IsAcceptedUpdateName(name)) << name;
    EXPECT_FALSE(updpipe::IsAcceptedUpdateName(std::string(65, 'a')));
    // Unlike the check above this one takes a full path and looks at its last part, without regard
    // to case.
    EXPECT_TRUE(updpipe::IsDatSetName("C:\\x\\Update\\SCAN.DAT"));
    EXPECT_TRUE(updpipe::IsDatSetName("names.dat"));
    EXPECT_FALSE(updpipe::IsDatSetName("EXTRA.DAT"));
}

TEST(DriverText, ResultCodesAndTheDownloadCodesMapping)
{
    using namespace drvtext;
    struct {
        int code, value;
    } codes[] = {{kOk, 0},          {kNoThread, 2},       {kNoSetting, 3},       {kNoLibrary, 5},
                 {kNoEntry, 6},     {kNoFolderName, 7},   {kBadArchive, 8},      {kNoScanDat, 9},
                 {kNothingNewer, 10}, {kLoginFailed, 11}, {kDownloadFailed, 12}, {kPendingRestart, 13},
                 {kUnreachable, 14}, {kStopped, 17},      {kBusy, 18},           {kExtraOnly, 23},
                 {kExtraCopyFailed, 24}};
    // The numbers are written out so that a constant whose value changes is noticed here;
    // comparing the names alone would not show it.
    for (const auto& c : codes) EXPECT_EQ(c.code, c.value);
    struct {
        int wendo, driver;
    } map[] = {{0, 0}, {14, 11}, {16, 11}, {17, 17}, {20, 10}, {15, 12}, {19, 12}, {1, 12}, {-1, 12}};
    // Two codes, 14 and 16, both mean a failed login to the driver. Stopped and nothing newer keep
    // a meaning of their own, and the rest of the failures in the table, -1 included, become 12.
    for (const auto& m : map) EXPECT_EQ(MapDownloadCode(m.wendo), m.driver) << m.wendo;
}

// The number is filled with zeros to three digits, so 7 gives ".007", up to 999.
TEST(DriverText, NewFoldersAreNumberedWithThreeDigits)
{
    EXPECT_EQ(drvtext::NewFolderName(0), "CVXUPD.000");
    EXPECT_EQ(drvtext::NewFolderName(7), "CVXUPD.007");
    EXPECT_EQ(drvtext::NewFolderName(42), "CVXUPD.042");
    EXPECT_EQ(drvtext::NewFolderName(999), "CVXUPD.999");
}

TEST(DriverText, TheNewestArchiveAboveTheInstalledVersionIsTheLastCandidateListed)
{
    using drvtext::ArchiveCandidate;
    // A candidate is "dat-", exactly four digits and ".zip" in either case, with a number strictly
    // above the installed one. So 4102 passes over 4101, but 4101 over 4101 and 0000 over 0 do
    // not.
    EXPECT_EQ(ArchiveCandidate("dat-4102.zip", 4101), 4102u);
    EXPECT_EQ(ArchiveCandidate("DAT-4102.ZIP", 4101), 4102u);
    EXPECT_FALSE(ArchiveCandidate("dat-4101.zip", 4101));
    EXPECT_FALSE(ArchiveCandidate("dat-0000.zip", 0));
    EXPECT_FALSE(ArchiveCandidate("dat-41x2.zip", 0));
    EXPECT_FALSE(ArchiveCandidate("sdat4200.zip", 0));
    EXPECT_FALSE(ArchiveCandidate("dat-1.zip", 0));
    EXPECT_FALSE(ArchiveCandidate("dat-4200.txt", 0));
    EXPECT_EQ(drvtext::ChooseArchive({"dat-4100.zip", "dat-4102.zip", "readme.zip"}, 4101), "dat-4102.zip");
    // The highest candidate wins, whatever the order of the listing.
    EXPECT_EQ(drvtext::ChooseArchive({"dat-4105.zip", "dat-4103.zip"}, 4101), "dat-4105.zip");
    // The name is returned as it was listed, capitals included, because the caller has to open
    // that very file.
    EXPECT_EQ(drvtext::ChooseArchive({"dat-4103.zip", "DAT-4105.ZIP", "dat-4104.zip", "dat-4099.zip"}, 4101), "DAT-4105.ZIP");
    EXPECT_FALSE(drvtext::ChooseArchive({"dat-4100.zip", "dat-4102.zip"}, 4102));
}

// The marker comes as a number or as text. As a number it counts from 1 to 999; 0 and 1000 lie
// just outside.
TEST(DriverText, PendingDriverMarksAnUpdateWaitingForARestart)
{
    EXPECT_TRUE(drvtext::IsPendingDword(1));
    EXPECT_TRUE(drvtext::IsPendingDword(5));
    EXPECT_TRUE(drvtext::IsPendingDword(999));
    EXPECT_FALSE(drvtext::IsPendingDword(0));
    EXPECT_FALSE(drvtext::IsPendingDword(1000));
    // The accepted texts have four characters: two digits, then a digit or a letter up to c, then
    // a digit or letter. "99d1" fails at its third character, "a9c1" at its first, "99c-" at its
    // last and "9c1" by its length.
    for (const char* t : {"99c1", "99C1", "1234", "00a0", "12bz"}) EXPECT_TRUE(drvtext::IsPendingText(t)) << t;
    for (const char* t : {"99d1", "9c1", "a9c1", "99c", "99c-", "", "99-1"}) EXPECT_FALSE(drvtext::IsPendingText(t)) << t;
}

// Folders below the share are cut off, and a path that names no share after the server, or is not
// a network path, gives no value.
TEST(DriverText, AShareIsConnectedByItsServerAndShareAlone)
{
    EXPECT_EQ(drvtext::ShareRoot("\\\\srv\\upd"), "\\\\srv\\upd");
    EXPECT_EQ(drvtext::ShareRoot("\\\\srv\\upd\\dats\\4.x"), "\\\\srv\\upd");
    EXPECT_FALSE(drvtext::ShareRoot("\\\\srv"));
    EXPECT_FALSE(drvtext::ShareRoot("\\\\srv\\"));
    EXPECT_FALSE(drvtext::ShareRoot("C:\\upd"));
}

TEST(DriverText, TheDatVersionIsTheLittleEndianWordAt69)
{
    // 73 bytes is the shortest header that holds the four bytes at 69 to 72; the last check takes
    // one away and gets no value.
    std::vector<std::uint8_t> header(73, 0);
    // The low byte comes first, so 04 10 reads as 0x1004, which is 4100.
    header[69] = 0x04, header[70] = 0x10;  // 4100
    EXPECT_EQ(drvtext::DatVersion(header), 4100u);
    // The highest byte sets the top bit, which shows that the word is read as unsigned.
    header[72] = 0x80;
    EXPECT_EQ(drvtext::DatVersion(header), 0x80001004u);
    header.pop_back();
    EXPECT_FALSE(drvtext::DatVersion(header));
}

TEST(DriverText, TheHashListNamesEachArchivesDigest)
{
    const std::string a(64, 'a'), b(64, 'B');
    // Entries end at a line end or a semicolon, and blanks around the name and the digest do not
    // count. The name is compared without case and the digest comes back in lower case.
    const std::string list = "dat-4100.zip=" + a + "\r\n DAT-4102.ZIP = " + b + " ;dat-4200.zip=short\n";
    EXPECT_EQ(drvtext::ExpectedHash(list, "dat-4100.zip"), a);
    EXPECT_EQ(drvtext::ExpectedHash(list, "dat-4102.zip"), std::string(64, 'b'));
    // A listed archive whose digest is not 64 hexadecimal digits gives "", so a caller can tell a
    // bad entry from no entry, which gives no value. The last case has the right length but ends
    // in "g".
    EXPECT_EQ(drvtext::ExpectedHash(list, "dat-4200.zip"), "");
    EXPECT_FALSE(drvtext::ExpectedHash(list, "dat-4300.zip"));
    EXPECT_FALSE(drvtext::ExpectedHash("", "dat-4100.zip"));
    EXPECT_EQ(drvtext::ExpectedHash("dat-4100.zip=" + std::string(63, 'a') + "g", "dat-4100.zip"), "");
}
