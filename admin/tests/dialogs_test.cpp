// The file-extension and file-name list dialogs, run modally on a thread of
// their own over the English language DLL and driven with window messages:
// the defaults of an empty extension list, adding (an entry already listed
// in other letter case, an empty one, one with '*'), editing onto another
// entry, removing everything, OK and Cancel, and the file-name mode. A
// screenshot of the extension list is saved for a person to look at. The
// log filter dialog: its value list or free text by column, and the three
// texts it gives back on OK. The file-type dialog's refusals; the older
// on-demand and public-folder pages (in a window of the test's own, as no
// sheet holds them) over the application's configuration object.
#include "DialogTestKit.h"
#include "FileExtList.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "Filter.h"
#include "OnDemandTab.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "ScanType.h"
#include "Vantol5.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// List and combo boxes use different message numbers but the same protocol, so the caller passes
// the two messages. A failed count is -1 and gives an empty result. The text message takes no
// buffer size, so entries have to fit in 255 characters and the terminating zero.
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
    // A fatal failure here makes the framework skip the test body, so no dialog is opened without
    // its language DLL.
    void SetUp() override { ASSERT_TRUE(UseLanguageDll()); }
    static void Enter(CvxGuiThread& ui, HWND hList, int nButton, const char* caption, const char* text) {
        EnterText(ui, hList, nButton, caption, IDC_FILEEXT_TEXT, text);
    }
};

TEST_F(FileExtDialogs, AnEmptyExtensionListShowsTheDefaultsOrTheBuiltInExtensions) {
    for (bool withDefaults : {true, false}) {
        CStringList none, defaults;
        Fill(defaults, {"EXE", "ZIP"});
        // The 1 selects the extension mode; FileNameModeHasNoDefaultsAndAsksForANameOfItsOwn
        // passes 0. The dialog object lives on this thread's stack while DoModal runs on the
        // other, so it is declared before ui and read only after Join.
        CFileExtList dlg(none, nullptr, 1);
        if (withDefaults) dlg.SetDefaults(defaults);
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND h = ui.WaitForDialog("File Extensions");
        ASSERT_NE(h, nullptr);
        auto items = BoxItems(GetDlgItem(h, IDC_FILEEXT_LIST));
        if (withDefaults) {
            EXPECT_EQ(items, (std::vector<std::string>{"EXE", "ZIP"}));
        } else {
            // Without defaults of its own the dialog falls back to a built-in list. The count and
            // both ends are fixed here, so a change to that list has to be made here too.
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
    // In place before the dialog's thread starts and destroyed after it, so the prompts raised
    // during the dialog's life are collected here.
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
    // Three entries were typed but only two prompts came: "exe" matched "EXE" and was dropped
    // without a word. The empty entry and the wildcard account for the two, in the order typed.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(std::string(prompts[0].strText), Text(IDS_EXT_EMPTY));
    EXPECT_EQ(std::string(prompts[1].strText), Text(IDS_EXT_WILDCARD));
    EXPECT_EQ(std::string(prompts[1].strCaption), Text(IDS_EXT_CAPTION));

    // "COM" edited to "DOC": one "DOC" is left.
    ui.Invoke([&] {
        // The selection is cleared first so that Edit works on "COM" alone, at index 1. A list box
        // sends no LBN_SELCHANGE when a program changes its selection, so the notification is sent
        // by hand; the dialog uses it to enable its buttons.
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
        // An index of -1 with TRUE selects every entry of a multiple-selection list, and again the
        // dialog has to be told.
        SendMessageA(box, LB_SETSEL, TRUE, -1);
        SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDC_FILEEXT_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    });
    CvxClick(GetDlgItem(h, IDC_FILEEXT_REMOVE));
    EXPECT_TRUE(BoxItems(box).empty());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_FILEEXT_REMOVE)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_FILEEXT_EDIT)));
    // The defaults belong to opening with an empty list. Emptying it by hand does not bring them
    // back, so "VBS" is the only entry OK returns.
    Enter(ui, h, IDC_FILEEXT_ADD, ask, "VBS");
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);
    EXPECT_EQ(Items(dlg.m_list), (std::vector<std::string>{"VBS"}));
}

