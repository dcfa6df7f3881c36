// The file-extension and file-name list dialogs, run modally on a thread of
// their own over the English language DLL and driven with window messages:
// the defaults of an empty extension list, adding (an entry already listed
// in other letter case, an empty one, one with '*'), editing onto another
// entry, removing everything, OK and Cancel, and the file-name mode. A
// screenshot of the extension list is saved for a person to look at. The
// log filter dialog: its value list or free text by column, and the three
// texts it gives back on OK.
#include "DialogTestKit.h"
#include "FileExtList.h"
#include "Filter.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Entries(HWND hBox, UINT nCount, UINT nText) {
    std::vector<std::string> out;
    int n = static_cast<int>(SendMessageA(hBox, nCount, 0, 0));
    for (int i = 0; i < n; ++i) {
        char sz[256] = "";
        SendMessageA(hBox, nText, i, reinterpret_cast<LPARAM>(sz));
        out.emplace_back(sz);
    }
    return out;
}

std::vector<std::string> BoxItems(HWND hBox) { return Entries(hBox, LB_GETCOUNT, LB_GETTEXT); }
std::vector<std::string> ComboItems(HWND hBox) { return Entries(hBox, CB_GETCOUNT, CB_GETLBTEXT); }

class FileExtDialogs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UseLanguageDll()); }
    static void Enter(CvxGuiThread& ui, HWND hList, int nButton, const char* caption, const char* text) {
        EnterText(ui, hList, nButton, caption, IDC_FILEEXT_TEXT, text);
    }
};

TEST_F(FileExtDialogs, AnEmptyExtensionListShowsTheDefaultsOrTheBuiltInExtensions) {
    for (bool withDefaults : {true, false}) {
        CStringList none, defaults;
        Fill(defaults, {"EXE", "ZIP"});
        CFileExtList dlg(none, nullptr, 1);
        if (withDefaults) dlg.SetDefaults(defaults);
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND h = ui.WaitForDialog("File Extensions");
        ASSERT_NE(h, nullptr);
        auto items = BoxItems(GetDlgItem(h, IDC_FILEEXT_LIST));
        if (withDefaults) {
            EXPECT_EQ(items, (std::vector<std::string>{"EXE", "ZIP"}));
        } else {
            ASSERT_EQ(items.size(), 84u);
            EXPECT_EQ(items.front(), "??_");
            EXPECT_EQ(items.back(), "ZIP");
            EXPECT_TRUE(SaveDialogPng(h, "file_extensions_dialog.png"));
        }
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(h, IDC_FILEEXT_DEFAULTS)));
        CvxClick(GetDlgItem(h, IDCANCEL));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), IDCANCEL);
        EXPECT_TRUE(dlg.m_list.IsEmpty());  // Cancel gives nothing back
    }
}

TEST_F(FileExtDialogs, AddsEditsAndRemovesEntriesAndGivesTheListBackOnOk) {
    CvxScriptedMessageBoxes boxes;
    CStringList start;
    Fill(start, {"EXE", "COM", "DOC"});
    CFileExtList dlg(start, nullptr, 1);
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("File Extensions");
    ASSERT_NE(h, nullptr);
    HWND box = GetDlgItem(h, IDC_FILEEXT_LIST);
    const char* ask = "File Extension";

    Enter(ui, h, IDC_FILEEXT_ADD, ask, "exe");  // listed already, in other letter case
    Enter(ui, h, IDC_FILEEXT_ADD, ask, "");     // refused
    Enter(ui, h, IDC_FILEEXT_ADD, ask, "D*");   // kept, with a warning
    EXPECT_EQ(BoxItems(box), (std::vector<std::string>{"EXE", "COM", "DOC", "D*"}));
    auto prompts = boxes.Prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(std::string(prompts[0].strText), Text(IDS_EXT_EMPTY));
    EXPECT_EQ(std::string(prompts[1].strText), Text(IDS_EXT_WILDCARD));
    EXPECT_EQ(std::string(prompts[1].strCaption), Text(IDS_EXT_CAPTION));

    // "COM" edited to "DOC": one "DOC" is left.
    ui.Invoke([&] {
        SendMessageA(box, LB_SETSEL, FALSE, -1);
        SendMessageA(box, LB_SETSEL, TRUE, 1);
        SendMessageA(box, LB_SETCARETINDEX, 1, FALSE);
        SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDC_FILEEXT_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    });
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDC_FILEEXT_EDIT)));
    Enter(ui, h, IDC_FILEEXT_EDIT, ask, "DOC");
    EXPECT_EQ(BoxItems(box), (std::vector<std::string>{"EXE", "DOC", "D*"}));

    // Everything selected and removed: Remove and Edit are disabled, OK gives an empty list.
    ui.Invoke([&] {
        SendMessageA(box, LB_SETSEL, TRUE, -1);
        SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDC_FILEEXT_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    });
    CvxClick(GetDlgItem(h, IDC_FILEEXT_REMOVE));
    EXPECT_TRUE(BoxItems(box).empty());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_FILEEXT_REMOVE)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_FILEEXT_EDIT)));
    Enter(ui, h, IDC_FILEEXT_ADD, ask, "VBS");
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);
    EXPECT_EQ(Items(dlg.m_list), (std::vector<std::string>{"VBS"}));
}

