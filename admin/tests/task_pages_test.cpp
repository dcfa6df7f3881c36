// The scan tasks' schedule page with its date edits, calendar and spinners,
// and the attachment scan options, incremental-scan and event-name dialogs,
// run on a thread of their own over the English language DLL and driven
// with window messages: typed and picked dates land in the page, the
// spinners step with wrap and stop at their limits, the timing is refused
// with the page's messages, and the dialogs give back what was changed on
// OK. The short-date and time settings come from WIN.INI as the test sets
// them. A screenshot of the page, the calendar and the dialogs is saved.
#include "DialogTestKit.h"
#include "GuiTestKit.h"
#include "Mailbox.h"
#include "OutsideTestKit.h"
#include "SchedDlg.h"
#include "TaskDialogs.h"
#include "TestKit.h"
#include "resource.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Serves both as the caption of the sheet and as the text WaitForDialog looks for, so the two
// cannot drift apart.
const char kSheet[] = "Scan Task";

// GetFocus sees only the calling thread's windows, and the sheet runs on another thread, so the
// focus is read through GetGUIThreadInfo. That call needs the structure's size filled in first.
// Gives null when it fails or nothing has the focus.
HWND FocusOf(const CvxGuiThread& ui) {
    GUITHREADINFO info{sizeof info};
    return ::GetGUIThreadInfo(ui.ThreadId(), &info) ? info.hwndFocus : nullptr;
}

// Sends the characters one by one, so the edit's own key handling sees each of them, which setting
// the whole text would bypass. With bReplaceAll the first character overwrites the selected text;
// an empty text only selects and deletes nothing. SendMessage returns after the edit has handled
// the key, so the result can be read at once.
void Type(HWND hEdit, const char* text, bool bReplaceAll = true) {
    if (bReplaceAll) SendMessageA(hEdit, EM_SETSEL, 0, -1);
    for (const char* p = text; *p; ++p) SendMessageA(hEdit, WM_CHAR, static_cast<unsigned char>(*p), 1);
}

