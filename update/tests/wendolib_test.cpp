// WENDOLIB.DLL loaded and bound by name as the update driver binds it,
// under Wine against the FTP server and proxies of tools/ftpd: the newest
// archive by table, directly and through a proxy; the kept connection for
// single files; the result list; failures and their codes; the credentials.
#include "WendoApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FtpPeer.h"

using namespace ftppeer;

namespace {

// Members are initialised in the order they are declared, so h must stay first: each binding below
// looks its export up in it. An export the DLL lacks leaves a null pointer, which the first test
// checks for.
struct Library {
    HMODULE h = LoadLibraryA("WENDOLIB.DLL");
    // F is the function's type taken from its declaration in the header, so a call through the
    // pointer is checked against the same signature. The step through void* avoids a direct cast
    // between unrelated function types.
    template <typename F>
    F* Bind(const char* pszName)
    {
        return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(h, pszName)));
    }
// One name serves as the member, the declaration and the export's text. The leading :: is needed
// because the member hides the global function of the same name.
#define WENDO_BIND(name) decltype(&::name) name = Bind<decltype(::name)>(#name)
    WENDO_BIND(WENDO_DRV_Initialise);
    WENDO_BIND(WENDO_SetUserInfo);
    WENDO_BIND(WENDO_SetProxies);
    WENDO_BIND(WENDO_DRV_Download);
    WENDO_BIND(WENDO_FTPLogin);
    WENDO_BIND(WENDO_DownloadSpecificFile);
    WENDO_BIND(WENDO_FTPLogout);
    WENDO_BIND(WENDO_GetFileStatus);
    WENDO_BIND(WENDO_Cleanup);
    WENDO_BIND(WENDO_StopDownload);
    WENDO_BIND(WENDO_GetLastError);
    WENDO_BIND(WENDO_ProxyAuthenticate);
    WENDO_BIND(WENDO_ProxyDeauthenticate);
#undef WENDO_BIND
};

// The DLL is loaded at the first call and stays loaded. Its state, such as the result list, the
// settings and the login, therefore carries over from one test to the next, and each test has to
// set what it needs.
Library& W()
{
    static Library s_lib;
    return s_lib;
}

// Set by a test to make the callback below ask for a stop. It is global, so the test must reset it
// before the next download.
bool g_bStopAtFirstBlock = false;
std::vector<std::string> g_paths;

// Handed to the library by Configure and called while a file comes in. It records the server's
// path, so an empty g_paths afterwards shows that no transfer reported progress.
void Progress(const char* pszText1, const char*, int nType, int)
{
    EXPECT_EQ(nType, 0);
    g_paths.push_back(pszText1);
    if (g_bStopAtFirstBlock) W().WENDO_StopDownload();
}

// The road to the server: directly, or through one of three proxies that differ here in their
// port. AuthProxy is the only one given credentials. The number of the value is what the test
// traces print.
enum class Via { Ftp, Proxy, AuthProxy, Squid };

// Settings as the update driver passes them, for one road.
void Configure(Via via, const char* pszBase, const char* pszUser = "update", const char* pszPassword = "secret",
               const char* pszHost = nullptr)
{
    std::string host = pszHost ? pszHost : Host();
    // A fatal failure here leaves only this helper, not the test that called it.
    ASSERT_EQ(W().WENDO_DRV_Initialise(Progress, 1), 1);
    W().WENDO_SetUserInfo(pszUser, pszPassword, host.c_str(), pszBase);
    const char* pszPortVar = via == Via::AuthProxy ? "CVX_PROXY_AUTH_PORT"
                             : via == Via::Squid   ? "CVX_SQUID_PORT"
                                                   : "CVX_PROXY_PORT";
    // A port is worked out for the direct road too, but the last argument of WENDO_SetProxies then
    // turns the proxy off.
    int nPort = std::atoi(Env(pszPortVar).c_str());
    char szCred[400] = "";
    if (via == Via::AuthProxy) W().WENDO_ProxyAuthenticate("proxy", "proxypw", szCred, sizeof szCred);
    W().WENDO_SetProxies("", 0, "", 0, "127.0.0.1", nPort, szCred, via != Via::Ftp);
}

