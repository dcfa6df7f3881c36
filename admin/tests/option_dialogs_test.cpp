// The progress windows and the scan-option dialogs, run on a thread of their
// own over the English language DLL and driven with window messages: a
// worker's progress and a Cancel that asks first; the update window's clock
// and its Cancel flag; the message-scanning, subject, store-interface,
// attachment-blocking and week-day dialogs open with the values given,
// give back what was changed on OK and nothing on Cancel. A screenshot of
// each window is saved for a person to look at.
#include "BodyScan.h"
#include "DialogTestKit.h"
#include "GuiTestKit.h"
#include "OptionDialogs.h"
#include "OutsideTestKit.h"
#include "ProgressDlg.h"
#include "TestKit.h"
#include "resource.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// Returns the first-column text of each row, top to bottom, or an empty vector for an empty list.
// A text longer than 299 characters would come back cut off; a subject typed in the subject dialog
// is at most 255, so it fits. The messages carry pointers to local buffers, which works because
// the dialog runs on another thread of this same process.
std::vector<std::string> ListItems(HWND hList) {
    std::vector<std::string> out;
    int n = static_cast<int>(SendMessageA(hList, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char sz[300] = "";
        LVITEMA item{};
        item.iSubItem = 0;
        item.pszText = sz;
        item.cchTextMax = sizeof sz;
        SendMessageA(hList, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
        out.emplace_back(sz);
    }
    return out;
}

// Reads the selected entry from the list itself. CB_GETCURSEL gives -1 when nothing is selected,
// which becomes an empty string here. CB_GETLBTEXT takes no buffer size, so an entry has to fit in
// 299 characters plus the terminator.
std::string ComboText(HWND hCombo) {
    int sel = static_cast<int>(SendMessageA(hCombo, CB_GETCURSEL, 0, 0));
    if (sel < 0) return "";
    char sz[300] = "";
    SendMessageA(hCombo, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(sz));
    return sz;
}

// SetUp selects the language DLL before a dialog is created, and its ASSERT keeps the test body
// from running when that fails. The tests share one pattern: fill the dialog object, run it on a
// CvxGuiThread, drive it by messages, Join, then read the members back.
class OptionDialogs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UseLanguageDll()); }
    // Runs the subject dialog once from start to end: nButton is the control that opens it (Add or
    // Edit), and caption has to be the exact title it opens with.
    static void EnterSubject(CvxGuiThread& ui, HWND hDlg, int nButton, const char* caption, const char* text) {
        EnterText(ui, hDlg, nButton, caption, IDC_SUBJECT_TEXT, text);
    }
};

// ---- progress windows