// The position is in client coordinates of h. The real mouse pointer does not move.
void ClickAt(HWND h, int x, int y) {
    SendMessageA(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageA(h, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

// The upper-left and lower-right halves of a square of diagonal arrows.
void ClickArrow(HWND hArrows, bool bUp) {
    RECT r;
    GetClientRect(hArrows, &r);
    // Two pixels in from a corner is well away from the diagonal that parts the halves.
    ClickAt(hArrows, bUp ? 2 : r.right - 2, bUp ? 2 : r.bottom - 2);
}

// Day and month with two digits, the same form as the dd.MM.yyyy that SetUp writes, so the result
// can be compared with an edit's text.
std::string Dmy(const CTime& t) { return static_cast<LPCSTR>(t.Format("%d.%m.%Y")); }

class TaskPages : public ::testing::Test {
protected:
    // Fixes the date and time form, so the expected texts do not depend on the machine's regional
    // settings. With iTLzero "0" a morning hour reads "8:30", with "1" it would be "08:30". The
    // spinner test changes that value, and this sets it back for the next test.
    void SetUp() override {
        ASSERT_TRUE(UseLanguageDll());
        WriteProfileStringA("Intl", "sDate", ".");
        WriteProfileStringA("Intl", "sShortDate", "dd.MM.yyyy");
        WriteProfileStringA("intl", "sTime", ":");
        WriteProfileStringA("intl", "iTLzero", "0");
    }
    static std::vector<std::string> Texts(const CvxScriptedMessageBoxes& boxes) {
        std::vector<std::string> out;
        for (const auto& p : boxes.Prompts()) out.emplace_back(p.strText);
        return out;
    }
};

// Runs the page in a sheet of its own (set the page up before Start); the
// sheet's result comes back from Join.
struct SheetRun {
    // Declared before gui, so it is destroyed after it. The tests also read the page's members
    // once the sheet has closed.
    CSchedDlg page;
    std::unique_ptr<CvxGuiThread> gui;
    HWND sheet = nullptr;
    void Start() {
        // The sheet is built and run inside the thread function because a window belongs to the
        // thread that creates it, and DoModal has to pump that thread's messages. The local sheet
        // is the MFC object; the member of the same name is the window handle the test works with.
        gui = std::make_unique<CvxGuiThread>([this]() -> INT_PTR {
            CPropertySheet sheet(kSheet);
            sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
            sheet.AddPage(&page);
            return sheet.DoModal();
        });
        sheet = gui->WaitForDialog(kSheet);
    }
    CvxGuiThread& ui() { return *gui; }
    // The controls are children of the page, not of the sheet, so GetDlgItem on the sheet would
    // not find them.
    HWND Item(int id) const { return CvxFindControl(sheet, id); }
};

}  // namespace

TEST_F(TaskPages, TypedAndPickedDatesLandInTheSchedulePage) {
    // No answers are scripted, since this run should pass without a message; that is checked after
    // the sheet closes.
    CvxScriptedMessageBoxes boxes;
    SheetRun run;
    run.Start();
    ASSERT_NE(run.sheet, nullptr);
    // A new event runs once, five minutes from now, shown in the user's form.
    EXPECT_TRUE(CvxIsChecked(run.Item(IDC_SCHED_ONCE)));
    EXPECT_FALSE(IsWindowEnabled(run.Item(IDC_SCHED_START_DATE)));
    const CTime now = CTime::GetCurrentTime();
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_ONCE_DATE)), Dmy(now + CTimeSpan(300)));

    // The drop buttons and arrows stand beside their edits and follow them.
    ASSERT_NE(run.page.m_dateUntil.GetDropButton(), nullptr);
    ASSERT_NE(run.page.m_timeStart.GetSpinButtons(), nullptr);
    // Plain window handles are taken here because the test sends its messages from another thread
    // than the one that owns the windows.
    HWND untilDrop = run.page.m_dateUntil.GetDropButton()->m_hWnd, startArrows = run.page.m_timeStart.GetSpinButtons()->m_hWnd;
    EXPECT_TRUE(IsWindowVisible(untilDrop));
    EXPECT_TRUE(IsWindowVisible(startArrows));
    EXPECT_FALSE(IsWindowEnabled(untilDrop));
    EXPECT_FALSE(IsWindowEnabled(startArrows));

    CvxClick(run.Item(IDC_SCHED_TIMEBASED));
    EXPECT_TRUE(IsWindowEnabled(startArrows));
    // The time-based choice alone does not open the end date: it stays disabled until the
    // IDC_SCHED_UNTIL box is clicked further down.
    EXPECT_FALSE(IsWindowEnabled(untilDrop));
    EXPECT_TRUE(IsWindowEnabled(run.Item(IDC_SCHED_START_DATE)));
    EXPECT_FALSE(IsWindowEnabled(run.Item(IDC_SCHED_ONCE_DATE)));
    EXPECT_FALSE(IsWindowEnabled(run.Item(IDC_SCHED_UNTIL_DATE)));
    // The start typed key by key; the separator goes in while the text has
    // fewer than two, a '+' steps a day on.
    const CTime start = now + CTimeSpan(10, 0, 0, 0);
    const CTime startDay(start.GetYear(), start.GetMonth(), start.GetDay(), 0, 0, 0);
    HWND startDate = run.Item(IDC_SCHED_START_DATE);
    // Types the day before and lets '+' bring it to the wanted one: for 15 June it types "14.6."
    // and the year, and the step gives "15.06.". On the first of a month the day before would be
    // 0, so the day itself is typed.
    Type(startDate, (std::to_string(start.GetDay() == 1 ? 1 : start.GetDay() - 1) + "." +
                     std::to_string(start.GetMonth()) + "." + std::to_string(start.GetYear())).c_str());
    if (start.GetDay() != 1) Type(startDate, "+", false);
    else Type(startDate, "", false);
    EXPECT_EQ(CvxGetText(startDate), Dmy(startDay));
    CvxSetText(run.Item(IDC_SCHED_START_TIME), "7:05");

    // The end picked from the calendar: a month on, the 20th.
    CvxClick(run.Item(IDC_SCHED_UNTIL));
    EXPECT_TRUE(IsWindowEnabled(run.Item(IDC_SCHED_UNTIL_DATE)));
    EXPECT_TRUE(IsWindowEnabled(untilDrop));
    CvxSetText(run.Item(IDC_SCHED_UNTIL_TIME), "23:30");
    CEditDate& until = run.page.m_dateUntil;
    ASSERT_NE(until.GetDropButton(), nullptr);
    ClickAt(until.GetDropButton()->m_hWnd, 3, 3);
    ASSERT_NE(until.GetCalendar(), nullptr);
    HWND cal = until.GetCalendar()->m_hWnd;
    // The calendar has to be up and hold the focus before keys go to it; otherwise the later
    // checks that it hides and hands the focus back would prove nothing.
    ASSERT_TRUE(testkit::WaitUntil([&] { return IsWindowVisible(cal) && FocusOf(run.ui()) == cal; }, 10000));
    // Page Down turns the calendar one month on, which the year and month worked out next must
    // match.
    SendMessageA(cal, WM_KEYDOWN, VK_NEXT, 0);
    const int year = now.GetMonth() == 12 ? now.GetYear() + 1 : now.GetYear();
    // June gives 6 % 12 + 1 = 7. December gives 12 % 12 + 1 = 1, and the line above moves the year
    // on for that case.
    const int month = now.GetMonth() % 12 + 1;
    // The 20th exists in every month, so the cell is valid whenever the test runs.
    const int cell = zytsadm::CellOfDate({year, month, 20});
    SaveDialogPng(cal, "schedule_calendar.png");
    CRect box = until.GetCalendar()->CellRect(cell);
    SendMessageA(cal, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(box.CenterPoint().x, box.CenterPoint().y));
    // Checked between press and release: the date is in the edit as soon as the button goes down,
    // while the calendar closes on the release.
    EXPECT_EQ(CvxGetText(until.m_hWnd), Dmy(CTime(year, month, 20, 0, 0, 0)));
    SendMessageA(cal, WM_LBUTTONUP, 0, MAKELPARAM(box.CenterPoint().x, box.CenterPoint().y));
    EXPECT_FALSE(IsWindowVisible(cal));  // a click on a day closes it
    EXPECT_EQ(FocusOf(run.ui()), until.m_hWnd);

    // A press outside the dropped calendar hides it; the edit keeps the focus.
    ClickAt(run.page.m_dateStart.GetDropButton()->m_hWnd, 3, 3);
    ASSERT_NE(run.page.m_dateStart.GetCalendar(), nullptr);
    HWND startCal = run.page.m_dateStart.GetCalendar()->m_hWnd;
    ASSERT_TRUE(testkit::WaitUntil([&] { return FocusOf(run.ui()) == startCal; }, 10000));
    // Mouse positions are relative to the calendar's client area, so negative ones lie outside it,
    // to the upper left.
    SendMessageA(startCal, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-5, -5));
    EXPECT_FALSE(IsWindowVisible(startCal));
    EXPECT_EQ(FocusOf(run.ui()), run.page.m_dateStart.m_hWnd);
    // Hiding the calendar this way picks nothing, so the typed date still stands.
    EXPECT_EQ(CvxGetText(startDate), Dmy(startDay));
    SaveDialogPng(run.sheet, "schedule_page.png");

    CvxPressSheetButton(run.sheet, PSBTN_OK);
    // The page's members are filled on the sheet's thread, so they are read only after that thread
    // has ended.
    ASSERT_TRUE(run.ui().Join(15000));
    EXPECT_EQ(run.ui().Result(), IDOK);
    // The text after << is evaluated only when the check fails, and then there is at least one
    // prompt for front() to return.
    EXPECT_TRUE(boxes.Prompts().empty()) << Texts(boxes).front();
    EXPECT_TRUE(run.page.m_bTimeBased);
    EXPECT_TRUE(run.page.m_bUntil);
    EXPECT_EQ(run.page.GetStart(), CTime(start.GetYear(), start.GetMonth(), start.GetDay(), 7, 5, 0));
    EXPECT_EQ(run.page.GetUntil(), CTime(year, month, 20, 23, 30, 0));
}

