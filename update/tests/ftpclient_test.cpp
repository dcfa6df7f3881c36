// CFtpClient against a real FTP server (tools/ftpd): logon, listing and
// names, fetches in passive and active mode, and the server's refusals,
// drops and odd replies.
#include "FtpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "FtpPeer.h"

using namespace ftppeer;

namespace {

// Exercises CFtpClient by logging on as different server accounts, each of which makes the server
// behave in its own way: plain, active mode, dropped or odd replies. Each test builds a Logged,
// which clears the shared progress record and stop pointer before it logs on, then lists or
// fetches and checks the bytes and GetError. During a fetch the client calls Progress, which
// records the value and, while g_pStopAt is set, stops that client from inside its own callback.
WinsockUp g_winsock;
std::vector<int> g_progress;
// Not owned. It must be null before a fetch that is meant to finish, because every report stops
// the client it points to.
CFtpClient* g_pStopAt = nullptr;

void Progress(const char* pszText1, const char* pszText2, int nType, int nValue)
{
    EXPECT_EQ(nType, 0);
    EXPECT_STREQ(pszText2, "");
    // Fetches made with this callback must therefore come from below /pub/.
    EXPECT_NE(std::string(pszText1).find("/pub/"), std::string::npos);
    g_progress.push_back(nValue);
    if (g_pStopAt) g_pStopAt->Stop();
}

// The constructor only stores the login result, so a test can also build one whose login is meant
// to fail. Callers check ok before using the client.
struct Logged {
    CFtpClient client{Progress};
    explicit Logged(const char* pszUser, const char* pszPassword = "secret")
    {
        g_progress.clear();
        g_pStopAt = nullptr;
        ok = client.Login(Host().c_str(), 21, pszUser, pszPassword);
    }
    BOOL ok;
};

// Needs a successful List first. Running out of names leaves kErrRefused as the error, so that
// code after a full walk is the normal end.
std::set<std::string> Names(CFtpClient& client, const char* pszExt)
{
    std::set<std::string> names;
    std::string name;
    for (BOOL b = client.FindFirst(pszExt, name); b; b = client.FindNext(pszExt, name)) names.insert(name);
    EXPECT_EQ(client.GetError(), CFtpClient::kErrRefused);
    return names;
}

} // namespace

TEST(FtpClient, LogsOnThroughAMultiLineReplyAndListsNames)
{
    for (const char* user : {"update", "active", "anonymous"}) {
        Logged s(user);
        ASSERT_TRUE(s.ok) << user;
        ASSERT_TRUE(s.client.List("/pub")) << user;
        // The extension matches in either case: ".ZIP" also finds "dat-4100.zip". big.bin lies in
        // the same folder and must not appear.
        EXPECT_EQ(Names(s.client, ".ZIP"),
                  (std::set<std::string>{"DAT-4103.ZIP", "dat-4100.zip", "dat-4105.zip", "eng-5000.zip", "sdat4200.zip",
                                         "zero.zip"}))
            << user;
        // A new listing replaces the previous one; names left over from /pub would make FindFirst
        // succeed here.
        ASSERT_TRUE(s.client.List("/empty"));
        std::string name;
        EXPECT_FALSE(s.client.FindFirst(".ZIP", name));
        EXPECT_EQ(name, "");
    }
}

TEST(FtpClient, LoginFailuresGiveTheirCodes)
{
    Logged refused("update", "wrong");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.client.GetError(), CFtpClient::kErrLoginReply);
    CFtpClient nobody(nullptr);
    EXPECT_FALSE(nobody.Login("127.0.0.1", 1, "update", "secret"));
    // Retrieve after a failed login has no control connection and must return FALSE.
    EXPECT_FALSE(nobody.Retrieve("/pub/dat-4100.zip", "C:\\nowhere.zip"));
    CFtpClient injected(nullptr);
    // FTP commands end at a line break, so this password would send "DELE x" as a command of its
    // own.
    EXPECT_FALSE(injected.Login(Host().c_str(), 21, "update", "secret\r\nDELE x"));
}