TEST(ProgressDlg, EstimatesTheTimeRemaining) {
    // Position counts thousandths of the work, elapsed is in milliseconds, and the rest is
    // estimated as elapsed * (1000 - position) / position. For 100 after 400000 that is 400 s *
    // 900 / 100 = 3600 s, shown as 60:00; after 500000 it is 4500 s, shown as 1:15:00. Position 0
    // allows no estimate, so its text is empty.
    const struct {
        int position;
        DWORD elapsed;
        const char* text;
    } cases[] = {
        {0, 5000, ""},
        {500, 10000, "10 seconds remaining."},
        {500, 130000, "2:10 remaining."},
        {100, 400000, "60:00 remaining."},  // 3600 s is not above an hour
        {100, 500000, "1:15:00 remaining."},
        {999, 1000, "0 seconds remaining."},
        {500, 1000, "1 second remaining."},
        {1000, 90000, "0 seconds remaining."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(CProgressDlg::TimeRemainingText(c.position, c.elapsed)), c.text)
            << c.position << " after " << c.elapsed;
}

// Three threads take part: the test thread clicks, the GUI thread owns the window and stays in
// RunWorker, and the worker only talks to the CProgressReport. The answers are used in order, so
// the first Cancel click gets No and the second Yes.
TEST_F(OptionDialogs, AProgressDialogShowsAWorkersProgressAndCancelsOnlyWhenConfirmed) {
    CvxScriptedMessageBoxes boxes({IDNO, IDYES});
    // Written on the worker thread and read on the test thread, hence atomic. They are declared
    // before ui because its lambda holds references to them.
    std::atomic<bool> reported{false}, returned{false};
    std::atomic<int> afterCancel{0};
    CvxGuiThread ui([&]() -> INT_PTR {
        CProgressDlg dlg;
        if (!dlg.Open(nullptr)) return -1;
        dlg.SetWindowText("Switching");
        dlg.SetStatusText("Starting");
        dlg.ShowDelayed(0);
        // RunWorker keeps the window answering messages while the worker runs, and its result says
        // whether the user cancelled. That result becomes the thread's result, checked after Join;
        // -1 stands for a window that could not be opened.
        BOOL cancelled = dlg.RunWorker([&](CProgressReport& report) {
            report.SetStatusText("Stopping the store");
            report.SetPosition(500);
            reported = true;
            // Waits for the confirmed Cancel, but for no more than 3000 rounds of 10 ms, about 30
            // s, so that a Cancel that never arrives cannot keep the worker running for good.
            for (int i = 0; i < 3000 && !report.Cancelled(); ++i) Sleep(10);
            // Reports after the Cancel reach the report, never a window that is gone.
            for (int i = 0; i < 50; ++i) report.SetPosition(600 + i), ++afterCancel;
            returned = true;
        });
        dlg.Close();
        return cancelled;
    });
    HWND h = ui.WaitForDialog("Switching");
    ASSERT_NE(h, nullptr);
    // The flag alone is not enough: it tells that the worker has reported, while the window may
    // still have to show it. So the bar and the status text are polled as well.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        return reported && SendDlgItemMessageA(h, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0) == 500 &&
               CvxGetText(GetDlgItem(h, IDC_PROGRESS_STATUS)) == "Stopping the store";
    }, 15000));
    EXPECT_EQ(SendDlgItemMessageA(h, IDC_PROGRESS_BAR, PBM_GETRANGE, FALSE, 0), 1000);
    // The estimate appears only once there is a position above 0 and the window has refreshed its
    // time text, so this is polled too.
    EXPECT_TRUE(testkit::WaitUntil([&] { return !CvxGetText(GetDlgItem(h, IDC_PROGRESS_TIME)).empty(); }, 15000));
    SaveDialogPng(h, "progress_dialog.png");

    CvxClick(GetDlgItem(h, IDC_PROGRESS_CANCEL));  // No: the work goes on
    EXPECT_FALSE(returned);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDC_PROGRESS_CANCEL)));
    CvxClick(GetDlgItem(h, IDC_PROGRESS_CANCEL));  // Yes
    ASSERT_TRUE(ui.Join(30000));
    EXPECT_EQ(ui.Result(), TRUE);
    // RunWorker returns only after the worker function has ended, even when cancelled. That is why
    // the worker's references to locals stay valid, and why all 50 late reports are counted.
    EXPECT_TRUE(returned);
    EXPECT_EQ(afterCancel, 50);
    EXPECT_FALSE(IsWindow(h));
    auto prompts = boxes.Prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(std::string(prompts[0].strText), Text(IDS_PROGRESS_ASK_CANCEL));
    // The low four bits of a message box type hold its button set; the mask drops the icon and
    // default-button flags.
    EXPECT_EQ(prompts[0].nType & 0xF, static_cast<UINT>(MB_YESNO));
}

