// The requirement checks: CVXI_CheckRequirements run through MsiDoAction on
// the package opened here, with basic UI (UILevel 3), against the server
// object's version in the prefix's directory and the Exchange set-up key
// when the directory is down: a server too old is refused with the message
// (answered from this test) and 1603, a right one passes without one; the
// configuration file's path completed from the source folder; the service
// account found among the accounts with rights on the site, its password
// proved, the rights warning asked, and an overridden proof left unproved.
#include "CaptureBox.h"
#include "AccountDb.h"
#include "AccountList.h"
#include "BoxAnswerer.h"
#include "CvxSetupApp.h"
#include "DapiList.h"
#include "MsiSession.h"
#include "SiteAcl.h"
#include "PrepareActions.h"
#include "SetupHelpers.h"
#include "Requirements.h"
#include "SetupServer.h"
#include "TestKit.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kCaption[] = "Corvane for Exchange Setup";

// LoadString reads from the handle SetUpTestSuite hands to AfxSetResourceHandle, so the expected
// texts are the same strings the set-up library carries. An id that is not there gives an empty
// string, since the result of the load is not looked at.
CString Loaded(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// DAPI calls answer null for success and an event to be freed for failure, so true here means that
// the write raised no event. The object written is this computer's server entry under the fixed
// organisation Corvane and site Lab.
bool SetSerialNumber(const std::string& serial)
{
    DAPI_PARMSA parms = {};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.dwFlags = 0x00800000;
    DAPI_HANDLE h = nullptr;
    if (PDAPI_EVENTA e = DAPIStartA(&h, &parms)) {
        DAPIFreeMemory(e);
        return false;
    }
    const std::string dn = "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" + testkit::ComputerName();
    // The two lists run in parallel: the first value belongs to the first name. The object's own
    // name comes first as the address, then the attribute to change.
    DapiList names, values;
    names.Text("Obj-Dist-Name");
    values.Text(dn.c_str());
    names.Text("Serial-Number");
    values.Text(serial.c_str());
    PDAPI_EVENTA e = DAPIWriteA(h, 0x10000000, names.Entry(), values.Entry(), nullptr, nullptr, nullptr);
    if (e) DAPIFreeMemory(e);
    DAPIEnd(&h);
    return !e;
}

// Every test gets its own copy of the package in a new folder, opened as m_h, so properties set by
// one test do not reach the next.
class Requirements : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        AfxSetResourceHandle(s_res);
    }
    void SetUp() override
    {
        // One of the tests stops the directory, so it is brought up again before each test rather
        // than once for the suite.
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
        m_folder = testkit::NewFolder("requirements");
        const std::string msi = m_folder + "Corvane.msi";
        ASSERT_TRUE(CopyFileA((testkit::BinDir() + "Corvane.msi").c_str(), msi.c_str(), FALSE));
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        ASSERT_EQ(MsiOpenPackageA(msi.c_str(), &m_h), 0u);
        Set("CVXTEMPFOLDER", m_folder);
        Set("INSTALLDIR", m_folder);
        // The property is set on the open package by hand because MsiSetInternalUI above has
        // switched the installer's own interface off.
        Set("UILevel", "3");
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the package may not have been
        // opened and m_h is still 0.
        if (m_h) MsiCloseHandle(m_h);
    }
    // A failed assertion in here leaves only this helper; the calling test records the failure and
    // goes on.
    void Set(const char* name, const std::string& value) { ASSERT_EQ(MsiSetPropertyA(m_h, name, value.c_str()), 0u); }

    static HMODULE s_res;
    std::string m_folder;
    MSIHANDLE m_h = 0;
};
HMODULE Requirements::s_res = nullptr;

}  // namespace

