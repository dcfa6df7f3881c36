// The service account's rights and the account checks under Wine, against
// the prefix's directory service and the stand-in machine's domain: the
// grant on the site and its configuration (read back by another process),
// the installing user's rights, the credential check, and the accounts
// with rights on the site with their groups expanded.
#include "AccountDb.h"
#include "AccountList.h"
#include "CaptureBox.h"
#include "CvxSetupApp.h"
#include "Permissions.h"
#include "SetupServer.h"
#include "SiteAcl.h"
#include "SspAuth.h"
#include "TestKit.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The three names nest: the organisation holds the site and the site holds the configuration.
// Calls that change an access list take an object together with its parent, so kSite goes with
// kOrg and kConfig with kSite.
const char kSite[] = "/o=Corvane/ou=Lab";
const char kOrg[] = "/o=Corvane";
const char kConfig[] = "/o=Corvane/ou=Lab/cn=Configuration";
const char kService[] = "CORVDOM\\svcexch";

// Gives the current user as COMPUTER\name, the same shape as the other account names here, so that
// callers can split it at the backslash. It takes the user to be an account of this machine, not
// of CORVDOM.
std::string Me()
{
    char name[256];
    DWORD cch = sizeof name;
    GetUserNameA(name, &cch);
    return testkit::ComputerName() + "\\" + name;
}


class Accounts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
        theApp.m_hDapi = LoadLibraryA("dapi.dll");
        // Mapped as data, so no code of the DLL runs. Making it the resource handle lets
        // LoadString find the message texts that a test compares with.
        s_res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        AfxSetResourceHandle(s_res);
    }
    // Puts the accounts, the groups and both access lists back to a known state before each test,
    // because the tests change the directory objects and those changes outlive the Server object.
    void SetUp() override
    {
        ASSERT_NE(theApp.m_hDapi, nullptr);
        m_folder = testkit::NewFolder("accounts");
        theApp.m_strTempFolder = m_folder.c_str();
        ASSERT_TRUE(CvxAccountsSetDomain("CORVDOM", "CORVDC"));
        ASSERT_TRUE(CvxAccountsAddUser("svcexch", "Right-Pw1", 0));
        ASSERT_TRUE(CvxAccountsAddUser("jdoe", "Other-Pw2", CVX_ACCOUNT_NO_INTERACTIVE));
        // The written \0 plus the literal's own terminator make the double null that ends a list
        // of names.
        ASSERT_TRUE(CvxAccountsAddGroup("Exchange Admins", "jdoe\0"));
        // Starting from a std::string matters: adding '\0' to a bare literal would be pointer
        // arithmetic and lose the separator. Each name brings its own null, and c_str() supplies
        // the one that closes the list. Exchange Admins is a member here, so jdoe is an
        // administrator through a nested group.
        std::string members = std::string("CORVDOM\\svcexch") + '\0' + "CORVDOM\\Exchange Admins" + '\0' + Me() + '\0';
        ASSERT_TRUE(CvxAccountsSetLocalGroup("Administrators", members.c_str()));
        m_server = std::make_unique<Server>(CString(m_folder.c_str()));
        Server& s = *m_server;
        s.m_strServer = testkit::ComputerName().c_str();
        s.Org = "Corvane";
        s.Site = "Lab";
        s.OrgDN = kOrg;
        s.SiteDN = kSite;
        s.Account = kService;
        // The seed's list on the three objects.
        for (auto [dn, base, naming] : {std::tuple{kSite, kOrg, "Organizational-Unit-Name"},
                                        std::tuple{kConfig, kSite, "Directory Name"}}) {
            // ReplaceList drops entries it does not name, so a service account entry left by an
            // earlier grant is gone and the tests start with no rights for it.
            ReplaceList seed({{"BUILTIN\\Administrators", 0x000100FF}, {"Everyone", 0x1}});
            ASSERT_EQ(s.PerformPermsOnDAPIObjects(dn, base, naming, seed), 0) << dn;
        }
    }
    void TearDown() override { m_server.reset(); }

    // The object's entries as another process reads them.
    static std::string Entries(const char* dn)
    {
        auto r = testkit::RunBuilt("cvxinst_acl_reader.exe", std::string("\"") + dn + "\"");
        EXPECT_EQ(r.exitCode, 0) << dn;
        std::string out;
        // Carriage returns are dropped because Has looks for a line followed directly by a
        // newline.
        for (char c : r.output)
            if (c != '\r') out += c;
        return out;
    }

    // A value of the removal record's [PERMISSIONS].
    std::string Recorded(const char* key) const
    {
        // A missing key or file gives the empty default, which the tests read as "nothing was
        // recorded".
        char buf[256];
        GetPrivateProfileStringA("PERMISSIONS", key, "", buf, sizeof buf, (m_folder + "Uninstll.ini").c_str());
        return buf;
    }

    static HMODULE s_res;
    std::string m_folder;
    std::unique_ptr<Server> m_server;
};
HMODULE Accounts::s_res = nullptr;