// Reads one entry of the result list and returns its file name. The result is 1 for an entry and 0
// past the end, where the name is empty.
std::string Entry(int nIndex, std::string* pKind = nullptr, int* pnResult = nullptr)
{
    // The buffers and nValue start with other values than those expected, so the checks below
    // prove that the library wrote them.
    char szFile[256] = "x", sz1[256] = "x", szKind[256] = "x", sz2[256] = "x", sz3[256] = "x", sz4[256] = "x";
    int nValue = 7;
    int n = W().WENDO_GetFileStatus(nIndex, szFile, sz1, szKind, &nValue, sz2, sz3, sz4);
    EXPECT_EQ(nValue, 0);
    EXPECT_STREQ(sz1, "");
    EXPECT_STREQ(sz4, "");
    if (pKind) *pKind = szKind;
    if (pnResult) *pnResult = n;
    return szFile;
}

// The log is read whole and holds the earlier logins as well, which is why some checks search it
// from its end.
std::string FtpLog()
{
    return ReadFile(Env("CVX_FTP_LOG"));
}

} // namespace

TEST(Wendolib, BindsEveryExportAndLogsOnAnonymouslyByDefault)
{
    ASSERT_NE(W().h, nullptr);
    for (void* p : {(void*)W().WENDO_DRV_Initialise, (void*)W().WENDO_SetUserInfo, (void*)W().WENDO_SetProxies,
                    (void*)W().WENDO_DRV_Download, (void*)W().WENDO_FTPLogin, (void*)W().WENDO_DownloadSpecificFile,
                    (void*)W().WENDO_FTPLogout, (void*)W().WENDO_GetFileStatus, (void*)W().WENDO_Cleanup,
                    (void*)W().WENDO_StopDownload, (void*)W().WENDO_GetLastError, (void*)W().WENDO_ProxyAuthenticate,
                    (void*)W().WENDO_ProxyDeauthenticate})
        ASSERT_NE(p, nullptr);
    // These checks need a library nothing has used yet, so they come before the first Configure.
    EXPECT_EQ(W().WENDO_GetLastError(), 0);
    // Before any login a single file has no connection to come through.
    EXPECT_EQ(W().WENDO_DownloadSpecificFile("delta.ini", FreshFolder("nologin").c_str()), WENDO_FAILED);
    EXPECT_EQ(Entry(0), "");

    std::string folder = FreshFolder("anon");
    // A null password is replaced by the default one, while the empty password given further down
    // is sent as it is.
    Configure(Via::Ftp, "/pub", nullptr, nullptr);
    EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, folder.c_str(), ""), WENDO_OK);
    std::string log = FtpLog();
    EXPECT_NE(log.find("USER anonymous\n"), std::string::npos);
    EXPECT_NE(log.find("PASS " WENDO_DEFAULT_FTP_PASSWORD "\n"), std::string::npos);
    Configure(Via::Ftp, "/pub", "", "");
    EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, folder.c_str(), ""), WENDO_OK);
    log = FtpLog();
    EXPECT_NE(log.rfind("USER anonymous\nPASS \n"), std::string::npos);
    // A password is not kept past the download that used it: after the
    // clean-up the next download, given none, sends the default again.
    Configure(Via::Ftp, "/pub", "update", "secret");
    EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, folder.c_str(), ""), WENDO_OK);
    W().WENDO_Cleanup();
    W().WENDO_SetUserInfo("anonymous", nullptr, Host().c_str(), "/pub");
    EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, folder.c_str(), ""), WENDO_OK);
    log = FtpLog();
    const std::string login = "USER anonymous\nPASS " WENDO_DEFAULT_FTP_PASSWORD "\n";
    // The last login in the log is cut to the expected length, so the lines that follow it do not
    // matter.
    EXPECT_EQ(log.substr(log.rfind("USER "), login.size()), login);
}

