// The Schedule page and the scan-task sheet in the real Exchange
// Administrator stand-in (admin.exe, another process) over the test
// machine's directory and registry: the stored events are listed with their
// type, description and next run, a finished one-time event is dropped, a
// change of the run state in the registry refreshes the list, and a task
// added, edited and removed through the sheet is in the directory after
// Apply, with the server's run state of its name deleted. Screenshots of the
// page and of both pages of the sheet are saved for a person to look at.
#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "resource.h"

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

enum { kSchedulePage = 6 };  // after on-access 3, on-demand 4 and update 5

CConfigObject* NewConfig() {
    auto* cfg = new CConfigObject;
    cfg->m_strServerName = ComputerName().c_str();
    return cfg;
}

CTime Today(int nDays, int nHour) {
    CTime now = CTime::GetCurrentTime();
    return CTime(now.GetYear(), now.GetMonth(), now.GetDay(), nHour, 0, 0) + CTimeSpan(nDays, 0, 0, 0);
}

CEventObject* NewEvent(const char* name, LONG type, CTime start, const char* description = "") {
    auto* e = new CEventObject;
    e->SetName(name);
    e->SetDescription(description);
    e->m_nType = type;
    e->m_nUnit = 1;
    e->m_nInterval = 1;
    e->SetStartTime(start);
    e->SetUntilTime(start);
    return e;
}

// {last run, last trigger} of an event under "CurrentEvents".
void SetRunState(const char* name, CTime lastRun) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    DWORD data[2] = {static_cast<DWORD>(lastRun.GetTime()), static_cast<DWORD>(lastRun.GetTime())};
    RegSetValueExA(h, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data), sizeof data);
    RegCloseKey(h);
}

bool HasRunState(const char* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    bool found = RegQueryValueExA(h, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(h);
    return found;
}

// The directory's events as another process reads them.
struct Back {
    std::unique_ptr<CConfigObject> cfg{NewConfig()};
    Back() { EXPECT_EQ(cfg->DoLoadReally(), S_OK); }
    CEventObject* Find(const char* name) {
        for (POSITION pos = cfg->m_EventList.GetHeadPosition(); pos;) {
            auto* e = static_cast<CEventObject*>(cfg->m_EventList.GetNext(pos));
            if (e->GetName() == name) return e;
        }
        return nullptr;
    }
};

int Rows(HWND list) { return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

int RowOf(HWND list, const char* name) {
    for (int i = 0; i < Rows(list); ++i)
        if (ListItemText(list, i) == name) return i;
    return -1;
}

class SchedulePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Directory(true));
        std::unique_ptr<CConfigObject> cfg(NewConfig());
        StoreSheetBase(*cfg);
        cfg->SetProperty(PR_ODSCANWHAT, 1ul);
        cfg->m_EventList.AddTail(NewEvent("Daily", 1, Today(-1, 10), "Every\tday\r\nat ten"));
        cfg->m_EventList.AddTail(NewEvent("Finished", 0, Today(-2, 10)));
        cfg->m_EventList.AddTail(NewEvent("Pending", 0, Today(1, 10)));
        ASSERT_EQ(cfg->SaveConfig(), S_OK);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY);  // no run state of an earlier test
        SetRunState("Finished", Today(-1, 10));
        SetRunState("NewScan", Today(-1, 10));  // a run state left by an earlier task of the name
    }
};

// The scan-task sheet that Add or Edit opened.
HWND WaitForTaskSheet(const Administrator& admin) {
    HWND sheet = nullptr;
    WaitFor([&] { return (sheet = FindDialog(admin.Pid(), LanguageText(IDS_SP_SHEET_CAPTION))) != nullptr; });
    return sheet;
}

void Shot(HWND h, const char* name) {
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SendMessageA(h, WM_NULL, 0, 0);  // the sheet's thread has painted
    CvxSaveWindowPng(h, ScreenshotPath(name).c_str());
}

bool WaitClosed(HWND h) {
    return WaitFor([&] { return !IsWindow(h) || !IsWindowVisible(h); });
}

// A once-event due since yesterday that has not run, listed right after "Daily".
void AddOverdue() {
    std::unique_ptr<CConfigObject> cfg(NewConfig());
    ASSERT_EQ(cfg->DoLoadReally(), S_OK);
    for (POSITION pos = cfg->m_EventList.GetHeadPosition(); pos;) {
        POSITION at = pos;
        if (static_cast<CEventObject*>(cfg->m_EventList.GetNext(pos))->GetName() == "Daily") {
            cfg->m_EventList.InsertAfter(at, NewEvent("Overdue", 0, Today(-1, 10)));
            break;
        }
    }
    ASSERT_EQ(cfg->SaveConfig(), S_OK);
}

}  // namespace