// One sheet goes through five refusals in a row. Each must leave it open, and the prompts add up,
// so the count and the index rise by one with each step. A step relies on what the one before left
// in the edits.
TEST_F(TaskPages, TheSchedulePageRefusesTimingThatCannotRun) {
    CvxScriptedMessageBoxes boxes;
    SheetRun run;
    run.Start();
    ASSERT_NE(run.sheet, nullptr);
    // Three days ahead, so that noon on that day is still in the future when the page checks it.
    const CTime next = CTime::GetCurrentTime() + CTimeSpan(3, 0, 0, 0);

    // Once, in the past: string 122, focus on the once date, the sheet stays.
    CvxSetText(run.Item(IDC_SCHED_ONCE_DATE), "1.1.2020");
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_EQ(boxes.Prompts().size(), 1u);
    EXPECT_EQ(Texts(boxes)[0], Text(IDS_SCHED_PAST));
    EXPECT_EQ(FocusOf(run.ui()), run.Item(IDC_SCHED_ONCE_DATE));
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_ONCE_DATE)), "01.01.2020");  // validated: canonical form

    // A time that does not parse.
    CvxSetText(run.Item(IDC_SCHED_ONCE_DATE), Dmy(next).c_str());
    CvxSetText(run.Item(IDC_SCHED_ONCE_TIME), "24:00");
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_EQ(boxes.Prompts().size(), 2u);
    EXPECT_EQ(Texts(boxes)[1], Text(IDS_SCHED_BAD_DATE));
    EXPECT_EQ(FocusOf(run.ui()), run.Item(IDC_SCHED_ONCE_TIME));

    // Time-based with an interval typed as 0: refused before any date.
    CvxClick(run.Item(IDC_SCHED_TIMEBASED));
    // Left in place on purpose: the interval's message must come first, and the next press of OK
    // then meets this text.
    CvxSetText(run.Item(IDC_SCHED_START_DATE), "not a date");
    Type(run.Item(IDC_SCHED_INTERVAL), "0");
    // The member follows the typing at once, without waiting for OK.
    EXPECT_EQ(run.page.m_nInterval, 0);
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_EQ(boxes.Prompts().size(), 3u);
    EXPECT_EQ(Texts(boxes)[2], Text(IDS_SCHED_INTERVAL));
    EXPECT_EQ(FocusOf(run.ui()), run.Item(IDC_SCHED_INTERVAL));
    ASSERT_NE(run.page.m_interval.GetSpinButtons(), nullptr);
    HWND arrows = run.page.m_interval.GetSpinButtons()->m_hWnd;
    ClickArrow(arrows, false);  // below the lowest value: nothing
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_INTERVAL)), "0");
    ClickArrow(arrows, true);
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_INTERVAL)), "1");
    EXPECT_EQ(run.page.m_nInterval, 1);

    // A start date that does not parse: refused, and the edit shows today.
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_EQ(boxes.Prompts().size(), 4u);
    EXPECT_EQ(Texts(boxes)[3], Text(IDS_SCHED_BAD_DATE));
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_START_DATE)), Dmy(CTime::GetCurrentTime()));

    // An end equal to the start: string 2119, focus on the end date.
    CvxSetText(run.Item(IDC_SCHED_START_DATE), Dmy(next).c_str());
    CvxSetText(run.Item(IDC_SCHED_START_TIME), "12:00");
    CvxClick(run.Item(IDC_SCHED_UNTIL));
    CvxSetText(run.Item(IDC_SCHED_UNTIL_DATE), Dmy(next).c_str());
    CvxSetText(run.Item(IDC_SCHED_UNTIL_TIME), "12:00");
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_EQ(boxes.Prompts().size(), 5u);
    EXPECT_EQ(Texts(boxes)[4], Text(IDS_SCHED_UNTIL_EARLY));
    EXPECT_EQ(FocusOf(run.ui()), run.Item(IDC_SCHED_UNTIL_DATE));

    // One minute after the start is enough for the end to be accepted.
    CvxSetText(run.Item(IDC_SCHED_UNTIL_TIME), "12:01");
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_TRUE(run.ui().Join(15000));
    EXPECT_EQ(run.ui().Result(), IDOK);
    EXPECT_EQ(boxes.Prompts().size(), 5u);
    // 12:00 to 12:01 on the same day is 60 seconds, so neither date was altered on the way.
    EXPECT_EQ(run.page.GetUntil() - run.page.GetStart(), CTimeSpan(60));
}

