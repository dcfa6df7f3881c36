// The console's command line, the mutex of each mode and the stored window
// placement "WindowPos\NormalCoords".
#include <gtest/gtest.h>

#include "ConsoleOptions.h"

namespace {

TEST(ConsoleCommandLine, ModeAndServerName)
{
    // "/SERVER" takes its value after "=" or a blank, and alone gives an empty name. "x
    // /SADMINISTRATE" shows that /SADMIN is recognised behind other text and as the start of a
    // longer word. The mutex follows the mode alone, not the server.
    const struct {
        const char* line;
        bool sadmin;
        const char* server;
        const char* mutex;
    } cases[] = {
        {"", false, "", "/MUTEX/VARNEL/ALONEONCE"},
        {"/SADMIN /SERVER=EXCH1", true, "EXCH1", "/MUTEX/VARNEL/SADMINONCE"},
        {"/SADMIN /SERVER EXCH1", true, "EXCH1", "/MUTEX/VARNEL/SADMINONCE"},
        {"/SADMIN", true, "", "/MUTEX/VARNEL/SADMINONCE"},
        {"/SERVER=EXCH2", false, "EXCH2", "/MUTEX/VARNEL/ALONEONCE"},
        {"/SERVER", false, "", "/MUTEX/VARNEL/ALONEONCE"},
        {"x /SADMINISTRATE", true, "", "/MUTEX/VARNEL/SADMINONCE"},
    };
    for (const auto& c : cases) {
        CConsoleCommandLine line = ParseConsoleCommandLine(c.line);
        EXPECT_EQ(c.sadmin, line.bSAdmin != FALSE) << c.line;
        EXPECT_STREQ(c.server, (LPCSTR)line.strServer) << c.line;
        EXPECT_STREQ(c.mutex, ConsoleMutexName(line.bSAdmin)) << c.line;
    }
}

// The stored order is top, left, right, bottom, which is not the member order of RECT. The
// different values of top and left would reveal a swap, and formatting must give the same text
// back.
TEST(ConsoleWindowPlacement, ExactlyFourNumbersTopLeftRightBottom)
{
    RECT rc{};
    ASSERT_TRUE(ParseWindowPlacement("10,20,660,410", &rc));
    EXPECT_EQ(10, rc.top);
    EXPECT_EQ(20, rc.left);
    EXPECT_EQ(660, rc.right);
    EXPECT_EQ(410, rc.bottom);
    EXPECT_STREQ("10,20,660,410", (LPCSTR)FormatWindowPlacement(rc));
    ASSERT_TRUE(ParseWindowPlacement("-4,-4,100,100", &rc));
    EXPECT_EQ(-4, rc.left);
    // Too few or too many numbers, trailing text, letters and other separators are each refused.
    for (const char* bad : {"", "10,20,660", "10,20,660,410,5", "10,20,660,410x", "a,b,c,d", "10;20;660;410"})
        EXPECT_FALSE(ParseWindowPlacement(bad, &rc)) << bad;
}

}  // namespace
