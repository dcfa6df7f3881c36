// The forms against the stand-in server of this test's prefix: the
// organisation forms folder made with its rights (and only recorded once it
// is there), found again by a later installation; the language's form file;
// a form's configuration completed, installed into the organisation forms
// library and replaced by a later installation; the file version read.
#include "AVSess.h"
#include "ServerSteps.h"
#include "SetupResources.h"
#include "SetupServer.h"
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

constexpr IID kIidModifyTable = {0x2d734cb0, 0x53fd, 0x101b, {0xb1, 0x9d, 0x08, 0x00, 0x2b, 0x30, 0x56, 0xe3}};

std::string Profile(const std::string& file, const char* section, const char* key)
{
    char buf[1024] = {};
    GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file.c_str());
    return buf;
}

class Forms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_res = LoadSetupResources(); }
    static void TearDownTestSuite() { FreeSetupResources(s_res); }
    void SetUp() override
    {
        ASSERT_NE(s_res, nullptr);
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS") && testkit::StartAndWait("MSExchangeIS"));
        AVSess sess("");
        site = sess.GetSiteName().GetString();
        dir = testkit::NewFolder("cvx");
        dir.pop_back();
    }
    // A Server of this computer whose removal record is fresh.
    void Fresh(Server& s)
    {
        s.Dir = dir.c_str();
        s.m_strServer = testkit::ComputerName().c_str();
        s.SiteDN = site.c_str();
        ASSERT_TRUE(s.CreateUninstallFile(s.Dir));
    }
    std::string Record() const { return dir + "\\Uninstll.ini"; }

    // The forms registry's subfolders: name -> {member id -> rights}.
    std::map<std::string, std::map<LONGLONG, LONG>> OrgFolders()
    {
        std::map<std::string, std::map<LONGLONG, LONG>> out;
        AVSess sess("");
        LPMAPISESSION session = nullptr;
        LPMDB store = nullptr;
        if (FAILED(sess.hrCreate(&session))) return out;
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        LPMAPIFOLDER registry = nullptr;
        ULONG type = 0;
        if (SUCCEEDED(HrOpenExchangePublicStore(session, &store)) &&
            SUCCEEDED(HrMAPIFindFolderEx(store, '\\', "@PR_NON_IPM_SUBTREE_ENTRYID\\EFORMS REGISTRY", &cb, &eid)) &&
            SUCCEEDED(store->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type,
                                       reinterpret_cast<LPUNKNOWN*>(&registry)))) {
            LPMAPITABLE h = nullptr;
            LPSRowSet rows = nullptr;
            SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME_A, PR_ENTRYID}};
            if (SUCCEEDED(registry->GetHierarchyTable(0, &h)) &&
                SUCCEEDED(HrQueryAllRows(h, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows))) {
                for (ULONG i = 0; i < rows->cRows; ++i) {
                    auto& members = out[rows->aRow[i].lpProps[0].Value.lpszA];
                    const SBinary& id = rows->aRow[i].lpProps[1].Value.bin;
                    LPMAPIFOLDER f = nullptr;
                    LPEXCHANGEMODIFYTABLE acl = nullptr;
                    LPMAPITABLE t = nullptr;
                    LPSRowSet r = nullptr;
                    SizedSPropTagArray(2, aclCols) = {2, {PR_MEMBER_ID, PR_MEMBER_RIGHTS}};
                    if (SUCCEEDED(store->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type,
                                                   reinterpret_cast<LPUNKNOWN*>(&f))) &&
                        SUCCEEDED(f->OpenProperty(PR_ACL_TABLE, &kIidModifyTable, 0, 0,
                                                  reinterpret_cast<LPUNKNOWN*>(&acl))) &&
                        SUCCEEDED(acl->GetTable(0, &t)) &&
                        SUCCEEDED(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&aclCols), nullptr, nullptr, 0,
                                                 &r)))
                        for (ULONG j = 0; j < r->cRows; ++j)
                            members[r->aRow[j].lpProps[0].Value.li.QuadPart] = r->aRow[j].lpProps[1].Value.l;
                    if (r) FreeProws(r);
                    for (IUnknown* p : {static_cast<IUnknown*>(t), static_cast<IUnknown*>(acl),
                                        static_cast<IUnknown*>(f)})
                        if (p) p->Release();
                }
            }
            if (rows) FreeProws(rows);
            if (h) h->Release();
        }
        if (registry) registry->Release();
        if (eid) MAPIFreeBuffer(eid);
        if (store) store->Release();
        session->Logoff(0, 0, 0);
        session->Release();
        return out;
    }

    static HMODULE s_res;
    std::string site, dir;
};