TEST_F(TaskPages, AnExistingEventsPastStartStandsUntilItIsChanged) {
    CvxScriptedMessageBoxes boxes;
    const CTime past(2021, 6, 1, 8, 30, 0);
    SheetRun run;
    // The page's values are set before Start because the controls are filled from them when the
    // page opens.
    run.page.SetName("Weekly");
    run.page.m_bNameLocked = TRUE;
    run.page.m_bTimeBased = TRUE;
    run.page.SetStart(past);
    // The mask is 2 + 32 + 128 = 162. The page's text names only two days for it, yet the full 162
    // must come back at the end, so opening and closing the page may not drop a bit.
    run.page.SetExcludedDays(2 | 32 | 128);
    run.Start();
    ASSERT_NE(run.sheet, nullptr);
    EXPECT_FALSE(IsWindowEnabled(run.Item(IDC_SCHED_NAME)));
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_DAYS_TEXT)), "Monday,Friday");
    EXPECT_TRUE(IsWindowEnabled(run.Item(IDC_SCHED_DAYS)));
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_START_DATE)), "01.06.2021");
    EXPECT_EQ(CvxGetText(run.Item(IDC_SCHED_START_TIME)), "8:30");

    // 8:31 is as much in the past as 8:30, but it is no longer the start the event came with, so
    // the page checks it and refuses.
    CvxSetText(run.Item(IDC_SCHED_START_TIME), "8:31");
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_EQ(boxes.Prompts().size(), 1u);
    EXPECT_EQ(Texts(boxes)[0], Text(IDS_SCHED_PAST));
    EXPECT_EQ(FocusOf(run.ui()), run.Item(IDC_SCHED_START_DATE));

    // Back at the original value, the start counts as unchanged and passes although it is years
    // ago.
    CvxSetText(run.Item(IDC_SCHED_START_TIME), "8:30");
    CvxPressSheetButton(run.sheet, PSBTN_OK);
    ASSERT_TRUE(run.ui().Join(15000));
    EXPECT_EQ(run.ui().Result(), IDOK);
    EXPECT_EQ(boxes.Prompts().size(), 1u);
    EXPECT_EQ(run.page.GetStart(), past);
    EXPECT_EQ(run.page.GetExcludedDays(), 162);
}

