// The package as tools/build makes it, installed and removed by Wine's own
// msiexec in this test's fresh prefix (/qn, verbose log): every action of
// the set-up runs in its place of the sequence, writes its lines to the
// installer log and the set-up logs, and returns its result; a failing
// action fails the installation with 1603 and the log says which and why.
// The three runs share the prefix and go in the order declared.
#include "ConfigObject.h"
#include "StandInServer.h"
#include "PackageKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string kInstallDir = "C:\\Program Files\\Torvane\\Corvane Exchange\\";
// The management agent's folder with its library (the stand-in keeps a
// journal of the products announced to it), and the alert product's key.
const std::string kAgentDir = "C:\\MarloAgent\\";
const char kAgentKey[] = "SOFTWARE\\Quellant\\Marlo Orchestrator\\Agent";
const char kAlertKey[] = "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Alarion\\CurrentVersion";

using packagekit::DaclOf;
using packagekit::Package;
using packagekit::RunMsiexec;
using packagekit::TempFolder;
using packagekit::User;

// The position of the line that starts with `text` at or after `from`; npos when none.
size_t LineAt(const std::string& log, const std::string& text, size_t from = 0)
{
    for (size_t p = log.find(text, from); p != std::string::npos; p = log.find(text, p + 1))
        if (p == 0 || log[p - 1] == '\n') return p;
    return std::string::npos;
}

size_t ActionStart(const std::string& log, const std::string& action, size_t from = 0)
{
    for (size_t p = log.find("Action start ", from); p != std::string::npos; p = log.find("Action start ", p + 1)) {
        size_t eol = log.find('\n', p);
        std::string line = log.substr(p, eol - p);
        if (line.find(": " + action + ".") != std::string::npos) return p;
    }
    return std::string::npos;
}

// The result the log gives the action ("Return value 1" is success, 3 failure).
std::string ActionResult(const std::string& log, const std::string& action, size_t from)
{
    for (size_t p = log.find("Action ended ", from); p != std::string::npos; p = log.find("Action ended ", p + 1)) {
        size_t eol = log.find('\n', p);
        std::string line = log.substr(p, eol - p);
        if (line.find(": " + action + ". Return value ") != std::string::npos) return line.substr(line.rfind(' ') + 1, 1);
    }
    return "";
}

// Checks that the actions started in this order, each one's own lines
// (first and last) between its start and its end, each with result 1.
void ExpectActionsInOrder(const std::string& log, const std::vector<std::pair<std::string, std::string>>& actions)
{
    size_t at = 0;
    for (const auto& [action, firstLine] : actions) {
        size_t start = ActionStart(log, action, at);
        ASSERT_NE(start, std::string::npos) << action << " did not run in its place";
        if (!firstLine.empty()) EXPECT_NE(LineAt(log, firstLine, start), std::string::npos) << action;
        EXPECT_EQ(ActionResult(log, action, start), "1") << action;
        at = start + 1;
    }
}


