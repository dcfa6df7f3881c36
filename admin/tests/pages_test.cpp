// The notification, logging and alerting pages in the real Exchange
// Administrator stand-in (admin.exe, another process) over the test
// machine's directory and registry: each page shows what is stored, a change
// made with window messages and Apply is in the directory (and the
// registry) afterwards; placeholder errors keep the sheet from saving; the
// alert product's configuration program starts from the server's share; a
// read-only sheet. A screenshot of each page is saved for a person to look at.
#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "resource.h"

#include <dlgs.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Tab indexes of the pages built so far (on-access 3, on-demand 4, update 5, schedule 6, encryption trust 7).
enum { kLoggingPage = 1, kNotifyPage = 2, kAlertingPage = 8 };

const char kAlarionKey[] = CVX_ALARION_KEY;

// The caller owns the returned object. Only the server name is set here, so it holds no stored
// settings until DoLoadReally is called or properties are set by hand.
CConfigObject* NewConfig() {
    auto* cfg = new CConfigObject;
    cfg->m_strServerName = ComputerName().c_str();
    return cfg;
}

// What another process reads from the directory.
struct Back {
    // Initialised before the constructor body runs, which is what lets that body load through it.
    std::unique_ptr<CConfigObject> cfg{NewConfig()};
    // Loads once, at construction, so a Back is a snapshot: build it after Apply, and build a new
    // one after each further Apply. EXPECT is used because gtest's ASSERT macros return from the
    // function and do not compile in a constructor.
    Back() { EXPECT_EQ(cfg->DoLoadReally(), S_OK); }
    // The result of GetProperty is ignored and v starts at 0, so a property that is not there and
    // one stored as 0 look the same to a test.
    ULONG N(ULONG tag) {
        ULONG v = 0;
        cfg->GetProperty(tag, &v);
        return v;
    }
    // As with N, a missing text reads as empty. The characters are copied into the std::string
    // before s is destroyed.
    std::string T(ULONG tag) {
        CString s;
        cfg->GetProperty(tag, s);
        return static_cast<LPCSTR>(s);
    }
};

// The path has no backslash at its end unless Windows sits in a drive's root, so callers add their
// own. If the call fails, the result is an empty string.
std::string WindowsFolder() {
    char sz[MAX_PATH] = "";
    GetWindowsDirectoryA(sz, MAX_PATH);
    return sz;
}

// Base fixture: SetUp writes a complete configuration to the directory before the test body starts
// admin.exe, because that process can only see what has been saved. Derived fixtures add their own
// properties through Configure.
class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps gtest from running the test body, so no test goes on without
        // a directory.
        ASSERT_TRUE(Directory(true));
        std::unique_ptr<CConfigObject> cfg(NewConfig());
        StoreSheetBase(*cfg);
        // Runs after the base settings and before the save, so a fixture can override a base value
        // and everything goes out in one SaveConfig.
        Configure(*cfg);
        ASSERT_EQ(cfg->SaveConfig(), S_OK);
    }
    // Empty by default, for tests that use Pages itself and store their own settings.
    virtual void Configure(CConfigObject&) {}
};

// ---- notification page

class NotifyPage : public Pages {
    // The option values are bit sums: 1 is the sender, 2 the recipients, 4 the administrators. So
    // 5 checks sender and administrators, and the on-access value 3 checks sender and recipients.
    void Configure(CConfigObject& cfg) override {
        cfg.SetProperty(PR_MSGQTINE, CString("Virus <virus> in <attname>"));
        cfg.SetProperty(PR_MSGOPTQTINE, 5ul);  // sender and administrators
        cfg.SetProperty(PR_MSGQTATTACH, CString("Attachment <attfile> quarantined"));
        cfg.SetProperty(PR_MSGOPTSOAADMIN, 3ul);
        cfg.SetProperty(PR_MSGREPLACEATTACH, CString("Removed <attname>"));
    }
};