TEST_F(TaskPages, ACalendarDroppedNearTheScreensBottomOpensAboveItsEdit) {
    SheetRun run;
    run.Start();
    ASSERT_NE(run.sheet, nullptr);
    CEditDate& once = run.page.m_dateOnce;
    RECT edit, sheet;
    GetWindowRect(once.m_hWnd, &edit);
    GetWindowRect(run.sheet, &sheet);
    // The sheet moved down until the once date lies 20 pixels above the screen's bottom.
    const int screen = GetSystemMetrics(SM_CYSCREEN);
    // The sheet moves by the distance its edit still lacks. On a screen 1080 high with the edit
    // ending at 400, that is 1080 - 20 - 400 = 660, which puts the edit's bottom at 1060.
    SetWindowPos(run.sheet, nullptr, sheet.left, sheet.top + (screen - 20 - edit.bottom), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(once.m_hWnd, &edit);
    // A condition of the test: had the window not moved the full way, there might be room below
    // the edit and the calendar need not open above it.
    ASSERT_EQ(edit.bottom, screen - 20);
    ClickAt(once.GetDropButton()->m_hWnd, 3, 3);
    ASSERT_NE(once.GetCalendar(), nullptr);
    RECT cal;
    GetWindowRect(once.GetCalendar()->m_hWnd, &cal);
    EXPECT_TRUE(IsWindowVisible(once.GetCalendar()->m_hWnd));
    POINT client{0, 0};
    ClientToScreen(once.m_hWnd, &client);
    EXPECT_LT(cal.bottom, edit.bottom);
    // Measured from the top of the edit's client area, with one pixel between. With that top at
    // 1040 and a height of 150, the calendar starts at 889.
    EXPECT_EQ(cal.top, client.y - once.GetCalendar()->GetPreferredHeight() - 1);  // above the edit's text
    SendMessageA(once.GetCalendar()->m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(IsWindowVisible(once.GetCalendar()->m_hWnd));
    CvxPressSheetButton(run.sheet, PSBTN_CANCEL);
    ASSERT_TRUE(run.ui().Join(15000));
}

TEST_F(TaskPages, TheTimeSpinnerStepsHoursAndMinutesWithWrap) {
    CvxScriptedMessageBoxes boxes;
    SheetRun run;
    run.Start();
    ASSERT_NE(run.sheet, nullptr);
    HWND time = run.Item(IDC_SCHED_ONCE_TIME);
    ASSERT_NE(run.page.m_timeOnce.GetSpinButtons(), nullptr);
    HWND arrows = run.page.m_timeOnce.GetSpinButtons()->m_hWnd;
    // The rows cover the wrap at midnight both ways, the carry from 10:59 to 11:00 and the borrow
    // from 12:00 to 11:59. "7:5" is read as five past seven and written with two-digit minutes.
    // The setting affects only hours below ten: 23:59 goes to "0:00" or "00:00".
    const struct {
        const char* from;
        bool up;
        const char* leadingZero;
        const char* to;
    } cases[] = {
        {"23:59", true, "0", "0:00"},  {"23:59", true, "1", "00:00"}, {"0:00", false, "0", "23:59"},
        {"10:59", true, "0", "11:00"}, {"7:5", true, "0", "7:06"},     {"12:00", false, "1", "11:59"},
    };
    for (const auto& c : cases) {
        // Written while the page is open, so the row passes only if the edit looks the setting up
        // at each step.
        WriteProfileStringA("intl", "iTLzero", c.leadingZero);
        Type(time, c.from);  // typed: the spinner steps from the last valid typed time
        ClickArrow(arrows, c.up);
        EXPECT_EQ(CvxGetText(time), c.to) << c.from << (c.up ? " up" : " down");
    }
    // Typing: a sixth character is refused, a selected part is replaced.
    WriteProfileStringA("intl", "iTLzero", "0");
    CvxSetText(time, "12:30");
    // The caret goes to the end with nothing selected, so the key would have to lengthen a text
    // that already has five characters.
    SendMessageA(time, EM_SETSEL, 5, 5);
    Type(time, "1", false);
    EXPECT_EQ(CvxGetText(time), "12:30");
    // Selects the minutes "30". The 4 replaces them and the 5 follows it, so the text never passes
    // five characters.
    SendMessageA(time, EM_SETSEL, 3, 5);
    Type(time, "45", false);
    EXPECT_EQ(CvxGetText(time), "12:45");
    Type(time, "x", false);  // neither digit nor separator
    EXPECT_EQ(CvxGetText(time), "12:45");

    // Holding the interval's up arrow: a step at once, then repeats, never past 999.
    HWND interval = run.Item(IDC_SCHED_INTERVAL);
    // Two steps below the limit: the press itself gives 998, and one repeat reaches 999.
    Type(interval, "997");
    HWND spin = run.page.m_interval.GetSpinButtons()->m_hWnd;
    // No release is sent yet, so the arrow counts as held and the repeats come from the sheet's
    // own thread while the test waits.
    SendMessageA(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    EXPECT_EQ(CvxGetText(interval), "998");
    EXPECT_TRUE(testkit::WaitUntil([&] { return CvxGetText(interval) == "999"; }, 10000));
    SendMessageA(spin, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    EXPECT_EQ(CvxGetText(interval), "999");
    SaveDialogPng(run.sheet, "schedule_page_once.png");
    CvxPressSheetButton(run.sheet, PSBTN_CANCEL);
    ASSERT_TRUE(run.ui().Join(15000));
}

// ---- the attachment scan options dialog

namespace {

// The option boxes sit inside the scan options control, so the lookup takes two steps: the control
// in the dialog, then its child.
HWND OptionBox(HWND hDlg, int nChild) { return GetDlgItem(GetDlgItem(hDlg, IDC_MB_SCAN_OPTIONS), nChild); }

// Gives an empty string when nothing is selected (CB_GETCURSEL returns -1). CB_GETLBTEXT is not
// told the buffer's size, so an entry must fit in 300 characters with its end.
std::string ComboText(HWND hCombo) {
    const int sel = static_cast<int>(SendMessageA(hCombo, CB_GETCURSEL, 0, 0));
    char sz[300] = "";
    if (sel >= 0) SendMessageA(hCombo, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(sz));
    return sz;
}

// Finds an entry by the value stored with it, so the test depends neither on its wording nor on
// its place in the list. Returns -1 when no entry has the value.
int ComboIndexOf(HWND hCombo, DWORD_PTR data) {
    const int n = static_cast<int>(SendMessageA(hCombo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (static_cast<DWORD_PTR>(SendMessageA(hCombo, CB_GETITEMDATA, i, 0)) == data) return i;
    return -1;
}

}  // namespace

TEST_F(TaskPages, TheAttachmentOptionsChangeTheSelectionAndTheListAndGiveThemBackOnOK) {
    CvxScriptedMessageBoxes boxes;
    CMailbox dlg;
    // The option bits do not simply follow the order of the boxes: 0x2 is the box at offset 1, but
    // 0x8000000 is the one at offset 7, as the checks below show.
    dlg.m_scanOptions.SetScanOpts(0x2 | 0x8000000);
    dlg.m_scanOptions.m_nAction = 0x200;
    CString server("Server LAB1");
    // The dialog gets only a pointer, so the string has to outlive it.
    dlg.m_pServerText = &server;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Attachment Scan Options");
    ASSERT_NE(h, nullptr);
    // The control shows the block it was given: the 84 built-in extensions.
    const std::string extensions = CvxGetText(OptionBox(h, VANTOL_ID_EXTENSIONS));
    EXPECT_EQ(extensions.substr(0, 12), "??_,00?,386,");
    // 84 entries are parted by 83 commas, so there is none at the end.
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), ','), 83);
    EXPECT_FALSE(IsWindowEnabled(OptionBox(h, VANTOL_ID_EXTENSIONS)));
    EXPECT_TRUE(CvxIsChecked(OptionBox(h, VANTOL_ID_ALL_FILES)));
    EXPECT_TRUE(CvxIsChecked(OptionBox(h, VANTOL_ID_FIRST_OPTION + 1)));
    EXPECT_TRUE(CvxIsChecked(OptionBox(h, VANTOL_ID_FIRST_OPTION + 7)));
    EXPECT_FALSE(CvxIsChecked(OptionBox(h, VANTOL_ID_FIRST_OPTION)));
    EXPECT_EQ(ComboText(GetDlgItem(h, IDC_MB_ACTION)), Text(IDS_MB_ACTION_CLEAN_QUARANTINE));
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_MB_SERVER)), "Server LAB1");
    EXPECT_TRUE(CvxIsChecked(GetDlgItem(h, IDC_MB_NO_BLOCKING)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_MB_BLOCK_OPTIONS)));
    // Every server offers MAPI.
    EXPECT_GE(ComboIndexOf(GetDlgItem(h, IDC_MB_METHOD), 3), 0);
    // Opening the dialog and filling its controls must not count as a change.
    EXPECT_EQ(dlg.m_nModified, 0);
    SaveDialogPng(h, "attachment_options.png");

    // Opening the dialog may already have raised messages, so the ones below are counted from
    // here.
    const size_t before = boxes.Prompts().size();
    // This click raises the first of the two expected messages. It has to come before the
    // listed-files click, whose message depends on blocking being on.
    CvxClick(GetDlgItem(h, IDC_MB_BLOCK_ALL));
    CvxClick(OptionBox(h, VANTOL_ID_LISTED_FILES));  // while every attachment is blocked: told so
    EXPECT_TRUE(IsWindowEnabled(OptionBox(h, VANTOL_ID_EXTENSIONS)));
    // Mixed separators on purpose: a comma with a space and a semicolon both part the entries, and
    // the space does not become part of "COM".
    CvxSetText(OptionBox(h, VANTOL_ID_EXTENSIONS), "EXE, COM;DOC");
    // Each click flips its box: this one adds 0x1 and the next takes 0x8000000 away, so 0x2 |
    // 0x8000000 ends as 0x1 | 0x2.
    CvxClick(OptionBox(h, VANTOL_ID_FIRST_OPTION));
    CvxClick(OptionBox(h, VANTOL_ID_FIRST_OPTION + 7));
    CvxClick(GetDlgItem(h, IDC_MB_BLOCK_ENCRYPTED));
    HWND action = GetDlgItem(h, IDC_MB_ACTION);
    CvxSelectComboItem(action, ComboIndexOf(action, 0x8000));
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join(15000));
    EXPECT_EQ(ui.Result(), IDOK);

    auto prompts = Texts(boxes);
    ASSERT_EQ(prompts.size(), before + 2);
    EXPECT_EQ(prompts[before], Text(IDS_MB_BLOCK_ALL_1) + "\n" + Text(IDS_MB_BLOCK_ALL_2));
    EXPECT_EQ(prompts[before + 1], Text(IDS_MB_SELECTED_ONLY));
    EXPECT_EQ(dlg.m_scanOptions.m_nSelectFiles, 1);
    EXPECT_EQ(Items(dlg.m_scanOptions.m_extensions), (std::vector<std::string>{"EXE", "COM", "DOC"}));
    EXPECT_EQ(dlg.m_scanOptions.GetScanOpts(), 0x1u | 0x2u);
    EXPECT_EQ(dlg.m_scanOptions.m_nAction, 0x8000);
    // Blocking everything and blocking encrypted attachments are held together in one value, 0x21.
    EXPECT_EQ(dlg.m_dwBlockMode, 1u | 0x20u);
    EXPECT_GE(dlg.m_nScanMethod, 1);  // the method combo's first entry
    EXPECT_EQ(dlg.m_nModified, 1);
}