// The window is created and driven entirely inside the thread function, with no modal loop.
// Messages are handled only where the code forces a paint, sends one directly or pumps the queue,
// which makes the number of clock steps exact.
TEST_F(OptionDialogs, TheUpdateWindowTurnsItsClockAndItsCancelOnlyRaisesAFlag) {
    struct Seen {
        CPoint start, centre, afterTurn;
        double angle = 0;
        int bar = -1;
        BOOL cancel = FALSE;
        BOOL open = FALSE;
    } seen;
    // The results are collected in seen on the GUI thread and checked only after Join, so they
    // need no lock.
    CvxGuiThread ui([&]() -> INT_PTR {
        CProgressDialog dlg;
        if (!dlg.Create(IDD_UPDATE_PROGRESS)) return -1;
        CProgressReport report;
        dlg.Listen(&report);
        seen.start = dlg.m_ptEnd;
        seen.centre = dlg.m_ptCentre;
        dlg.m_bBusy = TRUE;
        for (int i = 0; i < 32; ++i) {
            // Invalidate alone would let the 32 requests merge into a single paint. UpdateWindow
            // paints at once, so each round moves the hand by one step.
            dlg.Invalidate(FALSE);
            dlg.UpdateWindow();
        }
        seen.angle = dlg.m_dAngle;
        seen.afterTurn = CProgressDialog::HandEnd(dlg.m_ptCentre, dlg.m_dAngle);
        // The reports come from a second thread, and this thread blocks in join before it pumps.
        // They therefore have to be queued for the window: a report that waited for the window to
        // handle it would hang here. The PeekMessage loop below then delivers them.
        std::thread worker([&] { report.SetPosition(40), report.SetStatusText("Downloading"); });
        worker.join();
        for (MSG msg; PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageA(&msg);
        seen.bar = static_cast<int>(dlg.SendDlgItemMessage(IDC_UPDATE_BAR, PBM_GETPOS, 0, 0));
        SaveDialogPng(dlg.m_hWnd, "update_progress_dialog.png");
        // IDCANCEL only sets m_bCancelRequested; the window stays visible, and closing it is left
        // to the code that runs the update.
        dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);
        seen.cancel = dlg.m_bCancelRequested;
        seen.open = ::IsWindowVisible(dlg.m_hWnd);
        // The report lets go of the window before the window is destroyed, so that it never refers
        // to one that is gone.
        report.Detach();
        dlg.DestroyWindow();
        return 0;
    });
    ASSERT_TRUE(ui.Join(30000));
    ASSERT_EQ(ui.Result(), 0);
    // The hand starts straight up: its end at y 9 lies 10 above the centre at y 19, with the same
    // x. The quarter turn checked below moves the end to 10 right of the centre.
    EXPECT_EQ(seen.start.y, 9);
    EXPECT_EQ(seen.start.x, seen.centre.x);
    EXPECT_EQ(seen.centre.y, 19);
    // Thirty-two paints, each a sixteenth of a half turn: one whole turn.
    EXPECT_NEAR(seen.angle, -2 * 3.14159265358979, 1e-9);
    EXPECT_EQ(seen.afterTurn.x, seen.start.x);
    EXPECT_EQ(seen.afterTurn.y, seen.start.y);
    CPoint quarter = CProgressDialog::HandEnd(seen.centre, -3.14159265358979 / 2);
    EXPECT_EQ(quarter.x, seen.centre.x + 10);  // clockwise: to the right first
    EXPECT_EQ(seen.bar, 40);
    EXPECT_TRUE(seen.cancel);
    EXPECT_TRUE(seen.open);
}

// ---- message scanning and subjects

