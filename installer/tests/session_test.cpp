// The set-up's routines called directly, over the package opened in this
// process (MsiOpenPackage): the session's properties and tests, the trace
// line in the installer log (a property name in it stays as it is, which
// Wine's own formatting would break), the Binary table and its private
// folder, the message box without a user interface, the removal record and
// the set-up and removal logs, the registry key wrapper and the helpers.
#include "CaptureBox.h"
#include "CvxSetupApp.h"
#include "ProcAddress.h"
#include "MsiSession.h"
#include "RegMod.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "TestKit.h"
#include "UninstallChoice.h"
#include "InstProgress.h"
#include "PrepareActions.h"
#include "Requirements.h"
#include "resource.h"
#include "GuiTestKit.h"

#include <dapi.h>
#include "UninstSvr.h"
#include "BoxAnswerer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The package opened for this test with its installer log in a file; the
// log is complete once the handle is closed.
class Session : public ::testing::Test {
protected:
    // The two installer settings come before MsiOpenPackage so that they already hold for the
    // session it opens: no windows, and log lines going to m_log. The handle then goes into both
    // theApp.m_hInstall and g_hInstallerHandle, because the routines under test are called
    // directly and no installer hands it to them.
    void SetUp() override
    {
        m_folder = testkit::NewFolder("session");
        m_log = m_folder + "msi.log";
        std::string msi = m_folder + "Corvane.msi";
        ASSERT_TRUE(CopyFileA((testkit::BinDir() + "Corvane.msi").c_str(), msi.c_str(), FALSE));
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiEnableLogA(INSTALLLOGMODE_INFO | INSTALLLOGMODE_ACTIONDATA, m_log.c_str(), 0);
        ASSERT_EQ(MsiOpenPackageA(msi.c_str(), &m_h), 0u);
        Set("CVXTEMPFOLDER", m_folder);
        Set("INSTALLDIR", m_folder);
        theApp.m_hInstall = m_h;
        g_hInstallerHandle = m_h;
    }
    // The two globals are cleared before the handle is closed, so neither keeps a dead handle for
    // the next test. m_h is already 0 when the test has called Log(), and the close is then
    // skipped.
    void TearDown() override
    {
        theApp.m_hInstall = 0;
        g_hInstallerHandle = 0;
        if (m_h) MsiCloseHandle(m_h);
        MsiEnableLogA(0, nullptr, 0);
    }
    // A failed ASSERT leaves just this helper. The calling test is marked as failed but runs on
    // with the old property value.
    void Set(const char* name, const std::string& value) { ASSERT_EQ(MsiSetPropertyA(m_h, name, value.c_str()), 0u); }
    // Ends the session in order to read the log, so it has to be a test's last use of m_h and come
    // after the calls whose lines are wanted. Setting m_h to 0 keeps TearDown from closing the
    // handle a second time.
    std::string Log()
    {
        MsiCloseHandle(m_h);
        m_h = 0;
        return testkit::ReadWholeFile(m_log);
    }

    // m_folder ends in a backslash, so file names are appended to it directly. Tests that copy it
    // into theApp's folder members strip that backslash first.
    std::string m_folder, m_log;
    MSIHANDLE m_h = 0;
};

TEST_F(Session, TraceLinesKeepPropertyNamesAsTheyAre)
{
    // The property needs a value here, or an expanded reference in the log could not be told from
    // an untouched one.
    Set("SERVICE_PASSWORD", "Secret123");
    // The text carries four forms that installer formatting would replace: a property reference, a
    // group in braces, a field number and the null-character mark.
    TraceToInstaller("ours: [SERVICE_PASSWORD] {[ProductName]} [1] [~]", m_h);
    // Wine's own function, given the same record, formats the field again.
    auto wine = GetProcAddressAs<decltype(&MsiProcessMessage)>(GetModuleHandleA("msi.dll"), "MsiProcessMessage");
    MSIHANDLE rec = MsiCreateRecord(1);
    // Field 0 is the template and "[1]" puts field 1 into it. The reference to the property sits
    // in field 1, so it is expanded only if the inserted text is formatted once more.
    MsiRecordSetStringA(rec, 0, "[1]");
    MsiRecordSetStringA(rec, 1, "wine: [SERVICE_PASSWORD]");
    wine(m_h, INSTALLMESSAGE_INFO, rec);
    MsiCloseHandle(rec);
    std::string log = Log();
    EXPECT_NE(log.find("ours: [SERVICE_PASSWORD] {[ProductName]} [1] [~]\n"), std::string::npos) << log;
    // This pins down how Wine itself behaves: field 1 comes out with the password in place of its
    // name. If it fails, Wine's formatting has changed and the trace routine's special handling
    // can be looked at again.
    EXPECT_NE(log.find("wine: Secret123"), std::string::npos) << "the gap is closed in Wine itself now";
    EXPECT_EQ(log.find("ours: Secret123"), std::string::npos);
}

