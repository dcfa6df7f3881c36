// The update service's command line: the switches after the program's name,
// the account of "-u" and the password of "-p" between double quotes or
// from standard input.
#include "ServiceShell.h"

#include <gtest/gtest.h>

// A quoted program name ends at its closing quote and an unquoted one at the first blank. Text
// inside the path that looks like a switch, such as "x-u" or the quoted "x -install", is therefore
// not taken for one, and a line with the program alone gives "".
TEST(ServiceShell, TheSwitchesComeAfterTheProgramsName)
{
    EXPECT_EQ(CServiceShell::ArgumentsOf("\"C:\\x-update\\Freshel.exe\" -INSTALL"), "-INSTALL");
    EXPECT_EQ(CServiceShell::ArgumentsOf("C:\\x-u\\Freshel.exe -REMOVE -u \"a\""), "-REMOVE -u \"a\"");
    EXPECT_EQ(CServiceShell::ArgumentsOf("\"C:\\x -install\\Freshel.exe\""), "");
    EXPECT_EQ(CServiceShell::ArgumentsOf("Freshel.exe"), "");
}

// Both "-p -" and a bare "-p" leave the password empty and set fromInput, whereas no "-p" at all
// leaves fromInput FALSE. An account without quotes, without its closing quote or after a capital
// "-U" is refused.
TEST(ServiceShell, TheAccountAndPasswordAreQuotedOrThePasswordComesOnInput)
{
    struct {
        const char* line;
        BOOL ok;
        const char* account;
        const char* password;
        BOOL fromInput;
    } cases[] = {
        {"-INSTALL -u \"LAB\\svc\" -p \"pw 1\"", TRUE, "LAB\\svc", "pw 1", FALSE},
        {"-INSTALL -u \"svc\"", TRUE, "svc", "", FALSE},
        {"-INSTALL -u \"my-pc\\svc\" -p \"x\"", TRUE, "my-pc\\svc", "x", FALSE},
        {"-INSTALL -u \"svc\" -p -", TRUE, "svc", "", TRUE},
        {"-INSTALL -u \"svc\" -p", TRUE, "svc", "", TRUE},
        {"-INSTALL -u svc", FALSE, "", "", FALSE},
        {"-INSTALL -U \"svc\"", FALSE, "", "", FALSE},
        {"-INSTALL -u \"svc", FALSE, "", "", FALSE},
    };
    for (const auto& c : cases) {
        std::string account, password;
        BOOL fromInput = FALSE;
        EXPECT_EQ(CServiceShell::ParseAccount(c.line, account, password, fromInput), c.ok) << c.line;
        // For a refused line only the return value is checked, not what the outputs hold.
        if (!c.ok) continue;
        EXPECT_EQ(account, c.account) << c.line;
        EXPECT_EQ(password, c.password) << c.line;
        EXPECT_EQ(fromInput, c.fromInput) << c.line;
    }
    std::string account, password;
    BOOL fromInput;
    // An account of 256 characters is refused, not cut short.
    EXPECT_FALSE(CServiceShell::ParseAccount("-u \"" + std::string(256, 'a') + "\"", account, password, fromInput));
}
