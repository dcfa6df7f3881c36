// The console's settings dialog, which no command opens, run on a thread of
// its own over the English language DLL with the pickers replaced by the
// test's: the mode's texts and the Select button, the scan options it starts
// with, the report refused without an administrator's mailbox, an empty
// choice of targets falling back to every mailbox, and what OK gives back.
#include "DialogSettings.h"
#include "NewScan.h"

#include "ConfigRecords.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int g_picks = 0;
CString g_pickServer;
bool g_pickOne = false;  // the target picker's choice: one mailbox or none

std::string Text(UINT id) {
    CString s;
    s.LoadString(id);
    return static_cast<LPCSTR>(s);
}

std::vector<std::string> ComboItems(HWND h) {
    std::vector<std::string> out;
    for (int i = 0, n = static_cast<int>(SendMessageA(h, CB_GETCOUNT, 0, 0)); i < n; ++i) {
        char sz[256] = "";
        SendMessageA(h, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(sz));
        out.emplace_back(sz);
    }
    return out;
}

std::string Selected(HWND h) {
    const auto items = ComboItems(h);
    const int sel = static_cast<int>(SendMessageA(h, CB_GETCURSEL, 0, 0));
    return sel >= 0 && sel < static_cast<int>(items.size()) ? items[sel] : "";
}

HWND Option(HWND hDlg, int nChild) { return GetDlgItem(GetDlgItem(hDlg, IDC_SET_SCAN_OPTIONS), nChild); }

}  // namespace

// The pickers need the server's session; the dialog's test gives their outcome.
bool PickScanTargets(CWnd*, const CString& strServer, CObList& targets) {
    ++g_picks;
    g_pickServer = strServer;
    while (!targets.IsEmpty()) delete targets.RemoveHead();
    BYTE eid[4] = {1, 2, 3, 4};
    if (g_pickOne) targets.AddHead(new CScanObject("Bob Example", eid, sizeof eid, 0, 0));
    return true;
}

bool PickAdminMailbox(CWnd*, const CString&, CString& strMailbox) {
    strMailbox = "Administrator";
    return true;
}

TEST(ConsoleSettingsDialog, FollowsItsModeRefusesAReportWithoutMailboxAndGivesItsSettingsBack) {
    HINSTANCE lang = LoadLibraryExA((outsidetest::BinDir() + "VARN0409.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lang, nullptr);
    AfxSetResourceHandle(lang);
    const std::vector<std::string> modes = {Text(IDS_SET_MODE_SELECTED), Text(IDS_SET_MODE_EXCEPT), Text(IDS_SET_MODE_ALL)};
    for (bool pickOne : {false, true}) {
        g_pickOne = pickOne;
        g_picks = 0;
        CvxScriptedMessageBoxes boxes;
        CDialogSettings dlg;
        dlg.m_strServer = "LAB1";
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND h = ui.WaitForDialog("Settings");
        ASSERT_NE(h, nullptr);
        HWND mode = GetDlgItem(h, IDC_SET_MODE), select = GetDlgItem(h, IDC_SET_SELECT);
        EXPECT_EQ(ComboItems(mode), modes);
        EXPECT_EQ(Selected(mode), Text(IDS_SET_MODE_ALL));
        EXPECT_FALSE(IsWindowEnabled(select));
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(CvxIsChecked(Option(h, VANTOL_ID_FIRST_OPTION + i))) << i;
        EXPECT_FALSE(CvxIsChecked(Option(h, VANTOL_ID_FIRST_OPTION + 4)));

        // No report without the mailbox it goes to.
        CvxClick(GetDlgItem(h, IDC_SET_REPORT));
        EXPECT_FALSE(CvxIsChecked(GetDlgItem(h, IDC_SET_REPORT)));
        ASSERT_EQ(boxes.Prompts().size(), 1u);
        EXPECT_EQ(std::string(boxes.Prompts()[0].strText), Text(IDS_SET_NO_ADMIN));
        EXPECT_EQ(boxes.Prompts()[0].nType & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));

        CvxSelectComboItem(mode, 1);
        EXPECT_TRUE(IsWindowEnabled(select));
        CvxSelectComboItem(mode, 2);
        EXPECT_FALSE(IsWindowEnabled(select));
        CvxSelectComboItem(mode, 0);
        EXPECT_TRUE(IsWindowEnabled(select));
        CvxClick(select);
        EXPECT_EQ(g_picks, 1);
        EXPECT_EQ(std::string(g_pickServer), "LAB1");
        // An empty choice scans every mailbox.
        EXPECT_EQ(Selected(mode), pickOne ? modes[0] : Text(IDS_SET_MODE_ALL));
        EXPECT_EQ(IsWindowEnabled(select) != FALSE, pickOne);

        CvxClick(GetDlgItem(h, IDC_SET_PICK_ADMIN));
        EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_SET_ADMIN)), "Administrator");
        CvxClick(GetDlgItem(h, IDC_SET_REPORT));
        EXPECT_TRUE(CvxIsChecked(GetDlgItem(h, IDC_SET_REPORT)));
        EXPECT_EQ(boxes.Prompts().size(), 1u);

        CvxClick(GetDlgItem(h, IDOK));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), IDOK);
        EXPECT_EQ(dlg.m_nMode, pickOne ? 1 : 0);
        EXPECT_EQ(dlg.m_scanObjects.GetCount(), pickOne ? 1 : 0);
        EXPECT_TRUE(dlg.m_bReport);
        EXPECT_EQ(std::string(dlg.m_strAdminMailbox), "Administrator");
        EXPECT_TRUE(dlg.m_scanOptions.m_bArchives);
        EXPECT_FALSE(dlg.m_scanOptions.m_bFindAllMacros);
    }
}