TEST_F(NotifyPage, ShowsTheStoredTextsKeepsEditsAcrossSwitchesAndSavesThem) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kNotifyPage));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_NTFY_ACTION_TEXT)), "Virus <virus> in <attname>");
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_NTFY_TARGET_SENDER)));
    EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_NTFY_TARGET_RECIPIENTS)));
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_NTFY_TARGET_ADMINS)));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_NTFY_REPLACE_TEXT)), "Removed <attname>");
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_NTFY_OA_SENDER)));
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_NTFY_OA_RECIPIENTS)));
    EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_NTFY_OA_ADMINS)));

    // The first action's text edited, the second action shown and changed,
    // the first shown again: the edit is still there.
    CvxSetText(admin.Control(IDC_NTFY_ACTION_TEXT), "Edited <from>");
    CvxSelectComboItem(admin.Control(IDC_NTFY_ACTION), 1);
    EXPECT_EQ(CvxGetText(admin.Control(IDC_NTFY_ACTION_TEXT)), "Attachment <attfile> quarantined");
    // Configure stored no options for the second action, so its boxes start clear. The click on
    // recipients below then makes the value 2, which is what Back reads after Apply.
    EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_NTFY_TARGET_SENDER)));
    CvxClick(admin.Control(IDC_NTFY_TARGET_RECIPIENTS));
    CvxSelectComboItem(admin.Control(IDC_NTFY_ACTION), 0);
    EXPECT_EQ(CvxGetText(admin.Control(IDC_NTFY_ACTION_TEXT)), "Edited <from>");
    // The message body's virus text, and the on-access administrators.
    CvxSelectComboItem(admin.Control(IDC_NTFY_REPLACE), 4);
    // Nothing was stored for this text. An empty field also shows that the text of the item
    // selected before did not stay behind.
    EXPECT_EQ(CvxGetText(admin.Control(IDC_NTFY_REPLACE_TEXT)), "");
    CvxSetText(admin.Control(IDC_NTFY_REPLACE_TEXT), "Body removed: <virus>");
    // Adds bit 4 to the stored 3, so 7 is expected in the directory.
    CvxClick(admin.Control(IDC_NTFY_OA_ADMINS));
    admin.Screenshot("notification_page.png");
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);

    Back b;
    EXPECT_EQ(b.T(PR_MSGQTINE), "Edited <from>");
    // Editing the text and switching actions must leave the first action's recipients at 5.
    EXPECT_EQ(b.N(PR_MSGOPTQTINE), 5u);
    EXPECT_EQ(b.T(PR_MSGQTATTACH), "Attachment <attfile> quarantined");
    EXPECT_EQ(b.N(PR_MSGOPTSQTATTACH), 2u);
    EXPECT_EQ(b.T(PR_MSGREPLACEATTACH), "Removed <attname>");
    EXPECT_EQ(b.T(PR_MSGREPLACEMSG_V), "Body removed: <virus>");
    EXPECT_EQ(b.N(PR_MSGOPTSOAADMIN), 7u);
    EXPECT_EQ(b.cfg->m_NotifyList.GetCount(), 1);  // the other pages' settings as stored
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(NotifyPage, AnUnknownPlaceholderKeepsTheSheetFromSavingAndLeadsToTheText) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kNotifyPage));
    // The message-deleted text is not checked; the general attachment block text is.
    CvxSelectComboItem(admin.Control(IDC_NTFY_ACTION), 4);
    CvxSetText(admin.Control(IDC_NTFY_ACTION_TEXT), "Deleted <whatever>");
    CvxSelectComboItem(admin.Control(IDC_NTFY_REPLACE), 1);
    CvxSetText(admin.Control(IDC_NTFY_REPLACE_TEXT), "Blocked <Virus>");
    // Moves away from the bad text before Apply, so the check has to cover texts that are not on
    // show, and the page has to select item 1 again by itself.
    CvxSelectComboItem(admin.Control(IDC_NTFY_REPLACE), 0);
    // Posted, not sent: the error box runs inside the handling of this message, so a sent one
    // would not return and the test would never get to answer the box.
    PostMessageA(admin.Sheet(), PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    char expected[512];
    // Placeholders are compared by case: <Virus> is refused although <virus> is in the list of
    // known ones. The line break inside that list is part of the expected message.
    snprintf(expected, sizeof expected, LanguageText(IDS_PLACEHOLDER_UNKNOWN).c_str(), "<Virus>",
             "<virus>,<attfile>,<attname>,<from>,<to>,<subject>,<time>,\n"
             "<messagestore>,<folder>,<qtine>,<timenow>,<ticket>,<datenow>,<reason>");
    EXPECT_TRUE(admin.AnswerMessageBox(expected));
    // The offending text is shown again, and nothing was written.
    EXPECT_TRUE(WaitFor([&] { return CvxGetText(admin.Control(IDC_NTFY_REPLACE_TEXT)) == "Blocked <Virus>"; }));
    EXPECT_EQ(SendMessageA(admin.Control(IDC_NTFY_REPLACE), CB_GETCURSEL, 0, 0), 1);
    // This text was acceptable by itself, so finding it unsaved shows that one bad text holds back
    // the page's other changes too.
    EXPECT_EQ(Back().T(PR_MSGDELMSG), "");

    // With the one bad text corrected the same Apply goes through, and the unchecked text is
    // stored with its unknown placeholder as typed.
    CvxSetText(admin.Control(IDC_NTFY_REPLACE_TEXT), "Blocked <virus>");
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    Back b;
    EXPECT_EQ(b.T(PR_MSGREPLACEATTACH_G), "Blocked <virus>");
    EXPECT_EQ(b.T(PR_MSGDELMSG), "Deleted <whatever>");
}

