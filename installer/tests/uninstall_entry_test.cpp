// The steps at the edges of the installation, against the prefix: the
// older products' uninstallers (played by olduninst.exe, which records how
// it was started) found, made silent and run in their order, the 4.5
// remnants cleaned up, the forms registry's provider and its restore, and
// the earlier products the upgrade detection finds without a user interface.
#include "CvxSetupApp.h"
#include "OlderUninstallers.h"
#include "SetupServer.h"
#include "TestKit.h"
#include "UpgradeNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kOldFolder = "C:\\Old Product\\";

void SetEntry(const char* name, const std::string& command)
{
    const std::string key = std::string(kUninstallKey) + "\\" + name;
    ASSERT_TRUE(testkit::SetString(key, "UninstallString", command));
}

void DeleteEntry(const char* name) { RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kUninstallKey) + "\\" + name).c_str()); }

// The stand-in uninstaller under the name in the old product's folder.
std::string PlaceUninstaller(const std::string& name)
{
    CreateDirectoryA(kOldFolder.c_str(), nullptr);
    const std::string path = kOldFolder + name;
    const std::string stand = testkit::ProgramFolder("olduninst", {"olduninst.exe"}) + "olduninst.exe";
    EXPECT_TRUE(CopyFileA(stand.c_str(), path.c_str(), FALSE)) << path;
    DeleteFileA((path + ".log").c_str());
    return path;
}

// The runs the uninstaller recorded: "path|arguments" each.
std::vector<std::string> Runs(const std::string& path)
{
    std::vector<std::string> out;
    const std::string text = testkit::ReadWholeFile(path + ".log");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

std::string Upper(std::string s)
{
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A Server with its defaults (every choice "no"), logging into a folder of its own.
struct FreshServer {
    FreshServer() : server((theApp.m_strTempFolder = testkit::NewFolder("setuptemp").c_str(), CString("C:\\"))) {}
    Server server;
};

struct Unattended {
    Unattended()
    {
        theApp.m_nUILevel = 2;
        theApp.m_strRemove.Empty();
    }
    ~Unattended() { theApp.m_nUILevel = 5; }
};

}  // namespace

TEST(OlderUninstallers, SilentSwitchesFollowTheUninstallersName)
{
    const std::string longTail(400, 'x');
    struct Case {
        std::string in, out;
        BOOL silent;
    } cases[] = {
        {"C:\\Old\\ISUNINST.EXE -fC:\\Old\\Uninst.isu", "C:\\OLD\\ISUNINST.EXE -a -FC:\\OLD\\UNINST.ISU", TRUE},
        {"C:\\Old\\isuninst.exe -f1 isuninst.exe", "C:\\OLD\\ISUNINST.EXE -a -F1 ISUNINST.EXE -a", TRUE},
        {"C:\\WINNT\\UNINST.EXE", "C:\\WINNT\\UNINST.EXE/SILENT", TRUE},
        {"C:\\Old\\Remove.exe -x", "C:\\Old\\Remove.exe -x", FALSE},
        // A command line longer than the old buffers stays whole.
        {"C:\\WINNT\\UNINST.EXE -f" + longTail, "C:\\WINNT\\UNINST.EXE -F" + Upper(longTail) + "/SILENT", TRUE},
    };
    for (const Case& c : cases) {
        CString text = c.in.c_str();
        EXPECT_EQ(Server::SetSilentParams(text), c.silent) << c.in;
        EXPECT_EQ(std::string(text.GetString()), c.out);
    }
}

TEST(OlderUninstallers, CommandLinesSplitIntoProgramAndArguments)
{
    struct Case {
        const char *line, *program, *arguments;
        BOOL ok;
    } cases[] = {
        {"\"C:\\Program Files\\Old\\UNINST.EXE\" -f x", "C:\\Program Files\\Old\\UNINST.EXE", "-f x", TRUE},
        {"C:\\Program Files\\Old\\UNINST.EXE -f x", "C:\\Program Files\\Old\\UNINST.EXE", "-f x", TRUE},
        {"C:\\Program Files\\Old\\setup.exe.bak\\UNINST.EXE", "C:\\Program Files\\Old\\setup.exe.bak\\UNINST.EXE", "",
         TRUE},
        {"C:\\WINNT\\UNINST.EXE/SILENT", "C:\\WINNT\\UNINST.EXE", "/SILENT", TRUE},
        {"  remove -all", "remove", "-all", TRUE},
        {"\"C:\\Old\\UNINST.EXE -f", "", "", FALSE},
        {"", "", "", FALSE},
    };
    for (const Case& c : cases) {
        CString program, arguments;
        EXPECT_EQ(SplitUninstallCommand(c.line, program, arguments), c.ok) << c.line;
        EXPECT_EQ(std::string(program.GetString()), c.program) << c.line;
        EXPECT_EQ(std::string(arguments.GetString()), c.arguments) << c.line;
    }
}

TEST(OlderUninstallers, TheUninstallerRunsByItsFullPathAndIsWaitedFor)
{
    Unattended quiet;
    const std::string program = PlaceUninstaller("UNINST.EXE");
    // A folder with a blank and no quotes, as the old set-ups wrote it.
    SetEntry(kTarskUninstallName, program + " -f" + kOldFolder + "DeIsL1.isu");
    FreshServer fresh;
    Server& server = fresh.server;
    EXPECT_TRUE(server.SpawnUninstaller(kTarskUninstallName));
    const std::vector<std::string> runs = Runs(program);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Upper(runs[0]), Upper(program + "|-f" + kOldFolder + "DeIsL1.isu/SILENT"));

    // A program that is gone counts as removed; an entry without its line does not.
    SetEntry(kTorvaneUninstallName, kOldFolder + "Gone\\UNINST.EXE");
    EXPECT_TRUE(server.SpawnUninstaller(kTorvaneUninstallName));
    DeleteEntry(kTorvaneUninstallName);
    EXPECT_FALSE(server.SpawnUninstaller(kTorvaneUninstallName));
    DeleteEntry(kTarskUninstallName);
}