TEST_F(OptionDialogs, MessageScanningOpensWithTheValuesGivenAndGivesBackTheChanges) {
    CvxScriptedMessageBoxes boxes;
    CBodyScan dlg;
    Fill(dlg.m_subjects, {"Lottery*", "Win money"});
    dlg.m_bSubjectBlocking = TRUE;
    dlg.m_bScanBodies = TRUE;
    dlg.m_bQuarantineOnSubject = FALSE;
    dlg.m_nMessageAction = 64;
    dlg.m_nMessageMethod = 3;
    dlg.m_nAttachmentMethod = 3;
    CString banner("Server LAB1");
    dlg.m_pBanner = &banner;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Message Scanning");
    ASSERT_NE(h, nullptr);
    HWND list = GetDlgItem(h, IDC_BS_LIST);
    EXPECT_EQ(ListItems(list), (std::vector<std::string>{"Lottery*", "Win money"}));
    EXPECT_TRUE(CvxIsChecked(GetDlgItem(h, IDC_BS_SUBJECTS_ON)));
    EXPECT_FALSE(CvxIsChecked(GetDlgItem(h, IDC_BS_QUARANTINE)));
    EXPECT_EQ(ComboText(GetDlgItem(h, IDC_BS_ACTION)), Text(IDS_BS_ACTION_QUARANTINE));
    EXPECT_EQ(ComboText(GetDlgItem(h, IDC_BS_METHOD)), Text(IDS_METHOD_MAPI));
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_BS_BANNER)), "Server LAB1");
    SaveDialogPng(h, "message_scanning_dialog.png");

    // A subject listed in other letter case selects that entry; a new one is appended.
    EnterSubject(ui, h, IDC_BS_ADD, "Add Subject", "lottery*");
    EXPECT_EQ(ListItems(list).size(), 2u);
    // A search from -1 starts before the first row, so 0 means that "Lottery*" at the top is the
    // selected entry.
    EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 0);
    EnterSubject(ui, h, IDC_BS_ADD, "Add Subject", "Free offer");
    EXPECT_EQ(ListItems(list), (std::vector<std::string>{"Lottery*", "Win money", "Free offer"}));
    // "Win money" edited into "free OFFER": one entry with that text is left.
    CvxSelectListItem(list, 1);
    // Row 1 takes the new text and the older "Free offer" in row 2 is removed, because the two
    // differ only in letter case. The edited spelling and position win.
    EnterSubject(ui, h, IDC_BS_EDIT, Text(IDS_BS_EDIT_CAPTION).c_str(), "free OFFER");
    EXPECT_EQ(ListItems(list), (std::vector<std::string>{"Lottery*", "free OFFER"}));
    // Ticked before subject blocking is switched off and on again; the check after OK shows that
    // the tick survives this.
    CvxClick(GetDlgItem(h, IDC_BS_QUARANTINE));
    // Subject blocking off: the list and its buttons are disabled.
    CvxClick(GetDlgItem(h, IDC_BS_SUBJECTS_ON));
    EXPECT_FALSE(IsWindowEnabled(list));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_BS_ADD)));
    CvxClick(GetDlgItem(h, IDC_BS_SUBJECTS_ON));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDC_BS_ADD)));
    CvxSelectComboItem(GetDlgItem(h, IDC_BS_ACTION), 0);  // log only
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);
    EXPECT_EQ(Items(dlg.m_subjects), (std::vector<std::string>{"Lottery*", "free OFFER"}));
    EXPECT_TRUE(dlg.m_bQuarantineOnSubject);
    EXPECT_TRUE(dlg.m_bSubjectBlocking);
    EXPECT_EQ(dlg.m_nMessageAction, 0x40000);
    EXPECT_EQ(dlg.m_nMessageMethod, 3);
    EXPECT_TRUE(dlg.m_bChanged);
    // A notice that the method is unchecked may or may not appear, and both are accepted. The
    // empty test comes first because there is no first prompt to read otherwise.
    EXPECT_TRUE(boxes.Prompts().empty() || std::string(boxes.Prompts()[0].strText) == Text(IDS_METHOD_UNCHECKED));
}