TEST(Wendolib, FetchesTheNewestArchiveAboveTheVersion)
{
    struct {
        const char* base;
        int bTar;
        const char* engine;
        const char* dat;
        int code;
        const char* fetched;
    } cases[] = {
        {"/pub", 0, "", "4101", WENDO_OK, "dat-4105.zip"},     // dat-4100, dat-4105 and DAT-4103.ZIP listed
        {"/pub/", 0, "", "4104", WENDO_OK, "dat-4105.zip"},
        {"/pub", 0, "", "4100", WENDO_OK, "dat-4105.zip"},
        {"/pub", 0, "", "4105", WENDO_NOTHING_NEWER, nullptr},
        {"/pub", 0, "", "4199", WENDO_NOTHING_NEWER, nullptr}, // sdat4200.zip has another stem
        {"/only", 0, "", "4101", WENDO_NOTHING_NEWER, nullptr},
        {"/empty", 0, "", "4101", WENDO_NOTHING_NEWER, nullptr},
        {"/pub", 0, "4400", "4101", WENDO_OK, "eng-5000.zip"},
        {"/pub", 1, "4400", "4101", WENDO_NOTHING_NEWER, nullptr},
    };
    // The full table runs over each road, so the choice of the archive must not depend on how the
    // listing was fetched. With 4101 installed, both 4103 and 4105 are newer and 4105 is taken.
    for (Via via : {Via::Ftp, Via::Proxy, Via::AuthProxy, Via::Squid}) {
        for (const auto& c : cases) {
            std::string folder = FreshFolder("newest");
            Configure(via, c.base);
            g_paths.clear();
            SCOPED_TRACE(std::string(c.base) + " " + c.engine + " " + c.dat + " via " + std::to_string(int(via)));
            EXPECT_EQ(W().WENDO_DRV_Download(c.bTar, c.engine, c.dat, 0, folder.c_str(), ""), c.code);
            std::string kind;
            int nFound = -1;
            if (c.fetched) {
                EXPECT_EQ(ReadFile(folder + c.fetched), ReadFile(Root() + "\\pub\\" + c.fetched));
                EXPECT_EQ(Entry(0, &kind, &nFound), c.fetched);
                EXPECT_EQ(kind, "UPDATE");
                EXPECT_EQ(nFound, 1);
                ASSERT_FALSE(g_paths.empty());
                // There is one slash between folder and file whether the base was given as "/pub"
                // or "/pub/".
                EXPECT_EQ(g_paths.front(), std::string("/pub/") + c.fetched);
            } else {
                EXPECT_TRUE(g_paths.empty());
            }
            // The index just past the last entry must be empty: 1 after a fetch and 0 when nothing
            // was fetched. This also shows that asking for both an engine and a dat brought one
            // file only.
            EXPECT_EQ(Entry(c.fetched ? 1 : 0, nullptr, &nFound), "");
            EXPECT_EQ(nFound, 0);
        }
    }
    W().WENDO_Cleanup();
    EXPECT_EQ(Entry(0), "");
}

// In the table a null host means the test server and a null folder the fresh one, so each row
// changes just what should fail. A folder that does not exist has its own code, while a wrong
// password, a silent host and a bad passive reply share another.
TEST(Wendolib, DownloadFailuresGiveTheirCodes)
{
    std::string folder = FreshFolder("fail");
    struct {
        Via via;
        const char* user;
        const char* password;
        const char* host;
        const char* folder;
        int code;
    } cases[] = {
        {Via::Ftp, "update", "wrong", nullptr, nullptr, WENDO_UNREACHABLE},
        {Via::Ftp, "update", "secret", "127.1.2.3", nullptr, WENDO_UNREACHABLE},
        {Via::Ftp, "badpasv", "secret", nullptr, nullptr, WENDO_UNREACHABLE},
        {Via::Ftp, "update", "secret", nullptr, "C:\\no\\such\\folder", WENDO_LOCAL_WRITE},
        {Via::Proxy, "update", "secret", nullptr, "C:\\no\\such\\folder", WENDO_LOCAL_WRITE},
        {Via::Proxy, "update", "wrong", nullptr, nullptr, WENDO_UNREACHABLE},
    };
    for (const auto& c : cases) {
        Configure(c.via, "/pub", c.user, c.password, c.host);
        EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, c.folder ? c.folder : folder.c_str(), ""), c.code)
            << c.user << " " << c.password << " " << (c.host ? c.host : "") << " " << (c.folder ? c.folder : "");
        // A failed download leaves no entry, nor one from an earlier success.
        EXPECT_EQ(Entry(0), "");
    }
    // The proxy demands authentication when none is given.
    Configure(Via::AuthProxy, "/pub");
    // Configure has just passed valid credentials; this second call replaces them with none.
    W().WENDO_SetProxies("", 0, "", 0, "127.0.0.1", std::atoi(Env("CVX_PROXY_AUTH_PORT").c_str()), "", 1);
    EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, folder.c_str(), ""), WENDO_PROXY_AUTH);
    // No proxy listens there.
    Configure(Via::Proxy, "/pub");
    W().WENDO_SetProxies("", 0, "", 0, "127.0.0.1", 1, "", 1);
    EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, folder.c_str(), ""), WENDO_UNREACHABLE);
}

