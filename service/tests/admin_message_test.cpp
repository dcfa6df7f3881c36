// The administration mailslot's texts: requests as the service reads them,
// the names a reply may go to, and the version reply byte for byte.
#include "AdminMessage.h"

#include <gtest/gtest.h>

namespace {

// Passes the bytes with their full size, so a NUL inside the text reaches the parser instead of
// ending the input here.
mirlo::AdminRequest Parse(const std::string& bytes)
{
    return mirlo::ParseAdminRequest(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

TEST(AdminMessage, ParsesRequestsAsTheServiceReadsThem)
{
    struct Case {
        std::string bytes;
        mirlo::AdminCommand command;
        std::string id, tail;
    } cases[] = {
        {std::string("UPDATE<1234>\0", 13), mirlo::AdminCommand::Update, "1234", ""},
        {std::string("VERSION<99>SERVER1\0junk", 23), mirlo::AdminCommand::Version, "99", "SERVER1"},
        {"VERSION<5>", mirlo::AdminCommand::Version, "5", ""},
        {"VERSION<5", mirlo::AdminCommand::Version, "5", "VERSION<5"},  // no '>': the tail is the whole text
        {"update<1>", mirlo::AdminCommand::None, "1", ""},              // commands compare with case
        {"UPDATE", mirlo::AdminCommand::None, "", ""},                  // no '<'
        {"HELLO<1>x", mirlo::AdminCommand::None, "1", "x"},
        {std::string("\0UPDATE<1>", 10), mirlo::AdminCommand::None, "", ""},
    };
    for (const auto& c : cases) {
        auto r = Parse(c.bytes);
        EXPECT_EQ(r.command, c.command) << c.bytes;
        // For a None command the id and tail are not compared; those columns in such rows check
        // nothing.
        if (c.command != mirlo::AdminCommand::None) {
            EXPECT_EQ(r.id, c.id) << c.bytes;
            EXPECT_EQ(r.tail, c.tail) << c.bytes;
        }
    }
    // Only the mailslot's message size is looked at.
    std::string big = "VERSION<1>" + std::string(5000, 'A');
    // The prefix "VERSION<1>" is 10 characters and the text has no NUL, so the size limit alone
    // decides where the tail ends.
    EXPECT_EQ(Parse(big).tail.size(), mirlo::kAdminMessageMax - 10);
}

TEST(AdminMessage, RepliesOnlyToComputerNames)
{
    // The longest name here has 15 characters, the Windows limit for computer names; the same
    // letters with a "P" added make 16 and must fail. "." means the local machine in a mailslot
    // path and passes only on its own: ".." and "a.b" are refused. A backslash would let the
    // sender change the path the reply is written to.
    for (const char* ok : {".", "SERVER1", "exch-01", "A", "MAILHOST$", "ABCDEFGHIJKLMNO"}) EXPECT_TRUE(mirlo::IsValidComputerName(ok)) << ok;
    for (const char* bad : {"", "ABCDEFGHIJKLMNOP", "a\\b", "..", "x/y", "srv\\mailslot\\other", "a b", "a*", "a?",
                            "a:b", "a.b", "x\r\n"})
        EXPECT_FALSE(mirlo::IsValidComputerName(bad)) << bad;
}

TEST(AdminMessage, VersionReplyIsByteExact)
{
    mirlo::VersionFacts f;
    f.engineVersion = "4.3.20";
    f.datDate = "2026/12/16";
    f.viruses = 1;
    f.datVersion = 4100;
    f.extraViruses = 0;
    // Without extra names there is no EDATNAMES line at all. The text also has no closing NUL; the
    // one the listener test expects is added outside this function.
    EXPECT_EQ(mirlo::BuildVersionReply(f),
              "SRVVERSION=5.0.1218.1\r\nAPIVERSION=4.3.20\r\nDRVDATE=2026/12/16\r\nNVIRUSES=1\r\nNDATS=4100\r\n"
              "NEXVIRUSES=0\r\n");
    f.extraNames = {"Extra.dat", "More.dat"};
    f.extraViruses = 7;
    EXPECT_EQ(mirlo::BuildVersionReply(f),
              "SRVVERSION=5.0.1218.1\r\nAPIVERSION=4.3.20\r\nDRVDATE=2026/12/16\r\nNVIRUSES=1\r\nNDATS=4100\r\n"
              "NEXVIRUSES=7\r\nEDATNAMES=Extra.dat,More.dat\r\n");
}

TEST(AdminMessage, ManyExtraNamesStopBeforeTheLimit)
{
    mirlo::VersionFacts f;
    f.engineVersion = "4.3.20";
    // The names and their commas come to 26890 bytes, over three times the limit, so the list has
    // to be cut.
    for (int i = 0; i < 2000; ++i) f.extraNames.push_back("EXTRA" + std::to_string(i) + ".DAT");
    std::string r = mirlo::BuildVersionReply(f);
    EXPECT_LT(r.size(), 8190u);
    // Stops the test on a shorter reply, where size() - 3 would wrap round to a huge index.
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
    // The character before the final line end must not be a comma, so the cut leaves no separator
    // without a name.
    EXPECT_NE(r[r.size() - 3], ',');
    EXPECT_NE(r.find("EDATNAMES=EXTRA0.DAT,EXTRA1.DAT,"), std::string::npos);
    // A name that does not fit ends the list even when a later one would.
    f.extraNames = {std::string(9000, 'X'), "SHORT.DAT"};
    // The label stays with an empty list: the 9000-character name ends it, and SHORT.DAT is not
    // tried in its place.
    EXPECT_NE(mirlo::BuildVersionReply(f).find("EDATNAMES=\r\n"), std::string::npos);
}