// Covers two ways of reading: GetMsiProperty, which copes with a value of any tested length, and
// GetBaseProperties, which fills theApp and fails on a value that is too long.
TEST_F(Session, PropertiesAreReadAsTheSetupValuesKeepThem)
{
    std::string longValue(3000, 'x');
    Set("CVXCONFIGFILES", longValue);
    CString v;
    // The last argument is a starting size and not a limit: called with 10, the read still returns
    // all 3000 characters.
    EXPECT_EQ(GetMsiProperty(m_h, "CVXCONFIGFILES", v, 10), 0u);
    EXPECT_EQ(std::string(v), longValue);

    Set("UILevel", "2");
    Set("ProductState", "5");
    Set("INSTALLDIR", "C:\\");
    Set("CVXTEMPFOLDER", m_folder);
    Set("CVXCONFIGFILE", "  C:\\cfg\\a.ini  ");
    // The names in REMOVE are compared with their case. "ALL", or CVX_CORE as one entry of a comma
    // list, removes the core, while "all" and "cvx_core" count as removing something but not the
    // core. Installed counts as set for "1" and "12", but not for "01", "x" or an empty value.
    struct Case {
        const char *remove, *installed;
        BOOL removing, coreRemoved, installedFlag;
    } cases[] = {{"", "", FALSE, FALSE, FALSE},
                 {"ALL", "1", TRUE, TRUE, TRUE},
                 {"X,CVX_CORE,Y", "12", TRUE, TRUE, TRUE},
                 {"all", "01", TRUE, FALSE, FALSE},
                 {"cvx_core", "x", TRUE, FALSE, FALSE}};
    for (const Case& c : cases) {
        Set("REMOVE", c.remove);
        Set("Installed", c.installed);
        // Each pass reads the properties into theApp again, so the three tests below answer for
        // this row and not for the one before.
        ASSERT_EQ(GetBaseProperties(m_h), 0u);
        EXPECT_EQ(IsRemoving(), c.removing) << c.remove;
        EXPECT_EQ(IsCoreRemoved(), c.coreRemoved) << c.remove;
        EXPECT_EQ(IsInstalledPropertySet(), c.installedFlag) << c.installed;
    }
    // "C:\" loses its backslash like any other folder, so code that appends "\name" to the member
    // gets a single separator. The configuration file's name loses the blanks on both sides.
    EXPECT_EQ(theApp.m_strInstallDir, "C:");
    EXPECT_EQ(theApp.m_strConfigFile, "C:\\cfg\\a.ini");
    EXPECT_EQ(theApp.m_nProductState, 5);
    EXPECT_TRUE(IsUILevelNone());
    EXPECT_FALSE(IsUIShown());
    for (int level : {3, 5}) {
        // The level is written straight into theApp, as the tests below look at the stored number.
        // Level 2, read from the property above, is the one without a user interface.
        theApp.m_nUILevel = level;
        EXPECT_TRUE(IsUIShown());
        EXPECT_FALSE(IsUILevelNone());
    }
    // A value longer than the base readers' buffer is a failed read.
    Set("CVXCONFIGFILE", longValue);
    // Unlike GetMsiProperty above, this reader does not grow its buffer: the same 3000 characters
    // give ERROR_MORE_DATA.
    EXPECT_EQ(GetBaseProperties(m_h), UINT(ERROR_MORE_DATA));
    // CVXCONFIGFILE still holds the long value here, so the result 1603 also shows that an empty
    // temporary folder takes precedence over that error.
    Set("CVXTEMPFOLDER", "");
    EXPECT_EQ(GetBaseProperties(m_h), 1603u);
}

// The set-up archive names the command line may give are file names of the
// set-up folder: one with a folder, a drive or "..", alone or in the list,
// fails the read, so no archive is written or deleted outside that folder.
TEST_F(Session, ArchiveNamesWithAFolderPartAreRefused)
{
    // Empty values are accepted, and so is a list with a semicolon after each name.
    // "C:corvane$lab$vm.cvx" has no slash at all and is refused for its drive alone. In the last
    // row the current name and the first list entry are good, so the second entry by itself fails
    // the read.
    struct Case {
        const char *current, *list;
        UINT result;
    } cases[] = {{"corvane$lab$vm.cvx", "a$b$c.cvx;corvane$lab$vm.cvx;", 0},
                 {"", "", 0},
                 {"..\\..\\corvane$lab$vm.cvx", "", ERROR_INVALID_NAME},
                 {"C:corvane$lab$vm.cvx", "", ERROR_INVALID_NAME},
                 {"sub/corvane$lab$vm.cvx", "", ERROR_INVALID_NAME},
                 {"..", "", ERROR_INVALID_NAME},
                 {"corvane$lab$vm.cvx", "a.cvx;..\\..\\Windows\\win.ini;", ERROR_INVALID_NAME}};
    for (const Case& c : cases) {
        Set("CVXCURCONFIGFILE", c.current);
        Set("CVXCONFIGFILES", c.list);
        EXPECT_EQ(GetCVXProperties(m_h), c.result) << c.current << " | " << c.list;
    }
}

// Runs, as the user-interface sequence would, the package's actions after
// the picker's (CVXI_EnumAdminAccounts) and before the hand-over to the
// execution sequence (ExecuteAction), each under its condition.
void RunUISequenceAfterThePicker(MSIHANDLE h)
{
    MSIHANDLE db = MsiGetActiveDatabase(h), view = 0, rec = 0;
    // The order by sequence number matters: the loop below decides by position which actions lie
    // between the two markers.
    ASSERT_EQ(MsiDatabaseOpenViewA(db, "SELECT `Action`, `Condition`, `Sequence` FROM `InstallUISequence` ORDER BY `Sequence`", &view), 0u);
    ASSERT_EQ(MsiViewExecute(view, 0), 0u);
    int picker = -1, handOver = -1;
    std::vector<std::pair<std::string, std::string>> after;
    while (MsiViewFetch(view, &rec) == 0) {
        char action[128] = {}, condition[512] = {};
        // The sizes are set anew for each row because MsiRecordGetString overwrites them with the
        // length it found. A short name in one row would otherwise shrink the buffer for the next.
        DWORD n = sizeof action, m = sizeof condition;
        MsiRecordGetStringA(rec, 1, action, &n);
        MsiRecordGetStringA(rec, 2, condition, &m);
        const int sequence = MsiRecordGetInteger(rec, 3);
        MsiCloseHandle(rec);
        // Collecting starts with the row after the picker and ends at ExecuteAction; neither
        // marker is put into the list itself.
        if (!strcmp(action, "CVXI_EnumAdminAccounts")) picker = sequence;
        else if (!strcmp(action, "ExecuteAction")) handOver = sequence;
        else if (picker >= 0 && handOver < 0)
            after.emplace_back(action, condition);
    }
    // The names and conditions have been copied out, so the view and the database are closed
    // before any action runs.
    MsiCloseHandle(view);
    MsiCloseHandle(db);
    // Without both markers in this order the list could be empty or wrong, and the tests that rely
    // on it would prove nothing about the sequence.
    ASSERT_GE(picker, 0);
    ASSERT_GT(handOver, picker);
    for (const auto& a : after) {
        // An action without a condition runs. The empty text is tested first because the installer
        // answers MSICONDITION_NONE for it, which is not MSICONDITION_TRUE.
        if (!a.second.empty() && MsiEvaluateConditionA(h, a.second.c_str()) != MSICONDITION_TRUE) continue;
        const UINT r = MsiDoActionA(h, a.first.c_str());
        // ERROR_FUNCTION_NOT_CALLED is the installer's answer for an action it does not find, and
        // the run passes over it. Any other error stops the helper.
        ASSERT_TRUE(r == 0 || r == ERROR_FUNCTION_NOT_CALLED) << a.first << ": " << r;
    }
}

