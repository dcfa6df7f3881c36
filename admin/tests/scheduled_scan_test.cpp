// A scheduled scan end to end on the stand-in server: a repeating scan task
// added on the Schedule page of the real Exchange Administrator stand-in
// (admin.exe) and applied reaches the running scanning service, whose
// scheduler starts the scanner Brelm once the service's clock (moved ahead
// through its test-only setting) passes the task's start; the scanner finds
// the EICAR message that arrived while nothing scanned, a task whose
// targets leave out that mailbox does not, and the repeating task stays on
// the page and in the server's configuration.
#include "BsCaller.h"
#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "SheetTestKit.h"
#include "TestKit.h"
#include "WaitTimes.h"
#include "resource.h"

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <string>

namespace {

enum { kSchedulePage = 6 };
const char kRecipient[] = "bob@lab.corvane.example";

std::string Runs() { return testkit::ReadWholeFile(testkit::SystemDir() + "..\\Brelm.runs"); }

// The scheduler's last run of the event (0 when it has none).
DWORD LastRun(const char* name) {
    HKEY h = nullptr;
    DWORD state[2] = {}, cb = sizeof state;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
    if (RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(state), &cb) != ERROR_SUCCESS) state[0] = 0;
    RegCloseKey(h);
    return state[0];
}

void DeliverWithEicar() {
    const std::string file = testkit::NewFolder("schedmail") + "eicar.eml";
    const std::string mime = std::string("From: <carol@example.org>\r\nTo: <") + kRecipient +
                             ">\r\nSubject: Invoice\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                             "--b1\r\nContent-Type: text/plain\r\n\r\nPlease look.\r\n"
                             "--b1\r\nContent-Type: application/octet-stream; name=\"file.com\"\r\n"
                             "Content-Disposition: attachment; filename=\"file.com\"\r\n\r\n" +
                             BsEicar() + "\r\n--b1--\r\n";
    ASSERT_TRUE(testkit::WriteWholeFile(file, mime));
    ASSERT_EQ(0, testkit::RunCaptured(std::string("\"C:\\exchsrvr\\bin\\deliver.exe\" --from carol@example.org --to ") +
                                      kRecipient + " \"" + file + "\"")
                     .exitCode);
}

int RowOf(HWND list, const char* name) {
    const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < rows; ++i)
        if (ListItemText(list, i) == name) return i;
    return -1;
}

}  // namespace

