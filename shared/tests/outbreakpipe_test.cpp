// The outbreak pipe's line form: request tokens, reply fields and numbers.
#include <gtest/gtest.h>

#include <climits>

#include "OutbreakPipe.h"

using namespace outbreak;

namespace {

// The length is passed along with the bytes, so a null inside the text reaches the parser.
std::vector<std::string> Request(const std::string& line)
{
    return ParseRequest(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

std::optional<std::vector<std::string>> Reply(const std::string& line)
{
    return ParseReply(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

using Tokens = std::vector<std::string>;

}  // namespace

// Requests are read leniently: brackets only separate, empty tokens vanish and a missing closing
// bracket is accepted.
TEST(OutbreakPipe, SplitsRequestsIntoTokens)
{
    // Longer than the 4096 bytes that are read, so the last 904 must be lost.
    const std::string big(5000, 'A');
    struct Case {
        std::string line;
        Tokens tokens;
    } cases[] = {
        {"ODS", {"ODS"}},
        {"<ODS>", {"ODS"}},
        {"<ODS", {"ODS"}},
        {"<BLOCKITEM><EXT><VBS><SCR>\n", {"BLOCKITEM", "EXT", "VBS", "SCR"}},
        {"<BLOCKITEM><FILE><a b.exe>\r\n", {"BLOCKITEM", "FILE", "a b.exe"}},  // one CR at the end is no token
        {"<UNDO><BLOCKALL><33>\r", {"UNDO", "BLOCKALL", "33"}},
        {"<A>\r\r\n", {"A", "\r"}},                                           // only one CR is dropped
        {"<A\rB>\n", {"A\rB"}},                                                // a CR inside stays
        {"<<>><X>>\n<NEXT>", {"X"}},                                           // the line ends at its line feed
        {std::string("<A>\0<B>\n", 8), {"A"}},                                 // and where its text ends
        {"", {}},
        {"<><>\n", {}},
        {big, {std::string(4096, 'A')}},                                      // cut after 4096 bytes
    };
    // Only the first 40 characters go into a failure message, which keeps the long case readable.
    for (const Case& c : cases) EXPECT_EQ(Request(c.line), c.tokens) << c.line.substr(0, 40);
}

// Replies are read strictly: every field needs its own pair of brackets and the line must end in
// one line feed. An empty field is kept, and an empty reply is a valid list without fields, which
// differs from the nullopt of a malformed one.
TEST(OutbreakPipe, FormatsAndParsesReplies)
{
    const std::string items[] = {"OK", "0", "2", "EXE"};
    EXPECT_EQ(FormatLine(items), "<OK><0><2><EXE>\n");
    // No fields give a bare line feed, which ParseReply refuses in the cases below.
    EXPECT_EQ(FormatLine(std::span<const std::string>()), "\n");

    struct Case {
        std::string reply;
        std::optional<Tokens> fields;
    } cases[] = {
        {"<OK><38>\n", Tokens{"OK", "38"}},
        {"<OK><>\n", Tokens{"OK", ""}},  // GETADMIN with no administrator
        {"<FAILED>\n", Tokens{"FAILED"}},
        {"", Tokens{}},  // an unknown command's empty reply
        {"<OK>", std::nullopt},
        {"\n", std::nullopt},
        {"OK\n", std::nullopt},
        {"<OK><38\n", std::nullopt},
        {"<O<K>\n", std::nullopt},
        {"<OK>x\n", std::nullopt},
        {"<OK>\n<OK>\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Reply(c.reply), c.fields) << c.reply;
}

// Leading white space is skipped, one sign is taken and reading stops at the first character that
// is no digit, so "  -12x" gives -12. Text without digits gives 0, and values out of range stop at
// the limits: twenty nines give 2147483647.
TEST(OutbreakPipe, ReadsNumbersAsTheServiceDoes)
{
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"38", 38},
        {"  -12x", -12},
        {"+7", 7},
        {"\t\n 5", 5},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"1048576", 1048576},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
    EXPECT_EQ(FormatNumber(-5), "-5");
    EXPECT_STREQ(kPipeName, "\\\\.\\pipe\\Mirlo32\\Outbreak");
}