// For an on-demand caller the method box shows MAPI and is disabled, whatever number was passed
// in. Method 2 is given on purpose: after Cancel it is still 2, so the forced display has not
// leaked into the member.
TEST_F(OptionDialogs, MessageScanningCancelGivesNothingBackAndAnOnDemandCallerKeepsMapi) {
    CvxScriptedMessageBoxes boxes;
    CBodyScan dlg;
    Fill(dlg.m_subjects, {"A"});
    dlg.m_nMessageAction = 0x4000;
    dlg.m_bOnDemand = TRUE;
    dlg.m_nMessageMethod = 2;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Message Scanning");
    ASSERT_NE(h, nullptr);
    HWND method = GetDlgItem(h, IDC_BS_METHOD);
    EXPECT_EQ(ComboText(method), Text(IDS_METHOD_MAPI));
    EXPECT_FALSE(IsWindowEnabled(method));
    EXPECT_EQ(ComboText(GetDlgItem(h, IDC_BS_ACTION)), Text(IDS_BS_ACTION_DELETE));
    // Subject blocking is off by default, and its buttons are disabled with it, so it has to be
    // switched on before Add can be used.
    CvxClick(GetDlgItem(h, IDC_BS_SUBJECTS_ON));
    EnterSubject(ui, h, IDC_BS_ADD, "Add Subject", "B");
    EXPECT_EQ(ListItems(GetDlgItem(h, IDC_BS_LIST)), (std::vector<std::string>{"A", "B"}));
    CvxClick(GetDlgItem(h, IDCANCEL));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDCANCEL);
    EXPECT_EQ(Items(dlg.m_subjects), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(dlg.m_bSubjectBlocking);
    EXPECT_EQ(dlg.m_nMessageMethod, 2);
    // The ESE notice is for on-access subjects that are quarantined only.
    EXPECT_TRUE(CBodyScan::NeedsEseSubjectNotice(2, FALSE, TRUE, TRUE, 1));
    EXPECT_FALSE(CBodyScan::NeedsEseSubjectNotice(2, TRUE, TRUE, TRUE, 1));
    EXPECT_FALSE(CBodyScan::NeedsEseSubjectNotice(3, FALSE, TRUE, TRUE, 1));
    EXPECT_FALSE(CBodyScan::NeedsEseSubjectNotice(2, FALSE, TRUE, TRUE, 0));
}

TEST_F(OptionDialogs, ASubjectIsAtMost255CharactersAndOkNeedsOne) {
    CDlgSubjectAdd dlg;
    dlg.m_strCaption = "Edit Subject";
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Edit Subject");
    ASSERT_NE(h, nullptr);
    SaveDialogPng(h, "subject_dialog.png");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDOK)));
    // The limit is read back instead of tried out, because an edit control applies it to typing
    // and not to text set by a message.
    EXPECT_EQ(SendDlgItemMessageA(h, IDC_SUBJECT_TEXT, EM_GETLIMITTEXT, 0, 0), 255);
    CvxSetText(GetDlgItem(h, IDC_SUBJECT_TEXT), "Hello");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDOK)));
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(std::string(dlg.m_strSubject), "Hello");
}

// ---- store interface, attachment blocking, week days

