// The console Varnel.exe for real, under Xvfb, beside the stand-in server
// and the real scanner stand-in Brelm.exe: its single-instance rule, a
// manual scan of every mailbox (one of which received an EICAR message while
// scanning was off) whose counters and status come from the scanner's
// progress messages, pause and resume, stop, and its traces in the local
// trace file; the About box of zytcomn.dll, the computer picker of
// ntlanman.dll and the restart helper PLIMSETT.EXE. A screenshot of the finished run goes to build/bin/screenshots.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeNames.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "PickerResource.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "VarnelWindows.h"
#include "WaitTimes.h"
#include "resource.h"

namespace {

const char kFrameClass[] = "VarnelFrame";
const char kTitle[] = "Corvane On-Demand Scan";
const char kDeliver[] = "C:\\exchsrvr\\bin\\deliver.exe";
const char kMailbox[] = "C:\\exchsrvr\\bin\\mailbox.exe";

HWND FindFrame() { return FindWindowA(kFrameClass, kTitle); }

// Goes by class alone, whatever the title, and counts hidden frames too. Passing the last window
// found makes the search go on behind it until nothing is left.
int CountFrames()
{
    int n = 0;
    HWND h = nullptr;
    while ((h = FindWindowExA(nullptr, h, kFrameClass, nullptr)) != nullptr) ++n;
    return n;
}

// Selects (and focuses) only this row of a list control of the console's process.
void SelectRow(HWND hList, int nRow)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hList, &pid);
    // The system does not carry the LVITEMA of a list message over to another process. The
    // structure therefore has to lie in memory of the process that owns the list, and the message
    // gets an address that is valid there.
    HANDLE hProc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!hProc) return;
    BYTE* pRemote = static_cast<BYTE*>(VirtualAllocEx(hProc, nullptr, sizeof(LVITEMA), MEM_COMMIT, PAGE_READWRITE));
    LVITEMA item{};
    // The mask names the selected bit and the state stays 0, so sent to row -1, which means all
    // rows, this clears the old selection.
    item.stateMask = LVIS_SELECTED;
    WriteProcessMemory(hProc, pRemote, &item, sizeof item, nullptr);
    SendMessageA(hList, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(pRemote));
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    // The buffer can be used again because SendMessage returned only after the list had read the
    // first request.
    WriteProcessMemory(hProc, pRemote, &item, sizeof item, nullptr);
    SendMessageA(hList, LVM_SETITEMSTATE, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(pRemote));
    VirtualFreeEx(hProc, pRemote, 0, MEM_RELEASE);
    CloseHandle(hProc);
}

