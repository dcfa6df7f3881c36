// The removal's steps in the prefix, one at a time: the driver's refusals,
// the other-servers check and the administration objects over the stand-in
// directory, the clean-up of the product key and of the install folder
// (a held lock file waits for the restart in a folder of its own, and the
// prefix's restart takes it away), and the old client add-on's backup.
#include "AVSess.h"
#include "ClientFilesBackup.h"
#include "CvxSetupApp.h"
#include "OldDirectory.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "UninstSvr.h"
#include "UninstallNames.h"

#include "Edk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns the queue of renames and deletions that Windows carries out at the next restart, or an
// empty string when the key or the value is missing.
std::string Pending()
{
    HKEY h = nullptr;
    std::string out;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &h))
        return out;
    DWORD cb = 0, type = 0;
    // The first query gets the size alone, the second fills the buffer. The value is a list of
    // null-terminated strings in pairs, source then target, where an empty target means deletion;
    // a queued deletion of C:\a thus ends in "C:\a||" once the nulls are replaced, which keeps the
    // parts visible in failure messages.
    if (!RegQueryValueExA(h, "PendingFileRenameOperations", nullptr, &type, nullptr, &cb) && cb) {
        out.resize(cb);
        RegQueryValueExA(h, "PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &cb);
        for (char& c : out)
            if (!c) c = '|';
    }
    RegCloseKey(h);
    return out;
}