TEST_F(SchedulePage, ListsAddsEditsAndRemovesTasksAndSavesThem) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kSchedulePage));
    HWND list = admin.Control(IDC_SP_LIST);
    ASSERT_TRUE(list);

    // The finished one-time event is gone; once-events come first.
    ASSERT_EQ(Rows(list), 2);
    EXPECT_EQ(ListItemText(list, 0), "Pending");
    EXPECT_EQ(ListItemText(list, 0, 1), LanguageText(IDS_SP_ONCE));
    EXPECT_EQ(ListItemText(list, 0, 3), LanguageText(IDS_SP_UNKNOWN));
    EXPECT_NE(ListItemText(list, 0, 4), "");
    EXPECT_EQ(ListItemText(list, 1), "Daily");
    EXPECT_EQ(ListItemText(list, 1, 1), LanguageText(IDS_SP_REPEATING));
    EXPECT_EQ(ListItemText(list, 1, 2), "Every day  at ten");
    const std::string next = ListItemText(list, 1, 4);
    EXPECT_NE(next, "");
    EXPECT_NE(next, " - ");
    admin.Screenshot("schedule_page.png");

    // The scheduler's run of the pending event reaches the page through the
    // registry watcher: a one-time event that ran shows no next run.
    SetRunState("Pending", CTime::GetCurrentTime() - CTimeSpan(60));
    EXPECT_TRUE(WaitFor([&] { return ListItemText(list, 0, 4).empty(); })) << ListItemText(list, 0, 4);

    // Add: a task of the selected mailboxes without any chosen falls back to
    // scanning all, and says so.
    CvxClickAsync(admin.Control(IDC_SP_ADD));
    HWND sheet = WaitForTaskSheet(admin);
    ASSERT_TRUE(sheet);
    CvxSetText(CvxFindControl(sheet, IDC_SCHED_NAME), "NewScan");
    CvxSetText(CvxFindControl(sheet, IDC_SCHED_DESCRIPTION), "Mailboxes");
    Shot(sheet, "scan_task_when.png");
    ASSERT_TRUE(SendMessageA(sheet, PSM_SETCURSEL, 1, 0));
    HWND scanWhat = CvxFindControl(sheet, IDC_OD_SCANWHAT);
    ASSERT_TRUE(scanWhat);
    EXPECT_EQ(SendMessageA(scanWhat, CB_GETCOUNT, 0, 0), 9);  // no headings while closed
    CvxSelectComboItem(scanWhat, 1);
    EXPECT_TRUE(IsWindowEnabled(CvxFindControl(sheet, IDC_OD_SELECT)));
    Shot(sheet, "scan_task_what.png");
    PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    EXPECT_EQ(admin.AnswerAnyMessageBox(), LanguageText(IDS_ST_NO_TARGETS));
    ASSERT_TRUE(WaitClosed(sheet));
    ASSERT_TRUE(WaitFor([&] { return Rows(list) == 3; }));
    EXPECT_EQ(RowOf(list, "NewScan"), 0);  // once-events by name, then the repeating "Daily"
    EXPECT_FALSE(HasRunState("NewScan"));
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    {
        Back b;
        CEventObject* e = b.Find("NewScan");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetDescription(), "Mailboxes");
        EXPECT_EQ(e->m_nType, 0);
        EXPECT_EQ(e->m_nScanType, 0);
        EXPECT_TRUE(e->m_ScanList.IsEmpty());
        EXPECT_EQ(b.Find("Finished"), nullptr);
        EXPECT_TRUE(b.Find("Daily"));
        ULONG what = 9;
        b.cfg->GetProperty(PR_ODSCANWHAT, &what);
        EXPECT_EQ(what, 0u);
    }

    // Edit: the name stays locked; the description changes.
    SelectListItem(list, RowOf(list, "NewScan"));
    CvxClickAsync(admin.Control(IDC_SP_EDIT));
    sheet = WaitForTaskSheet(admin);
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(IsWindowEnabled(CvxFindControl(sheet, IDC_SCHED_NAME)));
    EXPECT_EQ(CvxGetText(CvxFindControl(sheet, IDC_SCHED_DESCRIPTION)), "Mailboxes");
    CvxSetText(CvxFindControl(sheet, IDC_SCHED_DESCRIPTION), "Edited");
    PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    ASSERT_TRUE(WaitClosed(sheet));
    ASSERT_TRUE(WaitFor([&] { return ListItemText(list, RowOf(list, "NewScan"), 2) == "Edited"; }));

    // Remove takes the selected event only.
    SelectListItem(list, RowOf(list, "Daily"));
    CvxClick(admin.Control(IDC_SP_REMOVE));
    EXPECT_EQ(Rows(list), 2);
    EXPECT_EQ(RowOf(list, "Daily"), -1);
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    {
        Back b;
        CEventObject* e = b.Find("NewScan");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetDescription(), "Edited");
        EXPECT_EQ(b.Find("Daily"), nullptr);
        EXPECT_TRUE(b.Find("Pending"));
    }
}