// ---- logging page

class LoggingPage : public Pages {
    void Configure(CConfigObject& cfg) override {
        cfg.SetProperty(PR_LOG_SYS, 1ul);
        cfg.SetProperty(PR_LOG_ERROR, 1ul);
        cfg.SetProperty(PR_LOG_USER, 1ul);  // no control shows it
        // A level, not a flag: 2 checks both the server log box and its events box, and 0 means
        // both are off.
        cfg.SetProperty(PR_LOG_SERVER, 2ul);
        cfg.SetProperty(PR_LOG_SIZE, 0ul);
        cfg.SetProperty(PR_LOG_PATH, CString("\\\\SRV\\C$\\logs\\log.mdb"));
        // Days without hours: the record limit counts.
        SetDword(CVX_LOGDB_KEY, "AppKeepDays", 7);
        SetDword(CVX_LOGDB_KEY, "AppKeepMinutes", 0);
        SetDword(CVX_LOGDB_KEY, "MaxAppRecords", 500);
        SetDword("MaxAppRecords", 500);
    }
};

// Goes from a record limit to days and back again, since each way of keeping must remove the
// registry values of the other.
TEST_F(LoggingPage, SwitchesBetweenKeepingByDaysAndByRecordsInBothKeys) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kLoggingPage));
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_LOG_SYS)));
    EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_LOG_WARN)));
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_LOG_SERVER)));
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_LOG_SERVER_EVENTS)));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_LOG_SIZE)), "1");  // a size of 0 shows as 1
    EXPECT_EQ(CvxGetText(admin.Control(IDC_LOG_PATH)), "\\\\SRV\\C$\\logs\\log.mdb");
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_LOG_KEEP_RECORDS)));
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_LOG_SIZE)));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_LOG_DAYS)));

    // The server's log off takes its second level with it; 30 days.
    CvxClick(admin.Control(IDC_LOG_SERVER));
    EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_LOG_SERVER_EVENTS)));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_LOG_SERVER_EVENTS)));
    CvxClick(admin.Control(IDC_LOG_KEEP_DAYS));
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_LOG_DAYS)));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_LOG_SIZE)));
    CvxSetText(admin.Control(IDC_LOG_DAYS), "30");
    admin.Screenshot("logging_page.png");
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    {
        Back b;
        EXPECT_EQ(b.N(PR_LOG_SERVER), 0u);
        // No control shows this property, so it must come through the save unchanged.
        EXPECT_EQ(b.N(PR_LOG_USER), 1u);
        EXPECT_EQ(b.N(PR_LOG_SYS), 1u);
        // The stored 0 was shown as 1 and is saved as 1, even though the size field was disabled
        // at the time of Apply.
        EXPECT_EQ(b.N(PR_LOG_SIZE), 1u);
        EXPECT_EQ(b.T(PR_LOG_PATH), "\\\\SRV\\C$\\logs\\log.mdb");
    }
    for (const char* key : {CVX_LOGDB_KEY, CVX_PRODUCT_KEY}) {
        // Hours and minutes start at 9 so that their sum is 0 only if zeros were really read from
        // the registry.
        DWORD days = 0, hours = 9, minutes = 9;
        EXPECT_TRUE(HasDword(key, "AppKeepDays", &days) && HasDword(key, "AppKeepHours", &hours) &&
                    HasDword(key, "AppKeepMinutes", &minutes))
            << key;
        EXPECT_EQ(days, 30u) << key;
        EXPECT_EQ(hours + minutes, 0u) << key;
        // The record limit has to be gone, not merely set to 0.
        EXPECT_FALSE(HasDword(key, "MaxAppRecords")) << key;
    }

    // Back to a record limit.
    CvxClick(admin.Control(IDC_LOG_KEEP_RECORDS));
    CvxSetText(admin.Control(IDC_LOG_SIZE), "250");
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    EXPECT_EQ(Back().N(PR_LOG_SIZE), 250u);
    for (const char* key : {CVX_LOGDB_KEY, CVX_PRODUCT_KEY}) {
        DWORD records = 0;
        EXPECT_TRUE(HasDword(key, "MaxAppRecords", &records)) << key;
        EXPECT_EQ(records, 250u) << key;
        // The opposite of the check above: with a record limit, none of the three time values may
        // be left in either key.
        for (const char* v : {"AppKeepDays", "AppKeepHours", "AppKeepMinutes"}) EXPECT_FALSE(HasDword(key, v)) << key << v;
    }
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(LoggingPage, ALogDatabaseOnThisServersDriveIsStoredThroughItsShare) {
    {
        // A fresh object that is not loaded first, so saving it replaces the log path that
        // Configure stored with none.
        std::unique_ptr<CConfigObject> cfg(NewConfig());
        StoreSheetBase(*cfg);
        ASSERT_EQ(cfg->SaveConfig(), S_OK);  // no log path
    }
    // The result is ignored because the folder may exist from an earlier run.
    CreateDirectoryA("C:\\logs", nullptr);
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kLoggingPage));
    // The file dialog is modal, so a click that waited for its handler would not return while the
    // dialog is open.
    CvxClickAsync(admin.Control(IDC_LOG_BROWSE));
    HWND files = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (files = FindDialog(admin.Pid(), LanguageText(IDS_MDB_TITLE))) != nullptr; }));
    // Depending on its style, the common file dialog has its name field as a combo box (cmb13) or
    // an edit control (edt1). GetDlgItem returns null for the one that is absent.
    for (int id : {cmb13, edt1})
        if (HWND h = GetDlgItem(files, id)) CvxSetText(h, "C:\\logs\\log.mdb");
    PostMessageA(files, WM_COMMAND, IDOK, 0);
    // The drive letter becomes its administrative share: on a computer named SRV, C:\logs\log.mdb
    // is stored as \\SRV\C$\logs\log.mdb.
    const std::string shared = "\\\\" + ComputerName() + "\\C$\\logs\\log.mdb";
    EXPECT_TRUE(WaitFor([&] { return CvxGetText(admin.Control(IDC_LOG_PATH)) == shared; }))
        << CvxGetText(admin.Control(IDC_LOG_PATH));
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    EXPECT_EQ(Back().T(PR_LOG_PATH), shared);
}