// A child window at any depth (the bars live inside the rebar).
HWND FindChild(HWND hParent, int nID)
{
    struct Search {
        int id;
        HWND found;
    } search{nID, nullptr};
    // GetDlgItem looks at direct children only, while this enumeration goes down through all
    // levels. The callback returns FALSE at the first match, which ends the walk; without a match
    // the result stays null.
    EnumChildWindows(
        hParent,
        [](HWND h, LPARAM p) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (GetDlgCtrlID(h) != s->id) return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The suite shares one prepared mail store and one trace folder, while a test that calls
// StartConsole gets a console process of its own, which TearDown closes again. The window handles
// belong to that process and are valid for that test alone.
class VarnelConsole : public ::testing::Test {
protected:
    // The order matters: the store service must run before mailboxes are made, the mailboxes must
    // exist before mail is delivered to them, and the registry values must be in place before the
    // first console starts and reads them.
    static void SetUpTestSuite()
    {
        std::string missing;
        ASSERT_TRUE(outsidetest::UseTestDaemon(&missing)) << missing;
        ASSERT_TRUE(testkit::StartAndWait(exchange::kServiceIS));
        ASSERT_TRUE(testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 20));
        s_traceFolder = testkit::NewFolder("varneltrace");
        testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 1);
        testkit::SetString(CVX_PRODUCT_KEY, "DebugPath", s_traceFolder);
        for (const char* alias : {"bob", "alice"})
            ASSERT_EQ(0, testkit::RunCaptured(std::string("\"") + kMailbox + "\" --create " + alias +
                                              "@lab.corvane.example " + alias)
                             .exitCode);
        // Delivered while nothing scans the store.
        const std::string folder = testkit::NewFolder("varnelmail");
        Deliver(folder + "eicar.eml", "bob@lab.corvane.example", "Invoice", outsidetest::Eicar());
        Deliver(folder + "clean.eml", "alice@lab.corvane.example", "Lunch", "See you at noon.");
    }

    static void Deliver(const std::string& file, const std::string& to, const std::string& subject,
                        const std::string& attachment)
    {
        // Builds a message of two parts, a short text and an attachment called file.com. The
        // attachment goes in as it is, without a transfer encoding, so it has to be plain text
        // that does not contain the boundary line.
        const std::string mime = "From: <carol@example.org>\r\nTo: <" + to + ">\r\nSubject: " + subject +
                                 "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                                 "--b1\r\nContent-Type: text/plain\r\n\r\nPlease look.\r\n"
                                 "--b1\r\nContent-Type: application/octet-stream; name=\"file.com\"\r\n"
                                 "Content-Disposition: attachment; filename=\"file.com\"\r\n\r\n" +
                                 attachment + "\r\n--b1--\r\n";
        ASSERT_TRUE(testkit::WriteWholeFile(file, mime));
        ASSERT_EQ(0, testkit::RunCaptured(std::string("\"") + kDeliver + "\" --from carol@example.org --to " + to +
                                          " \"" + file + "\"")
                         .exitCode);
    }

    // Starts the console and fills the window handles that the other helpers rely on, so it comes
    // before Command, WaitForTopRow and any use of m_hView or m_hList. Its assertions end this
    // function, not the calling test.
    void StartConsole()
    {
        m_console = std::make_unique<testkit::Process>("\"" + testkit::BinDir() + "Varnel.exe\"");
        ASSERT_TRUE(m_console->Started());
        // The frame can exist before it is shown, so the handle is fetched anew on each try until
        // the window is also visible.
        ASSERT_TRUE(testkit::WaitUntil([&] { return (m_hFrame = FindFrame()) != nullptr && IsWindowVisible(m_hFrame); }));
        m_hView = GetDlgItem(m_hFrame, 0xE900);
        m_hList = GetDlgItem(m_hView, IDC_RUNLIST);
        ASSERT_NE(nullptr, m_hList);
        // The scanner it launched at its start is ready for commands.
        ASSERT_TRUE(testkit::WaitUntil([] {
            return testkit::ReadWholeFile(testkit::SystemDir() + "..\\Brelm.runs").find("/APPID=ALONE") !=
                   std::string::npos;
        }));
    }

    // Waits until the top row starts with the text.
    bool WaitForTopRow(const std::string& start)
    {
        return testkit::WaitUntil([&] {
            int n = static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. An empty text matches whatever the row holds and so just waits for a first
            // row.
            return n > 0 && RowText(m_hList, 0).rfind(start, 0) == 0;
        });
    }

    // Posted, not sent: a command that opens a modal dialog would hold a sent message until the
    // dialog closes, and the test could not go on to operate that dialog.
    void Command(UINT nID) { PostMessageA(m_hFrame, WM_COMMAND, MAKEWPARAM(nID, 0), 0); }

    // A progress message into the console's message mailslot, where the scanner writes.
    static void Post(const std::string& message)
    {
        // The slot is created by its reader, so opening it fails unless the console is up. One
        // WriteFile makes one mailslot message, which is why the whole text is written in a single
        // call.
        HANDLE h = CreateFileA("\\\\.\\mailslot\\ALONE\\CRVDMessage", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << message;
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &put, nullptr)) << message;
        CloseHandle(h);
    }

    // The console's top-level windows (class and title), for a failure's message.
    std::string WindowsOf(DWORD pid)
    {
        // Carries the process id into the callback and the collected text back out, since a
        // callback without captures has only its LPARAM.
        struct Walk {
            DWORD pid;
            std::string out;
        } walk{pid, {}};
        EnumWindows(
            [](HWND h, LPARAM p) CALLBACK -> BOOL {
                auto* w = reinterpret_cast<Walk*>(p);
                DWORD owner = 0;
                GetWindowThreadProcessId(h, &owner);
                if (owner != w->pid || !IsWindowVisible(h)) return TRUE;
                char cls[64] = {}, title[256] = {};
                GetClassNameA(h, cls, sizeof cls);
                GetWindowTextA(h, title, sizeof title);
                w->out += std::string(cls) + " <" + title + ">\n";
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&walk));
        return walk.out;
    }

    void TearDown() override
    {
        if (!m_console) return;
        // Listed before the close is asked for, because a box that keeps the console from ending
        // is what the failure message should show.
        const std::string windows = WindowsOf(m_console->Id());
        if (m_hFrame && IsWindow(m_hFrame)) PostMessageA(m_hFrame, WM_CLOSE, 0, 0);
        // Waiting for the end also keeps this console from being taken for the next test's:
        // FindFrame goes by class and title, and a second plain console gives way to a running
        // one.
        EXPECT_EQ(0, m_console->Wait(testkit::kWaitMs)) << windows;
    }

    static std::string s_traceFolder;
    std::unique_ptr<testkit::Process> m_console;
    HWND m_hFrame = nullptr, m_hView = nullptr, m_hList = nullptr;
};