// The newline ties the match to the end of a line, so an account whose name merely begins with the
// wanted one does not match.
bool Has(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

}  // namespace

TEST_F(Accounts, ServiceAccountGetsItsRightsOnSiteAndConfigurationAndEveryoneGoes)
{
    Server& s = *m_server;
    ASSERT_TRUE(s.CreateUninstallFile(m_folder.c_str()));
    s.m_bFirstPermissions = TRUE;
    ASSERT_EQ(s.SetPrivileges(), 0);
    for (const char* dn : {kSite, kConfig}) {
        std::string e = Entries(dn);
        EXPECT_TRUE(Has(e, "allow 000100ff CORVDOM\\svcexch")) << dn << "\n" << e;
        EXPECT_TRUE(Has(e, "allow 000100ff BUILTIN\\Administrators")) << e;
    }
    // Everyone resolves with an empty domain, hence the bare backslash before the name. The grant
    // removes this entry from the site but leaves it on the configuration.
    EXPECT_FALSE(Has(Entries(kSite), "allow 00000001 \\Everyone"));
    EXPECT_TRUE(Has(Entries(kConfig), "allow 00000001 \\Everyone"));
    EXPECT_EQ(Recorded("Site1"), kSite);
    // The service account had no entry on the site before the grant, so the earlier mask is
    // recorded as 0.
    EXPECT_EQ(Recorded("Role1"), "0");
    EXPECT_EQ(Recorded("Unit1"), "Organizational-Unit-Name");
    EXPECT_EQ(Recorded("Account2"), kService);
    EXPECT_EQ(Recorded("Site2"), kConfig);
    EXPECT_EQ(Recorded("Count"), "2");

    // Granted again, the earlier rights are what the removal must restore.
    s.m_bFirstPermissions = FALSE;
    ASSERT_EQ(s.SetPrivileges(), 0);
    // Masks are recorded in decimal: 0x000100FF, left by the first grant, appears as 65791. The
    // second run writes over Role1 instead of adding a third record.
    EXPECT_EQ(Recorded("Role1"), std::to_string(0x000100FF));
    ASSERT_TRUE(s.RemovePermsFromDAPIObject(kSite, kOrg, "Organizational-Unit-Name", kService));
    EXPECT_FALSE(Has(Entries(kSite), "allow 000100ff CORVDOM\\svcexch"));
}

// An object whose descriptor has a null access list (present) or none at
// all: the grant on it is refused.
class DropList : public PermissionOperation {
public:
    explicit DropList(BOOL bPresent = TRUE) : m_bPresent(bPresent) {}
    // SetSecurityDescriptorDacl works on absolute descriptors and fails on self-relative ones, so
    // pSD has to be absolute. With m_bPresent FALSE the list pointer is ignored.
    BOOL Perform(PSECURITY_DESCRIPTOR pSD) override { return SetSecurityDescriptorDacl(pSD, m_bPresent, nullptr, FALSE); }

private:
    BOOL m_bPresent;
};