// ---- alerting page

// The tests of this program share one machine: no alert product, no runs.
class AlertingPage : public Pages {
protected:
    // Clears what an earlier test left behind. Both results are ignored, since a missing key or
    // file is the wanted state. Old run lines would break the comparisons with the whole file.
    void SetUp() override {
        Pages::SetUp();
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAlarionKey);
        DeleteFileA((WindowsFolder() + "\\alarcnfg.runs").c_str());
    }
    // The run log holds one line for each start: a folder, a tab, the arguments and a CRLF.
    std::string Runs() { return outsidetest::ReadWholeFile(WindowsFolder() + "\\alarcnfg.runs"); }
};

TEST_F(AlertingPage, SwitchesAlertingOnAndStartsTheConfigurationProgramFromTheServersShare) {
    CreateDirectoryA("C:\\Alarion", nullptr);
    // FALSE lets the copy overwrite one from an earlier run.
    ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + "alarcnfg.exe").c_str(), "C:\\Alarion\\alarcnfg.exe", FALSE));
    SetText(kAlarionKey, "szInstallDir", "C:\\Alarion\\");
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kAlertingPage));
    EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_ALERT_ENABLE)));  // not stored: off
    CvxClick(admin.Control(IDC_ALERT_ENABLE));
    admin.Screenshot("alerting_page.png");
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    EXPECT_EQ(Back().N(PR_ALERTING), 1u);

    // Each button starts the program on this computer from \\server\C$\Alarion.
    const std::string server = ComputerName();
    CvxClick(admin.Control(IDC_ALERT_MESSAGES));
    // Waits for the first line to be complete before the second button is clicked, so the order of
    // the lines is fixed.
    EXPECT_TRUE(WaitFor([&] { return Runs().find("\r\n") != std::string::npos; })) << Runs();
    CvxClick(admin.Control(IDC_ALERT_CONFIG));
    // Searches for a second CRLF just past the first: if the first is at position 40, the search
    // starts at 42.
    EXPECT_TRUE(WaitFor([&] { return Runs().find("\r\n", Runs().find("\r\n") + 2) != std::string::npos; }));
    EXPECT_EQ(Runs(), "C:\\Alarion\t/SERVER " + server + " /EDITMESSAGE\r\nC:\\Alarion\t/SERVER " + server + "\r\n");
}