TEST(ExchangeVersion, OnlyFiveFiveFromServicePackThreeAndLaterFivesPass)
{
    // A message of 0 means the server passes. The service pack counts only for minor version 5:
    // 5.5 SP2 is refused and 5.6 without one passes, while 5.0 SP9 is still refused. The failing
    // results carry 5.5 SP4, which would pass by itself, so their message can come from hr alone.
    struct Case {
        HRESULT hr;
        DWORD major, minor, sp;
        UINT message;
    } cases[] = {
        {S_OK, 5, 5, 2, IDS_EXCHANGE_UNSUPPORTED}, {S_OK, 5, 5, 3, 0}, {S_OK, 5, 5, 4, 0},
        {S_OK, 5, 6, 0, 0},  {S_OK, 5, 0, 9, IDS_EXCHANGE_UNSUPPORTED}, {S_OK, 4, 0, 5, IDS_EXCHANGE_UNSUPPORTED},
        {S_OK, 6, 0, 0, IDS_EXCHANGE_UNSUPPORTED},  {HRESULT(0x800401F5), 5, 5, 4, IDS_NO_DIRECTORY_API},
        {HRESULT(0x80010110), 5, 5, 4, IDS_EXCHANGE_TOO_OLD}, {HRESULT(0x80040004), 5, 5, 4, IDS_EXCHANGE_UNREACHABLE},
        {E_ACCESSDENIED, 5, 5, 4, IDS_EXCHANGE_ACCESS_DENIED}, {E_FAIL, 5, 5, 4, IDS_EXCHANGE_UNREACHABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExchangeVersionMessage(c.hr, c.major, c.minor, c.sp), c.message)
            << std::hex << c.hr << " " << c.major << "." << c.minor << " SP" << c.sp;
}

TEST_F(Requirements, ActionRefusesAnOldServerWithItsMessageAndAcceptsARightOne)
{
    CString unsupported;
    unsupported.Format(Loaded(IDS_EXCHANGE_UNSUPPORTED), 5, 5);
    struct Case {
        const char* serial;  // null: the directory is stopped; the set-up key answers
        UINT result;
        std::vector<std::string> boxes;
    } cases[] = {
        {"Version 5.5 (Build 2448.4: Service Pack 2)", 1603, {unsupported.GetString()}},
        {"Version 5.5 (Build 2650.24: Service Pack 3)", 0, {}},
        {"Version 5.6 (Build 100.1)", 0, {}},
        {nullptr, 1603, {Loaded(IDS_EXCHANGE_TOO_OLD).GetString()}},
    };
    // The row without a serial number must stay last: it leaves the directory stopped, and the
    // bypass check after the loop depends on that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial ? c.serial : "directory stopped");
        if (c.serial) {
            ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
            ASSERT_TRUE(SetSerialNumber(c.serial));
        } else {
            ASSERT_TRUE(testkit::StopAndWait("MSExchangeDS"));
        }
        // The answerer has to exist before the action starts, because MsiDoActionA does not return
        // while a box is open. A new one for each row keeps the texts of the rows apart.
        BoxAnswerer boxes(kCaption);
        EXPECT_EQ(MsiDoActionA(m_h, "CVXI_CheckRequirements"), c.result ? UINT(ERROR_INSTALL_FAILURE) : 0u);
        EXPECT_EQ(boxes.Texts(), c.boxes);
    }
    // Bypassed: the version is not read at all (the directory is still down).
    Set("IGNORECHECKEXCHVERSION", "yes");
    BoxAnswerer boxes(kCaption);
    EXPECT_EQ(MsiDoActionA(m_h, "CVXI_CheckRequirements"), 0u);
    EXPECT_TRUE(boxes.Texts().empty());
    // The directory is put back with a version that passes, so that later tests do not meet the
    // stopped service or the last serial number written.
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    ASSERT_TRUE(SetSerialNumber("Version 5.5 (Build 2653.23: Service Pack 4)"));
}

TEST_F(Requirements, ConfigurationFileIsCompletedFromTheSourceFolderWhenItOpens)
{
    const std::string source = testkit::NewFolder("source");
    ASSERT_TRUE(testkit::WriteWholeFile(source + "Cfg.ini", "[x]\r\n"));
    theApp.m_nUILevel = 2;
    // The folder named by SourceDir holds Cfg.ini only in the first round; in the second it is the
    // package's folder, where no such file was written, and the bare name must survive.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        Set("SourceDir", present ? source : m_folder);
        // Set again in each round, since the first one leaves the completed path in the property.
        Set("CVXCONFIGFILE", "Cfg.ini");
        theApp.m_strConfigFile = "Cfg.ini";
        EXPECT_EQ(LoadCVXConfigINI(m_h), 0u);
        CString v;
        ASSERT_EQ(GetMsiProperty(m_h, "CVXCONFIGFILE", v, 1024), 0u);
        EXPECT_EQ(std::string(v), present ? source + "Cfg.ini" : "Cfg.ini");
    }
}