TEST_F(OptionDialogs, StoreInterfaceOptionsAskBeforeNewNumbersAndShowTheNoticeOnce) {
    // One answer for each expected box, in order: OK to the background notice, Cancel to the first
    // question about the numbers, OK to the second. A notice shown twice would use up the Cancel
    // and shift the rest.
    CvxScriptedMessageBoxes boxes({IDOK, IDCANCEL, IDOK});
    CDlgAvapiConfig dlg;
    dlg.m_bBackgroundScanning = FALSE;
    dlg.m_bVersionUpdate = TRUE;
    dlg.m_nOpenRetryDelay = 700;
    dlg.m_nSendRetryInterval = 30000;
    dlg.m_nSendRetries = 3;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Store Scanning Options");
    ASSERT_NE(h, nullptr);
    SaveDialogPng(h, "store_scanning_dialog.png");
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_AV_OPEN_DELAY)), "700");
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_AV_SEND_INTERVAL)), "30000");
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_AV_SEND_RETRIES)), "3");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(h, IDC_AV_VERSION)));
    for (int i = 0; i < 3; ++i) CvxClick(GetDlgItem(h, IDC_AV_BACKGROUND));  // on, off, on
    CvxSetText(GetDlgItem(h, IDC_AV_OPEN_DELAY), "800");
    CvxClick(GetDlgItem(h, IDOK));  // Cancel to the question: the numbers come back
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_AV_OPEN_DELAY)), "700");
    // The Cancel has put 700 back, so the retry count is now the only changed number, and that is
    // enough for the question to be asked again.
    CvxSetText(GetDlgItem(h, IDC_AV_SEND_RETRIES), "5");
    CvxClick(GetDlgItem(h, IDOK));  // OK to the question
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);
    auto prompts = boxes.Prompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(std::string(prompts[0].strText), Text(IDS_AV_BACKGROUND_NOTICE));
    EXPECT_EQ(std::string(prompts[1].strText), Text(IDS_AV_ASK_NUMBERS));
    EXPECT_EQ(std::string(prompts[2].strText), Text(IDS_AV_ASK_NUMBERS));
    EXPECT_TRUE(dlg.m_bBackgroundScanning);
    EXPECT_TRUE(dlg.m_bVersionUpdate);  // always equal to background scanning at OK
    EXPECT_EQ(dlg.m_nOpenRetryDelay, 700);
    EXPECT_EQ(dlg.m_nSendRetries, 5);

    CDlgAvapiConfig again;
    CvxGuiThread second([&] { return again.DoModal(); });
    HWND g = second.WaitForDialog("Store Scanning Options");
    ASSERT_NE(g, nullptr);
    CvxSetText(GetDlgItem(g, IDC_AV_SEND_RETRIES), "9");
    CvxClick(GetDlgItem(g, IDC_AV_BACKGROUND));
    CvxClick(GetDlgItem(g, IDCANCEL));
    ASSERT_TRUE(second.Join());
    // 4 is the default of a new dialog object; neither the typed 9 nor the tick reaches the
    // members on Cancel.
    EXPECT_EQ(again.m_nSendRetries, 4);
    EXPECT_FALSE(again.m_bBackgroundScanning);
}

// The dialog starts blocking by extension and by size but not by name, so only the extension
// list's edit button is enabled. Each list is shown as one text joined by commas.
TEST_F(OptionDialogs, AttachmentBlockingEditsItsListsAndRefusesAnEmptyListThatBlocks) {
    CvxScriptedMessageBoxes boxes;
    CDlgBlockOpts dlg;
    Fill(dlg.m_extensions, {"EXE", "COM"});
    Fill(dlg.m_names, {"setup.exe"});
    dlg.m_bByExtension = TRUE;
    dlg.m_bBySize = TRUE;
    dlg.m_nSize = 100;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("Attachment Blocking");
    ASSERT_NE(h, nullptr);
    SaveDialogPng(h, "attachment_blocking_dialog.png");
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_BO_EXTENSIONS)), "EXE,COM");
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_BO_NAMES)), "setup.exe");
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_BO_SIZE)), "100");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDC_BO_EDIT_EXT)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_BO_EDIT_NAMES)));
    EXPECT_EQ(SendDlgItemMessageA(h, IDC_BO_SIZE, EM_GETLIMITTEXT, 0, 0), 6);

    // The extension list emptied in its dialog switches blocking by extension off.
    CvxClickAsync(GetDlgItem(h, IDC_BO_EDIT_EXT));
    HWND ext = ui.WaitForDialog("File Extensions");
    ASSERT_NE(ext, nullptr);
    HWND box = GetDlgItem(ext, IDC_FILEEXT_LIST);
    ui.Invoke([&] {
        // Index -1 selects all entries of a multiple-selection list. LB_SETSEL sends no
        // LBN_SELCHANGE to the parent, so the notification is sent by hand to let the dialog react
        // as it would to a user.
        SendMessageA(box, LB_SETSEL, TRUE, -1);
        SendMessageA(ext, WM_COMMAND, MAKEWPARAM(IDC_FILEEXT_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    });
    CvxClick(GetDlgItem(ext, IDC_FILEEXT_REMOVE));
    CvxClickAsync(GetDlgItem(ext, IDOK));
    // The outer dialog takes over the emptied list after the nested one has closed, so its
    // controls are checked only from here on.
    ASSERT_TRUE(ui.WaitForClose(ext));
    EXPECT_FALSE(CvxIsChecked(GetDlgItem(h, IDC_BO_BY_EXT)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_BO_EDIT_EXT)));
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_BO_EXTENSIONS)), "");

    // Blocking by extension with no extension is refused; the dialog stays.
    CvxClick(GetDlgItem(h, IDC_BO_BY_EXT));
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_EQ(boxes.Prompts().size(), 1u);
    EXPECT_EQ(std::string(boxes.Prompts()[0].strText), Text(IDS_BLOCK_EMPTY_LIST));
    EXPECT_TRUE(IsWindow(h));
    // Unticks blocking by extension again; with the list still empty, the next OK would be refused
    // in the same way.
    CvxClick(GetDlgItem(h, IDC_BO_BY_EXT));
    CvxSetText(GetDlgItem(h, IDC_BO_SIZE), "250");
    CvxClick(GetDlgItem(h, IDC_BO_ENCRYPTED));
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);
    EXPECT_FALSE(dlg.m_bByExtension);
    EXPECT_TRUE(dlg.m_extensions.IsEmpty());
    EXPECT_EQ(Items(dlg.m_names), (std::vector<std::string>{"setup.exe"}));
    EXPECT_EQ(dlg.m_nSize, 250);
    EXPECT_TRUE(dlg.m_bEncrypted);

    // Cancel gives nothing back; a size of 0 under blocking by size off is no refusal.
    CDlgBlockOpts off;
    CvxGuiThread second([&] { return off.DoModal(); });
    HWND g = second.WaitForDialog("Attachment Blocking");
    ASSERT_NE(g, nullptr);
    CvxClick(GetDlgItem(g, IDC_BO_ENCRYPTED));
    CvxClick(GetDlgItem(g, IDCANCEL));
    ASSERT_TRUE(second.Join());
    EXPECT_FALSE(off.m_bEncrypted);
    CDlgBlockOpts zero;
    CvxGuiThread third([&] { return zero.DoModal(); });
    HWND z = third.WaitForDialog("Attachment Blocking");
    ASSERT_NE(z, nullptr);
    CvxClick(GetDlgItem(z, IDOK));
    ASSERT_TRUE(third.Join());
    EXPECT_EQ(third.Result(), IDOK);
}

