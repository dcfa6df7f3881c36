// The forms against the stand-in server of this test's prefix: the
// organisation forms folder made with its rights (and only recorded once it
// is there), found again by a later installation; the language's form file;
// a form's configuration completed, installed into the organisation forms
// library and replaced by a later installation; the file version read.
#include "AVSess.h"
#include "ServerSteps.h"
#include "SetupResources.h"
#include "SetupServer.h"
#include "StandInServer.h"
#include "TestKit.h"

#include "Edk.h"
#include "edkmdb.h"

#include <gtest/gtest.h>
#include <mapiform.h>
#include <mapiutil.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A missing file, section or key gives an empty text, and anything beyond 1023 characters is cut
// off.
std::string Profile(const std::string& file, const char* section, const char* key)
{
    char buf[1024] = {};
    GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file.c_str());
    return buf;
}

// The resources are loaded once for the suite, while each test gets a new installation folder, so
// records and form files never carry over. The server's forms folders are not reset here: the
// first test, which expects none, must meet a server where no other test has made one.
class Forms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_res = LoadSetupResources(); }
    static void TearDownTestSuite() { FreeSetupResources(s_res); }
    void SetUp() override
    {
        // Checked here because the suite's set-up does not check it; each test then fails at once
        // if the resources did not load.
        ASSERT_NE(s_res, nullptr);
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS") && testkit::StartAndWait("MSExchangeIS"));
        AVSess sess("");
        site = sess.GetSiteName().GetString();
        dir = testkit::NewFolder("cvx");
        // The paths built from dir add their own backslash, so the one at its end has to go.
        dir.pop_back();
    }
    // A Server of this computer whose removal record is fresh.
    void Fresh(Server& s)
    {
        // The folder must be set first, since the removal record is created in it.
        s.Dir = dir.c_str();
        s.m_strServer = testkit::ComputerName().c_str();
        s.SiteDN = site.c_str();
        ASSERT_TRUE(s.CreateUninstallFile(s.Dir));
    }
    std::string Record() const { return dir + "\\Uninstll.ini"; }

    static HMODULE s_res;
    std::string site, dir;
};

HMODULE Forms::s_res = nullptr;

}  // namespace

TEST_F(Forms, TheOrganisationFolderIsMadeOnceWithItsRights)
{
    {
        Server s;
        Fresh(s);
        ASSERT_EQ(s.ChecknCreateOrgFolder(0x0409), S_OK);
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Organization"), "Organization Forms (0409)");
        // "No" records that the folder was not there before this installation; the second run
        // below finds it and records "Yes".
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Exists"), "No");
    }
    auto folders = OrgFormsFolders();
    // Stops the test unless there is exactly one folder, since begin() is dereferenced below.
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(folders.count("Organization Forms (0409)"), 1u);
    // The pair is the default rights first, then the agent's: everyone may read, the agent may do
    // everything. The casts give both sides of the comparison the same pair type.
    EXPECT_EQ(DefaultAndAgentRights(folders.begin()->second), std::make_pair(LONG(kRightsReadAny), LONG(kRightsAll)));

    // A later installation finds it and makes none.
    {
        Server s;
        Fresh(s);
        // Another language on purpose: the folder already there is taken and recorded under its
        // 0409 name, and no second one is made for 0407.
        ASSERT_EQ(s.ChecknCreateOrgFolder(0x0407), S_OK);
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Organization"), "Organization Forms (0409)");
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Exists"), "Yes");
    }
    EXPECT_EQ(OrgFormsFolders().size(), 1u);
}

// Each file written here outranks the name found before it: 0409 goes before 0000, and the fixed
// name is given when neither exists, even if no file of that name is there. The files are empty,
// as only their presence counts.
TEST_F(Forms, TheLanguageFileIsThatOfTheFirstCandidateThereIs)
{
    Server s;
    Fresh(s);
    CString file;
    s.GetLanguageFormFile(kReportFormFile, file);
    EXPECT_STREQ(file, "AVForm50.cfg");
    ASSERT_TRUE(testkit::WriteWholeFile(dir + "\\SumF0000.cfg", ""));
    s.GetLanguageFormFile(kSummaryFormFile, file);
    EXPECT_STREQ(file, "SumF0000.cfg");
    ASSERT_TRUE(testkit::WriteWholeFile(dir + "\\SumF0409.cfg", ""));
    s.GetLanguageFormFile(kSummaryFormFile, file);
    EXPECT_STREQ(file, "SumF0409.cfg");
}