TEST(ScheduledScan, ATaskSavedOnTheSchedulePageRunsTheScannerAtItsTimeWhichFindsTheEicarMessage) {
    std::string missing;
    ASSERT_TRUE(BsUseTestDaemon(&missing)) << missing;
    ASSERT_TRUE(Directory(true));
    {
        CConfigObject cfg;
        cfg.m_strServerName = ComputerName().c_str();
        StoreSheetBase(cfg);
        ASSERT_EQ(cfg.SaveConfig(), S_OK);
    }
    ASSERT_TRUE(TestService("MSExchangeIS", true));
    ASSERT_EQ(0, testkit::RunCaptured(std::string("\"C:\\exchsrvr\\bin\\mailbox.exe\" --create ") + kRecipient + " bob")
                     .exitCode);
    ASSERT_NO_FATAL_FAILURE(DeliverWithEicar());
    // No on-access scanning: only the scheduled scan can find the message.
    ASSERT_TRUE(StartScanningService(0));

    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kSchedulePage));
    HWND list = admin.Control(IDC_SP_LIST);
    ASSERT_TRUE(list);

    // A daily task; its start is the sheet's default, a few minutes ahead.
    CvxClickAsync(admin.Control(IDC_SP_ADD));
    HWND sheet = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (sheet = FindDialog(admin.Pid(), LanguageText(IDS_SP_SHEET_CAPTION))) != nullptr; }));
    CvxSetText(CvxFindControl(sheet, IDC_SCHED_NAME), "Nightly");
    SendMessageA(CvxFindControl(sheet, IDC_SCHED_TIMEBASED), BM_CLICK, 0, 0);
    PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(sheet) || !IsWindowVisible(sheet); }));
    ASSERT_TRUE(WaitFor([&] { return RowOf(list, "Nightly") >= 0; }));
    const int row = RowOf(list, "Nightly");
    EXPECT_EQ(ListItemText(list, row, 1), LanguageText(IDS_SP_REPEATING));
    EXPECT_NE(ListItemText(list, row, 4), "");
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    EXPECT_EQ(Runs().find("/TYPE=Schedule"), std::string::npos) << Runs();
    {
        // A second task whose targets leave out bob's mailbox, where the
        // EICAR message lies.
        CConfigObject cfg;
        cfg.m_strServerName = ComputerName().c_str();
        ASSERT_EQ(cfg.DoLoadReally(), S_OK);
        CEventObject* nightly = nullptr;
        for (POSITION pos = cfg.m_EventList.GetHeadPosition(); pos && !nightly;) {
            auto* e = static_cast<CEventObject*>(cfg.m_EventList.GetNext(pos));
            if (e->GetName() == "Nightly") nightly = e;
        }
        ASSERT_TRUE(nightly);
        auto* others = new CEventObject(*nightly);
        others->SetName("Others");
        others->m_nScanType = 2;  // all but the targets
        others->m_ScanList.AddTail(new CScanObject("bob", nullptr, 0, 0, 0));
        cfg.m_EventList.AddTail(others);
        ASSERT_EQ(cfg.SaveConfig(), S_OK);
        // The scanning service reloads on the editor's signal.
        HANDLE slot = CreateFileA("\\\\.\\mailslot\\TRSKUPDATE", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(slot, INVALID_HANDLE_VALUE);
        const std::string update = "UPDATE<" + std::to_string(GetTickCount()) + ">";
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(slot, update.c_str(), static_cast<DWORD>(update.size()), &put, nullptr));
        CloseHandle(slot);
    }

    // An hour later on the service's clock the task is due.
    const DWORD before = static_cast<DWORD>(CvxScheduleNow());
    SetDword(CVX_TEST_CLOCK_AHEAD, 3600);
    // The scan line of the event's run (the two may run at once).
    auto ran = [](const std::string& event) -> std::string {
        const std::string runs = Runs();
        const size_t scan = runs.find("scan\tevent=" + event + " ");
        return scan == std::string::npos ? std::string() : runs.substr(scan, runs.find('\n', scan) - scan);
    };
    ASSERT_TRUE(testkit::WaitUntil([&] { return !ran("Nightly").empty() && !ran("Others").empty(); }, 120000)) << Runs();
    EXPECT_NE(ran("Nightly").find("infected=1"), std::string::npos) << Runs();
    EXPECT_NE(ran("Others").find("infected=0"), std::string::npos) << Runs();  // bob's mailbox stayed unscanned
    EXPECT_GE(LastRun("Nightly"), before + 3600);

    // A repeating task stays, on the page (its next run follows its start
    // and the page's own clock) and in the server's configuration.
    const int after = RowOf(list, "Nightly");
    ASSERT_GE(after, 0);
    EXPECT_EQ(ListItemText(list, after, 1), LanguageText(IDS_SP_REPEATING));
    EXPECT_NE(ListItemText(list, after, 4), " - ");
    CConfigObject back;
    back.m_strServerName = ComputerName().c_str();
    ASSERT_EQ(back.DoLoadReally(), S_OK);
    bool stored = false;
    for (POSITION pos = back.m_EventList.GetHeadPosition(); pos;)
        stored |= static_cast<CEventObject*>(back.m_EventList.GetNext(pos))->GetName() == "Nightly";
    EXPECT_TRUE(stored);
    admin.Screenshot("schedule_page_after_run.png");
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}