TEST(FtpClient, FetchesInPassiveAndActiveMode)
{
    std::string folder = FreshFolder("ftpfetch");
    std::string big = ReadFile(Root() + "\\pub\\big.bin");
    // The progress values below hold for a file of this size, 3145728 bytes.
    ASSERT_EQ(big.size(), 256u * 12288);
    for (const char* user : {"update", "active"}) {
        Logged s(user);
        ASSERT_TRUE(s.ok);
        std::string local = folder + user + ".bin";
        ASSERT_TRUE(s.client.Retrieve("/pub/big.bin", local.c_str())) << user << " " << s.client.GetError();
        EXPECT_TRUE(ReadFile(local) == big) << user;
        // An assertion, because the lines below index the 31st report and the last but one.
        ASSERT_GT(g_progress.size(), 100u);
        EXPECT_EQ(g_progress.front(), 0);
        EXPECT_EQ(g_progress.back(), 100);
        EXPECT_EQ(g_progress[30], 2);
        // The value is no true share of the bytes: it waits at 85 and jumps to 100 when the fetch
        // ends.
        EXPECT_EQ(g_progress[g_progress.size() - 2], 85); // the counter stops growing at 85
        for (std::size_t i = 1; i < g_progress.size(); ++i) EXPECT_GE(g_progress[i], g_progress[i - 1]);
        // The same control connection serves the next fetch.
        ASSERT_TRUE(s.client.Retrieve("/pub/dat-4105.zip", (folder + "dat-4105.zip").c_str()));
        EXPECT_EQ(ReadFile(folder + "dat-4105.zip"), ReadFile(Root() + "\\pub\\dat-4105.zip"));
    }
}

TEST(FtpClient, RefusalsDropsAndOddRepliesFail)
{
    std::string folder = FreshFolder("ftpfail");
    struct {
        const char* user;
        const char* remote;
        // A value of -1 leaves the code unchecked. kErrNone means Retrieve returns FALSE while
        // GetError reports no error, so callers must go by the return value.
        int error;
    } cases[] = {
        {"update", "/pub/missing.zip", CFtpClient::kErrRefused},
        {"active", "/pub/missing.zip", CFtpClient::kErrRefused},
        {"update", "/pub/zero.zip", CFtpClient::kErrNone},     // a file of zero bytes
        {"eager", "/pub/dat-4100.zip", CFtpClient::kErrRefused}, // 125 in active mode
        {"drop", "/pub/dat-4100.zip", -1},                      // connection closed at RETR
        {"badpasv", "/pub/dat-4100.zip", CFtpClient::kErrNone},
        {"update", "/pub/x.zip\r\nDELE /pub/dat-4100.zip", CFtpClient::kErrNone},
    };
    // A fresh login for each case keeps a dropped connection from spoiling the next one.
    for (const auto& c : cases) {
        Logged s(c.user);
        ASSERT_TRUE(s.ok) << c.user;
        EXPECT_FALSE(s.client.Retrieve(c.remote, (folder + "out.zip").c_str())) << c.user << " " << c.remote;
        if (c.error >= 0) {
            EXPECT_EQ(s.client.GetError(), c.error) << c.user << " " << c.remote;
        }
    }
    Logged bad("badpasv");
    EXPECT_FALSE(bad.client.List("/pub"));
    // A listing past 20000 lines fails; the connection stays in step.
    Logged many("update");
    EXPECT_FALSE(many.client.List("/many"));
    ASSERT_TRUE(many.client.List("/only"));
    std::string name;
    EXPECT_TRUE(many.client.FindFirst(".ZIP", name));
    EXPECT_EQ(name, "dat-4101.zip");
    Logged local("update");
    EXPECT_FALSE(local.client.Retrieve("/pub/dat-4100.zip", (folder + "no\\such\\dir.zip").c_str()));
    EXPECT_EQ(local.client.GetError(), CFtpClient::kErrLocalFile);
    // Pairs with the case whose remote name carries a DELE line: had it reached the server, this
    // file would be gone.
    EXPECT_TRUE(Exists(Root() + "\\pub\\dat-4100.zip"));
}

TEST(FtpClient, StopEndsAFetchAfterAtMostOneMoreBlock)
{
    std::string folder = FreshFolder("ftpstop");
    for (const char* user : {"update", "active"}) {
        Logged s(user);
        ASSERT_TRUE(s.ok);
        g_pStopAt = &s.client;
        EXPECT_FALSE(s.client.Retrieve("/pub/big.bin", (folder + "big.bin").c_str()));
        EXPECT_EQ(s.client.GetError(), CFtpClient::kErrStopped) << user;
        // The stopped fetch gives no closing report, so the single value comes from the block that
        // triggered Stop.
        EXPECT_EQ(g_progress.size(), 1u);
        EXPECT_LE(ReadFile(folder + "big.bin").size(), 2048u);
        // The connection stays usable: the stopped transfer's reply was read.
        g_pStopAt = nullptr;
        // Also shows that a stop ends only the fetch in progress and does not carry over to the
        // next.
        ASSERT_TRUE(s.client.Retrieve("/pub/dat-4100.zip", (folder + "after.zip").c_str())) << user;
        EXPECT_EQ(ReadFile(folder + "after.zip"), ReadFile(Root() + "\\pub\\dat-4100.zip"));
    }
}