// The package's manifest (build/bin/Corvane.manifest): place and name.
std::vector<std::pair<std::string, std::string>> Manifest()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::string text = testkit::ReadWholeFile(testkit::BinDir() + "Corvane.manifest");
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        at = eol + 1;
    }
    return out;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The add-in files the record lists, in lower case (each once, whatever the
// copies: a file two entries of the list match is copied twice).
std::set<std::string> RecordedFiles(const std::string& record)
{
    std::set<std::string> out;
    const int n = GetPrivateProfileIntA("FILES", "FileCount", 0, record.c_str());
    for (int i = 1; i <= n; ++i) {
        char value[MAX_PATH] = {};
        GetPrivateProfileStringA("FILES", ("File" + std::to_string(i)).c_str(), "", value, sizeof value,
                                 record.c_str());
        out.insert(Lower(value));
    }
    return out;
}

// Every file of the manifest in its place, and a client creating each COM
// class it names.
void ExpectManifestInstalled(const std::string& share)
{
    const std::string system = testkit::SystemDir();
    size_t files = 0;
    for (const auto& [place, name] : Manifest()) {
        if (place == "com") {
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            std::wstring progId(name.begin(), name.end());
            CLSID clsid{};
            IUnknown* unknown = nullptr;
            EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK) << name;
            EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&unknown)),
                      S_OK)
                << name;
            if (unknown) unknown->Release();
            CoUninitialize();
            continue;
        }
        const std::string folder = place == "i386"      ? kInstallDir + "i386\\"
                                   : place == "install" ? kInstallDir
                                   : place == "forms"   ? kInstallDir + "Forms\\i386\\"
                                   : place == "system"  ? system
                                   : place == "addin"   ? share
                                                        : std::string();
        ASSERT_FALSE(folder.empty()) << place;
        EXPECT_TRUE(testkit::FileExists(folder + name)) << place << " " << name;
        ++files;
    }
    EXPECT_GT(files, 40u);
}

TEST(Package, AFailingActionFailsTheInstallationAndTheLogSaysWhichAndWhy)
{
    std::string log;
    // No such folder: the actions cannot make their private folder there.
    EXPECT_EQ(RunMsiexec("/i \"" + Package() + "\" CVXTEMPFOLDER=C:\\NoSuchFolder", &log), 1603);
    size_t start = ActionStart(log, "CVXI_CheckRequirements");
    ASSERT_NE(start, std::string::npos) << log;
    // Wine logs a failed action's result as 0 (Windows as 3).
    EXPECT_NE(ActionResult(log, "CVXI_CheckRequirements", start), "1");
    for (const char* line : {"CreateDirectory failed - cause = 0x3; returning = 1603",
                             "CCvxSetupApp::LoadSupportDlls Error=1603", "CCvxSetupApp::Initialise Error=1603",
                             "<CVXI_CheckRequirements>Initialize returned 0x643",
                             "<CVXI_CheckRequirements>Uninitialise succeeded", "<CVXI_CheckRequirements>END"})
        EXPECT_NE(LineAt(log, line, start), std::string::npos) << line;
    EXPECT_EQ(ActionStart(log, "CVXI_SetupInstall"), std::string::npos) << "the installation went on";
    EXPECT_FALSE(testkit::FileExists(kInstallDir + "Install.log"));
}

