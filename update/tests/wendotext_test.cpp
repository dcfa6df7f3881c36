// The FTP and HTTP texts and the archive names, by tables.
#include "ArchiveName.h"
#include "FtpText.h"
#include "HttpText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wendo;

// The fourth character decides most of these cases: a space there ends the reply, while a dash
// means more lines follow and a bare "230" has no space at all. The second and third characters
// need not be digits, since "2xx odd" is expected to count, but a leading zero, letter or space
// rules the line out.
TEST(FtpText, RecognisesFinalReplyLines)
{
    struct {
        const char* line;
        bool final;
    } cases[] = {
        {"230 Login successful.\r\n", true}, {"230-Welcome\r\n", false}, {" 230 indented\r\n", false},
        {"230\r\n", false},                  {"000 zero\r\n", false},   {"abc text\r\n", false},
        {"2xx odd\r\n", true},               {"226 \r\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFinalReplyLine(c.line), c.final) << c.line;
}

// The port is the fifth number times 256 plus the sixth, so 4,1 gives 4 * 256 + 1 = 1025. Zero
// stands for failure: too few numbers, a part above 255 such as 300, or a letter among them. The
// numbers may follow a parenthesis, an equals sign or an angle bracket.
TEST(FtpText, ReadsThePassivePort)
{
    struct {
        const char* reply;
        unsigned port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).\r\n", 195 * 256 + 80},
        {"227 =10,0,0,1,4,1\r\n", 1025},
        {"227 Entering Passive Mode <1,2,3,4,0,21>\r\n", 21},
        {"227 Entering Passive Mode (127,0,0,1,195)\r\n", 0},
        {"227 Entering Passive Mode (127,0,0,1,1,300)\r\n", 0},
        {"227 Entering Passive Mode (127,0,0,1,x,2)\r\n", 0},
        {"227 no numbers\r\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PassivePort(c.reply), c.port) << c.reply;
}

// The name is the last word of the line, cut off right after the extension, so "eaix4300.tar.gz"
// yields "eaix4300.tar". A link line ending in "-> target" gives nothing, although ".zip" occurs
// earlier in it.
TEST(FtpText, PicksNamesFromListingLines)
{
    struct {
        const char* line;
        const char* name; // nullptr: none
    } cases[] = {
        {"-rw-r--r--   1 ftp      ftp       1024 Dec 17 05:00 dat-4105.zip\r\n", "dat-4105.zip"},
        {"-rw-r--r--   1 ftp      ftp       1024 Dec 17 05:00 DAT-4103.ZIP\r\n", "DAT-4103.ZIP"},
        {"-rw-r--r--   1 ftp ftp 10 Dec 17 05:00 new dat-4106.zip\r\n", "dat-4106.zip"},
        {"12-17-26  05:00AM   1024 eaix4300.tar.gz\r\n", "eaix4300.tar"},
        {"dat-4107.zip\r\n", "dat-4107.zip"},
        {"-rw-r--r--   1 ftp ftp 10 Dec 17 05:00 readme.txt\r\n", nullptr},
        {"lrwxrwxrwx   1 ftp ftp 10 Dec 17 05:00 a.zip -> target\r\n", nullptr},
    };
    for (const auto& c : cases) {
        // The extension is passed in upper case against mostly lower-case lines, so matching has
        // to ignore case while the returned name keeps the spelling of the listing.
        auto name = ListingName(c.line, std::string(c.line).find(".tar") != std::string::npos ? ".TAR" : ".ZIP");
        if (c.name) {
            // ASSERT leaves the test here, because dereferencing an empty optional on the next
            // line would be undefined.
            ASSERT_TRUE(name.has_value()) << c.line;
            EXPECT_EQ(*name, c.name);
        } else {
            EXPECT_FALSE(name.has_value()) << c.line;
        }
    }
    // This line is 275 characters long and ends in a name that short lines yield, so its length is
    // what gets it refused.
    std::string longLine = std::string(260, 'x') + " dat-4105.zip\r\n";
    EXPECT_FALSE(ListingName(longLine, ".ZIP").has_value());
}

// "ANONYMOUS" drops the credentials even when a password is given. In user and password the
// characters @, : and / are escaped, since they would shift where the host begins; in the path,
// slash and colon stay, but space, CR and LF are escaped so that a path cannot start a new request
// line.
TEST(HttpText, BuildsTheRequestAddress)
{
    struct {
        const char *user, *password, *host, *path, *address;
    } cases[] = {
        {"", "", "ftp.example", "/pub/dat-1.zip", "ftp://ftp.example/pub/dat-1.zip"},
        {"ANONYMOUS", "me@x", "10.0.0.1", "/pub/", "ftp://10.0.0.1/pub/"},
        {"joe", "s3cret", "h", "/p", "ftp://joe:s3cret@h/p"},
        {"j@e", "a:b/c", "h", "/p", "ftp://j%40e:a%3Ab%2Fc@h/p"},
        {"", "", "h", "/up date\r\nX: y", "ftp://h/up%20date%0D%0AX:%20y"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProxyAddress(c.user, c.password, c.host, c.path), c.address);
}

// Only the code after the HTTP version counts: a 200 later in the text does not make a 502
// succeed, and 2000 must not pass as 200.
TEST(HttpText, ClassifiesStatusLinesAndHeaders)
{
    struct {
        const char* line;
        ProxyStatus status;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", ProxyStatus::Ok},
        {"HTTP/1.1 200\r\n", ProxyStatus::Ok},
        {"HTTP/1.0 407 Proxy Authentication Required\r\n", ProxyStatus::AuthenticationDemanded},
        {"HTTP/1.0 401 Unauthorized\r\n", ProxyStatus::AuthenticationDemanded},
        {"HTTP/1.0 404 /dat-4200.zip not found\r\n", ProxyStatus::Refused},
        {"HTTP/1.0 502 Bad Gateway (code 200)\r\n", ProxyStatus::Refused},
        {"HTTP/1.0 2000 odd\r\n", ProxyStatus::Refused},
        {"200 OK\r\n", ProxyStatus::Refused},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyStatusLine(c.line), c.status) << c.line;
    EXPECT_TRUE(IsHeaderEnd("\r\n"));
    EXPECT_TRUE(IsHeaderEnd("\n"));
    // A line holding a space before its break is not blank, so it does not end the headers.
    EXPECT_FALSE(IsHeaderEnd(" \r\n"));
    EXPECT_EQ(ContentLength("Content-Length: 1234\r\n"), 1234u);
    EXPECT_EQ(ContentLength("CONTENT-LENGTH:7\n"), 7u);
    EXPECT_FALSE(ContentLength("Content-Length: 12x\r\n").has_value());
    EXPECT_FALSE(ContentLength("Content-Type: text/html\r\n").has_value());
    // The number exceeds 64 bits and must give no value rather than a wrapped length.
    EXPECT_FALSE(ContentLength("Content-Length: 99999999999999999999999\r\n").has_value());
}

TEST(HttpText, TakesOneNamePerLink)
{
    // Each archive appears twice per link, in the HREF and as its text, yet must be returned once.
    // The second HREF also carries a path, which the result must not contain.
    const std::string listing =
        "<H2>FTP Directory: ftp://h/pub/</H2>\n<PRE>\n"
        "<A HREF=\"dat-4100.zip\">dat-4100.zip</A> 1024\n"
        "<A HREF=\"/pub/DAT-4103.ZIP\">DAT-4103.ZIP</A> 1024\n"
        "<a href=\"readme.txt\">readme.txt</a>\n"
        "<A HREF=\"dat-4105.zip\">dat-4105.zip</A>\n</PRE>\n";
    std::vector<std::string> names;
    std::size_t cursor = 0;
    // Each call moves the cursor past what it found, and an empty name ends the loop.
    for (std::string name; !(name = NextListingName(listing, cursor, ".zip")).empty();) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"dat-4100.zip", "DAT-4103.ZIP", "dat-4105.zip"}));
    cursor = 0;
    // Without a quote in front, the name is plain link text and is not taken.
    EXPECT_EQ(NextListingName("dat-4100.zip</A>", cursor, ".zip"), "");
    cursor = 0;
    EXPECT_EQ(NextListingName("x \"dat-4100.zip", cursor, ".zip"), "dat-4100.zip");
    EXPECT_EQ(cursor, std::string::npos);
    // The cursor is deliberately not reset: at npos the search is over, even for a text that holds
    // a match.
    EXPECT_EQ(NextListingName("x \"dat-4101.zip", cursor, ".zip"), "");
}

// Candidates compete by number within the target's stem, ignoring case, so eng-5000 never replaces
// a dat target. A target numbered 0000 stays even when dat-9999 is listed.
TEST(ArchiveName, ChoosesTheNewestOfTheTargetsStem)
{
    struct {
        std::vector<const char*> listed;
        const char* target;
        const char* chosen;
    } cases[] = {
        {{"dat-4100.zip", "dat-4105.zip", "DAT-4103.ZIP"}, "dat-4101.zip", "dat-4105.zip"},
        {{"DAT-4103.ZIP", "dat-4100.zip"}, "dat-4101.zip", "DAT-4103.ZIP"},
        {{"dat-4101.zip"}, "dat-4101.zip", "dat-4101.zip"},
        {{"sdat4200.zip", "dat-4100.zip"}, "dat-4101.zip", "dat-4101.zip"},
        {{"dat-0000.zip", "dat-41x9.zip", "dat-.zip", "dat-9999"}, "dat-4101.zip", "dat-4101.zip"},
        {{"eng-5000.zip", "dat-4200.zip"}, "eng-4400.zip", "eng-5000.zip"},
        {{"EAIX4500.TAR"}, "eaix4400.tar", "EAIX4500.TAR"},
        {{"dat-9999.zip"}, "dat-0000.zip", "dat-0000.zip"},
    };
    for (const auto& c : cases) {
        // Starting from the target makes it the fallback when no listed name qualifies.
        std::string best = c.target;
        for (const char* name : c.listed) TakeIfNewer(best, name);
        EXPECT_EQ(best, c.chosen) << c.target;
    }
}

TEST(ArchiveName, TakesOnlyPlainFileNames)
{
    // All these names carry 4200, above the 4101 in best, so only their form can be the reason for
    // refusing them.
    for (const char* bad : {"../dat-4200.zip", "..\\dat-4200.zip", "C:dat-4200.zip", "x/dat-4200.zip",
                            "dat-4200.zip\r", "a*dat-4200.zip"}) {
        std::string best = "dat-4101.zip";
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
        EXPECT_FALSE(TakeIfNewer(best, bad)) << bad;
    }
    EXPECT_TRUE(IsPlainFileName("dat-4200.zip"));
    // ".." holds no separator or drive colon, so it needs a rule of its own.
    EXPECT_FALSE(IsPlainFileName(".."));
    EXPECT_EQ(ArchiveTarget(false, "", "4101"), "dat-4101.zip");
    // With the flag set, the second argument goes into an eaix tar name; without it, the same
    // arguments give an eng zip.
    EXPECT_EQ(ArchiveTarget(true, "4400", "4101"), "eaix4400.tar");
    EXPECT_EQ(ArchiveTarget(false, "4400", "4101"), "eng-4400.zip");
}