// Runs twice with the same edits, once ending in OK and once in Cancel. The list begins with
// Monday while the mask begins with Sunday, so row i stands for bit (i + 1) % 7: Monday is 0x02,
// Saturday 0x40 and Sunday 0x01.
TEST_F(OptionDialogs, WeekDaysShowTheMaskAndGiveBackTheCheckedDays) {
    for (bool ok : {true, false}) {
        CDlgDisableDays dlg;
        dlg.m_nDayMask = 0x41;  // Saturday and Sunday
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND h = ui.WaitForDialog("Week Days");
        ASSERT_NE(h, nullptr);
        std::vector<int> checks;
        // The check list is a member of the running dialog, so it is read and changed on the
        // dialog's own thread.
        ui.Invoke([&] {
            for (int i = 0; i < dlg.m_days.GetCount(); ++i) checks.push_back(dlg.m_days.GetCheck(i));
            dlg.m_days.SetCheck(0, 1);  // Monday
            dlg.m_days.SetCheck(6, 0);  // Sunday
        });
        EXPECT_EQ(checks, (std::vector<int>{0, 0, 0, 0, 0, 1, 1}));
        char first[32] = "";
        SendDlgItemMessageA(h, IDC_DAYS_LIST, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
        EXPECT_STREQ(first, "Monday");
        if (ok) SaveDialogPng(h, "week_days_dialog.png");
        CvxClick(GetDlgItem(h, ok ? IDOK : IDCANCEL));
        ASSERT_TRUE(ui.Join());
        // Adding Monday and removing Sunday turns 0x41 into 0x41 + 0x02 - 0x01 = 0x42. On Cancel
        // the mask stays as it was given.
        EXPECT_EQ(dlg.m_nDayMask, ok ? 0x42 : 0x41);
    }
}

}  // namespace