// The removal's texts, from its resource library.
const bool kTexts = [] {
    // Runs during static initialisation, before any test. A failed load leaves kTexts false, which
    // the driver test asserts first because it compares whole messages.
    const std::string folder = testkit::ProgramFolder("removal", {"CvxInstRes.dll"});
    HMODULE h = LoadLibraryExA((folder + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // The module stays loaded on purpose: the resource handle set here refers to it for the rest
    // of the run.
    if (h) AfxSetResourceHandle(h);
    return h != nullptr;
}();

// Reads from the current temp folder, so a test that sets a new folder for a case sees that case's
// log alone.
std::string RemovalLog() { return testkit::ReadWholeFile(std::string(theApp.m_strTempFolder) + "CvxUinst.log"); }

}  // namespace

TEST(RemovalDriver, RefusesWithoutThisServersRecord)
{
    ASSERT_TRUE(kTexts);
    theApp.m_strComputerName = testkit::ComputerName().c_str();
    std::string lower = testkit::ComputerName();
    // The cast matters because tolower is undefined for negative char values. The OtherCase record
    // relies on the computer name holding a capital letter; otherwise the lowered name would equal
    // the real one and there would be nothing to refuse.
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    const struct {
        const char* name;
        std::string record, message;
    } cases[] = {
        {"NoRecord", "", "The removal record names no server; nothing was removed."},
        {"NoServer0", "[SERVERS]\r\nCount=1\r\n", "The removal record names no server; nothing was removed."},
        {"OtherCase", "[SERVERS]\r\nCount=1\r\nServer0=" + lower + "\r\n",
         "The removal record names server " + lower + ", which is not this computer; nothing was removed."},
    };
    for (const auto& c : cases) {
        const std::string dir = testkit::NewFolder(std::string("Drv") + c.name);
        theApp.m_strTempFolder = testkit::NewFolder(std::string("DrvTmp") + c.name).c_str();
        // An empty record text stands for no file at all. That case and a record with Count=1 but
        // no Server0 must end in the same message.
        if (!c.record.empty()) ASSERT_TRUE(testkit::WriteWholeFile(dir + CVX_UNINSTALL_FILE, c.record));
        // A .bak file is one the leftover sweep would delete, so its survival shows that the
        // refusal comes before any clean-up.
        ASSERT_TRUE(testkit::WriteWholeFile(dir + "keep.bak", "x"));
        {
            // The scope destroys svr before the log is read, so whatever its destructor does is
            // finished by then.
            CUninstSvr svr(dir.c_str());
            EXPECT_EQ(svr.Uninstall(0), E_FAIL) << c.name;
        }
        const std::string log = RemovalLog();
        EXPECT_NE(log.find(c.message + "\r\n"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find("Corvane for Exchange was not removed completely.\r\n"), std::string::npos) << log;
        EXPECT_TRUE(testkit::FileExists(dir + "keep.bak")) << c.name;
    }
}

class RemovalDirectory : public ::testing::Test {
protected:
    // The directory service is started once for the suite; its content therefore carries over from
    // one test to the next.
    static void SetUpTestSuite() { ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS")); }
    void SetUp() override
    {
        m_server = testkit::ComputerName();
        theApp.m_strComputerName = m_server.c_str();
        theApp.m_strTempFolder = testkit::NewFolder("RdTmp").c_str();
        m_site = ReadSite(m_server);
        ASSERT_FALSE(m_site.dn.empty());
        m_servers = m_site.dn + "/cn=Configuration/cn=Servers";
        // Creates this server's own service object only if it is absent. The administration test
        // removes it, and this lets the tests run in any order.
        if (ReadAttribute(m_server, m_site.serverDN + "/cn=ZytSAdm5", "Object-Class").empty())
            ASSERT_EQ(Import(m_site.serverDN, "Obj-Class\tMode\tCommon-Name", "Exchange-Admin-Service\tCreate\tZytSAdm5"),
                      S_OK);
    }
    // Imports one object below base. The tab-separated fields of data must match the columns of
    // header in number and order, as in "Obj-Class, Mode, Common-Name" with
    // "Exchange-Admin-Service, Create, ZytSAdm5".
    HRESULT Import(const std::string& base, const char* header, const std::string& data)
    {
        return AVSess::hrMyEDKImportObject(m_server.c_str(), base.c_str(), header, data.c_str());
    }
    // Makes another server appear to hold the product, or stop doing so. Delete takes away the
    // service object alone; the computer entry stays. A failed ASSERT in here leaves this helper,
    // not the calling test.
    void OtherServer(const char* name, const char* mode)
    {
        if (std::string(mode) == "Create")
            ASSERT_EQ(Import(m_servers, "Obj-Class\tMode\tCommon-Name\tAdmin-Display-Name",
                             std::string("Computer\tCreate\t") + name + "\t" + name),
                      S_OK);
        // The service object sits below the computer entry, so on Create that entry has to exist
        // first.
        ASSERT_EQ(Import(m_servers + "/cn=" + name, "Obj-Class\tMode\tCommon-Name",
                         std::string("Exchange-Admin-Service\t") + mode + "\tZytSAdm5"),
                  S_OK);
    }
    std::string m_server, m_servers;
    Site m_site;
};

TEST_F(RemovalDirectory, OtherServersOfTheOrganisation)
{
    CUninstSvr svr(testkit::NewFolder("RdOrg").c_str());
    // The recorded name in another letter case is still the server removed.
    std::string lower = m_server;
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    svr.m_ServerList.AddTail(lower.c_str());
    // The two checks answer in opposite senses: the organisation check is true when no other
    // server has the product, the site check is true when one does. With only the server being
    // removed they give true and false; once OTHER5 is added both flip.
    EXPECT_TRUE(svr.CheckOrgForVnServers(svr.m_ServerList, "ZytSAdm5", m_server.c_str()));
    EXPECT_FALSE(svr.CheckSiteForVnServers(svr.m_ServerList, "ZytSAdm5", m_server.c_str(), ""));

    OtherServer("OTHER5", "Create");
    EXPECT_FALSE(svr.CheckOrgForVnServers(svr.m_ServerList, "ZytSAdm5", m_server.c_str()));
    EXPECT_TRUE(svr.CheckSiteForVnServers(svr.m_ServerList, "ZytSAdm5", m_server.c_str(), m_site.dn.c_str()));

    // A directory that cannot answer: others may exist.
    EXPECT_FALSE(svr.CheckOrgForVnServers(svr.m_ServerList, "ZytSAdm5", "NOSUCHSRV"));
    EXPECT_TRUE(svr.CheckSiteForVnServers(svr.m_ServerList, "ZytSAdm5", "NOSUCHSRV", ""));
    // Without this, OTHER5 would still count as a server with the product in the other test.
    OtherServer("OTHER5", "Delete");
}

TEST_F(RemovalDirectory, AdministrationObjectsAndTheSitesRegistrations)
{
    // Two names for two machine types make four registrations, which belong to the site and not to
    // one server.
    for (const char* name : {"ZytSAdm5", "TRSKUAdm"})
        for (const char* machine : {"i386", "Alpha"})
            ASSERT_EQ(HrInstallAdminExtension(m_server.c_str(), m_site.dn.c_str(), "Corvane", name, 5, 0, "ZytSAdm.dll",
                                              machine),
                      S_OK);
    OtherServer("OTHER6", "Create");
    CUninstSvr svr(testkit::NewFolder("RdAdm").c_str());
    svr.m_ServerList.AddTail(m_server.c_str());
    // While OTHER6 has the product, this server's own service object goes but the site's
    // registrations stay for the other server's use.
    EXPECT_EQ(svr.RemoveAdministration(), S_OK);
    EXPECT_EQ(ReadAttribute(m_server, m_site.serverDN + "/cn=ZytSAdm5", "Object-Class"), "");
    EXPECT_EQ(HrAdminExtensionExists(m_server.c_str(), m_site.dn.c_str(), "ZytSAdm5", "i386"), S_OK);

    OtherServer("OTHER6", "Delete");
    // The second call finds the own service object already gone and must still succeed; with no
    // other server left it now takes all four registrations.
    EXPECT_EQ(svr.RemoveAdministration(), S_OK);
    for (const char* name : {"ZytSAdm5", "TRSKUAdm"})
        for (const char* machine : {"i386", "Alpha"})
            EXPECT_NE(HrAdminExtensionExists(m_server.c_str(), m_site.dn.c_str(), name, machine), S_OK)
                << name << " " << machine;
}

TEST(RemovalCleanup, ProductKeyKeepsWhatIsNotOurs)
{
    // The round with a foreign value comes first: the key must survive it, but without the
    // product's own values. In the second round nothing foreign is left and the key itself must
    // go, which also proves its subkeys gone.
    for (bool foreign : {true, false}) {
        ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", "C:\\x"));
        ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "Mode", 7));
        ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY "\\Update", "Source", 1));
        ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY "\\Excluded Forms", "IPM.Note", 1));
        if (foreign) ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "SomeoneElse", "keep"));
        CUninstSvr::CleanupRegistryAfterUninstall();
        HKEY h = nullptr;
        const bool present = RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &h) == ERROR_SUCCESS;
        if (h) RegCloseKey(h);
        EXPECT_EQ(present, foreign);
        EXPECT_FALSE(testkit::HasValue(CVX_PRODUCT_KEY, "Mode"));
        EXPECT_FALSE(testkit::HasValue(CVX_PRODUCT_KEY "\\Update", "Source"));
        // Otherwise the second round would find the foreign value still there and the key would
        // rightly be kept.
        if (foreign) testkit::DeleteValue(CVX_PRODUCT_KEY, "SomeoneElse");
    }
}

