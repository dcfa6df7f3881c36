// The worker's outside texts: command lines, controller pipe messages and
// commands, mailbox list lines and the message classes that are not queued.
#include "MonitorText.h"

#include <gtest/gtest.h>

#include <string>

using namespace tendo;

// Switches may come in any order and either case. A number that does not parse counts as 0, but
// its switch still counts as given: /START:abc yields first 0 and /END:4 is still taken, whereas
// /END:9 with no /START: leaves last at 0.
TEST(CommandLine, SwitchesAnywhereInAnyCase)
{
    // The expected file keeps its case and blanks and runs up to the next switch, so the blank
    // before /START:1 stays at the end of the path. Numbers beyond a 32-bit long stop at its
    // limits: 99999999999 gives 2147483647.
    struct Case {
        const char* text;
        bool empty, debug, noStart;
        long first, last;
        const char* file;
    } cases[] = {
        {"", true, false, false, 0, 0, ""},
        {"   ", true, false, false, 0, 0, ""},
        {"/START:7", false, false, false, 7, 0, ""},
        {"/END:9", false, false, false, 0, 0, ""},  // without /START: ignored
        {"/start:3 /end:8 /debug /nostart", false, true, true, 3, 8, ""},
        {"/FILE=C:\\Temp\\Mail List.txt /START:1 /END:5", false, false, false, 1, 5, "C:\\Temp\\Mail List.txt "},
        {"/START:abc /END:4", false, false, false, 0, 4, ""},
        {"/START:99999999999 /END:-99999999999", false, false, false, 2147483647, -2147483647 - 1, ""},
        {"/file=c:\\lower\\case.txt", false, false, false, 0, 0, "c:\\lower\\case.txt"},
    };
    // The EXPECT checks let the remaining rows run after a failure, and the streamed text names
    // the row that failed.
    for (const Case& c : cases) {
        CommandLine r = ParseCommandLine(c.text);
        EXPECT_EQ(c.empty, r.bEmpty) << c.text;
        EXPECT_EQ(c.debug, r.bDebug) << c.text;
        EXPECT_EQ(c.noStart, r.bNoStart) << c.text;
        EXPECT_EQ(c.first, r.lFirst) << c.text;
        EXPECT_EQ(c.last, r.lLast) << c.text;
        EXPECT_EQ(c.file, r.strFile) << c.text;
    }
}

TEST(PipeMessage, LineFeedEndsAMessageAndUndelimitedBytesAreCut)
{
    // The length includes the line feed: UPDATE and its line feed make 7 bytes, and the
    // MONSETTINGS message behind it is not counted.
    EXPECT_EQ(7u, SplitPipeMessage("UPDATE\nMONSETTINGS\n").cbMessage);
    EXPECT_TRUE(SplitPipeMessage("UPDATE\n").bDelimited);
    // 1500 bytes without a line feed exceed what one message may take, so the length stops at
    // kPipePeekMax and bDelimited reports that no line end was found.
    std::string big(1500, 'x');
    PipeMessage m = SplitPipeMessage(big);
    EXPECT_EQ(kPipePeekMax, m.cbMessage);
    EXPECT_FALSE(m.bDelimited);
    EXPECT_EQ(0u, SplitPipeMessage("").cbMessage);
}

// The whole text before "<" has to equal a command word in its exact case, so XUPDATE and update
// give None. Command and argument are found separately: "ADDPFADVISE<open" keeps its command but
// has an empty argument for want of ">", while "ADDPFADVISE>x<y>" has no valid command word and
// still returns "y".
TEST(PipeCommand, WordBeforeTheBracketComparedExactly)
{
    struct Case {
        const char* line;
        Command command;
        const char* argument;
    } cases[] = {
        {"UPDATE\n", Command::Update, ""},
        {"UPDATE<123>\n", Command::Update, "123"},
        {"SHUTDOWN\n", Command::Shutdown, ""},
        {"ADDMBADVISE</o=Corvane/ou=Lab/cn=Recipients/cn=bob>\n", Command::AddMailbox,
         "/o=Corvane/ou=Lab/cn=Recipients/cn=bob"},
        {"ADDPFADVISE<Europe\\UPDATE>\n", Command::AddFolder, "Europe\\UPDATE"},  // no reload
        {"ADDMBADVISE\n", Command::AddMailbox, ""},
        {"MONSETTINGS\n", Command::MonSettings, ""},
        {"OBSETTINGS\n", Command::ObSettings, ""},
        {"GUIDKEY\n", Command::GuidKey, ""},
        {"update\n", Command::None, ""},
        {"XUPDATE\n", Command::None, ""},
        {"ADDPFADVISE<open", Command::AddFolder, ""},
        {"ADDPFADVISE>x<y>", Command::None, "y"},
    };
    for (const Case& c : cases) {
        PipeCommand r = ParsePipeCommand(c.line);
        EXPECT_EQ(c.command, r.command) << c.line;
        EXPECT_EQ(c.argument, r.strArgument) << c.line;
    }
}