// The same dialog class takes its title, label and prompt caption from other strings in this mode
// and hides the defaults button. Entries keep their order, with the new name after the one it was
// opened with.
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
    // Loads a run of consecutive string ids, both ends included. The columns are 2083 to 2088, the
    // two value lists start at 2089 and 2092 with three strings each, and the operators are 2095
    // and 2096.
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
    // Built after UseLanguageDll has succeeded, since Text is called while the table is filled. A
    // value column gives back its first string when nothing is picked, which is why the first two
    // rows expect the string that begins their list.
    const Case cases[] = {
        {-1, nullptr, 2089, Text(2089)},
        {1, nullptr, 2092, Text(2092)},
        {4, "virus", 0, "virus"},
        {5, "", 0, ""},
    };
    // A new dialog for each row, so no choice carries over from the row before.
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
        // Columns with a value list offer a single operator, free-text columns offer both.
        EXPECT_EQ(ComboItems(GetDlgItem(h, IDC_FLT_OPERATOR)), texts(2095, bFreeText ? 2096 : 2095));
        if (bFreeText) {
            EXPECT_TRUE(ComboItems(value).empty());
            CvxSetText(text, c.pszTyped);
        } else {
            EXPECT_EQ(ComboItems(value), texts(c.nValues, c.nValues + 2));
            // This is where "stale" matters: the row for column 1 passed through a free-text
            // column, and its text must have been cleared on the way. The free-text rows overwrite
            // the edit themselves and would not notice.
            EXPECT_EQ(CvxGetText(text), "");
        }
        CvxClick(GetDlgItem(h, IDOK));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), IDOK);
        // The column text is found from the index, so column 4 is string 2087; the row left as
        // opened counts as column 0.
        EXPECT_EQ(std::string(dlg.m_strColumn), Text(2083 + (c.nColumn < 0 ? 0 : c.nColumn))) << c.nColumn;
        EXPECT_EQ(std::string(dlg.m_strOperator), Text(2095));
        EXPECT_EQ(std::string(dlg.m_strValue), c.strValue) << c.nColumn;
    }
}

// Nine texts are refused one after the other in the same open dialog, and then a plain one is
// accepted. A wildcard is refused outright here, whereas the extension list keeps "D*" after a
// warning.
TEST(FileTypeDialog, RefusesSeparatorsAndWildcardsAndKeepsAPlainType) {
    ASSERT_TRUE(UseLanguageDll());
    CvxScriptedMessageBoxes boxes;
    CScanType dlg;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND h = ui.WaitForDialog("File Type");
    ASSERT_NE(h, nullptr);
    HWND edit = GetDlgItem(h, IDC_SCANTYPE_TEXT);
    const struct {
        const char* text;
        UINT refusal;
    } refused[] = {{"", IDS_SCANTYPE_BAD},   {"a.b", IDS_SCANTYPE_BAD}, {"a\\b", IDS_SCANTYPE_BAD},
                   {"a/b", IDS_SCANTYPE_BAD}, {"c:", IDS_SCANTYPE_BAD},  {"\"x", IDS_SCANTYPE_BAD},
                   {"<x>", IDS_SCANTYPE_BAD}, {"a|b", IDS_SCANTYPE_BAD}, {"DO*", IDS_SCANTYPE_WILDCARD}};
    for (const auto& r : refused) {
        CvxSetText(edit, r.text);
        CvxClick(GetDlgItem(h, IDOK));
        // The dialog must still be open, or the next row would type into a window that is gone.
        ASSERT_TRUE(IsWindowVisible(h)) << r.text;
        ASSERT_FALSE(boxes.Prompts().empty());
        EXPECT_EQ(std::string(boxes.Prompts().back().strText), Text(r.refusal)) << r.text;
        // Started at values that are not the expected selection, so a message that fills in
        // nothing does not pass as a selection from 0.
        DWORD from = 1, to = 0;
        SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, 0u) << r.text;  // the text selected again
        EXPECT_EQ(to, strlen(r.text)) << r.text;
    }
    // Taken after the last refusal; an equal count at the end shows that "DOC" was accepted
    // without a prompt.
    const size_t shown = boxes.Prompts().size();
    CvxSetText(edit, "DOC");
    CvxClick(GetDlgItem(h, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);
    EXPECT_EQ(std::string(dlg.m_strType), "DOC");
    EXPECT_EQ(boxes.Prompts().size(), shown);
}