TEST(OlderUninstallers, TheUninstallEntryRunsTheChosenOnesInItsOrderOnly)
{
    Unattended quiet;
    const std::string program = PlaceUninstaller("ISUNINST.EXE");
    SetEntry(kTorvaneUninstallName, "\"" + program + "\" -fcorvane.isu");
    SetEntry(kTarskUninstallName, "\"" + program + "\" -ftarsk.isu");
    SetEntry(kCvxComp40XUninstallName, "\"" + program + "\" -fcomponents.isu");
    FreshServer fresh;
    Server& server = fresh.server;
    server.m_nTorvaneUninstallChoice = IDYES;
    server.m_nTarskUninstallChoice = IDYES;
    // Not chosen: its uninstaller stays.
    server.m_nCvxComp40XUninstallChoice = IDNO;
    EXPECT_EQ(server.Uninstall(0), S_OK);
    const std::vector<std::string> runs = Runs(program);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(Upper(runs[0]), Upper(program + "|-a -ftarsk.isu"));
    EXPECT_EQ(Upper(runs[1]), Upper(program + "|-a -fcorvane.isu"));

    // A chosen product whose uninstaller cannot start stops the removal.
    SetEntry(kTarskUninstallName, std::string("C:\\Windows\\win.ini"));
    EXPECT_EQ(server.Uninstall(0), E_FAIL);
    EXPECT_EQ(Runs(program).size(), 2u);
    for (const char* name : {kTorvaneUninstallName, kTarskUninstallName, kCvxComp40XUninstallName}) DeleteEntry(name);
}

TEST(InstallCleanup, The45RemnantsGoUnlessTheyShareTheInstallFolder)
{
    const std::string installDir = testkit::NewFolder("cvx50");
    theApp.m_strInstallDir = installDir.c_str();
    struct Case {
        const char* what;
        std::string configDir;  // empty: no "ConfigDir"
        HRESULT result;
        bool filesGone;
    } cases[] = {
        {"another folder", testkit::NewFolder("cvx45"), S_OK, true},
        {"the same folder", installDir.substr(0, installDir.size() - 1), HRESULT(1), false},
        {"no folder recorded", "", E_UNEXPECTED, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testkit::SetString(kOlderProductKey, "ProductVersion", "4.5.0"));
        ASSERT_TRUE(testkit::SetString(std::string(kOlderProductKey) + "\\Update", "Server", "ftp.example"));
        const std::string folder = c.configDir.empty() ? installDir : c.configDir + "\\";
        if (!c.configDir.empty()) {
            ASSERT_TRUE(testkit::SetString(kOlderProductKey, "ConfigDir", c.configDir));
        }
        CreateDirectoryA((folder + "i386").c_str(), nullptr);
        ASSERT_TRUE(testkit::WriteWholeFile(folder + "i386\\Mirlo32.exe", "old"));

        Server server;
        EXPECT_EQ(server.CleanUpCVX45Remnants(), c.result) << c.what;
        EXPECT_FALSE(testkit::HasValue(kOlderProductKey, "ProductVersion")) << c.what;
        EXPECT_FALSE(testkit::HasValue(kOlderProductKey, "ConfigDir")) << c.what;
        HKEY h = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kOlderProductKey) + "\\Update").c_str(), 0, KEY_READ, &h),
                  ERROR_SUCCESS)
            << c.what;
        EXPECT_EQ(GetFileAttributesA((folder + "i386").c_str()) == INVALID_FILE_ATTRIBUTES, c.filesGone) << c.what;
        DeleteFileA((folder + "i386\\Mirlo32.exe").c_str());
        RemoveDirectoryA((folder + "i386").c_str());
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kOlderProductKey);
    EXPECT_EQ(Server().CleanUpCVX45Remnants(), HRESULT(1));
}

