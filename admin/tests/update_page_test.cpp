// The update settings page in the real Exchange Administrator stand-in
// (admin.exe) against the real update service Freshel.exe over its pipe,
// beside tools/ftpd's FTP server and a scanning daemon for the engine's load
// test: the page shows and saves the Update settings; the download settings
// through the outside wendoconf.dll; "Update now" from the FTP server (the
// progress window fed by the service's progress lines, the outcome from the
// status) and by copying a folder's DAT files into the service's update
// folder, with a server that cannot be reached. Screenshots for a person.
#include "BsCaller.h"
#include "ConfigObject.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "TestKit.h"
#include "WendoConf.h"
#include "resource.h"

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Index that the tests pass to ShowPage to reach the update page; it has to follow if pages are
// added to or moved within the sheet.
enum { kUpdatePage = 5 };

// kRoot has no trailing backslash and kInstall has one, so file names and "Update\\" are appended
// straight to kInstall. kRoot is also what the suite stores as the install path and as ConfigDir.
const std::string kRoot = "C:\\Program Files\\Corvane";
const std::string kInstall = kRoot + "\\i386\\";
const char kUpdateKey[] = CVX_PRODUCT_KEY "\\Update";
// Must match the name that Freshel.exe registers with -INSTALL, since StartUpdateService opens the
// service by it.
const char kService[] = "Torvane Corvane Update Services";

std::string Bin() { return BsBinFolder(); }
std::string Cases() { return Bin() + "update_cases\\"; }

// The DAT set's number, read as a 16-bit little-endian value at offsets 69 and 70. For the bytes
// 06 10 that is 0x06 | 0x10 << 8 = 6 + 4096 = 4102. Content shorter than 73 bytes gives 0, which
// equals none of the set numbers the tests wait for.
unsigned DatOf(const std::string& path) {
    std::string b = testkit::ReadWholeFile(path);
    return b.size() < 73 ? 0u : static_cast<unsigned char>(b[69]) | static_cast<unsigned char>(b[70]) << 8;
}

// A text value under the Update key; a missing key, a missing value and one too long for the
// buffer all come back empty, so a caller cannot tell them apart.
std::string UpdateText(const char* value) {
    HKEY h = nullptr;
    char sz[1024] = "";
    // The last byte is held back and stays zero, because a registry string may be stored without
    // its terminator.
    DWORD cb = sizeof sz - 1;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUpdateKey, 0, KEY_READ, &h) == ERROR_SUCCESS) {
        if (RegQueryValueExA(h, value, nullptr, nullptr, reinterpret_cast<BYTE*>(sz), &cb) != ERROR_SUCCESS) sz[0] = 0;
        RegCloseKey(h);
    }
    return sz;
}

// Loads the stored configuration into a new object, so a check sees what was really saved and not
// what some earlier object still holds. A failed load is recorded as a test failure, but the
// object is returned all the same.
std::unique_ptr<CConfigObject> ReadBack() {
    auto cfg = std::make_unique<CConfigObject>();
    cfg->m_strServerName = ComputerName().c_str();
    EXPECT_EQ(cfg->DoLoadReally(), S_OK);
    return cfg;
}

// The update service installed into kInstall beside the engine and the
// shipped DAT set, and started through the service manager.
bool StartUpdateService() {
    // CreateDirectoryA makes one level at a time, so the root comes first. The results are ignored
    // because the folders may be left from an earlier run; if one is really missing, the copies
    // below fail.
    CreateDirectoryA(kRoot.c_str(), nullptr);
    CreateDirectoryA(kInstall.c_str(), nullptr);
    for (const char* f : {"Freshel.exe", "FRSH0409.DLL", "Drossel32.dll", "WENDOLIB.DLL", "TORARCHIV.DLL", "ZORVIKAL.DLL",
                          "VOMEX32.EXE", "jotwell.dll", "ZytLogDB.dll", "Torscan32.dll", "CvxBS.dll", "Scan.dat",
                          "Clean.dat", "Names.dat"})
        if (!CopyFileA((Bin() + f).c_str(), (kInstall + f).c_str(), FALSE)) return false;
    std::string missing;
    if (!BsUseTestDaemon(&missing)) return false;
    // These values are written before the service is registered and started, so that it finds them
    // from its first read on.
    SetText(CVX_PRODUCT_KEY, "ConfigDir", kRoot.c_str());
    SetDword("TestWaitDivisor", 2);
    SetDword("System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", "Version", 0);
    // The path contains a space ("Program Files"), so it is quoted to reach the command line as
    // one argument.
    if (testkit::RunCaptured("\"" + kInstall + "Freshel.exe\" -INSTALL").exitCode != 0) return false;
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE h = scm ? OpenServiceA(scm, kService, SERVICE_ALL_ACCESS) : nullptr;
    // A failed step leaves its handle null and the chain stops there: no manager means no service
    // handle, and no service handle means nothing is started or waited for. The wait for the start
    // is bounded at 120 s.
    bool ok = h && StartServiceA(h, 0, nullptr) && testkit::WaitServiceStarted(h, 120000);
    if (h) CloseServiceHandle(h);
    if (scm) CloseServiceHandle(scm);
    return ok;
}

