// The body-scan DLL's portable rules: subject wildcards, the PGP marker, the
// ticket grammar, work names and the header lines of a case.
#include "BlockRules.h"
#include "WorkFileFormat.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace cvxbs;
using namespace cvxwork;

// Checks the text rules that decide on blocking and the formats that tie work files to their
// cases, all on strings and byte buffers in memory. The BlockRules tests feed patterns, mail bytes
// and subjects to the matching functions. The WorkFileFormat tests build tickets and headers,
// parse names and headers back, and compare whole texts, so the order of header lines counts as
// well as their content. Many cases sit just on either side of a limit.
TEST(BlockRules, WildcardMatchesStarsQuestionMarksAndIgnoresCase)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*VIRUS*", "Re: virus alert", true}, {"abc", "abcd", false},  {"abc*", "abc", true},
        {"*", "", true},                      {"?", "", false},        {"*aab", "aaab", true},
        {"a?c", "ABC", true},                 {"a?c", "ac", false},    {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},           {"", "anything", false}, {"**", "x", true},
        {"*.exe", "setup.exe.txt", false},    {"*.exe*", "setup.exe.txt", true},
    };
    // The pattern "*aab" on "aaab" needs a second try: with the star empty, "aa" matches but "b"
    // meets "a", so the star has to take one "a" first.
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    // A null on either side is no match, even for "*", which does match an empty text.
    EXPECT_FALSE(WildcardMatch(nullptr, "x"));
    EXPECT_FALSE(WildcardMatch("*", nullptr));
}

TEST(BlockRules, SubjectPatternsEndAtTheEmptyOneOrTheAreaEnd)
{
    // The length is given because the text holds zeros: 8 bytes for the first pattern, 11 for the
    // second, 1 for the empty one, 8 for "ignored" and the literal's own final zero make 29.
    std::string area("*virus*\0free money\0\0ignored\0", 29);
    auto p = SubjectPatterns(std::span<const char>(area.data(), area.size()));
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], "*virus*");
    EXPECT_EQ(p[1], "free money");
    // A full area must yield its one pattern without reading past the span to look for a zero.
    std::string full(4096, 'x');  // one pattern filling the area, no terminator
    EXPECT_EQ(SubjectPatterns(std::span<const char>(full.data(), full.size())).size(), 1u);
    EXPECT_TRUE(SubjectPatterns(std::span<const char>(std::string(4096, '\0').data(), 4096)).empty());
}

TEST(BlockRules, PgpMarkerCountsInTheFirstBytesUpToAZero)
{
    const std::string marker = "BEGIN PGP MESSAGE";
    auto at = [&](size_t offset) {
        std::vector<uint8_t> b(40000, 'a');
        // The marker is 17 bytes long. At 32750 it ends after 32767 bytes and counts; at 32751 it
        // would need 32768 and does not, so the whole marker has to lie within the limit.
        std::copy(marker.begin(), marker.end(), b.begin() + static_cast<long>(offset));
        return b;
    };
    EXPECT_TRUE(HasPgpMarker(at(0)));
    EXPECT_TRUE(HasPgpMarker(at(32750)));
    EXPECT_FALSE(HasPgpMarker(at(32751)));
    auto zeroFirst = at(100);
    // The zero at 50 comes before the marker at 100 and ends the search there.
    zeroFirst[50] = 0;
    EXPECT_FALSE(HasPgpMarker(zeroFirst));
    std::string lower = "-----begin pgp message-----";
    // Unlike the subject wildcards, the marker is matched with its case.
    EXPECT_FALSE(HasPgpMarker(std::vector<uint8_t>(lower.begin(), lower.end())));
}