TEST(Wendolib, StopDownloadEndsTheFetch)
{
    for (Via via : {Via::Ftp, Via::Proxy}) {
        std::string folder = FreshFolder("stop");
        Configure(via, "/pub");
        g_paths.clear();
        // The stop is asked for from inside the progress callback, so it arrives while the
        // transfer is under way.
        g_bStopAtFirstBlock = true;
        EXPECT_EQ(W().WENDO_DRV_Download(0, "4400", "4101", 0, folder.c_str(), ""), WENDO_STOPPED);
        g_bStopAtFirstBlock = false;
        EXPECT_EQ(Entry(0), "");
    }
    // A stop asked for before the fetch begins holds until the next start.
    Configure(Via::Ftp, "/pub");
    W().WENDO_StopDownload();
    EXPECT_EQ(W().WENDO_DRV_Download(0, "", "4101", 0, FreshFolder("stop").c_str(), ""), WENDO_STOPPED);
}

TEST(Wendolib, FetchesSingleFilesThroughTheKeptConnection)
{
    for (Via via : {Via::Ftp, Via::Proxy, Via::Squid}) {
        std::string folder = FreshFolder("single");
        Configure(via, "/pub");
        ASSERT_EQ(W().WENDO_FTPLogin(), WENDO_OK);
        EXPECT_EQ(W().WENDO_DownloadSpecificFile("delta.ini", folder.c_str()), WENDO_OK);
        // The folder is passed without its closing backslash this time; both forms must lead to
        // the same place.
        EXPECT_EQ(W().WENDO_DownloadSpecificFile("dat-4100.zip", folder.substr(0, folder.size() - 1).c_str()),
                  WENDO_OK);
        EXPECT_EQ(ReadFile(folder + "delta.ini"), ReadFile(Root() + "\\pub\\delta.ini"));
        EXPECT_EQ(ReadFile(folder + "dat-4100.zip"), ReadFile(Root() + "\\pub\\dat-4100.zip"));
        // Only the direct road can tell a missing file from other failures; through a proxy it is
        // reported as unreachable.
        EXPECT_EQ(W().WENDO_DownloadSpecificFile("missing.ini", folder.c_str()),
                  via == Via::Ftp ? WENDO_NOTHING_NEWER : WENDO_UNREACHABLE)
            << int(via);
        // A name from the server never leaves the destination folder.
        for (const char* bad : {"..\\escape.ini", "../escape.ini", "C:escape.ini", "a\r\nDELE delta.ini"})
            EXPECT_EQ(W().WENDO_DownloadSpecificFile(bad, folder.c_str()), WENDO_FAILED) << bad;
        std::string kind;
        // Single files are listed in the order they were fetched, with a kind of their own instead
        // of "UPDATE". The missing and refused names added nothing, so index 2 is already past the
        // end.
        EXPECT_EQ(Entry(0, &kind), "delta.ini");
        EXPECT_EQ(kind, "ZORVIK");
        EXPECT_EQ(Entry(1), "dat-4100.zip");
        EXPECT_EQ(Entry(2), "");
        W().WENDO_FTPLogout();
        EXPECT_EQ(W().WENDO_DownloadSpecificFile("delta.ini", folder.c_str()), WENDO_FAILED);
        // A new login clears the list; the password went with the logout, so it is given again.
        Configure(via, "/pub");
        ASSERT_EQ(W().WENDO_FTPLogin(), WENDO_OK);
        EXPECT_EQ(Entry(0), "");
        W().WENDO_FTPLogout();
    }
    // A refused login leaves no connection behind, so the single file after it fails as it would
    // before any login.
    Configure(Via::Ftp, "/pub", "update", "wrong");
    EXPECT_EQ(W().WENDO_FTPLogin(), WENDO_UNREACHABLE);
    EXPECT_EQ(W().WENDO_DownloadSpecificFile("delta.ini", FreshFolder("single").c_str()), WENDO_FAILED);
    Configure(Via::Ftp, "/pub", "badpasv", "secret");
    // The bad passive reply gives a different code at login than it does in WENDO_DRV_Download,
    // where it counts as unreachable.
    EXPECT_EQ(W().WENDO_FTPLogin(), WENDO_FAILED);
}