TEST_F(AlertingPage, WithoutTheAlertProductTheStartErrorIsShownAndNothingRuns) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kAlertingPage));
    CvxClickAsync(admin.Control(IDC_ALERT_CONFIG));
    // Code 2 is Windows' ERROR_FILE_NOT_FOUND, which is also what opening a missing registry key
    // returns. SetUp has deleted the product's key.
    EXPECT_TRUE(admin.AnswerMessageBox("An Error occured trying to start Alarion Configuration - Error Code <2>"));
    EXPECT_EQ(Runs(), "");
}

// ---- read-only sheet

TEST_F(Pages, ReadOnlySheetShowsThePagesAndLeavesOnlyLookingAtThem) {
    {
        // Configure does nothing for this fixture, so the two texts are stored here by a second
        // save, before the program starts.
        std::unique_ptr<CConfigObject> cfg(NewConfig());
        StoreSheetBase(*cfg);
        cfg->SetProperty(PR_MSGQTINE, CString("first"));
        cfg->SetProperty(PR_MSGQTATTACH, CString("second"));
        ASSERT_EQ(cfg->SaveConfig(), S_OK);
    }
    Administrator admin("/readonly");
    ASSERT_TRUE(admin.Sheet());
    // One row for each page, with the controls that must stay enabled and those that must be
    // disabled. An empty list simply checks nothing.
    const struct {
        int page;
        std::vector<int> enabled, disabled;
    } cases[] = {
        {kLoggingPage, {IDC_LOG_VIEWER}, {IDC_LOG_SYS, IDC_LOG_SERVER, IDC_LOG_SIZE, IDC_LOG_KEEP_DAYS, IDC_LOG_BROWSE}},
        {kNotifyPage,
         {IDC_NTFY_ACTION, IDC_NTFY_REPLACE},
         {IDC_NTFY_ACTION_TEXT, IDC_NTFY_REPLACE_TEXT, IDC_NTFY_TARGET_SENDER, IDC_NTFY_OA_ADMINS}},
        {kAlertingPage, {}, {IDC_ALERT_ENABLE, IDC_ALERT_MESSAGES, IDC_ALERT_CONFIG}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(admin.ShowPage(c.page)) << c.page;
        for (int id : c.enabled) EXPECT_TRUE(IsWindowEnabled(admin.Control(id))) << c.page << " " << id;
        for (int id : c.disabled) EXPECT_FALSE(IsWindowEnabled(admin.Control(id))) << c.page << " " << id;
    }
    // The texts can still be looked at.
    ASSERT_TRUE(admin.ShowPage(kNotifyPage));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_NTFY_ACTION_TEXT)), "first");
    // The action list stays enabled on a read-only sheet, and selecting an item must still fill
    // the disabled text field.
    CvxSelectComboItem(admin.Control(IDC_NTFY_ACTION), 1);
    EXPECT_EQ(CvxGetText(admin.Control(IDC_NTFY_ACTION_TEXT)), "second");
}

}  // namespace
