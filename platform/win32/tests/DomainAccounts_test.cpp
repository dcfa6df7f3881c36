// The stand-in machine's domain under Wine: the account look-ups, the group
// and controller calls and the logon answer from the account database for
// its accounts and leave this machine's own accounts to Wine.
#include "AccountDb.h"

#include <lm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A fixture fills the account database through the CvxAccounts calls, and the tests then query it
// through the ordinary Win32 and Net functions, by name. Look chains two of these, name to SID and
// SID back to name, so one result shows that both directions agree. Domain names, the machine's
// own user and foreign servers are mixed in the tables to show which source answers.
std::string Computer()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD cch = sizeof name;
    GetComputerNameA(name, &cch);
    return name;
}

std::string Me()
{
    char name[256];
    DWORD cch = sizeof name;
    GetUserNameA(name, &cch);
    return name;
}

// Runs before each test, so every test here starts from the same domain, two users, one global
// group and one local group of three members. jdoe differs from svcexch in being barred from
// interactive logon.
class Domain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CvxAccountsSetDomain("CORVDOM", "CORVDC"));
        ASSERT_TRUE(CvxAccountsAddUser("svcexch", "Right-Pw1", 0));
        ASSERT_TRUE(CvxAccountsAddUser("jdoe", "Other-Pw2", CVX_ACCOUNT_NO_INTERACTIVE));
        // The list is a run of NUL-terminated names closed by an empty one; the literal's own NUL
        // supplies that last terminator.
        ASSERT_TRUE(CvxAccountsAddGroup("Exchange Admins", "svcexch\0jdoe\0"));
        std::string local = "CORVDOM\\svcexch";
        // The separator is pushed as a character because appending a C string stops at its first
        // NUL. After the third name, the NUL behind c_str() closes the list.
        local.push_back('\0');
        local += "CORVDOM\\Exchange Admins";
        local.push_back('\0');
        local += Computer() + "\\" + Me();
        local.push_back('\0');
        ASSERT_TRUE(CvxAccountsSetLocalGroup("Administrators", local.c_str()));
    }
};

struct Looked {
    BOOL ok;
    DWORD error;
    std::string domain, back;
    SID_NAME_USE use;
};

// Leaves back empty when the SID cannot be turned into a name again, so the caller's comparison
// fails instead of passing on the first half alone.
Looked Look(const char* system, const char* name)
{
    Looked l{};
    BYTE sid[SECURITY_MAX_SID_SIZE];
    char dom[256], nm[256];
    DWORD cbSid = sizeof sid, cchDom = sizeof dom;
    l.ok = LookupAccountNameA(system, name, sid, &cbSid, dom, &cchDom, &l.use);
    // Read directly after the call, before another function can change the thread's last error.
    l.error = l.ok ? 0 : GetLastError();
    if (!l.ok) return l;
    l.domain = dom;
    DWORD cchName = sizeof nm;
    // The first look-up overwrote cchDom with the length of the domain name, so it has to be the
    // full buffer size again.
    cchDom = sizeof dom;
    SID_NAME_USE use;
    if (LookupAccountSidA(system, sid, nm, &cchName, dom, &cchDom, &use)) l.back = std::string(dom) + "\\" + nm;
    return l;
}

}  // namespace