// The credentials are "user:password" in Base64, as a proxy's Basic authentication takes them.
// Taking them apart splits at the first colon, so a password may hold one, as "pa:ss word" does,
// but a user name may not.
TEST(Wendolib, ProxyCredentialsRoundTrip)
{
    struct {
        const char* user;
        const char* password;
    } cases[] = {{"proxy", "proxypw"}, {"dom\\joe", "pa:ss word"}, {"", ""}};
    for (const auto& c : cases) {
        char szCred[400], szUser[256] = "x", szPassword[256] = "x";
        W().WENDO_ProxyAuthenticate(c.user, c.password, szCred, sizeof szCred);
        W().WENDO_ProxyDeauthenticate(szUser, szPassword, szCred);
        EXPECT_STREQ(szUser, c.user);
        EXPECT_STREQ(szPassword, c.password);
    }
    char szCred[400];
    W().WENDO_ProxyAuthenticate("proxy", "proxypw", szCred, sizeof szCred);
    EXPECT_STREQ(szCred, "cHJveHk6cHJveHlwdw==");
    std::string longUser(300, 'u');
    // The user name alone is over the limit, so the text is cut to 255 characters before it is
    // encoded; each 3 give 4, and 255 / 3 * 4 is 340.
    EXPECT_EQ(W().WENDO_ProxyAuthenticate(longUser.c_str(), "pw", szCred, sizeof szCred), 340);
    EXPECT_EQ(std::string(szCred).size(), 340u); // 255 characters encoded
    // A buffer too small for the text is left empty, and nothing is written past it.
    char small[24];
    std::memset(small, 'x', sizeof small);
    // "proxy:proxypw" has 13 characters and encodes to 20, which need 21 with the closing zero. A
    // size of 20 is thus one too small, and 21 below just fits. The four bytes after the given
    // size show that nothing went past it.
    EXPECT_EQ(W().WENDO_ProxyAuthenticate("proxy", "proxypw", small, 20), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(std::string(small + 20, 4), "xxxx");
    EXPECT_EQ(W().WENDO_ProxyAuthenticate("proxy", "proxypw", small, 21), 20);
    EXPECT_STREQ(small, "cHJveHk6cHJveHlwdw==");
    char szUser[256] = "x", szPassword[256] = "x";
    // Text without a colon cannot be split, so both outputs are emptied instead of keeping their
    // old "x".
    W().WENDO_ProxyDeauthenticate(szUser, szPassword, "bm9jb2xvbg=="); // "nocolon"
    EXPECT_STREQ(szUser, "");
    EXPECT_STREQ(szPassword, "");
    // The user's buffer may be null when only the password is wanted.
    W().WENDO_ProxyDeauthenticate(nullptr, szPassword, "eDp5");
    // 2000 characters of Base64 stand for 1500 bytes, far more than the 256-byte buffers hold, and
    // the user name comes back empty.
    std::string huge(2000, 'Q');
    W().WENDO_ProxyDeauthenticate(szUser, szPassword, huge.c_str());
    EXPECT_STREQ(szUser, "");
}