TEST_F(Accounts, AGrantThatFailedIsNotRecordedForTheRemovalToRestore)
{
    Server& s = *m_server;
    ASSERT_TRUE(s.CreateUninstallFile(m_folder.c_str()));
    DropList drop;
    // Only the configuration is spoilt. SetPrivileges handles the site first, so one call shows
    // both outcomes: a grant that succeeds and is recorded as number 1, then one that fails and
    // leaves no key numbered 2.
    ASSERT_EQ(s.PerformPermsOnDAPIObjects(kConfig, kSite, "Directory Name", drop), 0);
    s.m_bFirstPermissions = FALSE;
    EXPECT_LT(s.SetPrivileges(), 0);
    EXPECT_EQ(Recorded("Site1"), kSite);
    EXPECT_EQ(Recorded("Role1"), "0");
    for (const char* key : {"Site2", "Role2", "Unit2", "Account2"}) EXPECT_EQ(Recorded(key), "") << key;
}

TEST_F(Accounts, AnObjectWithNoAccessListIsRefusedByEveryReader)
{
    Server& s = *m_server;
    ASSERT_TRUE(s.CreateUninstallFile(m_folder.c_str()));
    // FALSE marks the list as absent, unlike the null but present list of the previous test. Both
    // objects get it, so the grant already fails on the site and not even Site1 is written.
    DropList none(FALSE);
    ASSERT_EQ(s.PerformPermsOnDAPIObjects(kSite, kOrg, "Organizational-Unit-Name", none), 0);
    ASSERT_EQ(s.PerformPermsOnDAPIObjects(kConfig, kSite, "Directory Name", none), 0);
    s.m_bFirstPermissions = TRUE;
    EXPECT_LT(s.SetPrivileges(), 0);
    for (const char* key : {"Site1", "Site2"}) EXPECT_EQ(Recorded(key), "") << key;
    CaptureBox box;
    theApp.m_pMsgBox = &box;
    EXPECT_FALSE(s.CheckCurrentUser());
    // The box is a local, and theApp outlives it, so the pointer is cleared before the test ends.
    theApp.m_pMsgBox = nullptr;
    AccountInfoArray found;
    s.EnumPossibleAdmins(found);
    EXPECT_EQ(found.GetSize(), 0);
}

TEST_F(Accounts, InstallingUserPassesAsAnAdministratorAndFailsAsAnOrdinaryUser)
{
    Server& s = *m_server;
    CaptureBox box;
    theApp.m_pMsgBox = &box;
    // The seed grants the administrators the rights; this user is one.
    EXPECT_TRUE(s.CheckCurrentUser());
    EXPECT_TRUE(box.texts.empty());
    // Named with a user's rights only (delete missing), the user fails,
    // though the administrators still hold them.
    ReplaceList named({{Me().c_str(), 0x000000A7}, {"BUILTIN\\Administrators", 0x000100FF}});
    ASSERT_EQ(s.PerformPermsOnDAPIObjects(kSite, kOrg, "Organizational-Unit-Name", named), 0);
    EXPECT_FALSE(s.CheckCurrentUser());
    CString text;
    text.LoadString(IDS_USER_LACKS_RIGHTS);
    ASSERT_EQ(box.texts.size(), 1u);
    EXPECT_EQ(box.texts[0], text.GetString());
    theApp.m_pMsgBox = nullptr;
}