TEST_F(Domain, NamesAndSidsOfTheDomainResolveBothWays)
{
    const std::string own = Computer();
    // use and back count only in rows with ok set; the loop leaves a failing row after comparing
    // its error. The bare "jdoe" checks that a name without a domain is found in the domain too.
    struct Case {
        const char* system;
        std::string name;
        BOOL ok;
        DWORD error;
        SID_NAME_USE use;
        std::string back;
    } cases[] = {
        {nullptr, "CORVDOM\\svcexch", TRUE, 0, SidTypeUser, "CORVDOM\\svcexch"},
        {own.c_str(), "corvdom\\SVCEXCH", TRUE, 0, SidTypeUser, "CORVDOM\\svcexch"},
        {"\\\\CORVDC", "CORVDOM\\Exchange Admins", TRUE, 0, SidTypeGroup, "CORVDOM\\Exchange Admins"},
        {nullptr, "jdoe", TRUE, 0, SidTypeUser, "CORVDOM\\jdoe"},
        {nullptr, Me(), TRUE, 0, SidTypeUser, own + "\\" + Me()},
        {nullptr, "CORVDOM\\nobody", FALSE, ERROR_NONE_MAPPED, SidTypeUser, ""},
        {nullptr, "CORVDOM\\Guest", FALSE, ERROR_NONE_MAPPED, SidTypeUser, ""},
        {"OTHER", "CORVDOM\\svcexch", FALSE, RPC_S_SERVER_UNAVAILABLE, SidTypeUser, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Looked l = Look(c.system, c.name.c_str());
        EXPECT_EQ(l.ok, c.ok);
        EXPECT_EQ(l.error, c.error);
        if (!c.ok) continue;
        EXPECT_EQ(l.use, c.use);
        // Compared without regard to case, because the question may be spelled differently from
        // the stored name, as in "corvdom\\SVCEXCH".
        EXPECT_STRCASEEQ(l.back.c_str(), c.back.c_str());
    }
    // The same name gave ERROR_NONE_MAPPED in the table above; switching the guest account on is
    // what makes it resolve.
    ASSERT_TRUE(CvxAccountsSetGuest(TRUE));
    EXPECT_EQ(Look(nullptr, "CORVDOM\\Guest").back, "CORVDOM\\Guest");
    // A short buffer gives the sizes needed.
    BYTE sid[4];
    char dom[2];
    DWORD cbSid = sizeof sid, cchDom = sizeof dom;
    SID_NAME_USE use;
    EXPECT_FALSE(LookupAccountNameA(nullptr, "CORVDOM\\svcexch", sid, &cbSid, dom, &cchDom, &use));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // A SID takes 8 bytes plus 4 for each sub-authority; a domain account has five, so 8 + 5 * 4 =
    // 28.
    EXPECT_EQ(cbSid, 28u);
    // "CORVDOM" has 7 characters, and the size asked for includes the NUL.
    EXPECT_EQ(cchDom, 8u);
}

TEST_F(Domain, GroupMembersComePageByPageAndTheControllerListsItsGroups)
{
    std::vector<std::wstring> members;
    DWORD_PTR resume = 0;
    NET_API_STATUS st;
    int pages = 0;
    do {
        LPBYTE buf = nullptr;
        DWORD read = 0, total = 0;
        // 60 bytes cannot hold all members: the first two names alone take 32 and 48 bytes as wide
        // strings with their NULs. The call therefore answers ERROR_MORE_DATA, and resume carries
        // the position into the next round.
        st = NetLocalGroupGetMembers(nullptr, L"Administrators", 3, &buf, 60, &read, &total, &resume);
        ASSERT_TRUE(st == NERR_Success || st == ERROR_MORE_DATA) << st;
        auto* m = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(buf);
        // The entries point into buf, so the names are copied before the buffer is freed.
        for (DWORD i = 0; i < read; ++i) members.emplace_back(m[i].lgrmi3_domainandname);
        NetApiBufferFree(buf);
        ++pages;
    } while (st == ERROR_MORE_DATA && pages < 10);
    // The third member is this machine's own user, whose name varies, so it is covered by the
    // count alone.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_GT(pages, 1);
    EXPECT_EQ(members[0], L"CORVDOM\\svcexch");
    EXPECT_EQ(members[1], L"CORVDOM\\Exchange Admins");

    LPBYTE dc = nullptr;
    ASSERT_EQ(NetGetDCName(nullptr, nullptr, &dc), DWORD(NERR_Success));
    EXPECT_STREQ(reinterpret_cast<LPCWSTR>(dc), L"\\\\CORVDC");
    LPBYTE buf = nullptr;
    DWORD read = 0, total = 0;
    // The controller name is passed on with its leading backslashes, just as NetGetDCName returned
    // it. dc is used once more below and is freed only after that.
    ASSERT_EQ(NetGroupGetUsers(reinterpret_cast<LPCWSTR>(dc), L"Exchange Admins", 0, &buf, 2000, &read, &total, nullptr),
              DWORD(NERR_Success));
    ASSERT_EQ(read, 2u);
    auto* u = reinterpret_cast<GROUP_USERS_INFO_0*>(buf);
    EXPECT_STREQ(u[0].grui0_name, L"svcexch");
    EXPECT_STREQ(u[1].grui0_name, L"jdoe");
    NetApiBufferFree(buf);
    EXPECT_EQ(NetGroupGetUsers(reinterpret_cast<LPCWSTR>(dc), L"No Such", 0, &buf, 2000, &read, &total, nullptr),
              DWORD(NERR_GroupNotFound));
    NetApiBufferFree(dc);
    EXPECT_EQ(NetGetDCName(nullptr, L"OTHERDOM", &dc), DWORD(NERR_DCNotFound));

    LPBYTE w = nullptr;
    ASSERT_EQ(NetWkstaGetInfo(nullptr, 100, &w), DWORD(NERR_Success));
    EXPECT_STREQ(reinterpret_cast<WKSTA_INFO_100*>(w)->wki100_langroup, L"CORVDOM");
    NetApiBufferFree(w);
}

TEST_F(Domain, LogonChecksThePasswordAndTheLogonType)
{
    const std::string me = Me();
    // The rows vary one thing at a time: the user name carrying its domain, the case of the
    // password, a wrong domain, the logon type. jdoe's password is right in both rows, so the
    // different results come from the type alone.
    struct Case {
        const char *user, *domain, *password;
        DWORD type;
        DWORD error;  // 0: logged on
    } cases[] = {
        {"svcexch", "CORVDOM", "Right-Pw1", LOGON32_LOGON_INTERACTIVE, 0},
        {"CORVDOM\\svcexch", nullptr, "Right-Pw1", LOGON32_LOGON_INTERACTIVE, 0},
        {"svcexch", "CORVDOM", "right-pw1", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
        {"svcexch", "OTHERDOM", "Right-Pw1", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
        {"jdoe", "CORVDOM", "Other-Pw2", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_TYPE_NOT_GRANTED},
        {"jdoe", "CORVDOM", "Other-Pw2", LOGON32_LOGON_NETWORK, 0},
        {"nobody", "CORVDOM", "x", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
        {me.c_str(), ".", "anything", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.password);
        HANDLE token = nullptr;
        BOOL ok = LogonUserA(c.user, c.domain, c.password, c.type, LOGON32_PROVIDER_DEFAULT, &token);
        // The last error is read only after a failure, since a successful call need not reset it.
        EXPECT_EQ(ok ? 0 : GetLastError(), c.error);
        if (ok) EXPECT_TRUE(CloseHandle(token));
    }
}