// A page of the extension as a child of a popup of the test's own.
class CPageHost : public CDialog {
public:
    // InitModalIndirect keeps the pointer and does not copy the template, so the template is a
    // member and lives as long as the dialog. It is filled in before DoModal reads it.
    explicit CPageHost(CAdminDialog& page) : m_page(page) {
        m_t.t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        m_t.t.cx = 320;
        m_t.t.cy = 250;
        InitModalIndirect(&m_t.t);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The page is created inside the host's own start-up, and so on the thread that runs the
        // host's message loop. If that fails the host still opens, but without a page, and the
        // page's window handle stays null.
        if (!m_page.Create(m_page.m_nIDTemplate, this)) return TRUE;
        m_page.EnableWindow(TRUE);
        m_page.ShowWindow(SW_SHOW);
        return TRUE;
    }

private:
    CAdminDialog& m_page;
    // A dialog template in memory: the header, then zero words for no menu and the standard window
    // class, then the title in UTF-16. Windows reads these back to back and wants the start on a
    // 4-byte boundary, so nothing may be put between the members. The title is what WaitForDialog
    // looks for.
    struct alignas(4) {
        DLGTEMPLATE t{};
        WORD menu = 0, windowClass = 0;
        wchar_t title[10] = L"Page Host";
    } m_t;
};

// The odd starting value keeps a read that sets nothing from passing where 0 is expected.
ULONG Property(ULONG tag) {
    ULONG v = 0xDEAD;
    SAdminApp()->GetConfigObject()->GetProperty(tag, &v);
    return v;
}

// The option controls are children of a control on the page, not of the page itself, so the lookup
// takes two steps.
HWND ScanOption(HWND hPage, int nHost, int nChild) { return GetDlgItem(GetDlgItem(hPage, nHost), nChild); }

// With nothing selected CB_GETCURSEL gives -1, which becomes an empty string here instead of an
// index.
std::string Selected(HWND hCombo) {
    const auto items = ComboItems(hCombo);
    const int sel = static_cast<int>(SendMessageA(hCombo, CB_GETCURSEL, 0, 0));
    return sel >= 0 && sel < static_cast<int>(items.size()) ? items[sel] : "";
}