TEST_F(SchedulePage, ARefusedNameIsAskedForAgainShowingTheNameAndWhy) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kSchedulePage));
    HWND list = admin.Control(IDC_SP_LIST);
    ASSERT_EQ(Rows(list), 2);
    CvxClickAsync(admin.Control(IDC_SP_ADD));
    HWND sheet = WaitForTaskSheet(admin);
    ASSERT_TRUE(sheet);
    // A quote would reach the scanner's command line.
    CvxSetText(CvxFindControl(sheet, IDC_SCHED_NAME), "Bad\"One");
    PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    const struct {
        const char* shown;
        UINT message;
        const char* answer;
    } asks[] = {{"Bad\"One", IDS_EVT_BLANK, "daily"},  // then a listed name in other letters
                {"daily", IDS_EVT_EXISTS, "Second"}};
    for (const auto& a : asks) {
        HWND ask = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (ask = FindDialog(admin.Pid(), "Scan Name")) != nullptr; })) << a.shown;
        EXPECT_EQ(CvxGetText(GetDlgItem(ask, IDC_EVT_NAME)), a.shown);
        EXPECT_EQ(CvxGetText(GetDlgItem(ask, IDC_EVT_MESSAGE)), LanguageText(a.message));
        CvxSetText(GetDlgItem(ask, IDC_EVT_NAME), a.answer);
        PostMessageA(ask, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(WaitClosed(ask));
    }
    ASSERT_TRUE(WaitFor([&] { return Rows(list) == 3; }));
    EXPECT_GE(RowOf(list, "Second"), 0);
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    Back b;
    EXPECT_TRUE(b.Find("Second"));
    EXPECT_EQ(b.Find("Bad\"One"), nullptr);
}

TEST_F(SchedulePage, RemoveGoesOnPastAnEventTheRefillDrops) {
    // "Overdue" runs while the page is not in front, so the list still
    // shows it; the refill after Remove drops it from under the walk.
    AddOverdue();
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kSchedulePage));
    HWND list = admin.Control(IDC_SP_LIST);
    ASSERT_EQ(Rows(list), 3);
    ASSERT_TRUE(admin.ShowPage(0));
    SetRunState("Overdue", CTime::GetCurrentTime() - CTimeSpan(60));
    ASSERT_TRUE(admin.ShowPage(kSchedulePage));
    list = admin.Control(IDC_SP_LIST);
    ASSERT_EQ(Rows(list), 3);
    SelectListItem(list, RowOf(list, "Daily"));
    CvxClick(admin.Control(IDC_SP_REMOVE));
    EXPECT_EQ(Rows(list), 1);
    EXPECT_EQ(ListItemText(list, 0), "Pending");
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    Back b;
    EXPECT_EQ(b.Find("Daily"), nullptr);
    EXPECT_EQ(b.Find("Overdue"), nullptr);
    EXPECT_TRUE(b.Find("Pending"));
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

TEST_F(SchedulePage, TwoPagesOnOneComputerBothRefreshAndBothClose) {
    AddOverdue();
    Administrator first(""), second("");
    ASSERT_TRUE(first.Sheet());
    ASSERT_TRUE(second.Sheet());
    ASSERT_TRUE(first.ShowPage(kSchedulePage));
    ASSERT_TRUE(second.ShowPage(kSchedulePage));
    const HWND lists[2] = {first.Control(IDC_SP_LIST), second.Control(IDC_SP_LIST)};
    const HWND secondPage = second.Page();
    for (HWND l : lists) ASSERT_NE(ListItemText(l, RowOf(l, "Pending"), 4), "");
    // The second page leaves the front and stops its watcher; the first's
    // goes on. Posted: a page that hangs in its stop must not hang the test.
    PostMessageA(second.Sheet(), PSM_SETCURSEL, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(secondPage); }));
    SetRunState("Pending", CTime::GetCurrentTime() - CTimeSpan(60));
    EXPECT_TRUE(WaitFor([&] { return ListItemText(lists[0], RowOf(lists[0], "Pending"), 4).empty(); }));
    // Back in front, both pages hear the next change.
    PostMessageA(second.Sheet(), PSM_SETCURSEL, kSchedulePage, 0);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(secondPage) != FALSE; }));
    SetRunState("Overdue", CTime::GetCurrentTime() - CTimeSpan(30));
    for (HWND l : lists) EXPECT_TRUE(WaitFor([&] { return RowOf(l, "Overdue") < 0; }));  // ran, and not known
    EXPECT_EQ(first.PressOkAndWait(), 0);
    EXPECT_EQ(second.PressOkAndWait(), 0);
}