// The FTP server's update folder holding these archives of the build's cases.
void ServeArchives(std::initializer_list<const char*> archives) {
    // getenv gives null for an unset variable, which std::string must not be built from, hence the
    // empty text in its place.
    const std::string upd = std::string(std::getenv("CVX_FTP_ROOT") ? std::getenv("CVX_FTP_ROOT") : "") + "\\upd\\";
    CreateDirectoryA(upd.c_str(), nullptr);
    // Old archives go first, so the folder offers exactly the ones named. The FTP test relies on
    // this to withdraw dat-4300.zip before its second run.
    for (const std::string& old : testkit::FilesIn(upd, "*.zip")) DeleteFileA((upd + old).c_str());
    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
    for (const char* n : archives) ASSERT_TRUE(CopyFileA((Cases() + n).c_str(), (upd + n).c_str(), FALSE)) << n;
}

// The update service's last trace lines (time and text), for a failure's message.
std::string ServiceTrace(size_t lines = 60) {
    char windir[MAX_PATH] = "";
    GetWindowsDirectoryA(windir, MAX_PATH);
    const std::string log = testkit::ReadWholeFile(std::string(windir) + "\\ZytLog\\Application.log");
    std::vector<std::string> kept;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        // A last line without a line end is taken up to the end of the log; at then lies past the
        // end and the loop stops.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.find("Freshel.exe") == std::string::npos) continue;
        auto field = [&](const char* name) {
            size_t p = line.find(name);
            if (p == std::string::npos) return std::string();
            p += std::strlen(name);
            // A field runs to the next tab. Where none follows, find gives npos, and substr cuts
            // the huge length down to the rest of the line.
            return line.substr(p, line.find('\t', p) - p);
        };
        kept.push_back(field("when=") + " " + field("text="));
    }
    std::string out;
    // Starts at the last lines entries: with 100 kept and a limit of 60, at index 40. The
    // comparison comes first because the unsigned subtraction would wrap around for a shorter log.
    for (size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i) out += kept[i] + "\n";
    return out;
}

// The progress window carries its server's name in the title, so it is looked up per server; null
// once it is gone.
HWND ProgressWindow(DWORD pid, const std::string& server) {
    return FindDialog(pid, LanguageText(IDS_UPD_TITLE) + " : " + server);
}

class UpdatePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The install path is stored before the service is set up. Store later changes a loaded
        // configuration, so this path stays in it for every test.
        ASSERT_EQ(SaveSheetConfig([&](CConfigObject& cfg) {
            cfg.SetProperty(PR_INSTALL_PATH, CString(kRoot.c_str()));
        }), S_OK);
        ASSERT_TRUE(StartUpdateService());
    }
    static void TearDownTestSuite() { testkit::RunCaptured("\"" + kInstall + "Freshel.exe\" -REMOVE"); }
    // Each test starts from the shipped DAT set.
    void SetUp() override {
        for (const char* f : {"Scan.dat", "Clean.dat", "Names.dat"})
            ASSERT_TRUE(CopyFileA((Bin() + f).c_str(), (kInstall + f).c_str(), FALSE)) << f;
    }

    // The page's stored settings before the sheet opens.
    void Store(ULONG source, const std::string& folder, std::initializer_list<const char*> servers, ULONG install = 0) {
        // Changes the loaded configuration instead of a blank one, so the settings not named here
        // survive. For source, 0 is the internet, 1 the share and 2 the copied folder, as the
        // buttons checked in the tests show.
        auto cfg = ReadBack();
        cfg->SetProperty(PR_UPD_SOURCE, source);
        cfg->SetProperty(PR_UPD_SRCDIR, CString(folder.c_str()));
        cfg->SetProperty(PR_UPD_INSTALL, install);
        // The loaded list still holds the servers an earlier test saved; without this the new ones
        // would be added to them.
        cfg->m_UpdateServerList.RemoveAll();
        for (const char* s : servers) cfg->m_UpdateServerList.AddTail(s);
        ASSERT_EQ(cfg->SaveConfig(), S_OK);
    }
};

}  // namespace