TEST(Package, InstallsWithEveryActionInItsSequence)
{
    std::string log;
    std::string why;
    std::string publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    std::string configFile = WriteImportFile(testkit::NewFolder("import"), publicPath);
    ASSERT_TRUE(CreateDirectoryA(kAgentDir.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "zytshr32.dll").c_str(), (kAgentDir + "zytshr32.dll").c_str(), FALSE));
    ASSERT_TRUE(testkit::SetString(kAgentKey, "Installed Path", kAgentDir));
    ASSERT_TRUE(testkit::SetString(kAlertKey, "Version", "4.0"));
    ASSERT_EQ(RunMsiexec("/i \"" + Package() + "\" SERVICE_USER=" + User() + " SERVICE_USER_ROLE=Admins CVXCONFIGFILE=\"" +
                             configFile + "\"",
                         &log),
              0)
        << log;
    ExpectActionsInOrder(log, {{"CVXI_CheckRequirements", "<CVXI_CheckRequirements>START"},
                               {"CVXI_CheckInstallDirectory", "<CVXI_CheckInstallDirectory>START"},
                               {"CVXI_SetupInstall", "<CVXI_SetupInstall>START"},
                               {"CVXI_Validate", "<CVXI_Validate> START - MSIHANDLE = "},
                               {"CVXI_CreateConfig2", "<CVXI_CreateConfig2>START"},
                               {"CVXI_StopServices", "<CVXI_StopServices> START"},
                               {"InstallFiles", ""},
                               {"CVXI_WriteRegistryValues", "<CVXI_WriteRegistryValues> GetMsiProperty returned 0, " +
                                                                testkit::ComputerName() + "~C:\\"},
                               {"InstallFinalize", ""},
                               {"CVXI_Install", "<CVXI_Install> START"},
                               {"CVXI_LoadPlugin", "<CVXI_LoadPlugin>START"}});
    // The product announced to the agent, the alert product pointed here.
    EXPECT_EQ(testkit::ReadWholeFile(kAgentDir + "zytshr32.calls"), "load CORVNEX_5000EX55\nload FLWTCH__4600\n");
    EXPECT_EQ(testkit::GetString(kAlertKey, "Alarion Server Path"), "\\\\" + testkit::ComputerName());
    const std::string queue = testkit::GetString(kAlertKey, "Centralized Alerting Path");
    const std::string tail = "\\Common Files\\Quellant\\Alarion\\Queue";
    EXPECT_TRUE(queue.size() > tail.size() && queue.compare(queue.size() - tail.size(), tail.size(), tail) == 0)
        << queue;
    // Not on a cluster, not at installation.
    EXPECT_EQ(ActionStart(log, "CVXI_CheckClusterDirectory"), std::string::npos);
    EXPECT_EQ(ActionStart(log, "CVXI_Uninstall"), std::string::npos);
    for (const char* line : {"<CVXI_SetupInstall>Initialize returned 0", "<CVXI_SetupInstall>Uninitialise succeeded",
                             "<CVXI_Validate>END returning 0", "<CVXI_Install> Initialise returned 0",
                             "Creating file for uninstall information.",
                             "Creating file for uninstall information - OK.", "<CVXI_Install>END"})
        EXPECT_NE(LineAt(log, line), std::string::npos) << line;

    // What the first phase gathered (the server's place in the organisation
    // from the directory, the install folder) reaches each later action
    // through the set-up archive, which the second phase stores again with
    // the default quarantine database; the archive goes when the
    // installation ends. The first phase keeps no account the site does
    // not know; the second stores the one the command line gives, which the
    // last one loads. Each phase stores the archive, the second and third
    // check it and the installing user first.
    for (const char* line : {"<CVXI_SetupInstall>SetDefaultInstallInformation returned 0x0",
                             "<CVXI_SetupInstall>StoreConfiguration returned 0",
                             "CVXI_Validate - g_Server.LoadConfiguration returned 0",
                             "CVXI_Validate - g_Server.Validate returned 0",
                             "<CVXI_CreateConfig2>LoadConfiguration returned 0",
                             "<CVXI_CreateConfig2>StoreConfiguration returned 0"})
        EXPECT_NE(LineAt(log, line), std::string::npos) << line;
    const std::string archived = "Server=" + testkit::ComputerName() + ", Org=Corvane, Site=Lab, Dir=" +
                                 kInstallDir.substr(0, kInstallDir.size() - 1) + ", ";
    const std::string quarantine = "\\\\" + testkit::ComputerName() + "\\" + "C$" + kInstallDir.substr(2) +
                                   "i386\\Quarantine\\QTine.mdb";
    for (auto [action, account, qtine] :
         {std::tuple<std::string, std::string, std::string>{"CVXI_Validate", "Account=, Role=, ", ""},
          {"CVXI_CreateConfig2", "Account=, Role=, ", ""},
          {"CVXI_Install", "Account=" + User() + ", Role=Admins, ", quarantine}}) {
        size_t at = LineAt(log, "<" + action + "> set-up archive ", ActionStart(log, action));
        ASSERT_NE(at, std::string::npos) << action;
        std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(archived + account + "ScanningTimeout=900000, converter=none, QTine=" + qtine + ", "),
                  std::string::npos)
            << line;
    }
    // The account was looked for among those with rights on the site.
    EXPECT_NE(LineAt(log, "<VerifyExchangeAccount> FINISHED - return value 0x80004005"), std::string::npos);
    EXPECT_NE(LineAt(log, "<CVXI_SetupInstall>Error: verification of service account failed(0x80004005)"),
              std::string::npos);
    EXPECT_TRUE(testkit::FilesIn(TempFolder(), "*.cvx").empty());
    // The configuration file the property named, imported on top of the
    // first configuration with its names resolved on the server.
    CConfigObject imported;
    ASSERT_TRUE(LoadServerConfig(imported));
    ExpectImported(imported);

    EXPECT_TRUE(testkit::FileExists(kInstallDir + "i386\\Mirlo32.exe"));
    // Every step of the sequence in its order, each with its result.
    std::string steps;
    for (const char* step : {"Creating file for uninstall information", "Creating quarantine database",
                             "Setting up Corvane privileges",
                             "Installing anti-virus forms",
                             "Installing Corvane administration extension for Microsoft Exchange",
                             "Copying files to the Corvane add-in directory",
                             "Setting up Alarion and On-Line Update registry", "Setting up event viewer",
                             "Saving the configuration to the DAPI information store",
                             "Updating scanning service registry information",
                             "Registering the central management server", "Installing Corvane services",
                             "Starting Corvane services", "Installing performance monitors"})
        steps += std::string(step) + ".\r\n" + step + " - OK.\r\n";
    EXPECT_EQ(testkit::ReadWholeFile(kInstallDir + "Install.log"),
              "Installing to server " + testkit::ComputerName() + ".\r\nRunning full installation.\r\n" + steps);
    for (const char* service : {"Mirlo32Service", "GadrelinService", "RODAZService"}) {
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE h = OpenServiceA(scm, service, SERVICE_QUERY_CONFIG);
        EXPECT_NE(h, nullptr) << service;
        if (h) CloseServiceHandle(h);
        CloseServiceHandle(scm);
    }
    char library[MAX_PATH] = {};
    DWORD cb = sizeof(library);
    RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", "Library",
                 RRF_RT_REG_SZ, nullptr, library, &cb);
    EXPECT_EQ(_stricmp(library, (kInstallDir + "i386\\cvxvs.dll").c_str()), 0) << library;
    const std::string addIns = "\\\\" + testkit::ComputerName() + "\\Add-ins\\ZytSAdm5";
    EXPECT_EQ(testkit::ReadWholeFile(kInstallDir + "Uninstll.ini").rfind(
                  "[SERVERS]\r\nCount=1\r\nServer0=" + testkit::ComputerName() +
                  "\r\n[QUARANTINE]\r\nExists=No\r\nType=Quarantine Database\r\nQuarantine Database=" + quarantine +
                  "\r\n[PERMISSIONS]\r\nSite1=/o=Corvane/ou=Lab\r\nRole1=0\r\nUnit1=Organizational-Unit-Name\r\n"
                  "Account1=" + User() + "\r\nSite2=/o=Corvane/ou=Lab/cn=Configuration\r\nRole2=0\r\n"
                  "Unit2=Directory Name\r\nAccount2=" + User() + "\r\nCount=2\r\n"
                  "[ORGANIZATION FORMS]\r\nOrganization=Organization Forms (0409)\r\nExists=No\r\n"
                  "Form1=IPM.Anti-Virus.OnDemandReport.45\r\nForm2=IPM.Anti-Virus.Report.45\r\nCount=2\r\n"
                  "[DIRECTORIES]\r\nDir1=" + addIns + "\r\nDir2=" + addIns + "\\i386\r\nDirCount=2\r\n[FILES]\r\n",
                  0),
              0u);
    std::set<std::string> addInFiles;
    for (const auto& [place, name] : Manifest())
        if (place == "addin") addInFiles.insert(Lower(addIns + "\\i386\\" + name));
    EXPECT_EQ(RecordedFiles(kInstallDir + "Uninstll.ini"), addInFiles);
    ExpectManifestInstalled(addIns + "\\i386\\");
    // Readable by nobody but the administrators and the system (Wine keeps
    // an access list as the file's owner and mode, so the owner stands for
    // the administrators here); a file of the default list is readable by all.
    std::string dacl = DaclOf(kInstallDir + "Uninstll.ini");
    EXPECT_NE(dacl.find("(A;;FA;;;SY)"), std::string::npos) << dacl;
    for (const char* other : {";WD)", ";BU)", ";AU)", ";IU)"}) EXPECT_EQ(dacl.find(other), std::string::npos) << dacl;
    EXPECT_NE(DaclOf(kInstallDir + "Install.log").find(";WD)"), std::string::npos);
    // The libraries taken out of the package are gone with their folders.
    EXPECT_TRUE(testkit::FilesIn(TempFolder(), "ZYT*").empty());
}

