// CHttpProxyClient against the proxies of tools/ftpd, which fetch "ftp://"
// addresses from the real FTP server: listings, fetches, authentication,
// refusals, a cut body and a stop.
#include "HttpProxyClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Base64.h"
#include "FtpPeer.h"

using namespace ftppeer;

namespace {

// Sends CHttpProxyClient through several local proxies, picked by the port held in an environment
// variable: a plain one, one that demands authentication, one that misbehaves, and Squid. Names
// walks a listing, Get fetches a file, and the results are compared with the FTP server's own
// files and the expected error codes. What went over the wire is checked in the proxies' log,
// where TakeLog hands out only lines added since its previous call. A test therefore empties the
// log first, acts, then reads it.
WinsockUp g_winsock;
// Nothing resets this between tests. A test that sets it must clear it before its client goes out
// of scope, or a later Progress call would use a dead object.
CHttpProxyClient* g_pStopAt = nullptr;
// Runs on across tests; a test that checks the count sets it to 0 first.
int g_nReports = 0;

void Progress(const char*, const char*, int, int)
{
    ++g_nReports;
    if (g_pStopAt) g_pStopAt->Stop();
}

// Text that is not a number gives port 0.
int Port(const char* pszName)
{
    return std::atoi(Env(pszName).c_str());
}

// The buffer holds the encoding of at most 45 characters plus the terminator: 45 become 60, while
// 46 already need 64 and leave no room. "proxy:proxypw" has 13 and becomes 20.
std::string Credentials(const char* pszPlain)
{
    char sz[64];
    Base64Encode(pszPlain, std::strlen(pszPlain), sz, sizeof sz);
    return sz;
}

// An empty set can mean a failed request or a folder without matches, so callers that care look at
// GetError afterwards.
std::set<std::string> Names(CHttpProxyClient& client, const char* pszPath, const char* pszUser = "",
                            const char* pszPassword = "")
{
    std::set<std::string> names;
    std::string name;
    for (BOOL b = client.ListFirst(Host().c_str(), pszPath, ".zip", name, pszUser, pszPassword); b;
         b = client.ListNext(".zip", name))
        names.insert(name);
    return names;
}

// The request lines the proxies logged since the last call.
std::vector<std::string> TakeLog()
{
    std::string log = ReadFile(Env("CVX_PROXY_LOG"));
    // Static, so the position carries over from one test to the next; the first call returns the
    // log from its beginning.
    static std::size_t s_nSeen = 0;
    std::vector<std::string> lines;
    std::size_t at = s_nSeen;
    while (at < log.size()) {
        std::size_t nl = log.find('\n', at);
        // A line still being written has no line break yet. The position stays at its start, and a
        // later call returns it whole.
        if (nl == std::string::npos) break;
        lines.push_back(log.substr(at, nl - at));
        at = nl + 1;
    }
    s_nSeen = at;
    return lines;
}

bool Logged(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(HttpProxyClient, ListsEachArchiveOnceAndSendsTheAddress)
{
    CHttpProxyClient client(nullptr);
    client.SetProxy("127.0.0.1", Port("CVX_PROXY_PORT"), "");
    // Drops earlier lines, so that the missing Proxy-Authorization below is judged on this
    // listing's request alone.
    TakeLog();
    EXPECT_EQ(Names(client, "/pub/"), (std::set<std::string>{"DAT-4103.ZIP", "dat-4100.zip", "dat-4105.zip",
                                                              "eng-5000.zip", "sdat4200.zip", "zero.zip"}));
    // The normal end of a walk: no further name matches.
    EXPECT_EQ(client.GetError(), CHttpProxyClient::kErrNoName);
    auto log = TakeLog();
    EXPECT_TRUE(Logged(log, "GET ftp://" + Host() + "/pub/ HTTP/1.0"));
    EXPECT_TRUE(Logged(log, "Accept: */*"));
    EXPECT_FALSE(Logged(log, "Proxy-Authorization"));
    // A named user travels in the address; "anonymous" in any case does not.
    EXPECT_FALSE(Names(client, "/only/", "update", "secret").empty());
    EXPECT_TRUE(Logged(TakeLog(), "GET ftp://update:secret@" + Host() + "/only/ HTTP/1.0"));
    EXPECT_FALSE(Names(client, "/only/", "ANONYMOUS", "me@here").empty());
    EXPECT_TRUE(Logged(TakeLog(), "GET ftp://" + Host() + "/only/ HTTP/1.0"));
}

TEST(HttpProxyClient, AuthenticatesWhereTheProxyDemandsIt)
{
    CHttpProxyClient client(nullptr);
    client.SetProxy("127.0.0.1", Port("CVX_PROXY_AUTH_PORT"), "");
    EXPECT_TRUE(Names(client, "/pub/").empty());
    EXPECT_EQ(client.GetError(), CHttpProxyClient::kErrAuthentication);
    // A wrong password gives the same code as none at all; the caller cannot tell the two apart.
    client.SetProxy("127.0.0.1", Port("CVX_PROXY_AUTH_PORT"), Credentials("proxy:wrong").c_str());
    EXPECT_TRUE(Names(client, "/pub/").empty());
    EXPECT_EQ(client.GetError(), CHttpProxyClient::kErrAuthentication);
    std::string cred = Credentials("proxy:proxypw");
    // A value with a line break (or another byte outside Base64) would add its own header: nothing is sent.
    TakeLog();
    for (const std::string& bad : {cred + "\r\nX-Added: 1", cred + "\nX-Added: 1", cred + " x", "\r\n" + cred}) {
        client.SetProxy("127.0.0.1", Port("CVX_PROXY_AUTH_PORT"), bad.c_str());
        EXPECT_TRUE(Names(client, "/only/").empty());
        EXPECT_EQ(client.GetError(), CHttpProxyClient::kErrAuthentication);
    }
    // The error code alone would prove little, since the proxy's own refusal gives the same one.
    // The empty log shows that no request left the client.
    EXPECT_TRUE(TakeLog().empty());
    // The same client works again once it has a good value, so the earlier failures leave nothing
    // behind.
    client.SetProxy("127.0.0.1", Port("CVX_PROXY_AUTH_PORT"), cred.c_str());
    EXPECT_EQ(Names(client, "/only/"), std::set<std::string>{"dat-4101.zip"});
    EXPECT_TRUE(Logged(TakeLog(), "Proxy-Authorization: Basic " + cred));
    std::string folder = FreshFolder("proxyauth");
    EXPECT_TRUE(client.Get(Host().c_str(), "/only/dat-4101.zip", (folder + "dat-4101.zip").c_str(), "", ""));
    EXPECT_EQ(ReadFile(folder + "dat-4101.zip"), ReadFile(Root() + "\\only\\dat-4101.zip"));
}

TEST(HttpProxyClient, SearchesOnlyTheFirst8192BytesOfAListing)
{
    // The odd proxy pads listings far past 8192 bytes; names stand first.
    CHttpProxyClient client(nullptr);
    client.SetProxy("127.0.0.1", Port("CVX_PROXY_ODD_PORT"), "");
    // A listing longer than the limit is no error here: the names within the first part are still
    // returned.
    EXPECT_EQ(Names(client, "/only/"), std::set<std::string>{"dat-4101.zip"});
}

TEST(HttpProxyClient, FetchesAFileWithProgress)
{
    std::string folder = FreshFolder("proxyget");
    CHttpProxyClient client(Progress);
    client.SetProxy("127.0.0.1", Port("CVX_PROXY_PORT"), "");
    g_nReports = 0;
    ASSERT_TRUE(client.Get(Host().c_str(), "/pub/big.bin", (folder + "big.bin").c_str(), "update", "secret"));
    EXPECT_TRUE(ReadFile(folder + "big.bin") == ReadFile(Root() + "\\pub\\big.bin"));
    // With blocks of 4096 bytes, the 3145728 bytes of big.bin would make 768 reports, so 100
    // leaves ample room while still ruling out a single report at the end.
    EXPECT_GT(g_nReports, 100);
}

TEST(HttpProxyClient, FailuresGiveTheirCodes)
{
    std::string folder = FreshFolder("proxyfail");
    struct {
        const char* proxy;
        // Null selects port 1, where no proxy is expected to listen.
        const char* portVar;
        const char* remote;
        const char* local;
        // Some causes share a code. kErrRefused covers both a missing file and a proxy that takes
        // no connection; kErrReceive covers both an empty file and a body cut short. The
        // ".invalid" domain is reserved and never resolves, which makes the last case dependable.
        int error;
    } cases[] = {
        {"127.0.0.1", "CVX_PROXY_PORT", "/pub/missing.zip", "out.zip", CHttpProxyClient::kErrRefused},
        {"127.0.0.1", "CVX_PROXY_PORT", "/pub/zero.zip", "out.zip", CHttpProxyClient::kErrReceive},
        {"127.0.0.1", "CVX_PROXY_PORT", "/pub/dat-4100.zip", "no\\such\\dir.zip", CHttpProxyClient::kErrLocalFile},
        {"127.0.0.1", "CVX_PROXY_ODD_PORT", "/pub/big.bin", "cut.bin", CHttpProxyClient::kErrReceive},
        {"127.0.0.1", nullptr, "/pub/dat-4100.zip", "out.zip", CHttpProxyClient::kErrRefused},
        {"no-such-proxy.invalid", nullptr, "/pub/dat-4100.zip", "out.zip", CHttpProxyClient::kErrUnresolved},
    };
    for (const auto& c : cases) {
        // A new client for each case, so an error code cannot be left over from the one before.
        CHttpProxyClient client(nullptr);
        client.SetProxy(c.proxy, c.portVar ? Port(c.portVar) : 1, "");
        EXPECT_FALSE(client.Get(Host().c_str(), c.remote, (folder + c.local).c_str(), "", "")) << c.remote;
        EXPECT_EQ(client.GetError(), c.error) << c.remote << " via " << c.proxy;
    }
}

TEST(HttpProxyClient, StopEndsAFetchAfterAtMostOneMoreBlock)
{
    std::string folder = FreshFolder("proxystop");
    CHttpProxyClient client(Progress);
    client.SetProxy("127.0.0.1", Port("CVX_PROXY_PORT"), "");
    g_nReports = 0;
    g_pStopAt = &client;
    EXPECT_FALSE(client.Get(Host().c_str(), "/pub/big.bin", (folder + "big.bin").c_str(), "", ""));
    // Cleared before the checks, while the client it points to still exists.
    g_pStopAt = nullptr;
    EXPECT_EQ(client.GetError(), CHttpProxyClient::kErrStopped);
    // Unlike the direct FTP client, this one reports once more after a stop. That report calls
    // Stop a second time, and the code must still be kErrStopped.
    EXPECT_EQ(g_nReports, 2); // one block, then the final report
    EXPECT_LE(ReadFile(folder + "big.bin").size(), 4096u);
}

// Squid builds its own HTML page for an FTP folder, so the search for names is tried on markup
// that does not come from the test proxies.
TEST(HttpProxyClient, ListsAndFetchesThroughSquid)
{
    CHttpProxyClient client(nullptr);
    client.SetProxy("127.0.0.1", Port("CVX_SQUID_PORT"), "");
    EXPECT_EQ(Names(client, "/pub/", "update", "secret"),
              (std::set<std::string>{"DAT-4103.ZIP", "dat-4100.zip", "dat-4105.zip", "eng-5000.zip", "sdat4200.zip",
                                     "zero.zip"}));
    std::string folder = FreshFolder("squid");
    ASSERT_TRUE(client.Get(Host().c_str(), "/pub/big.bin", (folder + "big.bin").c_str(), "", ""));
    EXPECT_TRUE(ReadFile(folder + "big.bin") == ReadFile(Root() + "\\pub\\big.bin"));
    EXPECT_FALSE(client.Get(Host().c_str(), "/pub/missing.zip", (folder + "missing.zip").c_str(), "", ""));
    // Squid answers a missing file with an error page of its own; Get must fail by the status and
    // not take that page for the file.
    EXPECT_EQ(client.GetError(), CHttpProxyClient::kErrRefused);
}