TEST_F(UpdatePage, ShowsAndSavesTheUpdateSettingsAndTheDownloadSettings) {
    Store(2, "C:\\dats", {}, 1);
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kUpdatePage));
    HWND list = admin.Control(IDC_UPD_SERVERS);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_UPD_COPY)));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_UPD_FOLDER)), "C:\\dats");
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_UPD_CONFIGURE)));
    EXPECT_FALSE(IsWindowVisible(admin.Control(IDC_UPD_INSTALL)));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_UPD_NOW)));
    // No server: Apply is refused with its message and stores nothing.
    PostMessageA(admin.Sheet(), PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    // The button press is posted, not sent: the message box keeps the handler from returning, so a
    // sent message would block this thread before it could answer the box.
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_UPD_NO_SERVER)));

    // A server added through the computer picker, once: its service answers.
    SetText("SOFTWARE\\Torvane\\ntlanman", "Computer", ComputerName().c_str());
    // The picker names the same computer both times, so the second pass shows that a server
    // already listed is not added again.
    for (int i = 0; i < 2; ++i) SendMessageA(admin.Page(), WM_COMMAND, IDC_UPD_ADD, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 1);
    // A newly added server arrives selected, and that is what makes "Update now" available without
    // a further click.
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 1);
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_UPD_NOW)));
    // Removed and added again.
    SendMessageA(admin.Page(), WM_COMMAND, IDC_UPD_REMOVE, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_UPD_NOW)));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_UPD_REMOVE)));
    SendMessageA(admin.Page(), WM_COMMAND, IDC_UPD_ADD, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 1);
    // A single character is no folder.
    CvxSetText(admin.Control(IDC_UPD_FOLDER), "C");
    PostMessageA(admin.Sheet(), PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_UPD_BAD_SOURCE)));

    // From the internet: the service's Source, the download settings through
    // wendoconf.dll over the server's Update key.
    CvxClick(admin.Control(IDC_UPD_INTERNET));
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_UPD_CONFIGURE)));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_UPD_FOLDER)));
    PostMessageA(admin.Page(), WM_COMMAND, IDC_UPD_CONFIGURE, 0);
    HWND settings = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (settings = FindDialog(admin.Pid(), WENDOCONF_CAPTION)) != nullptr; }));
    EXPECT_EQ(CvxGetText(GetDlgItem(settings, WENDOCONF_IDC_SERVERS)), ComputerName());
    CvxSetText(GetDlgItem(settings, WENDOCONF_IDC_SERVER), "ftp.lab.example");
    CvxSetText(GetDlgItem(settings, WENDOCONF_IDC_FOLDER), "/dats");
    CvxSetText(GetDlgItem(settings, WENDOCONF_IDC_PROXYPORT), "8021");
    CvxSaveWindowPng(settings, ScreenshotPath("download_settings_dialog.png").c_str());
    PostMessageA(settings, WM_COMMAND, IDOK, 0);
    // The posted OK returns at once, so the registry is polled until the dialog has stored its
    // settings.
    ASSERT_TRUE(WaitFor([&] { return UpdateText("DBServer") == "ftp.lab.example"; }));
    EXPECT_EQ(UpdateText("ScriptLoc"), "/dats");
    DWORD port = 0;
    EXPECT_TRUE(HasDword(kUpdateKey, "Ftpport", &port));
    EXPECT_EQ(port, 8021u);
    admin.Screenshot("update_page.png");

    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    // Apply stores the choice twice: as the letter the service reads from its Update key and,
    // checked below, as the number 0 in the configuration.
    EXPECT_EQ(UpdateText("Source"), "W");
    auto back = ReadBack();
    // Starts at a number that stands for none of the sources, so a property that was not read
    // cannot pass for the expected 0.
    ULONG v = 9;
    back->GetProperty(PR_UPD_SOURCE, &v);
    EXPECT_EQ(v, 0u);
    back->GetProperty(PR_UPD_INSTALL, &v);
    EXPECT_EQ(v, 1u);  // kept although its box is never shown
    ASSERT_EQ(back->m_UpdateServerList.GetCount(), 1);
    EXPECT_EQ(std::string(back->m_UpdateServerList.GetHead()), ComputerName());
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(UpdatePage, UpdateNowRunsTheServicesUpdateFromTheFtpServerWithItsProgress) {
    // Every download setting is written, the empty and zero ones too, because the settings test
    // leaves its own server, folder and port 8021 under this key.
    SetText(kUpdateKey, "Source", "W");
    SetText(kUpdateKey, "DBServer", std::getenv("CVX_FTP_HOST") ? std::getenv("CVX_FTP_HOST") : "");
    SetText(kUpdateKey, "ScriptLoc", "/upd");
    SetText(kUpdateKey, "Ftpproxy", "");
    SetText(kUpdateKey, "Authentication", "");
    SetDword(kUpdateKey, "Ftpport", 0);
    SetDword(kUpdateKey, "UseProxy", 0);
    // SetUp has just put the shipped set back, so this is the number that must still be there
    // after the refused update.
    const unsigned before = DatOf(kInstall + "Scan.dat");
    Store(0, "A:\\", {ComputerName().c_str()});
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kUpdatePage));

    // The newest archive holds a set the engine refuses: while its outcome is
    // shown, the progress window shows where the service's lines left it.
    ServeArchives({"dat-4200.zip", "dat-4300.zip"});
    PostMessageA(admin.Control(IDC_UPD_NOW), BM_CLICK, 0, 0);
    // The outcome's box is found but not answered yet: the run waits behind it, which keeps the
    // progress window open for the checks that follow.
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindDialog(admin.Pid(), LanguageText(IDS_APP_NAME))) != nullptr; }, 120000));
    HWND progress = ProgressWindow(admin.Pid(), ComputerName());
    ASSERT_TRUE(progress);
    EXPECT_TRUE(WaitFor([&] {
        return CvxGetText(GetDlgItem(progress, IDC_UPDATE_STATUS)) == LanguageText(IDS_UPD_PATCHING) &&
               SendDlgItemMessageA(progress, IDC_UPDATE_BAR, PBM_GETPOS, 0, 0) == 100;
    })) << CvxGetText(GetDlgItem(progress, IDC_UPDATE_STATUS));
    CvxSaveWindowPng(progress, ScreenshotPath("update_progress.png").c_str());
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_UPD_ENGINE_FAILED)));
    // The window gone and the button enabled again mean that the run is over; only then can the
    // next one be started.
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(progress) && IsWindowEnabled(admin.Control(IDC_UPD_NOW)); }, 60000));
    EXPECT_EQ(DatOf(kInstall + "Scan.dat"), before);

    // Without it the next run installs 4200, which needs no message; then
    // there is nothing newer.
    ServeArchives({"dat-4200.zip"});
    PostMessageA(admin.Control(IDC_UPD_NOW), BM_CLICK, 0, 0);
    // A successful run shows no box, so the installed file's number is the sign that the update
    // arrived.
    ASSERT_TRUE(WaitFor([&] { return DatOf(kInstall + "Scan.dat") == 4200u; }, 120000)) << ServiceTrace();
    ASSERT_TRUE(WaitFor(
        [&] { return !ProgressWindow(admin.Pid(), ComputerName()) && IsWindowEnabled(admin.Control(IDC_UPD_NOW)); },
        60000));
    // Looked for only after the run has ended, when a box for its outcome would already be up.
    EXPECT_EQ(FindDialog(admin.Pid(), LanguageText(IDS_APP_NAME)), nullptr);
    PostMessageA(admin.Control(IDC_UPD_NOW), BM_CLICK, 0, 0);
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_UPD_CURRENT)));
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(UpdatePage, UpdateNowCopiesTheDatFilesToTheServiceAndReportsAServerItCannotReach) {
    SetText(kUpdateKey, "Source", "O");
    // The 4102 set without an Extra.dat: that copy fails without a message.
    const std::string source = testkit::NewFolder("upd_source");
    for (const char* f : {"Scan.dat", "Names.dat", "Clean.dat"})
        ASSERT_TRUE(CopyFileA((Cases() + "set-4102\\" + f).c_str(), (source + f).c_str(), FALSE));
    // Makes sure that finding 4102 later proves an update and not a set that was there from the
    // start.
    ASSERT_LT(DatOf(kInstall + "Scan.dat"), 4102u);
    Store(2, source, {ComputerName().c_str(), "NOSUCHSERVER"});
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kUpdatePage));
    HWND list = admin.Control(IDC_UPD_SERVERS);
    // An index of -1 selects every entry of a multiple-selection list box, so the run covers both
    // servers.
    SendMessageA(list, LB_SETSEL, TRUE, -1);
    ASSERT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 2);
    PostMessageA(admin.Control(IDC_UPD_NOW), BM_CLICK, 0, 0);
    // The run cannot finish while this box is open, so it is answered before the waits for the
    // copied set.
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_UPD_UNREACHABLE) + " NOSUCHSERVER"));
    ASSERT_TRUE(WaitFor([&] { return DatOf(kInstall + "Scan.dat") == 4102u; }, 120000)) << ServiceTrace();
    ASSERT_TRUE(WaitFor(
        [&] { return !ProgressWindow(admin.Pid(), ComputerName()) && IsWindowEnabled(admin.Control(IDC_UPD_NOW)); },
        60000));
    EXPECT_EQ(FindDialog(admin.Pid(), LanguageText(IDS_APP_NAME)), nullptr);
    for (const char* f : {"Scan.dat", "Names.dat", "Clean.dat"}) {
        // The number in the Update folder shows that the page's copy arrived; the one in the
        // install folder shows that the service then took the set over.
        EXPECT_EQ(DatOf(kInstall + "Update\\" + f), 4102u) << f;
        EXPECT_EQ(DatOf(kInstall + f), 4102u) << f;
    }
    EXPECT_FALSE(testkit::FileExists(kInstall + "Update\\Extra.dat"));
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(UpdatePage, AMissingSettingsLibraryIsReportedAndNothingIsChanged) {
    // The extension in a folder of its own, with the download library only.
    const std::string folder = testkit::NewFolder("zytsadm_alone");
    // wendoconf.dll is left out on purpose; the language library is needed for the page's texts
    // and the expected message.
    for (const char* f : {"ZytSAdm.dll", "SAD50409.DLL", "WENDOLIB.DLL"})
        ASSERT_TRUE(CopyFileA((Bin() + f).c_str(), (folder + f).c_str(), FALSE)) << f;
    // A recognisable value, compared at the end to show that the failed command left the key
    // alone.
    SetText(kUpdateKey, "DBServer", "ftp.kept.example");
    Store(0, "A:\\", {ComputerName().c_str()});
    Administrator admin("/addin \"" + folder + "ZytSAdm.dll\"");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kUpdatePage));
    PostMessageA(admin.Page(), WM_COMMAND, IDC_UPD_CONFIGURE, 0);
    char expected[512];
    // The message text is a format that takes the full path, so this also checks that the library
    // is looked for beside the loaded extension.
    snprintf(expected, sizeof expected, LanguageText(IDS_UPD_NO_CONFIGURE).c_str(), (folder + "wendoconf.dll").c_str());
    EXPECT_TRUE(admin.AnswerMessageBox(expected));
    EXPECT_EQ(FindDialog(admin.Pid(), WENDOCONF_CAPTION), nullptr);
    EXPECT_EQ(UpdateText("DBServer"), "ftp.kept.example");
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(UpdatePage, AReadOnlySheetLeavesNothingToChangeOrRun) {
    // A server is stored so that "Update now" has something to run on; with an empty list it would
    // be disabled even in a sheet that can be changed.
    Store(1, "A:\\", {ComputerName().c_str()});
    Administrator admin("/readonly");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kUpdatePage));
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_UPD_SHARE)));
    for (int id : {IDC_UPD_INTERNET, IDC_UPD_SHARE, IDC_UPD_COPY, IDC_UPD_CONFIGURE, IDC_UPD_SERVERS, IDC_UPD_ADD,
                   IDC_UPD_REMOVE, IDC_UPD_NOW})
        EXPECT_FALSE(IsWindowEnabled(admin.Control(id))) << id;
}