TEST(Package, RemovalRunsTheRemovalObjectAndItsLog)
{
    std::string log;
    ASSERT_EQ(RunMsiexec("/x \"" + Package() + "\"", &log), 0) << log;
    ExpectActionsInOrder(log, {{"CVXI_CreateConfig2", "<CVXI_CreateConfig2>START"},
                               {"CVXI_StopServices", "<CVXI_StopServices> START"},
                               {"CVXI_UnloadPlugin", "<CVXI_UnloadPlugin>START"},
                               {"CVXI_Uninstall", "<CVXI_Uninstall> START"},
                               {"InstallFinalize", ""},
                               {"CVXI_Install", "<CVXI_Install> START"}});
    EXPECT_EQ(ActionStart(log, "CVXI_CheckRequirements"), std::string::npos);
    EXPECT_EQ(testkit::ReadWholeFile(kAgentDir + "zytshr32.calls"),
              "load CORVNEX_5000EX55\nload FLWTCH__4600\nunload CORVNEX_5000EX55\nunload FLWTCH__4600\n");
    // The record names this server: the removal runs its steps (this prefix
    // runs no directory, so those that need one fail and say so).
    const std::string removal = testkit::ReadWholeFile(TempFolder() + "CvxUinst.log");
    EXPECT_EQ(removal.rfind("Removing Corvane for Exchange from this server.\r\n"
                            "Reading the removal record " + kInstallDir + "Uninstll.ini.\r\n" +
                                testkit::ComputerName() + "\r\nRemoving Corvane for Exchange from server " +
                                testkit::ComputerName() + ".\r\n",
                            0),
              0u)
        << removal;
    EXPECT_NE(removal.find("Removing the update service - OK.\r\n"), std::string::npos) << removal;
    size_t start = ActionStart(log, "CVXI_Uninstall");
    EXPECT_NE(LineAt(log, "Removing Corvane for Exchange from this server.", start), std::string::npos);
    EXPECT_NE(LineAt(log, "Corvane for Exchange was ", start), std::string::npos);
    EXPECT_FALSE(testkit::FileExists(kInstallDir + "i386\\Mirlo32.exe"));
}

// A service that cannot be set up under its account fails the installation,
// and the log says so.
TEST(Package, AServiceThatCannotBeInstalledFailsTheInstallation)
{
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS") && testkit::StartAndWait("MSExchangeIS"));
    std::string log;
    // An account this machine does not know gets no right to log on as a service.
    EXPECT_EQ(RunMsiexec("/i \"" + Package() + "\" SERVICE_USER=CORP\\svcuser", &log), 1603);
    const size_t start = ActionStart(log, "CVXI_Install");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_NE(log.find("Failed to install Corvane services, error code = 0X8000FFFF", start), std::string::npos);
    EXPECT_NE(log.find("<CVXI_Install>Install returned 0x80004005", start), std::string::npos);
    EXPECT_EQ(log.find("Starting Corvane services.", start), std::string::npos);
}

}  // namespace