TEST_F(TaskPages, InTaskModeTheAttachmentOptionsOfferNoBlockingAndKeepTheMethod) {
    CvxScriptedMessageBoxes boxes;
    CMailbox dlg;
    dlg.m_bTaskMode = TRUE;
    dlg.m_nScanMethod = 2;
    // Blocking is set beforehand, so the missing message on the listed-files click comes from task
    // mode and not from blocking being off.
    dlg.m_dwBlockMode = 1;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Attachment Scan Options");
    ASSERT_NE(h, nullptr);
    HWND methods = GetDlgItem(h, IDC_MB_METHOD);
    EXPECT_FALSE(IsWindowEnabled(methods));
    // The locked combo shows its last entry, the MAPI one, whatever method was passed in.
    EXPECT_EQ(SendMessageA(methods, CB_GETCURSEL, 0, 0), SendMessageA(methods, CB_GETCOUNT, 0, 0) - 1);
    EXPECT_EQ(ComboText(methods), Text(IDS_METHOD_MAPI));
    for (int id : {IDC_MB_NO_BLOCKING, IDC_MB_BLOCK_ALL, IDC_MB_BLOCK_SELECTED, IDC_MB_BLOCK_OPTIONS, IDC_MB_BLOCK_ENCRYPTED})
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(h, id))) << id;
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(h, IDC_MB_TASK_NOTE)));
    const size_t before = boxes.Prompts().size();
    CvxClick(OptionBox(h, VANTOL_ID_LISTED_FILES));  // no blocking in a task: nothing to tell
    SaveDialogPng(h, "attachment_options_task.png");
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join(15000));
    EXPECT_EQ(ui.Result(), IDOK);
    EXPECT_EQ(boxes.Prompts().size(), before);
    // The method shown is for display only; the 2 set before opening is given back and not
    // overwritten by the combo's entry.
    EXPECT_EQ(dlg.m_nScanMethod, 2);
    EXPECT_EQ(dlg.m_scanOptions.m_nSelectFiles, 1);
}

