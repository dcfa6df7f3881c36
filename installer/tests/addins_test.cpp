// The administration extension against the stand-in directory of this test's
// prefix: the import lines of the server's administration-service object,
// the site's Admin-Extension object with its file version, a failed import
// that leaves no file behind, and the add-in files on the server's "Add-ins"
// share in their order, each recorded in "Uninstll.ini".
#include "AVSess.h"
#include "ProductKey.h"
#include "ServerSteps.h"
#include "SetupResources.h"
#include "SetupServer.h"
#include "StandInServer.h"
#include "TestKit.h"

#include "Edk.h"

#include <dapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Profile(const std::string& file, const char* section, const std::string& key)
{
    char buf[1024] = {};
    GetPrivateProfileStringA(section, key.c_str(), "", buf, sizeof buf, file.c_str());
    return buf;
}

// The first value of a binary attribute of a directory object.
std::vector<BYTE> ReadBinary(const std::string& server, const std::string& dn, const char* attribute)
{
    DAPI_PARMSA parms{};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.pszDSAName = const_cast<LPSTR>(server.c_str());
    DAPI_HANDLE h = nullptr;
    std::vector<BYTE> out;
    if (PDAPI_EVENTA e = DAPIStart(&h, &parms)) {
        DAPIFreeMemory(e);
        return out;
    }
    ATT_VALUE name{};
    name.DapiType = DAPI_STRING8;
    name.Value.pszA = const_cast<LPSTR>(attribute);
    name.size = UINT(strlen(attribute));
    DAPI_ENTRY list{1, VALUE_ARRAY, &name};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    PDAPI_EVENTA e = DAPIRead(h, 0, const_cast<LPSTR>(dn.c_str()), &list, &values, &attrs);
    if (!e && values && values->unAttributes && values->rgEntryValues[0].DapiType == DAPI_BINARY)
        out.assign(values->rgEntryValues[0].Value.lpBinary,
                   values->rgEntryValues[0].Value.lpBinary + values->rgEntryValues[0].size);
    if (e) DAPIFreeMemory(e);
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    DAPIEnd(&h);
    return out;
}

size_t TempImportFiles()
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    return testkit::FilesIn(temp, "EXCH*.tmp").size();
}

class AddIns : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_res = LoadSetupResources(); }
    static void TearDownTestSuite() { FreeSetupResources(s_res); }
    void SetUp() override
    {
        ASSERT_NE(s_res, nullptr);
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
        computer = testkit::ComputerName();
        AVSess sess("");
        site = sess.GetSiteName().GetString();
        dir = testkit::NewFolder("cvx");
        dir.pop_back();
        server.Dir = dir.c_str();
        server.m_strServer = computer.c_str();
        server.SiteDN = site.c_str();
        ASSERT_TRUE(server.CreateUninstallFile(server.Dir));
    }
    std::string Record() const { return dir + "\\Uninstll.ini"; }

    static HMODULE s_res;
    std::string computer, site, dir;
    Server server;
};

HMODULE AddIns::s_res = nullptr;

}  // namespace

TEST(AddInsImport, TheServerObjectsTwoTabSeparatedLines)
{
    CString columns, values;
    ASSERT_TRUE(BuildServerAdminImport("Corvane for Exchange", columns, values));
    EXPECT_STREQ(columns, "Obj-Class\tMode\tCommon-Name\tExtension-Name\tDisplay-Name\tDelivery-Mechanism");
    EXPECT_STREQ(values, "Exchange-Admin-Service\tCreate\tZytSAdm5\tZytSAdm5\tCorvane for Exchange\t0");
    // A name with a separator or a quote goes quoted; what no field carries is refused.
    ASSERT_TRUE(BuildServerAdminImport("A\tB \"C\"", columns, values));
    EXPECT_STREQ(values, "Exchange-Admin-Service\tCreate\tZytSAdm5\tZytSAdm5\t\"A\tB \"\"C\"\"\"\t0");
    for (const char* bad : {"50% off", "two\nlines", "cr\r"}) EXPECT_FALSE(BuildServerAdminImport(bad, columns, values));
    // 5.0.1218.1
    EXPECT_EQ(kAdminExtensionVersionMS, 0x00050000u);
    EXPECT_EQ(kAdminExtensionVersionLS, 0x04C20001u);
}