TEST(MailboxList, LinesSortIntoMailboxesSystemMailboxesAndFolders)
{
    // The marker splits the line, and the blank in front of it belongs to neither part, so the DN
    // ends at "alice".
    MailboxListLine l = ParseMailboxListLine("/o=O/ou=S/cn=Recipients/cn=alice ZYTDisplayName=Alice Able");
    EXPECT_EQ(ListLine::Mailbox, l.kind);
    EXPECT_EQ("/o=O/ou=S/cn=Recipients/cn=alice", l.strDN);
    EXPECT_EQ("Alice Able", l.strDisplayName);
    // An empty display name is replaced by a fixed text, so a mailbox line does not come back
    // nameless.
    EXPECT_EQ("Unknown Mailbox", ParseMailboxListLine("/cn=x ZYTDisplayName=").strDisplayName);
    EXPECT_EQ(ListLine::SystemMailbox, ParseMailboxListLine("/cn=microsoft dsa ZYTDisplayName=DSA").kind);
    EXPECT_EQ(ListLine::SystemMailbox,
              ParseMailboxListLine("/cn=Microsoft System Attendant ZYTDisplayName=SA").kind);
    // Without the marker a line is taken as a folder path, even when it is empty.
    EXPECT_EQ(ListLine::Folder, ParseMailboxListLine("Europe\\Sales").kind);
    EXPECT_EQ(ListLine::Folder, ParseMailboxListLine("").kind);
    EXPECT_EQ(ListLine::Folder, ParseMailboxListLine("/cn=x zytdisplayname=X").kind);  // marker is case-sensitive
    // The whole-tree name matches in lower case too, but the leading backslash is required.
    EXPECT_TRUE(IsWholeTreeLine("\\@pr_ipm_public_folders_entryid"));
    EXPECT_FALSE(IsWholeTreeLine("@PR_IPM_PUBLIC_FOLDERS_ENTRYID"));
    // Unlike the system mailbox test above, which accepts "microsoft dsa", this comparison depends
    // on case.
    EXPECT_TRUE(IsSkippedFolderLine("MICROSOFT DSA"));
    EXPECT_FALSE(IsSkippedFolderLine("microsoft dsa"));
}

TEST(MessageClass, SystemClassesSkippedAndLockoutOnlyInMailboxes)
{
    struct Case {
        const char* cls;
        bool skippedPrivate, skippedPublic;
    } cases[] = {
        {"IPM.Note", false, false},
        {"", false, false},
        {"ipm.note.trskqtine", true, true},
        {"IPM.Note.TrskQtine.Extra", true, true},
        {"IPM.Anti-Virus.Lockout", true, false},
        {"IPM.ANTI-VIRUS.REPORT", true, true},
        {"IPM.Anti-Virus.Install", true, true},
        {"IPM.Anti-Virus.OnDemandReport", true, true},
    };
    // Each class is asked twice, as a mailbox message (true) and as a public folder message
    // (false); only the Lockout row expects different answers. The TrskQtine rows show that case
    // is ignored and that a longer class name, ending in .Extra, still matches.
    for (const Case& c : cases) {
        EXPECT_EQ(c.skippedPrivate, IsSkippedMessageClass(c.cls, true)) << c.cls;
        EXPECT_EQ(c.skippedPublic, IsSkippedMessageClass(c.cls, false)) << c.cls;
    }
}