TEST_F(Forms, AFormIsCompletedInstalledAndReplacedLater)
{
    // The configuration texts below spell these classes out by hand, so a changed constant has to
    // be changed there too.
    EXPECT_STREQ(kSummaryFormClass, "IPM.Anti-Virus.OnDemandReport.45");
    EXPECT_STREQ(kReportFormClass, "IPM.Anti-Virus.Report.45");
    const std::string forms = dir + "\\Forms\\i386";
    // CreateDirectoryA makes one level at a time, so the parent comes first. A failure shows up in
    // the asserted copy below.
    CreateDirectoryA((dir + "\\Forms").c_str(), nullptr);
    CreateDirectoryA(forms.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "cvxinst_formfile.dll").c_str(), (forms + "\\avform.dll").c_str(), FALSE));
    ASSERT_TRUE(testkit::WriteWholeFile(forms + "\\avform.hlp", "help"));
    const std::string cfg = dir + "\\AVForm50.cfg";
    // The second path has an old prefix before its marker. Completion must replace everything up
    // to and including <DIR>, so X:\old\<DIR>\avform.hlp becomes avform.hlp in the Forms\i386
    // folder.
    ASSERT_TRUE(testkit::WriteWholeFile(cfg, "[Description]\r\nMessageClass=IPM.Anti-Virus.Report.45\r\n"
                                             "DisplayName=Virus report\r\n[Platform.NTx86]\r\n"
                                             "file1=<DIR>\\avform.dll\r\nfile2=X:\\old\\<DIR>\\avform.hlp\r\n"));
    CString version;
    DWORD lo = 0, hi = 0;
    ASSERT_EQ(GetFileVersion((forms + "\\avform.dll").c_str(), version, &lo, &hi), S_OK);
    // Each half holds two 16-bit parts: 0x0005 and 0x0000 give 5.0, and 0x04C2 and 0x0001 give
    // 1218.1.
    EXPECT_EQ(hi, 0x00050000u);
    EXPECT_EQ(lo, 0x04C20001u);
    EXPECT_STREQ(version, "5.0.1218.1");
    // A plain text file carries no version resource, so the read must fail.
    EXPECT_EQ(GetFileVersion((forms + "\\avform.hlp").c_str(), version, &lo, &hi), E_FAIL);

    // The configuration is written once, before the loop. The second run therefore starts from
    // paths already completed and must leave them as they are, while it replaces the installed
    // form.
    for (int run = 0; run < 2; ++run) {
        Server s;
        Fresh(s);
        ASSERT_TRUE(s.ChecknCreateOrgFolder(0x0409) == S_OK);
        ASSERT_EQ(s.AVFormInstall(0x0409), S_OK) << run;
        EXPECT_EQ(Profile(cfg, "Platform.NTx86", "file1"), forms + "\\avform.dll");
        EXPECT_EQ(Profile(cfg, "Platform.NTx86", "file2"), forms + "\\avform.hlp");
        // Neither key is in the file as written: the locale comes from language 0x0409, the
        // version from the DLL.
        EXPECT_EQ(Profile(cfg, "Description", "Locale"), "ENU");
        EXPECT_EQ(Profile(cfg, "Description", "Version"), "5.0.1218.1");
    }
    AVSess sess("");
    LPMAPISESSION session = nullptr;
    ASSERT_EQ(sess.hrCreate(&session), S_OK);
    LPMAPIFORMMGR mgr = nullptr;
    LPMAPIFORMINFO info = nullptr;
    ASSERT_EQ(MAPIOpenFormMgr(session, &mgr), S_OK);
    // The exact match keeps a form of a parent class from answering. This check does not stop the
    // test, so the releases below still run, and info stays null if nothing was found.
    EXPECT_EQ(mgr->ResolveMessageClass(kReportFormClass, MAPIFORM_EXACTMATCH, nullptr, &info), S_OK);
    if (info) info->Release();
    mgr->Release();
    session->Logoff(0, 0, 0);
    session->Release();

    // A configuration naming a file that is not there fails with the library's reason.
    ASSERT_TRUE(testkit::WriteWholeFile(dir + "\\SumForm50.cfg", "[Description]\r\nMessageClass=IPM.Anti-Virus."
                                                                 "OnDemandReport.45\r\n[Platform.NTx86]\r\n"
                                                                 "file1=<DIR>\\missing.dll\r\n"));
    Server s;
    Fresh(s);
    // Nothing creates missing.dll in the Forms\i386 folder, and the failure must reach the caller
    // as the step's result.
    EXPECT_TRUE(FAILED(s.AVSumFormInstall(0x0409)));
}