TEST_F(TaskPages, ACancelledAttachmentOptionsDialogGivesNothingBack) {
    CvxScriptedMessageBoxes boxes;
    CMailbox dlg;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Attachment Scan Options");
    ASSERT_NE(h, nullptr);
    CvxClick(OptionBox(h, VANTOL_ID_FIRST_OPTION + 2));
    CvxSetText(OptionBox(h, VANTOL_ID_EXTENSIONS), "ZIP");
    CvxClick(GetDlgItem(h, IDCANCEL));
    ASSERT_TRUE(ui.Join(15000));
    EXPECT_EQ(ui.Result(), IDCANCEL);
    // The option clicked and the "ZIP" typed are gone: a new object has no options and the 84
    // built-in extensions.
    EXPECT_EQ(dlg.m_scanOptions.GetScanOpts(), 0u);
    EXPECT_EQ(dlg.m_scanOptions.m_extensions.GetCount(), 84);
}

// ---- the incremental-scan and event-name dialogs

namespace {

// Both pickers take a complete SYSTEMTIME, so the time picker needs a valid date too. The seconds
// stay 0, which the expected start relies on.
void SetPicker(HWND h, int y, int m, int d, int hh, int mm) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(m), st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(hh), st.wMinute = static_cast<WORD>(mm);
    SendMessageA(h, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
}

}  // namespace