// The account accepted in the service-account picker becomes the account
// the installation's later actions read; without an accepted answer the
// command line's account stands. The password stays out of the log.
TEST_F(Session, TheUserInterfaceSequenceHandsThePickedAccountOver)
{
    // With "Yes" all three picked values replace the given ones; with "No" all three given values
    // stay. Account, role and password are expected to move together and not one by one.
    struct Case {
        const char* ok;
        const char *user, *role, *password;
    } cases[] = {{"Yes", "LAB\\picked", "Admins", "picked-pw"}, {"No", "LAB\\given", "Users", "given-pw"}};
    for (const Case& c : cases) {
        // Every property is written again for each row, since the first row's run has already
        // overwritten the SERVICE_ ones with the picked values.
        Set("SERVICE_USER", "LAB\\given");
        Set("SERVICE_USER_ROLE", "Users");
        Set("SERVICE_PASSWORD", "given-pw");
        Set("CuDlgServiceUser", "LAB\\picked");
        Set("CuDlgServiceUserRole", "Admins");
        Set("CuDlgServiceUserPassword", "picked-pw");
        Set("CuDlgServiceUserOk", c.ok);
        RunUISequenceAfterThePicker(m_h);
        CString user, role, password;
        EXPECT_EQ(GetMsiProperty(m_h, "SERVICE_USER", user, 64), 0u);
        EXPECT_EQ(GetMsiProperty(m_h, "SERVICE_USER_ROLE", role, 64), 0u);
        EXPECT_EQ(GetMsiProperty(m_h, "SERVICE_PASSWORD", password, 64), 0u);
        EXPECT_EQ(std::string(user), c.user) << c.ok;
        EXPECT_EQ(std::string(role), c.role) << c.ok;
        EXPECT_EQ(std::string(password), c.password) << c.ok;
    }
    // Checked once after both rows, because Log() closes the session that the loop still needs.
    EXPECT_EQ(Log().find("picked-pw"), std::string::npos) << "the picked password reached the log";
}

