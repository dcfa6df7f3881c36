// The administration page in the real Exchange Administrator stand-in
// (admin.exe, another process) over the test machine's directory: the page
// shows the stored configuration, a change made with window messages and
// Apply is in the directory afterwards and the scanning service republishes
// it; a section whose save fails is reported to the user; a section that
// could not be read is not written over; a read-only sheet. A screenshot of
// the page is saved for a person to look at.
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OnAccessBlock.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "resource.h"

#include <commctrl.h>
#include <dlgs.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Stored {
    ULONG type = 0, logSize = 0;
    CString dir, db;
    int notify = 0;
};

Stored ReadBack() {
    CConfigObject cfg;
    cfg.m_strServerName = ComputerName().c_str();
    EXPECT_EQ(cfg.DoLoadReally(), S_OK);
    Stored s;
    cfg.GetProperty(PR_QTINE_TYPE, &s.type);
    cfg.GetProperty(PR_LOG_SIZE, &s.logSize);
    cfg.GetProperty(PR_QTINE_DIRNAME, s.dir);
    cfg.GetProperty(PR_QTINE_DBNAME, s.db);
    s.notify = cfg.m_NotifyList.GetCount();
    return s;
}

class AdminSheet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Directory(true));
        CConfigObject cfg;
        cfg.m_strServerName = ComputerName().c_str();
        BYTE eid[4] = {1, 2, 3, 4};
        for (const char* who : {"alice", "bob"})
            cfg.m_NotifyList.AddTail(new CNotifyObject("Corvane\\Lab", who, "EX", eid, sizeof eid,
                                                       CString("/o=Corvane/ou=Lab/cn=Recipients/cn=") + who));
        cfg.SetProperty(PR_QTINE_TYPE, 1ul);
        cfg.SetProperty(PR_QTINE_DIRNAME, CString("C:\\qtine"));
        cfg.SetProperty(PR_LOG_SIZE, 777ul);
        ASSERT_EQ(cfg.SaveConfig(), S_OK);
    }
};

TEST_F(AdminSheet, ShowsTheStoredConfigurationAndAppliesAChangeThatTheServiceRepublishes) {
    ASSERT_TRUE(StartScanningService());
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* block = static_cast<const VSCONFIG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(VSCONFIG)));
    ASSERT_TRUE(block);
    EXPECT_STREQ(block->QuarantineLocation, "C:\\qtine");
    CreateDirectoryA("C:\\qt", nullptr);
    const std::string dbPath = "\\\\" + ComputerName() + "\\C$\\qt\\qtine.mdb";
    {
        Administrator admin("");
        ASSERT_TRUE(admin.Sheet()) << "no sheet";
        // What the directory holds.
        EXPECT_EQ(CvxGetText(admin.Control(IDC_QT_LOCATION)), "C:\\qtine");
        EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_QT_FOLDER)));
        EXPECT_EQ(SendMessageA(admin.Control(IDC_NOTIFY_LIST), LVM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(CvxGetText(admin.Control(IDC_ENGINE_TIMEOUT)), "60");
        EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_QT_VIEWER)));

        // A quarantine database picked on this server's drive C, and a new engine time-out.
        CvxClick(admin.Control(IDC_QT_DATABASE));
        EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_QT_VIEWER)));
        CvxClickAsync(admin.Control(IDC_CHANGE_QT));
        HWND files = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (files = FindDialog(admin.Pid(), LanguageText(IDS_MDB_TITLE))) != nullptr; }));
        for (int id : {cmb13, edt1})
            if (HWND h = GetDlgItem(files, id)) CvxSetText(h, "C:\\qt\\qtine.mdb");
        PostMessageA(files, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return CvxGetText(admin.Control(IDC_QT_LOCATION)) == dbPath; }))
            << CvxGetText(admin.Control(IDC_QT_LOCATION));
        CvxSetText(admin.Control(IDC_ENGINE_TIMEOUT), "5");
        CvxSaveWindowPng(admin.Sheet(), ScreenshotPath("administration_page.png").c_str());
        CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);

        // Another process reads the directory: the new location, the rest as stored.
        Stored s = ReadBack();
        EXPECT_EQ(s.type, 2u);
        EXPECT_EQ(s.db, dbPath.c_str());
        EXPECT_EQ(s.dir, "C:\\qtine");
        EXPECT_EQ(s.notify, 2);
        EXPECT_EQ(s.logSize, 777u);
        EXPECT_EQ(RegDword("EngineTimeout"), 300000u);
        // The service was told to reload, and published the new location.
        EXPECT_TRUE(WaitFor([&] { return dbPath == block->QuarantineLocation; }, 60000)) << block->QuarantineLocation;
        EXPECT_EQ(admin.PressOkAndWait(), 0);
    }
    UnmapViewOfFile(block);
    CloseHandle(map);
    TestService("Mirlo32Service", false);
}

TEST_F(AdminSheet, AFailedSaveOfOneSectionIsReportedAndTheOtherSectionsAreSaved) {
    // No scanning service here: the test reads the reload message itself.
    HANDLE slot = CreateMailslotA("\\\\.\\mailslot\\TRSKUPDATE", 0, 30000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    Administrator admin("/failwrite TRSKLOG");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_EQ(SendMessageA(admin.Control(IDC_NOTIFY_LIST), LVM_GETITEMCOUNT, 0, 0), 2);
    CvxClick(admin.Control(IDC_REMOVE_MB));  // the first mailbox is selected
    EXPECT_EQ(SendMessageA(admin.Control(IDC_NOTIFY_LIST), LVM_GETITEMCOUNT, 0, 0), 1);
    PostMessageA(admin.Sheet(), PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);  // the failure is shown modally
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_SAVE_FAILED)));
    EXPECT_TRUE(WaitFor([] { return ReadBack().notify == 1; }));
    EXPECT_EQ(ReadBack().logSize, 777u);
    // The failure is reported, and the service is still told to reload.
    char msg[64] = "";
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(slot, msg, sizeof msg, &got, nullptr));
    EXPECT_EQ(std::string(msg, got).rfind("UPDATE<", 0), 0u);
    EXPECT_EQ(msg[got - 1], '\0');
    CloseHandle(slot);
}