HMODULE Forms::s_res = nullptr;

// The rights of the default member (0) and of the one other member.
std::pair<LONG, LONG> DefaultAndAgent(const std::map<LONGLONG, LONG>& members)
{
    LONG def = -1, other = -1;
    for (auto [id, rights] : members) (id == 0 ? def : other) = rights;
    return {def, other};
}

}  // namespace

TEST_F(Forms, TheOrganisationFolderIsMadeOnceWithItsRights)
{
    {
        Server s;
        Fresh(s);
        ASSERT_EQ(s.ChecknCreateOrgFolder(0x0409), S_OK);
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Organization"), "Organization Forms (0409)");
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Exists"), "No");
    }
    auto folders = OrgFolders();
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(folders.count("Organization Forms (0409)"), 1u);
    EXPECT_EQ(DefaultAndAgent(folders.begin()->second), std::make_pair(LONG(kRightsReadAny), LONG(kRightsAll)));

    // A later installation finds it and makes none.
    {
        Server s;
        Fresh(s);
        ASSERT_EQ(s.ChecknCreateOrgFolder(0x0407), S_OK);
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Organization"), "Organization Forms (0409)");
        EXPECT_EQ(Profile(Record(), "ORGANIZATION FORMS", "Exists"), "Yes");
    }
    EXPECT_EQ(OrgFolders().size(), 1u);
}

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
    EXPECT_STREQ(kSummaryFormClass, "IPM.Anti-Virus.OnDemandReport.45");
    EXPECT_STREQ(kReportFormClass, "IPM.Anti-Virus.Report.45");
    const std::string forms = dir + "\\Forms\\i386";
    CreateDirectoryA((dir + "\\Forms").c_str(), nullptr);
    CreateDirectoryA(forms.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "cvxinst_formfile.dll").c_str(), (forms + "\\avform.dll").c_str(), FALSE));
    ASSERT_TRUE(testkit::WriteWholeFile(forms + "\\avform.hlp", "help"));
    const std::string cfg = dir + "\\AVForm50.cfg";
    ASSERT_TRUE(testkit::WriteWholeFile(cfg, "[Description]\r\nMessageClass=IPM.Anti-Virus.Report.45\r\n"
                                             "DisplayName=Virus report\r\n[Platform.NTx86]\r\n"
                                             "file1=<DIR>\\avform.dll\r\nfile2=X:\\old\\<DIR>\\avform.hlp\r\n"));
    CString version;
    DWORD lo = 0, hi = 0;
    ASSERT_EQ(GetFileVersion((forms + "\\avform.dll").c_str(), version, &lo, &hi), S_OK);
    EXPECT_EQ(hi, 0x00050000u);
    EXPECT_EQ(lo, 0x04C20001u);
    EXPECT_STREQ(version, "5.0.1218.1");
    EXPECT_EQ(GetFileVersion((forms + "\\avform.hlp").c_str(), version, &lo, &hi), E_FAIL);

    for (int run = 0; run < 2; ++run) {
        Server s;
        Fresh(s);
        ASSERT_TRUE(s.ChecknCreateOrgFolder(0x0409) == S_OK);
        ASSERT_EQ(s.AVFormInstall(0x0409), S_OK) << run;
        EXPECT_EQ(Profile(cfg, "Platform.NTx86", "file1"), forms + "\\avform.dll");
        EXPECT_EQ(Profile(cfg, "Platform.NTx86", "file2"), forms + "\\avform.hlp");
        EXPECT_EQ(Profile(cfg, "Description", "Locale"), "ENU");
        EXPECT_EQ(Profile(cfg, "Description", "Version"), "5.0.1218.1");
    }
    AVSess sess("");
    LPMAPISESSION session = nullptr;
    ASSERT_EQ(sess.hrCreate(&session), S_OK);
    LPMAPIFORMMGR mgr = nullptr;
    LPMAPIFORMINFO info = nullptr;
    ASSERT_EQ(MAPIOpenFormMgr(session, &mgr), S_OK);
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
    EXPECT_TRUE(FAILED(s.AVSumFormInstall(0x0409)));
}