TEST(BlockRules, TicketGrammarAcceptsOnlyWholeTickets)
{
    for (const char* t : {"OB2_1063000000_SERVER_1", "ob2_1063000000_server_1", "OA17_5_MAIL-01_3"})
        EXPECT_TRUE(IsTicket(t)) << t;
    // Each text breaks one part of the grammar: an empty last field, a wildcard, a path, no digit
    // after "OB", a last field of two characters, another prefix, a dot in the name, a trailing
    // blank.
    for (const char* t : {"OB2_1063000000_SERVER_", "OB2_106_SER*_1", "OB2_1_..\\x_1", "OB_1_S_1", "OB1_1_S_12", "OC1_1_S_1",
                          "OB1_1_S.1_1", "OB1_1_S_1 "})
        EXPECT_FALSE(IsTicket(t)) << t;
    EXPECT_EQ(SubjectTicket("Re: blocked OB2_1063000000_SERVER_1").value_or(""), "OB2_1063000000_SERVER_1");
    EXPECT_EQ(SubjectTicket("FW: OB note _x_ OB3_5_HOST_3 end").value_or("none"), "none");  // first "OB" has three "_"
    EXPECT_FALSE(SubjectTicket("OB1_2_*_1"));        // a wildcard is never looked up
    EXPECT_FALSE(SubjectTicket("OB1_2_..\\..\\x_1"));
    EXPECT_FALSE(SubjectTicket("no ticket here"));
}

TEST(WorkFileFormat, TicketsAndWorkNames)
{
    EXPECT_EQ(FormatTicket(2, 1063000000, "SERVER", "1"), "OB2_1063000000_SERVER_1");
    // The name splits at "#": the prefix before the ticket and the closing ".txt" are dropped, and
    // both results come back in lower case, so names differing only in case give the same ticket
    // and item.
    auto w = ParseWorkName("ALERT_OB2_1063000000_SERVER_1#Report.doc.txt");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->ticket, "ob2_1063000000_server_1");
    EXPECT_EQ(w->item, "report.doc");
    auto c = ParseWorkName("clean_OB1_5_HOST_2#Message");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->item, "message");
    // Refused are a name without "#", a path or a wildcard in place of the ticket, and an unknown
    // prefix.
    for (const char* bad : {"alert_OB1_5_HOST_1.txt", "alert_..\\..\\boot#.txt", "alert_OB1_5_H*_1#.txt", "other_OB1_5_HOST_1#x"})
        EXPECT_FALSE(ParseWorkName(bad)) << bad;
}

TEST(WorkFileFormat, NamesCutBeforeTheirExtensionOnlyWhenTheyMust)
{
    struct Case {
        const char* name;
        std::size_t max;
        const char* fitted;
    } cases[] = {
        {"report.doc", 10, "report.doc"},     // fits: whole
        {"report.doc", 8, "repo.doc"},        // the stem is cut, the extension kept
        {"archive.tar.gz", 10, "archive.gz"}, // only the last extension
        {"noextension", 5, "noext"},
        {"a.longextension", 6, "a.long"},     // an extension longer than half the room is no extension
        {".profile", 4, ".pro"},
        {"dir.d\\file", 6, "dir.d\\"},     // a dot before a folder separator
    };
    // For "report.doc" in 8, ".doc" takes 4 and leaves 4 for the stem, giving "repo.doc".
    // ".profile" in 4 has an extension of 8, more than half the room, so it is cut plainly to
    // ".pro".
    for (const Case& c : cases)
        EXPECT_EQ(FitName(c.name, c.max), c.fitted) << c.name << " " << c.max;
}