TEST_F(AdminSheet, ASectionThatCouldNotBeReadIsNotWrittenOver) {
    Administrator admin("/failread TRSKLOG");
    ASSERT_TRUE(admin.Sheet());
    CvxClick(admin.Control(IDC_REMOVE_MB));
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    Stored s = ReadBack();
    EXPECT_EQ(s.notify, 1);
    EXPECT_EQ(s.logSize, 777u);  // not the defaults the page had for the unread section
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(AdminSheet, KeepsOneMailboxAndTheEngineTimeOutWithinItsRange) {
    SetDword("EngineTimeout", 59999);  // below a minute: the default hour
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    EXPECT_EQ(CvxGetText(admin.Control(IDC_ENGINE_TIMEOUT)), "60");
    CvxSetText(admin.Control(IDC_ENGINE_TIMEOUT), "");
    EXPECT_EQ(CvxGetText(admin.Control(IDC_ENGINE_TIMEOUT)), "1");
    CvxClick(admin.Control(IDC_REMOVE_MB));
    CvxClickAsync(admin.Control(IDC_REMOVE_MB));  // the last one stays
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_LAST_MAILBOX)));
    EXPECT_EQ(SendMessageA(admin.Control(IDC_NOTIFY_LIST), LVM_GETITEMCOUNT, 0, 0), 1);
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    EXPECT_EQ(RegDword("EngineTimeout"), 60000u);
    EXPECT_EQ(ReadBack().notify, 1);
}

TEST_F(AdminSheet, AddsAMailboxFromTheAddressBookOnce) {
    ASSERT_TRUE(TestService("MSExchangeIS", true));
    Administrator admin("/mailbox Administrator");
    ASSERT_TRUE(admin.Sheet());
    for (int round = 0; round < 2; ++round) {
        CvxClickAsync(admin.Control(IDC_ADD_MB));
        HWND book = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (book = FindDialog(admin.Pid(), LanguageText(IDS_ADDRESS_CAPTION))) != nullptr; }));
        HWND list = GetDlgItem(book, 1001);
        LRESULT at = SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("Administrator"));
        ASSERT_NE(at, LB_ERR);
        SendMessageA(list, LB_SETSEL, TRUE, at);
        PostMessageA(book, WM_COMMAND, IDOK, 0);
        // The second choice of the same mailbox adds nothing.
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(book); }));
        EXPECT_EQ(SendMessageA(admin.Control(IDC_NOTIFY_LIST), LVM_GETITEMCOUNT, 0, 0), 3);
    }
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    CConfigObject cfg;
    cfg.m_strServerName = ComputerName().c_str();
    ASSERT_EQ(cfg.DoLoadReally(), S_OK);
    bool found = false;
    for (POSITION pos = cfg.m_NotifyList.GetHeadPosition(); pos;) {
        auto* n = static_cast<CNotifyObject*>(cfg.m_NotifyList.GetNext(pos));
        if (n->m_strDisplayName != "Administrator") continue;
        found = true;
        EXPECT_EQ(n->m_strOrgSite, "Corvane\\Lab");
        EXPECT_EQ(n->m_strEmailAddress, "/o=Corvane/ou=Lab/cn=Recipients/cn=Administrator");
        EXPECT_EQ(n->m_strAddressType, "EX");
        EXPECT_GT(n->m_cbEntryID, 0u);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(cfg.m_NotifyList.GetCount(), 3);
}

TEST_F(AdminSheet, WithoutAQuarantineTypeTheFolderTypeShowsAndAnEmptyFolderIsRefused) {
    CConfigObject fresh;  // quarantine type -1, no paths
    fresh.m_strServerName = ComputerName().c_str();
    ASSERT_EQ(fresh.SaveConfig(), S_OK);
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_QT_FOLDER)));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_QT_LOCATION)), "");
    PostMessageA(admin.Sheet(), PSM_PRESSBUTTON, PSBTN_OK, 0);
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_EMPTY_LOCATION)));
    // The sheet stays open and nothing was written.
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(admin.Sheet()) != FALSE; }));
    EXPECT_TRUE(IsWindow(admin.Sheet()));
    ULONG type = 0;
    CConfigObject back;
    back.m_strServerName = ComputerName().c_str();
    back.DoLoadReally();
    back.GetProperty(PR_QTINE_TYPE, &type);
    EXPECT_EQ(type, 0xFFFFFFFFu);
}

TEST_F(AdminSheet, ReadOnlySheetShowsTheSettingsAndCannotChangeThem) {
    Administrator admin("/readonly");
    ASSERT_TRUE(admin.Sheet());
    EXPECT_EQ(CvxGetText(admin.Control(IDC_QT_LOCATION)), "C:\\qtine");
    for (int id : {IDC_NOTIFY_LIST, IDC_ADD_MB, IDC_ENGINE_TIMEOUT, IDC_QT_DATABASE, IDC_CHANGE_QT})
        EXPECT_FALSE(IsWindowEnabled(admin.Control(id))) << id;
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_OBJECT_NAME)));  // labels stay
    // The sheet offers only to close it.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(admin.Sheet(), IDCANCEL)));
    EXPECT_EQ(CvxGetText(GetDlgItem(admin.Sheet(), IDOK)), "Close");
}

}  // namespace