TEST_F(Requirements, ServiceAccountIsFoundWithItsRoleAndItsPasswordProved)
{
    ASSERT_TRUE(CvxAccountsSetDomain("CORVDOM", "CORVDC"));
    ASSERT_TRUE(CvxAccountsAddUser("svcexch", "Right-Pw1", 0));
    ASSERT_TRUE(CvxAccountsAddUser("viewer", "View-Pw1", 0));
    theApp.m_hDapi = LoadLibraryA("dapi.dll");
    theApp.m_nUILevel = 2;
    Server server(CString(m_folder.c_str()));
    // theApp gets pointers to objects on this test's stack, which is why they are set back to null
    // at the end.
    theApp.m_pServer = &server;
    CMsgBox box;
    theApp.m_pMsgBox = &box;
    theApp.m_strComputerName = testkit::ComputerName().c_str();
    ASSERT_EQ(server.SetServerInformation(), 0);
    // The site's list: the service account with full rights, another with a view role.
    ReplaceList list({{"CORVDOM\\svcexch", 0x000100FF}, {"CORVDOM\\viewer", 0x00010027}});
    // The access list is written to the site object before the loop; the roles expected in the
    // table are read from these two entries.
    ASSERT_EQ(server.PerformPermsOnDAPIObjects(server.SiteDN, server.OrgDN, "Organizational-Unit-Name", list), 0);

    struct Case {
        const char *account, *password;
        int uiLevel;
        HRESULT hr;
        BOOL proved;
        const char *spelled, *role;
    } cases[] = {
        {"corvdom\\SVCEXCH", "Right-Pw1", 2, S_OK, TRUE, "CORVDOM\\svcexch", "Service Account Admin."},
        // Unattended, a refused password is a refusal.
        {"CORVDOM\\svcexch", "wrong", 2, E_FAIL, FALSE, "CORVDOM\\svcexch", "Service Account Admin."},
        // Answered OK with a user interface: usable, but not proved.
        {"CORVDOM\\svcexch", "wrong", 5, S_OK, FALSE, "CORVDOM\\svcexch", "Service Account Admin."},
        // A view role: the rights question is asked (unattended yes).
        {"CORVDOM\\viewer", "View-Pw1", 2, S_OK, TRUE, "CORVDOM\\viewer", "View Only Admin."},
        {"CORVDOM\\nobody", "x", 2, E_FAIL, FALSE, "CORVDOM\\nobody", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " / " + std::to_string(c.uiLevel));
        theApp.m_nUILevel = c.uiLevel;
        theApp.m_strServiceUser = c.account;
        CString account = c.account, role;
        // 2 is neither TRUE nor FALSE, so a call that never sets the flag fails the comparison in
        // every row.
        BOOL proved = 2;
        BoxAnswerer boxes(kCaption);
        EXPECT_EQ(VerifyExchangeAccount(account, c.password, role, m_h, &proved), c.hr);
        EXPECT_EQ(proved, c.proved);
        // The account is passed in and out: corvdom\SVCEXCH comes back in the spelling of the
        // list, CORVDOM\svcexch, while the unknown CORVDOM\nobody comes back unchanged and without
        // a role.
        EXPECT_EQ(std::string(account), c.spelled);
        EXPECT_EQ(std::string(role), c.role);
        if (c.uiLevel == 5) ASSERT_EQ(boxes.Texts().size(), 1u);
    }
    theApp.m_pServer = nullptr;
    theApp.m_pMsgBox = nullptr;
    theApp.m_nUILevel = 2;
}

TEST_F(Requirements, ValidateTakesOnlyThisServersArchiveAndAServerWithItsStore)
{
    CaptureBox box;
    theApp.m_hDapi = LoadLibraryA("dapi.dll");
    Server server(CString(m_folder.c_str()));
    theApp.m_pServer = &server;
    theApp.m_pMsgBox = &box;
    theApp.m_strComputerName = testkit::ComputerName().c_str();
    theApp.m_strInstallDir = m_folder.c_str();
    theApp.m_strClusterFilesLocation.Empty();
    CString name;
    // The accepted name is built by the set-up's own function from this computer, so the test
    // holds on a machine of any name.
    BuildConfigFileName(theApp.m_strComputerName, "Lab", "Corvane", name);
    theApp.m_strCurConfigFile = name;
    EXPECT_EQ(ValidateArchiveName(), 0u);
    EXPECT_EQ(ValidateServer(), 0u);
    EXPECT_EQ(CreateConfigQuestions(), 0u);  // no cluster, no patch, no ESE swap
    // Checked before the refusals, so the two texts counted further down belong to the two foreign
    // archives.
    EXPECT_TRUE(box.texts.empty());
    // Another server's archive, and a server part that only ends like ours.
    for (const std::string& other : std::vector<std::string>{"corvane$lab$other.cvx", "corvane$lab$x" + testkit::ComputerName() + ".cvx"}) {
        theApp.m_strCurConfigFile = other.c_str();
        EXPECT_EQ(ValidateArchiveName(), 1603u) << other;
    }
    // Fatal, because the next check indexes the list. One text for each refused name also shows
    // that a refusal speaks once.
    ASSERT_EQ(box.texts.size(), 2u);
    CString want;
    want.Format(Loaded(IDS_ARCHIVE_NOT_THIS_SERVER), "corvane$lab$other.cvx");
    EXPECT_EQ(box.texts[0], want.GetString());
    theApp.m_pServer = nullptr;
    theApp.m_pMsgBox = nullptr;
}