TEST_F(FileExtDialogs, FileNameModeHasNoDefaultsAndAsksForANameOfItsOwn) {
    CStringList start;
    Fill(start, {"setup.exe"});
    CFileExtList dlg(start, nullptr, 0);
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog(Text(IDS_FILENAMES_TITLE).c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(h, IDC_FILEEXT_DEFAULTS)));
    EXPECT_EQ(CvxGetText(GetDlgItem(h, IDC_FILEEXT_LABEL)), Text(IDS_FILENAMES_LABEL));
    Enter(ui, h, IDC_FILEEXT_ADD, "File Name", "readme.txt");
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(Items(dlg.m_list), (std::vector<std::string>{"setup.exe", "readme.txt"}));
}

TEST(LogFilterDialog, OffersValuesOrFreeTextByColumnAndGivesTheConditionBackOnOk) {
    ASSERT_TRUE(UseLanguageDll());
    const auto texts = [](UINT first, UINT last) {
        std::vector<std::string> out;
        for (UINT id = first; id <= last; ++id) out.push_back(Text(id));
        return out;
    };
    struct Case {
        int nColumn;         // -1: as opened
        const char* pszTyped;  // into the free-text edit, when shown
        UINT nValues;        // first of three value strings; 0: free text
        std::string strValue;  // what OK gives back
    };
    const Case cases[] = {
        {-1, nullptr, 2089, Text(2089)},
        {1, nullptr, 2092, Text(2092)},
        {4, "virus", 0, "virus"},
        {5, "", 0, ""},
    };
    for (const Case& c : cases) {
        CFilter dlg;
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND h = ui.WaitForDialog("Filter");
        ASSERT_NE(h, nullptr);
        HWND column = GetDlgItem(h, IDC_FLT_COLUMN), value = GetDlgItem(h, IDC_FLT_VALUE);
        HWND text = GetDlgItem(h, IDC_FLT_TEXT);
        EXPECT_EQ(ComboItems(column), texts(2083, 2088));
        if (c.nColumn >= 0) {
            CvxSelectComboItem(column, 2);  // a free-text column first: its text must not outlive it
            CvxSetText(text, "stale");
            CvxSelectComboItem(column, c.nColumn);
        }
        const bool bFreeText = c.nValues == 0;
        EXPECT_EQ(IsWindowVisible(text) != FALSE, bFreeText) << c.nColumn;
        EXPECT_EQ(IsWindowVisible(value) != FALSE, !bFreeText) << c.nColumn;
        EXPECT_EQ(ComboItems(GetDlgItem(h, IDC_FLT_OPERATOR)), texts(2095, bFreeText ? 2096 : 2095));
        if (bFreeText) {
            EXPECT_TRUE(ComboItems(value).empty());
            CvxSetText(text, c.pszTyped);
        } else {
            EXPECT_EQ(ComboItems(value), texts(c.nValues, c.nValues + 2));
            EXPECT_EQ(CvxGetText(text), "");
        }
        CvxClick(GetDlgItem(h, IDOK));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), IDOK);
        EXPECT_EQ(std::string(dlg.m_strColumn), Text(2083 + (c.nColumn < 0 ? 0 : c.nColumn))) << c.nColumn;
        EXPECT_EQ(std::string(dlg.m_strOperator), Text(2095));
        EXPECT_EQ(std::string(dlg.m_strValue), c.strValue) << c.nColumn;
    }
}

}  // namespace