std::string VarnelConsole::s_traceFolder;

TEST_F(VarnelConsole, OneConsolePerModeAndASAdminConsoleBesideIt)
{
    StartConsole();
    // Minimized first, so that the restoring by the second start can be seen.
    ShowWindow(m_hFrame, SW_MINIMIZE);
    // A second console of the same mode ends with code 0 and leaves the first one's frame as the
    // only one.
    testkit::Process second("\"" + testkit::BinDir() + "Varnel.exe\"");
    EXPECT_EQ(0, second.Wait(testkit::kWaitMs));
    EXPECT_EQ(1, CountFrames());
    EXPECT_TRUE(testkit::WaitUntil([&] { return !IsIconic(m_hFrame); })) << "the first console is restored";

    // The SADMIN mode counts apart from the plain one, so this console stays and brings a second
    // frame.
    testkit::Process sadmin("\"" + testkit::BinDir() + "Varnel.exe\" /SADMIN /SERVER=EXCH1");
    HWND hOther = nullptr;
    ASSERT_TRUE(testkit::WaitUntil([&] {
        for (HWND h = nullptr; (h = FindWindowExA(nullptr, h, kFrameClass, nullptr)) != nullptr;)
            if (h != m_hFrame && IsWindowVisible(h)) hOther = h;
        return hOther != nullptr;
    }));
    EXPECT_EQ(2, CountFrames());
    HWND hCombo = FindChild(hOther, IDC_SERVER_COMBO);
    ASSERT_NE(nullptr, hCombo);
    char sz[64] = {};
    // GetWindowText reads no control of another process.
    SendMessageA(hCombo, WM_GETTEXT, sizeof sz, reinterpret_cast<LPARAM>(sz));
    EXPECT_STREQ("EXCH1", sz);
    // The server given on the command line is shown but cannot be changed in the field.
    EXPECT_FALSE(IsWindowEnabled(hCombo));
    // TearDown closes only the frame in m_hFrame, so this one is closed here.
    PostMessageA(hOther, WM_CLOSE, 0, 0);
    EXPECT_EQ(0, sadmin.Wait(testkit::kWaitMs));
}