TEST(InstallCleanup, TheFormsProviderIsSetWhileTheServerLivesAndPutBack)
{
    struct Case {
        const char* provider;  // null: no "Provider"
        const char* during;
        const char* after;
    } cases[] = {
        {nullptr, "EMSUIX32.DLL", ""},
        {"c:\\exchsrvr\\bin\\wmsfr32.dll", "EMSUIX32.DLL", "c:\\exchsrvr\\bin\\wmsfr32.dll"},
        {"OTHERFRM.DLL", "OTHERFRM.DLL", "OTHERFRM.DLL"},
    };
    for (const Case& c : cases) {
        testkit::DeleteValue(kFormsRegistryKey, "Provider");
        ASSERT_TRUE(testkit::SetString(kFormsRegistryKey, "Other", "kept"));
        if (c.provider) {
            ASSERT_TRUE(testkit::SetString(kFormsRegistryKey, "Provider", c.provider));
        }
        {
            FreshServer fresh;
            fresh.server.FixFormsRegistry();
            EXPECT_EQ(testkit::GetString(kFormsRegistryKey, "Provider"), c.during) << (c.provider ? c.provider : "none");
        }
        EXPECT_EQ(testkit::GetString(kFormsRegistryKey, "Provider", "<none>"), c.after) << (c.provider ? c.provider : "none");
    }
    // A missing key is made for the run and goes with the Server.
    testkit::DeleteValue(kFormsRegistryKey, "Provider");
    testkit::DeleteValue(kFormsRegistryKey, "Other");
    if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, kFormsRegistryKey) == ERROR_SUCCESS) {
        {
            FreshServer fresh;
            fresh.server.FixFormsRegistry();
            EXPECT_EQ(testkit::GetString(kFormsRegistryKey, "Provider"), "EMSUIX32.DLL");
        }
        HKEY h = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFormsRegistryKey, 0, KEY_READ, &h), ERROR_SUCCESS);
    }
}

TEST(UpgradeDetection, VersionsAreComparedPartByPartAsNumbers)
{
    struct Case {
        const char* version;
        bool below;
    } cases[] = {{"4.0.4", true}, {"4.5", false}, {"4.5.0.1", false}, {"4.10", false}, {"4.4.99", true},
                 {"10.0", false}, {"4", true}, {"", true}, {"x4.5", true}};
    for (const Case& c : cases)
        EXPECT_EQ(Server::CheckCVXVersion(c.version, "4.5"), c.below ? HRESULT(0x80040110) : S_OK) << c.version;
}

TEST(UpgradeDetection, UnattendedTheEarlierProductsAreChosenForRemovalAndUpgrade)
{
    Unattended quiet;
    CMsgBox box;
    theApp.m_pMsgBox = &box;
    for (const char* name : {kCvxComp40XUninstallName, kTarskUninstallName}) SetEntry(name, "C:\\none.exe");
    FreshServer fresh;
    Server& server = fresh.server;
    int nResult = -1;
    EXPECT_EQ(server.ConfirmUninstalls(&nResult), S_OK);
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(server.m_nCvxComp40XUninstallChoice, IDYES);
    EXPECT_EQ(server.m_nTarskUninstallChoice, IDYES);
    EXPECT_EQ(server.m_nTarskUpgradeChoice, IDYES);
    EXPECT_EQ(server.m_nTorvaneUninstallChoice, IDNO);
    EXPECT_EQ(server.m_nCvx50XUpgradeChoice, IDNO);
    theApp.m_pMsgBox = nullptr;
    for (const char* name : {kCvxComp40XUninstallName, kTarskUninstallName}) DeleteEntry(name);
}