TEST_F(TaskPages, TheIncrementalDialogRefuses2038AndAsksAboutAFutureStart) {
    // The answers are used in order: OK for the 2038 message, No for the first question about the
    // future, Yes for the second.
    CvxScriptedMessageBoxes boxes({IDOK, IDNO, IDYES});
    CIncrementalDialog dlg;
    dlg.m_nMode = 2;
    dlg.m_since = CTime(2020, 5, 4, 3, 2, 1);
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Incremental Scan");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CvxIsChecked(GetDlgItem(h, IDC_INC_SINCE_TIME)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDC_INC_DATE)));
    SaveDialogPng(h, "incremental_scan.png");

    const CTime future = CTime::GetCurrentTime() + CTimeSpan(30, 0, 0, 0);
    // 10 January 2038 is still before the 19th, where 32-bit time runs out, so the refusal covers
    // dates of that year that could still be stored.
    SetPicker(GetDlgItem(h, IDC_INC_DATE), 2038, 1, 10, 0, 0);
    CvxClick(GetDlgItem(h, IDOK));  // 2038: refused before anything else
    SetPicker(GetDlgItem(h, IDC_INC_DATE), future.GetYear(), future.GetMonth(), future.GetDay(), 0, 0);
    // The date comes from one picker and the time from the other: the midnight given to the date
    // picker must not override 6:45.
    SetPicker(GetDlgItem(h, IDC_INC_TIME), future.GetYear(), future.GetMonth(), future.GetDay(), 6, 45);
    CvxClick(GetDlgItem(h, IDOK));  // the future: No stays
    EXPECT_TRUE(IsWindowVisible(h));
    CvxClick(GetDlgItem(h, IDOK));  // Yes
    ASSERT_TRUE(ui.Join(15000));
    EXPECT_EQ(ui.Result(), IDOK);
    auto prompts = Texts(boxes);
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0], Text(IDS_INC_2038));
    EXPECT_EQ(prompts[1], Text(IDS_INC_ASK_FUTURE));
    EXPECT_EQ(prompts[2], Text(IDS_INC_ASK_FUTURE));
    EXPECT_EQ(dlg.m_nMode, 2);
    EXPECT_EQ(dlg.m_since, CTime(future.GetYear(), future.GetMonth(), future.GetDay(), 6, 45, 0));

    // Since the last scan, a future date closes without a question.
    CvxScriptedMessageBoxes none;
    CIncrementalDialog second;
    // In this mode the date is disabled and plays no part, so the future date handed over must not
    // raise the question answered above.
    second.m_nMode = 1;
    second.m_since = future;
    CvxGuiThread ui2([&] { return second.DoModal(); });
    HWND h2 = ui2.WaitForDialog("Incremental Scan");
    ASSERT_NE(h2, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h2, IDC_INC_DATE)));
    CvxClick(GetDlgItem(h2, IDOK));
    ASSERT_TRUE(ui2.Join(15000));
    EXPECT_EQ(ui2.Result(), IDOK);
    EXPECT_TRUE(none.Prompts().empty());
    EXPECT_EQ(second.m_nMode, 1);
}

TEST_F(TaskPages, TheEventNameDialogTakesOnlyANameThatCanStand) {
    // The dialog explains why the proposed name was turned down. A name that is neither empty nor
    // led by a blank leaves only one reason, that it exists already.
    const struct {
        const char* proposed;
        UINT message;
    } cases[] = {{"", IDS_EVT_EMPTY}, {" Weekly", IDS_EVT_BLANK}, {"Weekly", IDS_EVT_EXISTS}};
    for (const auto& c : cases) {
        CEvtExists dlg(c.proposed);
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND h = ui.WaitForDialog("Scan Name");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_EVT_MESSAGE)), Text(c.message)) << c.proposed;
        // The tab shows that the check on the first character covers more than the space. After
        // each refusal the dialog stays open and takes the next try.
        for (const char* refused : {"", " Nightly", "\tNightly"}) {
            CvxSetText(GetDlgItem(h, IDC_EVT_NAME), refused);
            CvxClick(GetDlgItem(h, IDOK));
            EXPECT_TRUE(IsWindowVisible(h)) << refused;
        }
        CvxSetText(GetDlgItem(h, IDC_EVT_NAME), "WEEKLY");  // letter case is the Schedule page's to check
        CvxClick(GetDlgItem(h, IDOK));
        ASSERT_TRUE(ui.Join(15000));
        EXPECT_EQ(ui.Result(), IDOK);
        EXPECT_EQ(std::string(dlg.GetName()), "WEEKLY");
    }
}