TEST(RemovalCleanup, AHeldLockFileGoesAtTheNextRestart)
{
    const std::string dir = testkit::NewFolder("ClnInst");
    // The clean-up below is static and takes no argument, so the install folder and TMP have to be
    // set before the call.
    theApp.m_strInstallDir = dir.c_str();
    const std::string tmp = testkit::NewFolder("ClnTmp");
    SetEnvironmentVariableA("TMP", tmp.c_str());
    CreateDirectoryA((dir + "i386").c_str(), nullptr);
    CreateDirectoryA((dir + "i386\\QtineWrk").c_str(), nullptr);
    for (const char* f : {"i386\\LOCKED.CVX", "i386\\Mirlo32.exe", "i386\\help.gid", "Uninstll.ini", "Install.log"})
        ASSERT_TRUE(testkit::WriteWholeFile(dir + f, "x")) << f;
    // The handle does not share deletion, so the file cannot simply be deleted while it is open.
    // Whether it can be renamed is left open, and the checks below accept either outcome.
    HANDLE held = CreateFileA((dir + "i386\\LOCKED.CVX").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CUninstSvr::CleanupFilesAfterUninstall();
    // Has to be read before the handle is closed, as it records what the clean-up managed while
    // the file was held.
    const bool movedAtOnce = !testkit::FileExists(dir + "i386\\LOCKED.CVX");
    CloseHandle(held);

    // Moved into a folder of its own below TMP when it could be renamed,
    // else left where it is; either way it, its folder and the emptied
    // install folders go at the restart.
    const std::string pending = Pending();
    std::string holding;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((tmp + "ZYT*").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        holding = tmp + fd.cFileName;
        FindClose(f);
    }
    // A holding folder exists exactly when the file was moved; one without the other would mean a
    // half-finished step.
    EXPECT_EQ(movedAtOnce, !holding.empty());
    EXPECT_NE(pending.find(movedAtOnce ? holding : std::string("LOCKED.CVX")), std::string::npos) << pending;
    // Wine's simulated restart carries out the queued operations. The handle is closed by now, so
    // the file no longer resists.
    ASSERT_EQ(testkit::RunCaptured(testkit::SystemDir() + "wineboot.exe -r", 120000).exitCode, 0);
    if (!holding.empty()) EXPECT_FALSE(testkit::FileExists(holding));
    EXPECT_FALSE(testkit::FileExists(dir + "i386\\LOCKED.CVX")) << Pending();
    EXPECT_FALSE(testkit::FileExists(dir + "i386\\Mirlo32.exe"));
    EXPECT_FALSE(testkit::FileExists(dir + "i386"));
    // A folder can be removed only when empty, so this also covers the record, the install log,
    // the help index and the quarantine work folder created above.
    EXPECT_FALSE(testkit::FileExists(dir));
}

TEST(ClientFilesBackup, KeepsTheAddOnsFileOnlyWhenTheAddOnIsThere)
{
    char szWindows[MAX_PATH] = {};
    GetWindowsDirectoryA(szWindows, MAX_PATH);
    const std::string drv = std::string(szWindows) + "\\EXCHANGE.DRV";
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quellant Exchange AV Client";
    const std::string tmp = testkit::NewFolder("CvbTmp");
    // Both variables point to the same fresh folder, so the backup's temporary file lands there
    // whichever of them is consulted.
    SetEnvironmentVariableA("TMP", tmp.c_str());
    SetEnvironmentVariableA("TEMP", tmp.c_str());
    const struct {
        bool key, file;
        size_t copies;
        bool moved;
    } cases[] = {{false, true, 0, false}, {true, false, 1, false}, {true, true, 1, true}};
    // With the driver but no add-on key, no copy is made. With the key but no driver, the one copy
    // is empty and nothing is queued. With both, the copy holds "driver" and the driver's path is
    // queued.
    for (const auto& c : cases) {
        // Clears what the previous case left behind; a surviving copy would upset the count, a
        // surviving key or driver the condition under test.
        for (const std::string& f : testkit::FilesIn(tmp, "CVB*")) DeleteFileA((tmp + f).c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        if (c.key) ASSERT_TRUE(testkit::SetString(key, "DisplayName", "client"));
        DeleteFileA(drv.c_str());
        if (c.file) ASSERT_TRUE(testkit::WriteWholeFile(drv, "driver"));
        // The queue may already hold entries from earlier cases or tests, so growth is measured
        // and not mere presence.
        const std::string before = Pending();
        {
            CCvx40xClientFilesBackup backup;
            // The constructor makes the copy, so it is looked for while the object is still alive.
            const auto copies = testkit::FilesIn(tmp, "CVB*");
            ASSERT_EQ(copies.size(), c.copies);
            if (c.copies) EXPECT_EQ(testkit::ReadWholeFile(tmp + copies[0]), c.file ? "driver" : "");
        }
        // The queue entry is expected once the object has been destroyed, hence the reading after
        // the scope.
        const std::string after = Pending();
        EXPECT_EQ(after.size() > before.size() && after.find("EXCHANGE.DRV") != std::string::npos, c.moved) << after;
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
}