TEST_F(VarnelConsole, ManualScanFindsTheEicarMessageAndShowsTheRunPausedAndResumed)
{
    // The scanner holds before its first item, as if paused.
    ASSERT_TRUE(testkit::SetDword("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart", 1));
    StartConsole();
    Command(ID_SCAN_START);
    ASSERT_TRUE(WaitForTopRow("")) << "no row";
    ASSERT_TRUE(testkit::WaitUntil([&] {
        auto rows = Rows(m_hList);
        return rows.size() >= 2;  // START, then the PAUSE row
    }));
    EXPECT_EQ(std::string::npos, Label(m_hView, 2, 2).find("<no label>"));
    EXPECT_EQ(0, Label(m_hView, 2, 2).rfind("Scanning:", 0)) << Label(m_hView, 2, 2);
    // The same command both pauses and resumes. As the run is already held, this first use lets it
    // go on.
    Command(ID_SCAN_PAUSE);  // resume
    ASSERT_TRUE(WaitForTopRow("Status: ready")) << RowText(m_hList, 0);

    const std::vector<std::string> rows = Rows(m_hList);
    std::string all;
    for (const std::string& r : rows) all += r + "\n";
    EXPECT_NE(std::string::npos, all.find("EICAR")) << all;
    EXPECT_NE(std::string::npos, all.find("(TOTAL)")) << all;
    // The store holds one infected message, so this count is exact. The number of items scanned is
    // only required not to be 0.
    EXPECT_EQ("1", Label(m_hView, 230, 78)) << "infections found\n" << all;
    EXPECT_NE("0", Label(m_hView, 230, 50)) << "items scanned";
    EXPECT_EQ("0", Label(m_hView, 230, 92)) << "items not scanned";
    EXPECT_EQ(0, Label(m_hView, 2, 16).rfind("Status: ready", 0)) << Label(m_hView, 2, 16);
    const std::string runs = testkit::ReadWholeFile(testkit::SystemDir() + "..\\Brelm.runs");
    EXPECT_NE(std::string::npos, runs.find("infected=1")) << runs;
    // For looking at, not asserted.
    const std::string shots = testkit::BinDir() + "screenshots\\";
    CreateDirectoryA(shots.c_str(), nullptr);
    // Makes the window and its children paint before the picture is taken.
    RedrawWindow(m_hFrame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    CvxSaveWindowPng(m_hFrame, (shots + "varnel_run.png").c_str());

    // Traces of the run reached the local trace file.
    std::string traces;
    // The consoles of the suite trace into one folder, which can therefore hold several files;
    // they are joined before the search.
    for (const std::string& f : testkit::FilesIn(s_traceFolder, "CVX*.tmp")) traces += testkit::ReadWholeFile(s_traceFolder + f);
    EXPECT_NE(std::string::npos, traces.find("CChildView::LaunchScanner")) << traces.substr(0, 2000);
    EXPECT_NE(std::string::npos, traces.find("util_IsServiceRunningOnMachine START"));
    testkit::DeleteValue("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart");
}

TEST_F(VarnelConsole, StopEndsTheRun)
{
    // Holding the scanner makes sure there is still a run to stop when the command arrives.
    ASSERT_TRUE(testkit::SetDword("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart", 1));
    StartConsole();
    Command(ID_SCAN_START);
    // Two rows mean that the START and PAUSE messages have been handled, so the run is known to be
    // under way.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Rows(m_hList).size() >= 2; }));
    Command(ID_SCAN_STOP);
    ASSERT_TRUE(WaitForTopRow("Stopped:")) << RowText(m_hList, 0);
    // The scanner records its stopped run after it has sent the STOP message.
    std::string runs;
    EXPECT_TRUE(testkit::WaitUntil([&] {
        runs = testkit::ReadWholeFile(testkit::SystemDir() + "..\\Brelm.runs");
        return runs.find(" stopped") != std::string::npos;
    })) << runs;
    testkit::DeleteValue("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart");
}

// A visible dialog of the process whose title starts with the text.
HWND FindDialogOf(DWORD pid, const std::string& titleStart)
{
    // #32770 is the system's class for dialog boxes of any program, so the class alone is not
    // enough and the owning process is compared as well. The title is matched by its start: "About
    // " finds "About Corvane On-Demand Scan".
    for (HWND h = nullptr; (h = FindWindowExA(nullptr, h, "#32770", nullptr)) != nullptr;) {
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        char title[256] = {};
        GetWindowTextA(h, title, sizeof title);
        if (owner == pid && IsWindowVisible(h) && std::string(title).rfind(titleStart, 0) == 0) return h;
    }
    return nullptr;
}

// The texts of a window's children, one a line.
std::string ChildTexts(HWND hParent)
{
    std::string out;
    // Visits the direct children only, not windows nested deeper. WM_GETTEXT is sent because
    // GetWindowText does not read controls of another process; a text longer than 1023 characters
    // is cut.
    for (HWND h = GetWindow(hParent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        char text[1024] = {};
        SendMessageA(h, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
        out += std::string(text) + "\n";
    }
    return out;
}

TEST_F(VarnelConsole, AboutShowsTheBoxOfZytcomnUntilItIsClosed)
{
    StartConsole();
    Command(ID_APP_ABOUT);
    HWND hBox = nullptr;
    ASSERT_TRUE(testkit::WaitUntil([&] { return (hBox = FindDialogOf(m_console->Id(), "About ")) != nullptr; }))
        << WindowsOf(m_console->Id());
    char title[256] = {};
    GetWindowTextA(hBox, title, sizeof title);
    // The box adds the console's own title to its caption.
    EXPECT_EQ(std::string("About ") + kTitle, title);
    const std::string texts = ChildTexts(hBox);
    EXPECT_NE(std::string::npos, texts.find("Version 1.0")) << texts;
    EXPECT_NE(std::string::npos, texts.find("Copyright (C) Torvane")) << texts;
    // Has the effect of a click on OK. The box is gone some time after the message is posted,
    // hence the wait that follows.
    PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(testkit::WaitUntil([&] { return !IsWindow(hBox); }));
}

TEST_F(VarnelConsole, SelectComputerPutsThePickedNameInTheServerField)
{
    const char kPicker[] = "SOFTWARE\\Torvane\\ntlanman";
    // Settles the picker's answer in advance, so the test has no picker window to operate. It must
    // be in the registry before the command is posted.
    ASSERT_TRUE(testkit::SetString(kPicker, "Computer", "EXCH2"));
    StartConsole();
    HWND hCombo = FindChild(m_hFrame, IDC_SERVER_COMBO);
    ASSERT_NE(nullptr, hCombo);
    Command(ID_SELECT_COMPUTER);
    // Declared outside the wait, so that a failure can show the text last read.
    char sz[64] = {};
    EXPECT_TRUE(testkit::WaitUntil([&] {
        SendMessageA(hCombo, WM_GETTEXT, sizeof sz, reinterpret_cast<LPARAM>(sz));
        return std::string(sz) == "EXCH2";
    })) << sz;
    testkit::DeleteValue(kPicker, "Computer");
}

// A dialog of the console's process with this title, once it is up.
HWND WaitForDialogOf(DWORD pid, const std::string& title)
{
    HWND h = nullptr;
    // The result of the wait is not needed: when it runs out, the handle is still null and the
    // caller checks that.
    testkit::WaitUntil([&] { return (h = FindDialogOf(pid, title)) != nullptr; });
    return h;
}

// A dialog that is only hidden counts as gone too.
bool WaitGone(HWND h)
{
    return testkit::WaitUntil([&] { return !IsWindow(h) || !IsWindowVisible(h); });
}

void Choose(HWND hDlg, int nCombo, int nIndex)
{
    HWND hCombo = GetDlgItem(hDlg, nCombo);
    // Setting the selection by message does not notify the parent, unlike a choice made by the
    // user. The CBN_SELCHANGE is therefore sent by hand, or the dialog would not react to the new
    // entry. Both are sent, so the dialog has reacted when this returns.
    SendMessageA(hCombo, CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
    SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(nCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(hCombo));
}

// The arguments of the scanner's last start, as it recorded them.
std::string LastScannerStart()
{
    const std::string runs = testkit::ReadWholeFile(testkit::SystemDir() + "..\\Brelm.runs");
    // Searches from the end, since the file keeps the earlier starts as well. For a last line
    // "ran", a tab, "/NOGUI /HEUR " the result is "/NOGUI /HEUR ", with its final space; the 4
    // skipped characters are "ran" and the tab. Without any start the result is empty.
    const size_t at = runs.rfind("ran\t");
    if (at == std::string::npos) return {};
    const size_t end = runs.find("\r\n", at);
    return runs.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

TEST_F(VarnelConsole, ANewScanChosenInTheDialogRunsWithTheSwitchesOfItsOptions)
{
    StartConsole();
    const DWORD pid = m_console->Id();
    Command(ID_SCAN_NEW);
    HWND hDlg = WaitForDialogOf(pid, "New Scan");
    ASSERT_NE(nullptr, hDlg) << WindowsOf(pid);
    EXPECT_EQ(9, SendMessageA(GetDlgItem(hDlg, IDC_ND_SCANWHAT), CB_GETCOUNT, 0, 0));  // no headings while closed
    // Counted from 0, so this is the eighth of the nine entries. Choosing it enables the button
    // that opens the target picker.
    Choose(hDlg, IDC_ND_SCANWHAT, 7);  // scan and resolve the selected mailboxes
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(hDlg, IDC_ND_SELECT)));

    // Bob's mailbox (where the EICAR message lies) through the target picker
    // and its mailbox dialog.
    PostMessageA(GetDlgItem(hDlg, IDC_ND_SELECT), BM_CLICK, 0, 0);
    HWND hTargets = WaitForDialogOf(pid, "Scan Targets");
    ASSERT_NE(nullptr, hTargets) << WindowsOf(pid);
    PostMessageA(GetDlgItem(hTargets, IDC_SEL_ADDMAIL), BM_CLICK, 0, 0);
    HWND hMailboxes = WaitForDialogOf(pid, "Select Mailboxes");
    ASSERT_NE(nullptr, hMailboxes) << WindowsOf(pid);
    HWND hAvailable = GetDlgItem(hMailboxes, IDC_SEL_LIST);
    // The list may still be empty when the dialog appears, so its rows are waited for. The block
    // after the assertion runs only if the wait fails: it gathers the trace lines about sessions,
    // mailboxes and results for the message.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !Rows(hAvailable).empty(); })) << [&] {
        std::string traces;
        for (const std::string& f : testkit::FilesIn(s_traceFolder, "CVX*.tmp")) traces += testkit::ReadWholeFile(s_traceFolder + f);
        std::string out;
        for (size_t at = 0; (at = traces.find("\n", at)) != std::string::npos; ++at) {
            size_t next = traces.find("\n", at + 1);
            std::string line = traces.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            if (line.find("Sess") != std::string::npos || line.find("MBox") != std::string::npos ||
                line.find("OnSelect") != std::string::npos || line.find("hr") != std::string::npos)
                out += line.substr(0, 300) + "\n";
        }
        // Keeps the last 6000 characters: of 7000 it starts at 1000, and a shorter text is shown
        // whole.
        return out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    }();
    const std::vector<std::string> available = Rows(hAvailable);
    const auto bob = std::find(available.begin(), available.end(), "Bob Example");
    ASSERT_NE(bob, available.end()) << testing::PrintToString(available);
    // The position in the copied rows is also the row number in the list.
    SelectRow(hAvailable, static_cast<int>(bob - available.begin()));
    // Sent, since this click opens no further dialog; the mailbox has been taken over when the
    // call returns, before OK is posted. Both dialogs use the ids IDC_SEL_ADDMAIL and
    // IDC_SEL_LIST, so it matters which window they are looked up in.
    SendMessageA(GetDlgItem(hMailboxes, IDC_SEL_ADDMAIL), BM_CLICK, 0, 0);
    PostMessageA(hMailboxes, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(WaitGone(hMailboxes));
    HWND hChosen = GetDlgItem(hTargets, IDC_SEL_LIST);
    ASSERT_EQ(1, SendMessageA(hChosen, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ("Bob Example", RowText(hChosen, 0, 1));
    PostMessageA(hTargets, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(WaitGone(hTargets));

    // Attachments: the malware option and deleting infected attachments;
    // the scanning method stays on its third entry, disabled.
    PostMessageA(GetDlgItem(hDlg, IDC_ND_ATTACHMENTS), BM_CLICK, 0, 0);
    HWND hMailbox = WaitForDialogOf(pid, "Attachment Scan Options");
    ASSERT_NE(nullptr, hMailbox) << WindowsOf(pid);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hMailbox, IDC_MB_METHOD)));
    EXPECT_EQ(2, SendMessageA(GetDlgItem(hMailbox, IDC_MB_METHOD), CB_GETCURSEL, 0, 0));
    // The option sits inside the options window, possibly not as a direct child, so it is searched
    // for at any depth.
    HWND hMalware = FindChild(GetDlgItem(hMailbox, IDC_MB_SCAN_OPTIONS), 106);
    ASSERT_NE(nullptr, hMalware);
    SendMessageA(hMalware, BM_CLICK, 0, 0);
    Choose(hMailbox, IDC_MB_ACTION, 4);  // delete the attachment
    PostMessageA(hMailbox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(WaitGone(hMailbox));

    // Messages: one blocked subject line (added twice, kept once) and
    // quarantining infected messages.
    PostMessageA(GetDlgItem(hDlg, IDC_ND_MESSAGES), BM_CLICK, 0, 0);
    HWND hBody = WaitForDialogOf(pid, "Message Scanning");
    ASSERT_NE(nullptr, hBody) << WindowsOf(pid);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hBody, IDC_BS_ADD)));
    // Adding a subject is possible only once the subject check is switched on.
    SendMessageA(GetDlgItem(hBody, IDC_BS_SUBJECTS_ON), BM_CLICK, 0, 0);
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(hBody, IDC_BS_ADD)));
    for (int round = 0; round < 2; ++round) {
        PostMessageA(GetDlgItem(hBody, IDC_BS_ADD), BM_CLICK, 0, 0);
        HWND hAdd = WaitForDialogOf(pid, "Add Subject");
        ASSERT_NE(nullptr, hAdd) << WindowsOf(pid);
        // OK stays disabled until a subject has been entered. Unlike a list item, the text of
        // WM_SETTEXT is carried across processes by the system, so a plain pointer will do.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hAdd, IDOK)));
        SendMessageA(GetDlgItem(hAdd, IDC_SA_SUBJECT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Invoice"));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hAdd, IDOK)));
        PostMessageA(hAdd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ASSERT_TRUE(WaitGone(hAdd));
    }
    // The second round entered the same subject again, and the list still has one row.
    EXPECT_EQ(std::vector<std::string>{"Invoice"}, Rows(GetDlgItem(hBody, IDC_BS_LIST)));
    Choose(hBody, IDC_BS_ACTION, 1);
    PostMessageA(hBody, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(WaitGone(hBody));
    EXPECT_EQ("Invoice", RowText(GetDlgItem(hDlg, IDC_ND_MSG_SUMMARY), 0, 1));

    const std::string shots = testkit::BinDir() + "screenshots\\";
    CreateDirectoryA(shots.c_str(), nullptr);
    RedrawWindow(hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // WM_NULL does nothing, but the call returns only when the dialog's thread has answered, so
    // that thread is running again before the picture is taken.
    SendMessageA(hDlg, WM_NULL, 0, 0);
    CvxSaveWindowPng(hDlg, (shots + "varnel_new_scan.png").c_str());
    PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(WaitGone(hDlg));

    // The next run starts the scanner again with the dialog's switches.
    Command(ID_SCAN_START);
    // The file also holds the start made when the console opened. Waiting for /MALWARE, which was
    // switched on in the dialog, tells the new start from that one.
    ASSERT_TRUE(testkit::WaitUntil([] { return LastScannerStart().find("/MALWARE") != std::string::npos; }))
        << LastScannerStart();
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the size of the buffer with its terminating zero and comes back as the length of
    // the name.
    DWORD cch = sizeof name;
    GetComputerNameA(name, &cch);
    // The whole line is compared, so order and the final space count too. The eighth entry shows
    // up as /WHAT=SEL /OPERATION=SCANRESOLVE, the picked mailbox as /LIST, and the subject entered
    // twice appears once in /SUBJLIST.
    EXPECT_EQ(std::string("/NOGUI /TYPE=Manual /APPID=ALONE /REMOTE=") + name +
                  " /HEUR /MACRO /ARC /ZIPS /MALWARE /OVF=DA /WHAT=SEL /OPERATION=SCANRESOLVE /LIST=\"Bob Example\" /BODY "
                  "/SUBJLIST=\"Invoice\" /SUBJQTINE /OVFM=DA ",  // the message action is not a switch
              LastScannerStart());
    ASSERT_TRUE(WaitForTopRow("Status: ready")) << RowText(m_hList, 0);
    const std::string runs = testkit::ReadWholeFile(testkit::SystemDir() + "..\\Brelm.runs");
    EXPECT_NE(std::string::npos, runs.rfind("infected=1")) << runs;
}

TEST_F(VarnelConsole, EachProgressMessageKindReachesItsRowAndCounters)
{
    // The scanner holds after its START and PAUSE; the messages below are
    // the test's own, written where the scanner writes them.
    ASSERT_TRUE(testkit::SetDword("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart", 1));
    StartConsole();
    Command(ID_SCAN_START);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Rows(m_hList).size() >= 2; }));
    const struct {
        const char* message;
        bool twice;          // sent twice in a row: the same key adds one row
        const char* topRow;  // the row it adds; null: none
        const char* values[4];
        const char* counters[5];  // done, A, B, C, D after it
    } steps[] = {
        {"<Box1><Mailbox><3><0><0><0><k1>", true, "Box1", {"3", "0", "0", "0"}, {"0", "0", "0", "0", "0"}},
        {"<Docs (TOTAL)><Folder><2><4><6><8><k2>", false, "Docs (TOTAL)", {"2", "4", "6", "8"}, {"0", "2", "6", "4", "8"}},
        {"<Box2 (TOTAL)><Mailbox><1><1><1><1><k3>", false, "Box2 (TOTAL)", {"1", "1", "1", "1"}, {"0", "3", "7", "5", "9"}},
        {"<x><Count><20><0><0><0><k4>", false, nullptr, {}, {"0", "3", "7", "5", "9"}},
        {"<x><INCCOUNTER><5><20><0><0><k5>", false, nullptr, {}, {"5", "3", "7", "5", "9"}},
        {"<Held><PAUSE><0><0><0><0><k6>", false, "Held", {"0", "0", "0", "0"}, {"5", "3", "7", "5", "9"}},
        {"<Again><RESTART><0><0><0><0><k7>", false, "Again", {"0", "0", "0", "0"}, {"5", "3", "7", "5", "9"}},
        {"<Ending><START><0><0><0><0><k8>", false, "Scanning: Ending", {"0", "0", "0", "0"}, {"0", "0", "0", "0", "0"}},
    };
    // In the order of the counters column: done, A, B, C, D. The manual scan test reads 50 as
    // items scanned, 78 as infections found and 92 as items not scanned.
    const int counterTop[5] = {30, 50, 64, 78, 92};
    int marks = 0;
    // A marker row after a message shows the console has handled it; each
    // marker is named apart, or the previous one at the top would pass.
    auto mark = [&] {
        const std::string name = "mark" + std::to_string(++marks);
        // A mailbox row of zeros without "(TOTAL)" leaves the counters alone, so it does not
        // disturb what is checked. Its key, m1, m2 and so on, is new each time; a repeated key
        // would add no row.
        Post("<" + name + "><Mailbox><0><0><0><0><m" + std::to_string(marks) + ">");
        return WaitForTopRow(name);
    };
    ASSERT_TRUE(mark());  // what the scanner sent has been handled
    for (const auto& step : steps) {
        const size_t before = Rows(m_hList).size();
        Post(step.message);
        if (step.twice) Post(step.message);
        ASSERT_TRUE(mark()) << step.message;
        const std::vector<std::string> rows = Rows(m_hList);
        std::string all;
        for (const std::string& r : rows) all += r + "\n";
        // The marker accounts for one row and the step for at most one more. If the repeated
        // message of the first step were added again, the count would be 3 higher instead of 2.
        ASSERT_EQ(before + (step.topRow ? 2 : 1), rows.size()) << step.message << "\n" << all;
        if (step.topRow) {
            // New rows go on top, so the marker is row 0 and the step's row is just below it. Its
            // text is in column 0 and the four values follow in columns 1 to 4.
            EXPECT_EQ(step.topRow, RowText(m_hList, 1)) << step.message;
            for (int c = 0; c < 4; ++c) EXPECT_EQ(step.values[c], RowText(m_hList, 1, c + 1)) << step.message;
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(step.counters[i], Label(m_hView, 230, counterTop[i])) << step.message << " counter " << i;
    }
    // Field 7 "9" ends the run whatever the kind.
    Post("<Done><Mailbox><0><0><0><0><9>");
    ASSERT_TRUE(WaitForTopRow("Status: ready Done")) << RowText(m_hList, 0);
    testkit::DeleteValue("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart");
}

TEST(Plimsett, RecordsTheConsolesRestartArgumentsAndEndsWithZero)
{
    const std::string record = testkit::SystemDir() + "..\\Plimsett.runs";
    // The helper adds to its record, which may hold earlier runs, so the content before the start
    // is kept and only what comes after it is compared.
    const std::string before = testkit::ReadWholeFile(record);
    const std::string args = "/MACHINE EXCH1 /PARENT 65624 /STARTONLY ";
    EXPECT_EQ(0, testkit::RunCaptured("\"" + testkit::BinDir() + "PLIMSETT.EXE\" " + args).exitCode);
    const std::string after = testkit::ReadWholeFile(record);
    // Must hold before the next line, because substr throws when its start lies beyond the end of
    // the text.
    ASSERT_GE(after.size(), before.size());
    // The arguments have to arrive unchanged, with the space at their end and without the
    // program's path.
    EXPECT_EQ("ran\t" + args + "\r\n", after.substr(before.size()));
}

}  // namespace