TEST(ControllerLines, FormsAndBanner)
{
    EXPECT_EQ("ADVISECOUNT<3>\n", FormatAdviseCount(3));
    // The leading backslash is added by the formatter. In the case below each line break character
    // becomes one blank, so the carriage return and line feed pair leaves two.
    EXPECT_EQ("NEWPFADVISE<\\Europe\\Sales>\n", FormatNewFolder("Europe\\Sales"));
    // A folder name with a line break stays one message: no command line of
    // its own reaches the controller.
    EXPECT_EQ("NEWPFADVISE<\\Sales SHUTDOWN  x>\n", FormatNewFolder("Sales\nSHUTDOWN\r\nx"));
    EXPECT_FALSE(HasProtectionBanner("Team mailbox"));
    EXPECT_TRUE(HasProtectionBanner("Team mailbox" + std::string(kProtectionBanner)));
}

TEST(WorkName, OnlyTicketsAreWorkNamesAndTheRestKeepsItsCase)
{
    // The stem runs from after the prefix to the first "#", and kind is the character just before
    // that "#": OB12_3 gives '3'. Later "#" characters stay in rest, as in data#2.bin. The exact
    // flag is true for a prefix in lower case and false for "Alert_". A rejected name leaves the
    // other fields empty or zero.
    struct Case {
        const char* name;
        WorkPrefix prefix;
        bool exact;
        const char* stem;
        char kind;
        const char* rest;
    } cases[] = {
        {"Alert_OB12_3#.txt", WorkPrefix::Alert, false, "OB12_3", '3', ".txt"},
        {"clean_OB7_1#Report.DOC", WorkPrefix::Clean, true, "OB7_1", '1', "Report.DOC"},
        {"virus_OB9_2#data#2.bin", WorkPrefix::Virus, true, "OB9_2", '2', "data#2.bin"},
        {"alert_#.txt", WorkPrefix::None, false, "", 0, ""},        // no ticket
        {"alert_OB*_3#.txt", WorkPrefix::None, false, "", 0, ""},   // a pattern
        {"clean_..\\x_1#a.doc", WorkPrefix::None, false, "", 0, ""}, // a path
        {"alert_OB1_1", WorkPrefix::None, false, "", 0, ""},        // no "#"
        {"report.doc", WorkPrefix::None, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        WorkName w = ParseWorkName(c.name);
        EXPECT_EQ(c.prefix, w.prefix) << c.name;
        EXPECT_EQ(c.exact, w.bExactPrefix) << c.name;
        EXPECT_EQ(c.stem, w.strStem) << c.name;
        EXPECT_EQ(c.kind, w.chKind) << c.name;
        EXPECT_EQ(c.rest, w.strRest) << c.name;
    }
}

TEST(NameLines, ValuesKeepToTheirOwnLine)
{
    // Tabs separate the parts of an address and are kept; only the line feeds divide the fields.
    EXPECT_EQ("SENDER=a\tSMTP\ta@x\nRECIPIENTS=b\t\tc\nSUBJECT=Hi\nSENT=01 02 03 04 05 2026\n",
              FormatNameLines("a\tSMTP\ta@x", "b\t\tc", "Hi", "01 02 03 04 05 2026"));
    // A line break in a value cannot start a line that overrides the real
    // sender or the item's file name; an over-long value is cut to the line
    // the reader takes.
    const std::string lines = FormatNameLines("a\r\nFILENAME=..\\x.exe", "b\x7f", "Hi\nSENDER=evil\nFILENAME=x.exe",
                                              std::string(9000, 's'));
    const size_t sent = lines.find("SENT=");
    // The position is used in the subtraction below, so a missing SENT= has to end the test here.
    // The message shows just the first 200 characters because the text holds thousands.
    ASSERT_NE(sent, std::string::npos) << lines.substr(0, 200);
    // The control character 0x7f also becomes a blank, hence "b " in the recipients.
    EXPECT_EQ("SENDER=a  FILENAME=..\\x.exe\nRECIPIENTS=b \nSUBJECT=Hi SENDER=evil FILENAME=x.exe\n",
              lines.substr(0, sent));
    // The 9000 characters are cut to 7994, which with the five of "SENT=" make 7999; the line feed
    // is added after the cut, so the line still ends properly.
    EXPECT_EQ(lines.size() - sent, 7999u + 1);  // the reader's longest line and its line feed
    EXPECT_EQ(lines.back(), '\n');
}