TEST_F(Accounts, RightPasswordsVerifyWrongOnesAndTheGuestAreRefused)
{
    const std::string me = Me();
    struct Case {
        BOOL guest;
        const char *domain, *user, *password;
        BOOL valid;
    } cases[] = {
        {FALSE, "CORVDOM", "svcexch", "Right-Pw1", TRUE},
        {FALSE, "CORVDOM", "svcexch", "Right-pw1", FALSE},
        // No interactive logon: the NTLM exchange proves the password.
        {FALSE, "CORVDOM", "jdoe", "Other-Pw2", TRUE},
        {FALSE, "CORVDOM", "jdoe", "Right-Pw1", FALSE},
        {TRUE, "CORVDOM", "nobody", "x", FALSE},
        {TRUE, "CORVDOM", "Guest", "", FALSE},
        {TRUE, "CORVDOM", "jdoe", "wrong", FALSE},
        {FALSE, testkit::ComputerName().c_str(), me.substr(me.find('\\') + 1).c_str(), "x", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        // The guest account is state of the whole machine, so every case sets it. With it enabled,
        // a logon with an unknown name or a wrong password can succeed as the guest, and the three
        // TRUE cases expect that to count as a refusal.
        ASSERT_TRUE(CvxAccountsSetGuest(c.guest));
        EXPECT_EQ(CheckUserCredentials(c.domain, c.user, c.password), c.valid);
    }
}

TEST_F(Accounts, AccountsWithRightsOnTheSiteAreListedWithTheirGroupsExpanded)
{
    Server& s = *m_server;
    // One account may be reached by several entries, and the results are not merged. svcexch comes
    // from its own entry and again from Administrators; jdoe comes from Exchange Admins with
    // 0x000100A7 and from Administrators with 0x000100FF. With this user that makes five results,
    // and Everyone adds none.
    ReplaceList site({{"BUILTIN\\Administrators", 0x000100FF},
                      {"Everyone", 0x1},
                      {"CORVDOM\\Exchange Admins", 0x000100A7},
                      {kService, 0x000100FF}});
    ASSERT_EQ(s.PerformPermsOnDAPIObjects(kSite, kOrg, "Organizational-Unit-Name", site), 0);
    const std::string me = Me(), meName = me.substr(me.find('\\') + 1), meDomain = me.substr(0, me.find('\\'));
    AccountInfoArray found;
    ASSERT_EQ(s.EnumPossibleAdmins(found), S_OK);
    // Local domain's users, then its groups, then the rest (the
    // administrators: svcexch, jdoe through the domain group, this user).
    const struct {
        std::string name, domain;
        DWORD mask;
    } want[] = {{"svcexch", "CORVDOM", 0x000100FF},
                {"jdoe", "CORVDOM", 0x000100A7},
                {"svcexch", "CORVDOM", 0x000100FF},
                {"jdoe", "CORVDOM", 0x000100FF},
                {meName, meDomain, 0x000100FF}};
    std::string list;
    for (int i = 0; i < found.GetSize(); ++i)
        list += std::string(found[i].strDomain) + "\\" + found[i].strName.GetString() + " " + std::to_string(found[i].dwAccessMask) + "\n";
    // Stops the test on a wrong count, because the loop below indexes want by the position in
    // found.
    ASSERT_EQ(found.GetSize(), int(std::size(want))) << list;
    for (int i = 0; i < found.GetSize(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STRCASEEQ(found[i].strName, want[i].name.c_str());
        EXPECT_STRCASEEQ(found[i].strDomain, want[i].domain.c_str());
        EXPECT_EQ(found[i].nSidType, int(SidTypeUser));
        EXPECT_EQ(found[i].dwAccessMask, want[i].mask);
    }
    // Groups not resolved: the local domain's users only.
    ASSERT_TRUE(testkit::SetDword("SOFTWARE\\Torvane\\Corvane Exchange", "Install_Resolve_UserGroups", 0));
    AccountInfoArray users;
    ASSERT_EQ(s.EnumPossibleAdmins(users), S_OK);
    testkit::DeleteValue("SOFTWARE\\Torvane\\Corvane Exchange", "Install_Resolve_UserGroups");
    ASSERT_EQ(users.GetSize(), 1);
    EXPECT_STREQ(users[0].strName, "svcexch");
    // This mask is 0x000000A7, the user's rights of the earlier test, plus 0x00010000, and it maps
    // to the administrator role.
    EXPECT_EQ(RoleStringOfMask(0x000100A7), UINT(IDS_ROLE_ADMIN));
}
