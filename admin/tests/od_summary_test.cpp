// The on-demand summary page in the real Exchange Administrator stand-in
// (admin.exe, another process) over the test machine's directory: the
// summaries and the choice of what to scan show the stored defaults; the
// opened list marks the entry under its heading; a choice of selected
// mailboxes without any falls back when the page is left; a change is saved
// with Apply; the console is started for the server (after asking about
// unsaved changes), also from a read-only sheet. A screenshot is saved.
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "resource.h"

#include <commctrl.h>
#include <prsht.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

enum { kOnDemandPage = 4 };
const time_t kSince = 1700000000;

ULONG StoredNumber(ULONG tag) {
    CConfigObject cfg;
    cfg.m_strServerName = ComputerName().c_str();
    EXPECT_EQ(cfg.DoLoadReally(), S_OK);
    ULONG v = 0;
    cfg.GetProperty(tag, &v);
    return v;
}

std::string Cell(HWND list, int row, int col) { return ListCellText(list, row, col); }

// A drop-down list shows its selected entry as its window text.
std::string ComboText(HWND combo) { return CvxGetText(combo); }

// The console's processes in this prefix.
std::vector<DWORD> Consoles() {
    std::vector<DWORD> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
        if (_stricmp(pe.szExeFile, "Varnel.exe") == 0) out.push_back(pe.th32ProcessID);
    CloseHandle(snap);
    return out;
}

void EndConsoles() {
    for (DWORD pid : Consoles())
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            TerminateProcess(h, 0);
            WaitForSingleObject(h, 10000);
            CloseHandle(h);
        }
}

class OnDemandSummary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SaveSheetConfig([&](CConfigObject& cfg) {
            cfg.SetProperty(PR_ODSCANWHAT, 17ul);  // resolve the selected mailboxes (none is selected)
            cfg.SetProperty(PR_ODSCANINC, 2ul);
            cfg.SetProperty(PR_ODSCANINCSINCE, static_cast<ULONG>(kSince));
            cfg.SetProperty(PR_ODSCANDOREPORT, 1ul);
            cfg.SetProperty(PR_MBSODBLOCKFLAGS, 0x1000000ul);
            cfg.m_ODSubjectList.AddTail("*offer*");
        }), S_OK);
    }
};

TEST_F(OnDemandSummary, ShowsAndSavesTheDefaultsAndStartsTheConsole) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kOnDemandPage));
    HWND combo = admin.Control(IDC_SUM_SCAN_WHAT);
    EXPECT_EQ(ComboText(combo), LanguageText(2379));
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_SUM_SELECT)));
    EXPECT_TRUE(CvxIsChecked(admin.Control(IDC_SUM_REPORT)));
    EXPECT_EQ(Cell(admin.Control(IDC_SUM_MSG_LIST), 0, 1), "*offer*");
    char since[128];
    strftime(since, sizeof since, "%c", localtime(&kSince));
    EXPECT_EQ(Cell(admin.Control(IDC_SUM_INC_LIST), 0, 1), LanguageText(IDS_SUM_INC_SINCE) + since);
    admin.Screenshot("ondemand_page.png");

    // Opened, the list marks the entry under its heading; closed, the short text.
    SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 6);
    EXPECT_EQ(ComboText(combo), "   " + LanguageText(IDS_OD_SELECTED));
    SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_EQ(ComboText(combo), LanguageText(2379));

    // Left without a mailbox chosen: every mailbox, the operation kept.
    PostMessageA(admin.Sheet(), PSM_SETCURSEL, 0, 0);
    ASSERT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_OD_NEEDS_TARGETS), IDOK));
    ASSERT_TRUE(admin.ShowPage(kOnDemandPage));
    EXPECT_EQ(ComboText(combo), LanguageText(2378));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_SUM_SELECT)));

    // The console asks about the unsaved change first: Cancel starts nothing,
    // Yes applies the sheet and starts it.
    CvxClick(admin.Control(IDC_SUM_REPORT));
    CvxClickAsync(admin.Control(IDC_SUM_CONSOLE));
    ASSERT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_CFG_ASK_APPLY), IDCANCEL));
    EXPECT_TRUE(Consoles().empty());
    CvxClickAsync(admin.Control(IDC_SUM_CONSOLE));
    ASSERT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_CFG_ASK_APPLY), IDYES));
    EXPECT_TRUE(WaitFor([] { return !Consoles().empty(); })) << "no console";
    EndConsoles();
    EXPECT_EQ(StoredNumber(PR_ODSCANWHAT), 16u);
    EXPECT_EQ(StoredNumber(PR_ODSCANDOREPORT), 0u);
    EXPECT_EQ(StoredNumber(PR_ODSCANINC), 2u);
    EXPECT_EQ(admin.PressOkAndWait(), 0);

    // A read-only sheet still starts the console.
    Administrator reader("/readonly");
    ASSERT_TRUE(reader.Sheet());
    ASSERT_TRUE(reader.ShowPage(kOnDemandPage));
    EXPECT_FALSE(IsWindowEnabled(reader.Control(IDC_SUM_SCAN_OPTIONS)));
    CvxClickAsync(reader.Control(IDC_SUM_CONSOLE));
    EXPECT_TRUE(WaitFor([] { return !Consoles().empty(); })) << "no console";
    EndConsoles();
}

}  // namespace