TEST_F(Session, BinaryRowsAreLoadedFromAFolderMadeForTheRun)
{
    theApp.m_strTempFolder = CString(m_folder.c_str());
    StripTrailingBackslash(theApp.m_strTempFolder);
    HMODULE h = nullptr;
    // A row that does not exist is reported as ERROR_INVALID_TABLE and leaves the module handle
    // null, so there is nothing to free.
    EXPECT_EQ(LoadBinaryTable(m_h, "NoSuchRow_Binary", &h, nullptr), UINT(ERROR_INVALID_TABLE));
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(LoadBinaryTable(m_h, "CvxInstRes_Binary", &h, nullptr), 0u);
    ASSERT_NE(h, nullptr);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(h, path, MAX_PATH);
    // Copied into a string of its own, because the name is still needed after
    // RemovePrivateBinaryFolder to show that the folder is gone.
    std::string folder = std::string(GetPrivateBinaryFolder());
    // rfind with position 0 tests for a beginning. Both the folder below the temporary folder and
    // the file inside it have names that start with "ZYT".
    EXPECT_EQ(std::string(path).rfind(folder + "\\ZYT", 0), 0u) << path;
    EXPECT_EQ(folder.rfind(std::string(theApp.m_strTempFolder) + "\\ZYT", 0), 0u) << folder;
    CString s;
    // Loading a string through the extracted library shows that it is usable and not merely
    // present. The program's own resources are put back before the library is freed, or later
    // lookups would go to an unloaded module.
    AfxSetResourceHandle(h);
    EXPECT_TRUE(s.LoadString(57344));
    AfxSetResourceHandle(AfxGetInstanceHandle());
    EXPECT_EQ(FreeAndDeleteLibrary(h), 0u);
    EXPECT_FALSE(testkit::FileExists(path));
    // Freeing the library deletes its file but leaves the folder to this separate call, which
    // comes last so that the folder is no longer in use.
    RemovePrivateBinaryFolder();
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Session, UnattendedQuestionsAreLoggedWithTheirAnswer)
{
    // Loaded as a data file, the library gives its resources without any of its code running.
    HMODULE res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(res, nullptr);
    AfxSetResourceHandle(res);
    theApp.m_nUILevel = 2;
    CMsgBox box;
    // The third argument is the answer returned when nobody can be asked. The log has to show it
    // as a word, "No" for IDNO here and "OK" for IDOK in the next call.
    EXPECT_EQ(box.Show("Replace the old configuration?", MB_YESNO, IDNO, 103), IDNO);
    EXPECT_EQ(box.Show("Go on?", MB_OKCANCEL, IDOK, 103), IDOK);
    AfxSetResourceHandle(AfxGetInstanceHandle());
    FreeLibrary(res);
    std::string log = Log();
    EXPECT_NE(log.find("Replace the old configuration?\nAnswered without a user interface: No"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Go on?\nAnswered without a user interface: OK"), std::string::npos);
}

TEST_F(Session, ChoiceDialogChoosesYesOnlyWhenItsBoxStaysChecked)
{
    HMODULE res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(res, nullptr);
    AfxSetResourceHandle(res);
    theApp.m_strWindowTitle = "Corvane for Exchange Setup";
    // Unattended: the preset answer, and the choice is yes.
    theApp.m_nUILevel = 2;
    {
        CUninstallChoice choice;
        // The return value and m_nChoice are separate results: unattended, the call returns the
        // preset IDNO while the choice is still IDYES.
        EXPECT_EQ(choice.Show("Remove the older product?", MB_YESNO, IDNO, 103), IDNO);
        EXPECT_EQ(choice.m_nChoice, IDYES);
    }
    theApp.m_nUILevel = 5;
    // The choice is yes only with the box checked and OK pressed. Unchecking and pressing OK
    // returns IDOK but chooses IDNO, and cancelling chooses IDNO although the box was still
    // checked.
    struct Case {
        bool uncheck;
        int button;
        INT_PTR result;
        int choice;
    } cases[] = {{false, IDOK, IDOK, IDYES}, {true, IDOK, IDOK, IDNO}, {false, IDCANCEL, IDCANCEL, IDNO}};
    for (const Case& c : cases) {
        CUninstallChoice choice;
        // Show does not return until the dialog is answered, so it runs on a thread of its own
        // while this one finds the controls and presses them.
        CvxGuiThread gui([&] { return INT_PTR(choice.Show("Remove the older product?", MB_YESNO, IDNO, 103)); });
        HWND dlg = gui.WaitForDialog("Corvane for Exchange Setup");
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(CvxGetText(CvxFindControl(dlg, 1093)), "Remove the older product?");
        HWND check = CvxFindControl(dlg, 1081);
        EXPECT_TRUE(CvxIsChecked(check));
        if (c.uncheck) CvxClick(check);
        CvxClickAsync(CvxFindControl(dlg, c.button));
        // The other thread writes the result and m_nChoice, so both are read after it has ended.
        ASSERT_TRUE(gui.Join());
        EXPECT_EQ(gui.Result(), c.result);
        EXPECT_EQ(choice.m_nChoice, c.choice);
    }
    AfxSetResourceHandle(AfxGetInstanceHandle());
    FreeLibrary(res);
}

TEST_F(Session, SetupArchiveListKeepsEachNameOnce)
{
    // theApp is shared by all tests of the process, so names left by an earlier one are dropped
    // first.
    theApp.m_strConfigFiles.Empty();
    theApp.m_strTempFolder = CString(m_folder.c_str());
    StripTrailingBackslash(theApp.m_strTempFolder);
    DeleteConfigFiles();  // an empty list deletes nothing
    // "a.cvx" is the tail of "ba.cvx", so a plain text search in "ba.cvx;" would take it for
    // already listed. The expected list shows that whole names are compared and that the second
    // "ba.cvx" is not added.
    for (const char* name : {"ba.cvx", "a.cvx", "ba.cvx"}) AddConfigFileToList(name);
    EXPECT_EQ(theApp.m_strConfigFiles, "ba.cvx;a.cvx;");
    CStringList list;
    GetConfigFileList(list);
    EXPECT_EQ(list.GetCount(), 2);
    // Of the two files written, just a.cvx is in the list. The listed ba.cvx has no file at all,
    // and the deletion still has to get to a.cvx.
    ASSERT_TRUE(testkit::WriteWholeFile(m_folder + "a.cvx", "x"));
    ASSERT_TRUE(testkit::WriteWholeFile(m_folder + "c.cvx", "x"));
    DeleteConfigFiles();
    EXPECT_FALSE(testkit::FileExists(m_folder + "a.cvx"));
    EXPECT_TRUE(testkit::FileExists(m_folder + "c.cvx"));
}

TEST_F(Session, DebugMessageBoxesFrameEveryActionWhenSwitchedOn)
{
    const std::string key = "SOFTWARE\\Torvane\\Corvane Exchange";
    // A false "set" means that the registry value is absent, which has to act like 0. A null
    // tempFolder stands for the session's own folder, and "boxes" holds the exact texts in the
    // order they appear.
    struct Case {
        bool set;
        DWORD value;
        const char* tempFolder;
        UINT result;
        std::vector<std::string> boxes;
    } cases[] = {
        {true, 1, nullptr, 0, {"CVXI_CheckRequirements - START", "CVXI_CheckRequirements - END"}},
        // Also around a failing action.
        {true, 1, "C:\\NoSuchFolder", 1603, {"CVXI_CheckRequirements - START", "CVXI_CheckRequirements - END"}},
        {true, 0, nullptr, 0, {}},
        {false, 0, nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        if (c.set) ASSERT_TRUE(testkit::SetDword(key, "DebugMessageBoxes", c.value));
        else testkit::DeleteValue(key, "DebugMessageBoxes");
        Set("CVXTEMPFOLDER", c.tempFolder ? c.tempFolder : m_folder);
        // The frame alone: no Exchange version to read here.
        Set("IGNORECHECKEXCHVERSION", "1");
        // The frame's boxes, shown by the custom-action server.
        BoxAnswerer boxes("CvxInst.Dll");
        // The call blocks while a box is open, so the BoxAnswerer has to exist before it. A
        // failing action comes back as ERROR_INSTALL_FAILURE, which is 1603.
        UINT r = MsiDoActionA(m_h, "CVXI_CheckRequirements");
        EXPECT_EQ(r, c.result ? UINT(ERROR_INSTALL_FAILURE) : 0u) << c.value;
        EXPECT_EQ(boxes.Texts(), c.boxes) << c.value;
    }
    // The value is machine-wide. Left behind, it would make the actions of later tests wait for
    // someone to answer their boxes.
    testkit::DeleteValue(key, "DebugMessageBoxes");
}

// ---- the removal record and the logs

class Records : public Session {
protected:
    // The base class goes first, since it makes the folder and the session used here. The install
    // and temporary folders are the same, so record, logs and archives all land in m_folder.
    // m_bInstalled FALSE selects "Install.log" as the set-up log.
    void SetUp() override
    {
        Session::SetUp();
        m_res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        AfxSetResourceHandle(m_res);
        theApp.m_strInstallDir = CString(m_folder.c_str());
        StripTrailingBackslash(theApp.m_strInstallDir);
        theApp.m_strTempFolder = theApp.m_strInstallDir;
        theApp.m_bInstalled = FALSE;
    }
    // Undone in reverse: the resource handle is turned away from the library before that is freed,
    // and the session is closed last.
    void TearDown() override
    {
        AfxSetResourceHandle(AfxGetInstanceHandle());
        FreeLibrary(m_res);
        Session::TearDown();
    }
    HMODULE m_res = nullptr;
};

TEST_F(Records, InstallationStartsTheRemovalRecordAnew)
{
    std::string ini = m_folder + "Uninstll.ini";
    // An earlier record is planted with values that the new one cannot contain by chance, so any
    // that survive would show up below.
    ASSERT_TRUE(testkit::WriteWholeFile(ini, "[PERMISSIONS]\r\nCount=3\r\n[FILES]\r\nFileCount=9\r\n"));
    {
        // The sequence works in the directory and the store of this machine;
        // its questions take their unattended answers.
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS") && testkit::StartAndWait("MSExchangeIS"));
        Server server(theApp.m_strInstallDir);
        server.m_strServer = testkit::ComputerName().c_str();
        char user[256];
        DWORD cch = sizeof user;
        GetUserNameA(user, &cch);
        server.Account = user;
        theApp.m_nUILevel = 2;
        // The result is not checked. What this test is about is the record and the logs that the
        // run leaves behind.
        server.Install(0);
        EXPECT_TRUE(server.m_bFirstPermissions);  // the earlier record's Count 3
        // The removal reads the access mask back as the same 32 bits.
        server.WriteUninstallInt("PERMISSIONS", "Role1", int(0x800100FF));
        server.WriteUninstallString("PERMISSIONS", "Site1", "/o=Org/ou=Site");
    }
    // Made anew: the earlier file count is gone, the servers come first.
    const std::string record = testkit::ReadWholeFile(ini);
    // Position 0 makes this a test of the file's very beginning: the server section with one
    // entry, numbered from 0, and the permissions directly after it.
    EXPECT_EQ(record.rfind("[SERVERS]\r\nCount=1\r\nServer0=" + testkit::ComputerName() + "\r\n[PERMISSIONS]\r\n", 0), 0u)
        << record;
    EXPECT_EQ(record.find("FileCount=9"), std::string::npos) << record;
    // The mask is written as a signed decimal: 0x800100FF is 2147549439, and less 4294967296 that
    // is -2147417857. The profile function parses the minus sign and returns the same 32 bits, so
    // the removal gets the mask back unchanged.
    EXPECT_NE(record.find("Role1=-2147417857\r\n"), std::string::npos) << record;
    EXPECT_EQ(UINT(GetPrivateProfileIntA("PERMISSIONS", "Role1", 0, ini.c_str())), 0x800100FFu);
    EXPECT_NE(testkit::ReadWholeFile(m_folder + "Install.log")
                  .find("Creating file for uninstall information.\r\nCreating file for uninstall information - OK.\r\n"),
              std::string::npos);
    // The installation created and started the product's services (and the
    // store for the scanning service): the later tests want a quiet machine.
    for (const char* service : {"Mirlo32Service", "RODAZService", "MSExchangeIS", "MSExchangeDS"})
        EXPECT_TRUE(testkit::StopAndWait(service)) << service;
    // The same message is in both logs, but with different line ends: CR and LF in Install.log, a
    // single LF in the installer's log.
    std::string log = Log();
    EXPECT_NE(log.find("Creating file for uninstall information - OK.\n"), std::string::npos) << log;
}

// The progress window: hidden without a user interface, shown with one; a
// second text replaces the first.
TEST_F(Records, TheProgressWindowShowsItsLastTextAndOnlyWithAUserInterface)
{
    for (int level : {2, 5}) {
        theApp.m_nUILevel = level;
        HWND hWnd = nullptr;
        {
            CInstProgress progress;
            // Kept outside the inner block so that the handle can still be tested once the object
            // is gone; its destructor has to destroy the window.
            hWnd = progress.m_hWnd;
            ASSERT_TRUE(IsWindow(hWnd)) << level;
            // The window exists at both levels and differs just in being visible, so callers can
            // set texts without asking for the level first.
            EXPECT_EQ(IsWindowVisible(hWnd) != FALSE, level == 5) << level;
            progress.SetText("Gathering the set-up information of SRV1.");
            progress.SetText("Checking the installing user.");
            char text[128] = {};
            GetDlgItemTextA(hWnd, 1020, text, sizeof text);
            EXPECT_STREQ(text, "Checking the installing user.");
        }
        EXPECT_FALSE(IsWindow(hWnd)) << level;
    }
    theApp.m_nUILevel = 2;
}

// Saves the progress window of this thread each time its text changes
// (screenshots/progress_N.png beside the test, for a person to look at) and
// keeps the texts it showed.
class ProgressShots {
public:
    // A hook procedure gets no pointer of its own, so it finds the object through s_self, which
    // allows one object at a time. The hook covers the constructing thread alone, so the progress
    // window has to belong to that thread.
    ProgressShots()
    {
        s_self = this;
        m_hook = SetWindowsHookExA(WH_CALLWNDPROCRET, Hook, nullptr, GetCurrentThreadId());
    }
    ~ProgressShots()
    {
        // The hook is removed before s_self is cleared, so no later call arrives for an object
        // that is going away.
        UnhookWindowsHookEx(m_hook);
        s_self = nullptr;
    }
    std::vector<std::string> texts;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM w, LPARAM l)
    {
        const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(l);
        // This kind of hook runs after the window has handled the message, so the text read below
        // is already the new one.
        if (code == HC_ACTION && s_self && m->message == WM_SETTEXT && GetDlgCtrlID(m->hwnd) == IDC_PROGRESS_TEXT) {
            char text[256] = {};
            GetWindowTextA(m->hwnd, text, sizeof text);
            HWND dlg = GetParent(m->hwnd);
            // Empty texts and those of a hidden window are left out, so "texts" lists what a
            // person could have seen.
            if (*text && IsWindowVisible(dlg)) {
                s_self->texts.push_back(text);
                const std::string dir = testkit::BinDir() + "screenshots";
                CreateDirectoryA(dir.c_str(), nullptr);
                // The window is painted at once, because the new text would otherwise wait for a
                // later paint message and the picture could show the old one.
                RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
                // The number is the count after this text was added, so the first picture is
                // progress_1.png. A later run overwrites the pictures of an earlier one.
                CvxSaveWindowPng(dlg, (dir + "\\progress_" + std::to_string(s_self->texts.size()) + ".png").c_str());
            }
        }
        return CallNextHookEx(nullptr, code, w, l);
    }
    static inline ProgressShots* s_self = nullptr;
    HHOOK m_hook = nullptr;
};

// The first phase's gathering with a user interface, against this
// computer's stand-in server: the progress window shows each step, and the
// Server holds the server's place in the organisation and the agent's name.
TEST_F(Records, TheFirstPhaseShowsItsStepsAndFillsTheServersNames)
{
    // The gathering reads from the directory and the store, so both have to run before it starts.
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS") && testkit::StartAndWait("MSExchangeIS"));
    theApp.m_hDapi = LoadLibraryA("dapi.dll");
    const CString computer = testkit::ComputerName().c_str();
    ASSERT_EQ(GetCVXProperties(m_h), 0u);
    theApp.m_strComputerName = computer;
    theApp.m_nUILevel = 5;
    CaptureBox box;
    {
        Server server(theApp.m_strInstallDir);
        // theApp holds plain pointers to these two local objects. They are set back to null before
        // the objects' scope ends.
        theApp.m_pServer = &server;
        theApp.m_pMsgBox = &box;
        BOOL bFresh = FALSE;
        {
            ProgressShots shots;
            EXPECT_EQ(GatherSetupInformation(m_h, &bFresh), 0u);
            // The whole list is compared, so a missing, repeated or misplaced step fails. The
            // expected texts come from the same resources and therefore follow any change of
            // wording.
            EXPECT_EQ(shots.texts, (std::vector<std::string>{SetupFormatted(IDS_READING_SITE, computer).GetString(),
                                                             SetupFormatted(IDS_GATHERING_SERVER, computer).GetString(),
                                                             SetupString(IDS_VALIDATING).GetString()}));
        }
        EXPECT_TRUE(bFresh);
        // At level 5 a question would reach the user; an undisturbed gathering asks none.
        EXPECT_TRUE(box.texts.empty());
        EXPECT_EQ(server.m_strServer, computer);
        EXPECT_EQ(server.SourceMachine, computer);
        EXPECT_STREQ(server.Org, "Corvane");
        EXPECT_STREQ(server.Site, "Lab");
        EXPECT_STREQ(server.SiteDN, "/o=Corvane/ou=Lab");
        EXPECT_STREQ(server.OrgDN, "/o=Corvane");
        EXPECT_FALSE(server.m_strAgentName.IsEmpty());
        theApp.m_pServer = nullptr;
        theApp.m_pMsgBox = nullptr;
    }
    theApp.m_nUILevel = 2;
    FreeLibrary(theApp.m_hDapi);
    theApp.m_hDapi = nullptr;
    for (const char* service : {"MSExchangeIS", "MSExchangeDS"}) EXPECT_TRUE(testkit::StopAndWait(service)) << service;
}

// The product key's "ConfigFile" names the set-up archive by its file name
// only: the archive stays in the set-up's own folder whatever path it gives.
TEST_F(Records, TheProductKeysConfigFileGivesOnlyTheArchivesName)
{
    const std::string key = "SOFTWARE\\Torvane\\Corvane Exchange";
    // A backslash, a slash and a drive's colon each end the part that is cut off, so "C:cfg.ini"
    // gives "cfg.ini" without any slash in it. A value ending in a backslash leaves no name.
    struct Case {
        const char *value, *name;
    } cases[] = {{"corvane$lab$srv1.cvx", "corvane$lab$srv1.cvx"},
                 {"..\\..\\x\\cfg.ini", "cfg.ini"},
                 {"C:\\elsewhere\\cfg.ini", "cfg.ini"},
                 {"C:cfg.ini", "cfg.ini"},
                 {"../x/cfg.ini", "cfg.ini"},
                 {"C:\\elsewhere\\", "kept.cvx"}};  // no name: the current one stays
    for (const Case& c : cases) {
        ASSERT_TRUE(testkit::SetString(key, "ConfigFile", c.value));
        // Set again for each row, so that the last one can show the current name staying in place.
        theApp.m_strCurConfigFile = "kept.cvx";
        Server server(theApp.m_strInstallDir);
        EXPECT_EQ(server.SetupInstall(), 0) << c.value;
        EXPECT_STREQ(theApp.m_strCurConfigFile, c.name) << c.value;
        ASSERT_EQ(server.StoreConfiguration(), 0) << c.value;
        EXPECT_TRUE(testkit::FileExists(m_folder + c.name)) << c.value;
        // Four rows give the same "cfg.ini"; without the deletion, a file from one row would
        // satisfy the check of the next.
        DeleteFileA((m_folder + c.name).c_str());
    }
    testkit::DeleteValue(key, "ConfigFile");
    theApp.m_strCurConfigFile.Empty();
}

TEST_F(Records, AFailedRecordWriteIsInTheSetupLog)
{
    theApp.m_bInstalled = TRUE;  // a run on an installed product: "Repair.log"
    {
        Server server(theApp.m_strInstallDir);
        // The folder does not exist, so creating the record fails. The Server still keeps this
        // path for later writes, as the logged file name shows.
        EXPECT_FALSE(server.CreateUninstallFile(CString((m_folder + "missing").c_str())));
        server.WriteUninstallInt("SERVERS", "Count", 1);
    }
    std::string repair = testkit::ReadWholeFile(m_folder + "Repair.log");
    // The code is logged as an HRESULT: 0X8007 marks a Windows error, and the digits after it are
    // left open here.
    EXPECT_EQ(repair.rfind("Failed to write [SERVERS] Count to " + m_folder + "missing\\Uninstll.ini, error code = 0X8007", 0),
              0u)
        << repair;
    EXPECT_FALSE(testkit::FileExists(m_folder + "Install.log"));
}

TEST_F(Records, EachRemovalEmptiesTheRemovalLog)
{
    for (int run = 0; run < 2; ++run) {
        CUninstSvr svr(theApp.m_strInstallDir);
        // Two runs are needed: with one, an appended log could not be told from an emptied one.
        EXPECT_EQ(svr.Uninstall(m_h), E_FAIL);  // no record: nothing is removed
    }
    CUninstLog::Write("after the removal");  // a new file once the log was closed
    // The file holds this single line, so nothing of the two runs is left in it. Their lines are
    // still in the installer's log, which is checked next.
    EXPECT_EQ(testkit::ReadWholeFile(m_folder + "CvxUinst.log"), "after the removal\r\n");
    std::string log = Log();
    EXPECT_NE(log.find("Reading the removal record " + m_folder + "Uninstll.ini."), std::string::npos) << log;
}

// ---- the registry key wrapper

TEST(RegModTest, ReadsOnlyStringsAndTerminatesThem)
{
    const char* key = "SOFTWARE\\Torvane\\RegModTest";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    // Three bytes are stored, without a terminating zero. The reader has to go by the stored
    // length and add the zero itself, giving "abc".
    RegSetValueExA(h, "NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcdef"), 3);
    // Seven bytes are the six characters and their zero, so this value is well formed and is
    // refused for its type alone.
    RegSetValueExA(h, "Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%TEMP%"), 7);
    DWORD one = 1;
    RegSetValueExA(h, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(h);

    // The computer name is accepted both bare and with two leading backslashes.
    RegMod hklm(testkit::ComputerName().c_str(), HKEY_LOCAL_MACHINE);
    RegMod hklm2(("\\\\" + testkit::ComputerName()).c_str(), HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(hklm.IsOpen());
    ASSERT_TRUE(hklm2.IsOpen());
    RegMod sub(hklm.GetKey(), key);
    ASSERT_TRUE(sub.IsOpen());
    CString v = "old";
    EXPECT_TRUE(sub.QueryValue("NoNul", v));
    EXPECT_EQ(v, "abc");
    EXPECT_FALSE(sub.QueryValue("Expand", v));
    EXPECT_FALSE(sub.QueryValue("Number", v));
    EXPECT_FALSE(sub.QueryValue("Missing", v));
    EXPECT_TRUE(sub.SetValue("Empty", ""));
    DWORD type = 0, cb = 0;
    RegQueryValueExA(sub.GetKey(), "Empty", nullptr, &type, nullptr, &cb);
    // An empty string is stored as one byte, its terminating zero, and not as a value without
    // data.
    EXPECT_EQ(cb, 1u);

    RegMod created;
    // The new key's handle is written straight into "created" through its address, so that object
    // can be used at once to set a value.
    EXPECT_TRUE(sub.CreateKey("Child", created.GetKeyAddress(), nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr));
    EXPECT_TRUE(created.SetValue("N", DWORD(7)));
    EXPECT_FALSE(sub.DeleteKey("NoSuchChild"));
}

TEST(RegModTest, AnObjectWithoutAKeyChangesNothing)
{
    RegMod none(HKEY_LOCAL_MACHINE, "SOFTWARE\\Torvane\\NoSuchKey");
    EXPECT_FALSE(none.IsOpen());
    // Starting from a value that is not null shows that the failed CreateKey clears the caller's
    // handle instead of leaving it as it was.
    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_FALSE(none.CreateKey("x", &out, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr));
    EXPECT_EQ(out, nullptr);
    CString v;
    EXPECT_FALSE(none.QueryValue("x", v));
    EXPECT_FALSE(none.SetValue("x", "y"));
    EXPECT_FALSE(none.SetValue("x", DWORD(1)));
    EXPECT_FALSE(none.DeleteKey("x"));
    RegMod other("NOSUCHHOST", HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(other.IsOpen());
}

// ---- helpers

TEST(SetupHelpersTest, ArchiveNamesAndTheirServer)
{
    // The arguments come as server, site, organisation, but the name is built the other way round.
    // "Big Co", "HQ/1" and "SRV1" give "bigco$hq_1$srv1.cvx": blanks dropped, letters in lower
    // case, and each character a file name cannot hold turned into "_".
    struct Case {
        const char *server, *site, *org, *name;
    } cases[] = {{"SRV1", "HQ/1", "Big Co", "bigco$hq_1$srv1.cvx"},
                 {" SRV ", "S:1", "A B", "ab$s_1$srv.cvx"},
                 {"X", "a*b?c\"d<e>f|g\\h", "O", "o$a_b_c_d_e_f_g_h$x.cvx"}};
    for (const Case& c : cases) {
        CString name;
        BuildConfigFileName(c.server, c.site, c.org, name);
        EXPECT_EQ(name, c.name);
    }
    // The part between the last "$" and ".cvx" has to equal the server's name apart from case, so
    // neither "xsrv" nor "srv2" passes for "srv". "srv.old" shows that a dot inside the name
    // belongs to it.
    struct Match {
        const char *file, *server;
        BOOL match;
    } matches[] = {{"ab$s_1$srv.cvx", "srv", TRUE},     {"ab$s_1$srv.cvx", "SRV", TRUE},
                   {"ab$s_1$srv.cvx", "SRV2", FALSE},   {"ab$s_1$xsrv.cvx", "srv", FALSE},
                   {"ab$s_1$srv2.cvx", "srv", FALSE},   {"ab$s_1$srv.old.cvx", "srv.old", TRUE}};
    for (const Match& m : matches) EXPECT_EQ(IsConfigForThisServer(m.file, m.server), m.match) << m.file << " " << m.server;
}

TEST(SetupHelpersTest, AdministrativeSharePaths)
{
    // A drive path becomes a share path, "C:\dir" giving "\\SRV1\C$\dir". A path already in that
    // form, or one without a drive, stays unchanged, so a second call does no harm.
    struct Case {
        const char *in, *share;
    } cases[] = {{"C:\\dir", "\\\\SRV1\\C$\\dir"}, {"\\\\SRV1\\C$\\dir", "\\\\SRV1\\C$\\dir"}, {"dir", "dir"}};
    for (const Case& c : cases) {
        CString p = c.in;
        MakeAdminSharePath("SRV1", p);
        EXPECT_EQ(p, c.share) << c.in;
    }
    CString p = "\\\\SRV1\\C$\\dir";
    MakeLocalPathFromAdminShare("SRV1", p);
    EXPECT_EQ(p, "C:\\dir");
    // The way back also leaves a path alone that is local already.
    p = "C:\\dir";
    MakeLocalPathFromAdminShare("SRV1", p);
    EXPECT_EQ(p, "C:\\dir");
}

TEST(SetupHelpersTest, RestartLeavesAStoppedServiceAlone)
{
    // An empty computer name is answered with success and no work, whereas a service that does not
    // exist is reported as an error.
    EXPECT_EQ(RestartServiceAndWait("", "x", TRUE), 0u);
    EXPECT_EQ(RestartServiceAndWait(testkit::ComputerName().c_str(), "NoSuchService", TRUE),
              DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    // The directory service is installed but not started in a fresh prefix.
    ASSERT_EQ(testkit::ServiceState("MSExchangeDS"), DWORD(SERVICE_STOPPED));
    // A service that was stopped counts as done: the result is 0 and it is not started.
    EXPECT_EQ(RestartServiceAndWait(testkit::ComputerName().c_str(), "MSExchangeDS", TRUE), 0u);
    EXPECT_EQ(testkit::ServiceState("MSExchangeDS"), DWORD(SERVICE_STOPPED));
}

}  // namespace

namespace {

TEST_F(Records, DirectoryObjectsBelowTheServerAndDirectoryErrors)
{
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    theApp.m_hDapi = LoadLibraryA("dapi.dll");
    ASSERT_NE(theApp.m_hDapi, nullptr);
    const std::string key = "SOFTWARE\\Torvane\\Corvane Exchange";
    const std::string server = testkit::ComputerName();
    {
        Server setup(theApp.m_strInstallDir);
        EXPECT_TRUE(setup.IsDAPIObjectPresent(server.c_str(), "Microsoft Private MDB"));
        EXPECT_FALSE(setup.IsDAPIObjectPresent(server.c_str(), "No Such Store"));
        // An unreachable server gives the same answer as a missing object, so the caller cannot
        // tell the two apart by the result.
        EXPECT_FALSE(setup.IsDAPIObjectPresent("NOSUCHHOST", "Microsoft Private MDB"));
        // The registry value is tried as 0 and as 1, and the object has to be found with either.
        for (DWORD check : {0u, 1u}) {
            ASSERT_TRUE(testkit::SetDword(key, "Install_CheckPrivMDB", check));
            EXPECT_TRUE(setup.IsDAPIObjectPresent(server.c_str(), "Microsoft Private MDB")) << check;
        }
        testkit::DeleteValue(key, "Install_CheckPrivMDB");

        // A failed read's record, reported and freed.
        auto start = GetProcAddressAs<decltype(&DAPIStartA)>(theApp.m_hDapi, "DAPIStartA");
        auto read = GetProcAddressAs<decltype(&DAPIReadA)>(theApp.m_hDapi, "DAPIReadA");
        auto end = GetProcAddressAs<decltype(&DAPIEnd)>(theApp.m_hDapi, "DAPIEnd");
        DAPI_PARMSA parms = {};
        parms.dwDAPISignature = DAPI_SIGNATURE;
        // A string of its own, since the structure takes a pointer to writable characters; it has
        // to outlive the DAPIStart call below.
        std::string dsa = server;
        parms.pszDSAName = dsa.data();
        DAPI_HANDLE h = nullptr;
        // These functions return null on success and an event record on failure, which is why the
        // failed read below has to return one.
        ASSERT_EQ(start(&h, &parms), nullptr);
        char name[] = "/o=Nowhere/ou=None/cn=Nothing";
        PDAPI_ENTRY values = nullptr, attrs = nullptr;
        PDAPI_EVENTA event = read(h, 0, name, nullptr, &values, &attrs);
        end(&h);
        ASSERT_NE(event, nullptr);
        // The code is copied now because the event is freed by the report, and the number is
        // needed afterwards for the expected text.
        DWORD code = event->dwDAPIError;
        theApp.m_nUILevel = 2;
        theApp.m_pMsgBox = new CMsgBox;
        theApp.ReportDAPIError(0xC00003EB, event);
        delete theApp.m_pMsgBox;
        theApp.m_pMsgBox = nullptr;
        char head[64];
        // The expected number is in lower-case hexadecimal, without a prefix or leading zeros.
        snprintf(head, sizeof head, "DAPI Error <%x> - ", unsigned(code));
        std::string log = Log();
        EXPECT_NE(log.find(head), std::string::npos) << log;
        EXPECT_NE(log.find("Answered without a user interface: OK"), std::string::npos) << log;
    }
    // The library is unloaded after the Server's scope has ended and the event is freed, as both
    // depend on its functions.
    FreeLibrary(theApp.m_hDapi);
    theApp.m_hDapi = nullptr;
    EXPECT_TRUE(testkit::StopAndWait("MSExchangeDS"));
}

}  // namespace