TEST(OlderSettingsPages, LoadTheirSettingsFollowTheControlsAndSaveThemBack) {
    ASSERT_TRUE(UseLanguageDll());
    // The configuration object belongs to the application and is shared by both pages below. The
    // values are set before a page is created because the page reads them while loading, and they
    // are checked in the same object after saving.
    CConfigObject* cfg = SAdminApp()->GetConfigObject();
    cfg->SetProperty(PR_ODSCANWHAT, 1ul);
    cfg->SetProperty(PR_ODSCANOPT, 0x2ul | 0x8ul);  // macros, archives
    cfg->SetProperty(PR_ODSCANACTION, 0x200ul);
    cfg->SetProperty(PR_ODSCANSELFILE, 1ul);
    cfg->SetProperty(PR_ODSCANINC, 0ul);
    cfg->SetProperty(PR_ODSCANINCSINCE, 0ul);
    cfg->SetProperty(PR_ODSCANDOREPORT, 1ul);
    cfg->m_ODExtList.RemoveAll();
    cfg->m_ODExtList.AddTail("DOC");
    BYTE eid[4] = {1, 2, 3, 4};
    while (!cfg->m_ODList.IsEmpty()) delete cfg->m_ODList.RemoveHead();
    // The list holds plain pointers, so the old entries are deleted as they are taken out.
    // Starting from an empty list lets the count of 1 after saving show that the page neither lost
    // nor doubled the target.
    cfg->m_ODList.AddTail(new CScanObject("Bob Example", eid, sizeof eid, 0, 0));
    cfg->SetProperty(PR_FLDSCANWHAT, 2ul);
    cfg->SetProperty(PR_FLDSCANOPT, 0x1ul);
    cfg->SetProperty(PR_FLDSCANACTION, 0x80ul);

    // The answers are used up in order by the two passes of the date loop below. Any other message
    // box before it would take the first one and shift the rest.
    CvxScriptedMessageBoxes boxes({IDNO, IDYES});
    {
        COnDemandTab page;
        CPageHost host(page);
        CvxGuiThread ui([&] { return host.DoModal(); });
        HWND h = ui.WaitForDialog("Page Host");
        ASSERT_NE(h, nullptr);
        HWND p = page.m_hWnd;
        HWND what = GetDlgItem(p, IDC_ODT_SCANWHAT);
        EXPECT_EQ(ComboItems(what), (std::vector<std::string>{Text(2102), Text(2103), Text(2104)}));
        EXPECT_EQ(Selected(what), Text(2103));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(p, IDC_ODT_SELECT)));
        // Bit n of the options belongs to the control VANTOL_ID_FIRST_OPTION + n: 0x2 checks the
        // second, 0x8 the fourth, and the first stays clear.
        EXPECT_TRUE(CvxIsChecked(ScanOption(p, IDC_ODT_SCAN_OPTIONS, VANTOL_ID_FIRST_OPTION + 1)));
        EXPECT_TRUE(CvxIsChecked(ScanOption(p, IDC_ODT_SCAN_OPTIONS, VANTOL_ID_FIRST_OPTION + 3)));
        EXPECT_FALSE(CvxIsChecked(ScanOption(p, IDC_ODT_SCAN_OPTIONS, VANTOL_ID_FIRST_OPTION)));
        EXPECT_TRUE(CvxIsChecked(ScanOption(p, IDC_ODT_SCAN_OPTIONS, VANTOL_ID_LISTED_FILES)));
        EXPECT_EQ(CvxGetText(ScanOption(p, IDC_ODT_SCAN_OPTIONS, VANTOL_ID_EXTENSIONS)), "DOC");
        EXPECT_TRUE(CvxIsChecked(GetDlgItem(p, IDC_ODT_INC_NONE)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(p, IDC_ODT_SINCE_PICK)));
        EXPECT_TRUE(CvxIsChecked(GetDlgItem(p, IDC_ODT_REPORT)));
        // Filling the controls while loading must not count as a change by the user.
        EXPECT_EQ(page.m_nModified, 0);
        SaveDialogPng(h, "ondemand_tab.png");

        // Scanning everything needs no targets.
        CvxSelectComboItem(what, 0);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(p, IDC_ODT_SELECT)));
        EXPECT_EQ(page.m_nModified, 1);
        // Since a time: it starts at now; a future one is kept only on Yes.
        const time_t before = time(nullptr);
        CvxClick(GetDlgItem(p, IDC_ODT_INC_SINCE));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(p, IDC_ODT_SINCE_PICK)));
        // The time before the click is the lower bound, so the comparison holds even if the second
        // changes in between.
        EXPECT_GE(page.m_dwSince, static_cast<DWORD>(before));
        EXPECT_NE(CvxGetText(GetDlgItem(p, IDC_ODT_SINCE_TEXT)), "");
        const DWORD now = page.m_dwSince;
        for (int answer : {IDNO, IDYES}) {
            // The click opens a modal dialog, and a click that waited for its handler would not
            // return until that dialog closed.
            CvxClickAsync(GetDlgItem(p, IDC_ODT_SINCE_PICK));
            HWND pick = ui.WaitForDialog("Date and Time");
            ASSERT_NE(pick, nullptr);
            SYSTEMTIME future{};
            CTime(2035, 6, 1, 12, 30, 0).GetAsSystemTime(future);
            for (int id : {IDC_TP_DATE, IDC_TP_TIME})
                SendMessageA(GetDlgItem(pick, id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&future));
            CvxClickAsync(GetDlgItem(pick, IDOK));
            ASSERT_TRUE(ui.WaitForClose(pick));
            // The picker's window can be gone before the page has dealt with its result. An empty
            // call on the page's thread waits for that thread, so the prompt and m_dwSince are
            // read afterwards.
            ASSERT_TRUE(ui.Invoke([] {}));
            EXPECT_EQ(std::string(boxes.Prompts().back().strText), Text(IDS_INC_ASK_FUTURE));
            // On No the value is still the one set when the option was chosen; only the second
            // pass, answered Yes, stores the time in 2035.
            EXPECT_EQ(page.m_dwSince, answer == IDNO ? now : static_cast<DWORD>(CTime(2035, 6, 1, 12, 30, 0).GetTime()));
        }
        CvxClick(GetDlgItem(p, IDC_ODT_REPORT));
        BOOL saved = FALSE;
        // Saving reads the controls, so it runs on the thread that owns them.
        ASSERT_TRUE(ui.Invoke([&] { saved = page.bSaveData(); }));
        EXPECT_TRUE(saved);
        // What was changed on the page comes back changed: all objects, since the given time, no
        // report. The options 0x2 and 0x8 return together as 0xA, and the action, which was not
        // touched, keeps its value.
        EXPECT_EQ(Property(PR_ODSCANWHAT), 0u);
        EXPECT_EQ(Property(PR_ODSCANOPT), 0xAu);
        EXPECT_EQ(Property(PR_ODSCANACTION), 0x200u);
        EXPECT_EQ(Property(PR_ODSCANSELFILE), 1u);
        EXPECT_EQ(Property(PR_ODSCANINC), 2u);
        EXPECT_EQ(Property(PR_ODSCANINCSINCE), static_cast<ULONG>(CTime(2035, 6, 1, 12, 30, 0).GetTime()));
        EXPECT_EQ(Property(PR_ODSCANDOREPORT), 0u);
        EXPECT_EQ(Items(cfg->m_ODExtList), (std::vector<std::string>{"DOC"}));
        // The target stays in the configuration although scanning everything has disabled its
        // button, so it is there again if the user goes back to selected objects.
        ASSERT_EQ(cfg->m_ODList.GetCount(), 1);
        EXPECT_EQ(std::string(static_cast<CScanObject*>(cfg->m_ODList.GetHead())->m_strName), "Bob Example");
        PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(ui.Join());
    }
    {
        CPubFolder page;
        CPageHost host(page);
        CvxGuiThread ui([&] { return host.DoModal(); });
        HWND h = ui.WaitForDialog("Page Host");
        ASSERT_NE(h, nullptr);
        HWND p = page.m_hWnd;
        HWND what = GetDlgItem(p, IDC_ODT_SCANWHAT);
        // This page shares the control ids of the scan choice and its button but loads its own
        // property: the stored 2 selects the third string.
        EXPECT_EQ(Selected(what), Text(2104));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(p, IDC_ODT_SELECT)));
        EXPECT_TRUE(CvxIsChecked(ScanOption(p, IDC_PF_SCAN_OPTIONS, VANTOL_ID_FIRST_OPTION)));
        EXPECT_FALSE(CvxIsChecked(ScanOption(p, IDC_PF_SCAN_OPTIONS, VANTOL_ID_FIRST_OPTION + 1)));
        CvxClick(ScanOption(p, IDC_PF_SCAN_OPTIONS, VANTOL_ID_FIRST_OPTION + 1));
        CvxSelectComboItem(what, 1);
        ASSERT_TRUE(ui.Invoke([&] { page.bSaveData(); }));
        EXPECT_EQ(Property(PR_FLDSCANWHAT), 1u);
        // The bit loaded and the one just clicked are saved together, 0x1 and 0x2 giving 0x3.
        EXPECT_EQ(Property(PR_FLDSCANOPT), 0x3u);
        EXPECT_EQ(Property(PR_FLDSCANACTION), 0x80u);
        // The 0 was saved by the on-demand page in the block above, so this check depends on the
        // order of the two blocks.
        EXPECT_EQ(Property(PR_ODSCANWHAT), 0u);  // the on-demand settings untouched
        PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(ui.Join());
    }
}

}  // namespace