TEST(WorkFileFormat, HeaderHasTheLinesInOrderWithoutForgedKeys)
{
    HeaderFields f;
    f.datVersion = 4100;
    f.engineVersion = "4.3.20";
    f.virus = "EICAR-Test-File";
    f.action = "REPLACE";
    f.reason = "INFECTED";
    f.sender = "Ann\tSMTP\tann@example.com";
    f.recipients = {"Bob\tSMTP\tbob@example.com", "Cy\tSMTP\tcy@example.com", "Di\tSMTP\tdi@example.com"};
    // CR, LF and the control character each become one blank, so the subject stays on its own line
    // and its "ACTION=LOG" cannot be read as a key.
    std::string subject = "Hello\r\nACTION=LOG\x01";
    f.subject = subject.c_str();
    f.sent = {9, 5, 7, 16, 12, 2026};
    f.eventId = 1703;
    // FILENAME and TYPE were not set above, so their lines show the defaults. Every recipient is
    // followed by two tabs, the last one too.
    EXPECT_EQ(BuildHeader(f), "DATVER=4100\n"
                              "ENGINEVER=4.3.20\n"
                              "FILENAME=Infected.msg\n"
                              "VIRUS=EICAR-Test-File\n"
                              "ACTION=REPLACE\n"
                              "REASON=INFECTED\n"
                              "SENDER=Ann\tSMTP\tann@example.com\n"
                              "RECIPIENTS=Bob\tSMTP\tbob@example.com\t\tCy\tSMTP\tcy@example.com\t\tDi\tSMTP\tdi@example.com\t\t\n"
                              "SUBJECT=Hello  ACTION=LOG \n"
                              "SENT=09 05 07 16 12 2026\n"
                              "EVENTID=1703\n"
                              "TYPE=MESSAGE\n");
    std::string long400(400, 's');
    f.subject = long400.c_str();
    // Each recipient takes 20 characters plus two tabs, so 1000 of them would need 22000 and the
    // line has to be cut.
    f.recipients.assign(1000, std::string(20, 'r'));
    f.reasonText = "PGP encrypted message";
    std::string h = BuildHeader(f);
    EXPECT_NE(h.find("SUBJECT=" + std::string(350, 's') + "\n"), std::string::npos);
    EXPECT_NE(h.find("REASONTEXT=PGP encrypted message\nTYPE=MESSAGE\n"), std::string::npos);
    size_t r = h.find("RECIPIENTS="), end = h.find('\n', r);
    EXPECT_LE(end - r, kHeaderLineMax);
    std::string line = h.substr(r, end - r);
    EXPECT_EQ(line.substr(line.size() - 2), "\t\t");  // cut after a whole recipient
    // Without the 11 characters of "RECIPIENTS=", the rest must be a multiple of 22, which a
    // recipient cut in the middle would break.
    EXPECT_EQ((line.size() - 11) % 22, 0u);
    // The resolution text keeps its SENDER line even when the value is empty.
    EXPECT_EQ(BuildResolution(nullptr, {}, nullptr, {1, 2, 3, 4, 5, 2026}, "report.doc"),
              "SENDER=\nSENT=01 02 03 04 05 2026\nFILENAME=report.doc\n");
}

// An attachment's case names the attachment and says that its data is one.
TEST(WorkFileFormat, AttachmentCaseNamesItsFileAndType)
{
    HeaderFields f;
    f.fileName = "Report Q3.doc";
    f.type = kTypeAttachment;
    f.action = "REPLACE";
    f.reason = "BLOCKED";
    // ENGINEVER and VIRUS are written even when empty, while SENDER, RECIPIENTS, SUBJECT and
    // EVENTID are left out when unset.
    EXPECT_EQ(BuildHeader(f), "DATVER=0\nENGINEVER=\nFILENAME=Report Q3.doc\nVIRUS=\nACTION=REPLACE\nREASON=BLOCKED\n"
                              "SENT=00 00 00 00 00 0000\nTYPE=ATTACHMENT\n");
    EXPECT_EQ(ParseHeader(BuildHeader(f)).type, "ATTACHMENT");
    for (const char* whole : {"MESSAGE", "message", "Message"})
        EXPECT_TRUE(IsMessageType(whole)) << whole;
    // The longer and shorter neighbours show that the whole word is compared, not a prefix.
    for (const char* other : {"ATTACHMENT", "", "MESSAGES", "MESSAG"})
        EXPECT_FALSE(IsMessageType(other)) << other;
}

} // namespace