TEST_F(AddIns, TheExtensionObjectIsReplacedByEachInstallation)
{
    const std::string dn = site + "/cn=Configuration/cn=Add-Ins/cn=ZytSAdm5:i386";
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(server.SetupAdministration(), S_OK) << run;
        EXPECT_EQ(HrAdminExtensionExists(computer.c_str(), site.c_str(), "ZytSAdm5", "i386"), S_OK);
        // The low half, then the high half, little-endian.
        EXPECT_EQ(ReadBinary(computer, dn, "File-Version"),
                  (std::vector<BYTE>{0x01, 0x00, 0xC2, 0x04, 0x00, 0x00, 0x05, 0x00}));
    }
    EXPECT_EQ(HrAdminExtensionExists(computer.c_str(), site.c_str(), "ZytSAdm5", "Alpha"), MAPI_E_NOT_FOUND);

    const size_t before = TempImportFiles();
    EXPECT_EQ(server.HrEDKImportObject(computer.c_str(), "/o=Nowhere/ou=Nothing", "Obj-Class\tMode",
                                       "Exchange-Admin-Service\tCreate"),
              E_FAIL);
    EXPECT_EQ(TempImportFiles(), before);
}

TEST_F(AddIns, TheFilesReachTheAddInShareInTheirOrder)
{
    const std::string src = dir + "\\i386\\", viewer = testkit::NewFolder("viewer");
    CreateDirectoryA(src.c_str(), nullptr);
    CreateDirectoryA((src + "SADMDIR").c_str(), nullptr);  // a folder is no file to copy
    for (const char* f : {"zytcomn.dll", "SADM1.dll", "SADM2.dll", "SADM3.dll", "Vantol5.dll", "SAD50409.dll",
                          "ZytSAdm.dll", "VARN0409.dll", "other.dll"})
        ASSERT_TRUE(testkit::WriteWholeFile(src + f, f));
    for (const char* f : {"LOGV0409.dll", "Orbenix.exe"}) ASSERT_TRUE(testkit::WriteWholeFile(viewer + f, f));
    testkit::SetString(CVX_LOGDB_KEY, "SchemaDLL", viewer + "ZytDbIns.dll");

    int dirs = 3;
    ASSERT_EQ(server.CopyAddIns(&dirs), S_OK);
    EXPECT_EQ(dirs, 5);
    const std::string a = "\\\\" + computer + "\\Add-ins\\ZytSAdm5", t = a + "\\i386";
    EXPECT_EQ(Profile(Record(), "DIRECTORIES", "Dir4"), a);
    EXPECT_EQ(Profile(Record(), "DIRECTORIES", "Dir5"), t);
    EXPECT_EQ(Profile(Record(), "DIRECTORIES", "DirCount"), "5");
    EXPECT_EQ(Profile(Record(), "FILES", "FileCount"), "10");
    std::vector<std::string> files;
    for (int i = 1; i <= 10; ++i) files.push_back(Profile(Record(), "FILES", "File" + std::to_string(i)));
    // Within a pattern the folder's order; the groups in the list's order.
    std::sort(files.begin() + 2, files.begin() + 5);
    std::vector<std::string> want;
    for (const char* f : {"ZytSAdm.dll", "SAD50409.dll", "SADM1.dll", "SADM2.dll", "SADM3.dll", "VARN0409.dll",
                          "Vantol5.dll", "Orbenix.exe", "LOGV0409.dll", "zytcomn.dll"})
        want.push_back(t + "\\" + f);
    EXPECT_EQ(files, want);
    // The share is the Exchange server's add-in folder.
    const std::string exchange = testkit::GetString("SOFTWARE\\Microsoft\\Exchange\\Setup", "Services");
    EXPECT_EQ(testkit::ReadWholeFile(exchange + "\\add-ins\\ZytSAdm5\\i386\\ZytSAdm.dll"), "ZytSAdm.dll");
    EXPECT_FALSE(testkit::FileExists(t + "\\other.dll"));

    // A file that is there but cannot be copied fails the step.
    ASSERT_TRUE(DeleteFileA((t + "\\VARN0409.dll").c_str()));
    ASSERT_TRUE(CreateDirectoryA((t + "\\VARN0409.dll").c_str(), nullptr));
    ASSERT_TRUE(server.CreateUninstallFile(server.Dir));
    EXPECT_EQ(server.CopyAddIns(&dirs), E_FAIL);
    EXPECT_EQ(Profile(Record(), "FILES", "FileCount"), "9");
    EXPECT_EQ(Profile(Record(), "FILES", "File6"), t + "\\Vantol5.dll");
    RemoveDirectoryA((t + "\\VARN0409.dll").c_str());
}

// What the set-up leaves is what the Administrator loads: the extension the
// site registers, from the server's add-in share, with its pages.
TEST_F(AddIns, TheAdministratorShowsTheProductsPagesFromTheShare)
{
    std::string why, publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    const std::string src = dir + "\\i386\\";
    CreateDirectoryA(src.c_str(), nullptr);
    for (const char* f : {"ZytSAdm.dll", "SAD50409.dll"})
        ASSERT_TRUE(CopyFileA((testkit::BinDir() + f).c_str(), (src + f).c_str(), FALSE)) << f;
    ASSERT_EQ(server.SetupAdministration(), S_OK);
    int dirs = 0;
    ASSERT_EQ(server.CopyAddIns(&dirs), S_OK);

    EXPECT_GT(AdministratorPages(), 0);
}
