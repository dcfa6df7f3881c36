// A modal dialog from a template of the language DLL with data exchange:
// values in, edited through window messages, values out on OK, untouched on
// Cancel; validation failures keep it open with the standard prompt; the
// message-box responder answers a prompt raised inside a handler.
#include "gui_test_ids.h"
#include "gui_test_support.h"
#include "../testkit/GuiTestKit.h"

#include <gtest/gtest.h>

namespace {

class CDdxDialog : public CDialog {
public:
    CDdxDialog() : CDialog(IDD_DDX) {}

    // The starting values double as the expected ones: the tests look for them in the controls,
    // and again in the members after Cancel.
    CString m_strName = "alpha";
    int m_nCount = 5;
    int m_bFlag = 0;
    // A zero-based place in the radio group that starts at IDC_RADIO1, so 1 checks IDC_RADIO2.
    int m_nChoice = 1;
    int m_nColour = 2;
    CString m_strFruit = "fig";
    int m_nAnswer = 0;

protected:
    BOOL OnInitDialog() override
    {
        // The boxes are filled before the base call because that call runs the exchange, which
        // selects colour index 2 and the string "fig". With empty boxes there would be nothing to
        // select.
        CComboBox* pCombo = static_cast<CComboBox*>(GetDlgItem(IDC_COLOUR));
        for (const char* s : {"red", "green", "blue"}) pCombo->AddString(s);
        CListBox* pList = static_cast<CListBox*>(GetDlgItem(IDC_FRUIT));
        for (const char* s : {"apple", "fig", "pear"}) pList->AddString(s);
        return CDialog::OnInitDialog();
    }
    // Runs in both directions: members to controls when the dialog opens, controls to members on
    // OK. Each DDV check directly follows the DDX call for the same value, since a failure returns
    // the focus to the control that was exchanged last. A failed check also leaves the function,
    // so later controls are not read.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, IDC_NAME, m_strName);
        DDV_MaxChars(pDX, m_strName, 8);
        DDX_Text(pDX, IDC_COUNT, m_nCount);
        DDV_MinMaxInt(pDX, m_nCount, 1, 99);
        DDX_Check(pDX, IDC_FLAG, m_bFlag);
        DDX_Radio(pDX, IDC_RADIO1, m_nChoice);
        DDX_CBIndex(pDX, IDC_COLOUR, m_nColour);
        DDX_LBString(pDX, IDC_FRUIT, m_strFruit);
    }
    // Stores the ID of the button that answered; 0 means that the question was never asked.
    afx_msg void OnAsk() { m_nAnswer = AfxMessageBox("Replace the list?", MB_YESNO | MB_ICONQUESTION); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDdxDialog, CDialog)
    ON_BN_CLICKED(IDC_ASK, OnAsk)
END_MESSAGE_MAP()

class DialogDataExchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, CvxLoadTestResources()); }
};

TEST_F(DialogDataExchange, ValuesInEditedThroughMessagesOutOnOk)
{
    CDdxDialog dlg;
    // DoModal returns only when the dialog closes, so it runs on a second thread while this one
    // works the controls.
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Data Exchange");
    ASSERT_NE(nullptr, hDlg);

    // Values in.
    EXPECT_EQ("alpha", CvxGetText(CvxFindControl(hDlg, IDC_NAME)));
    EXPECT_EQ("5", CvxGetText(CvxFindControl(hDlg, IDC_COUNT)));
    EXPECT_FALSE(CvxIsChecked(CvxFindControl(hDlg, IDC_FLAG)));
    EXPECT_TRUE(CvxIsChecked(CvxFindControl(hDlg, IDC_RADIO2)));
    EXPECT_EQ(2, SendMessageA(CvxFindControl(hDlg, IDC_COLOUR), CB_GETCURSEL, 0, 0));
    EXPECT_EQ(1, SendMessageA(CvxFindControl(hDlg, IDC_FRUIT), LB_GETCURSEL, 0, 0));

    // Edited as a user would.
    CvxSetText(CvxFindControl(hDlg, IDC_NAME), "beta");
    // Blanks around the number are accepted: the member ends up as 42.
    CvxSetText(CvxFindControl(hDlg, IDC_COUNT), " 42 ");
    CvxClick(CvxFindControl(hDlg, IDC_FLAG));
    CvxClick(CvxFindControl(hDlg, IDC_RADIO3));
    CvxSelectComboItem(CvxFindControl(hDlg, IDC_COLOUR), 0);
    CvxSelectListBoxItem(CvxFindControl(hDlg, IDC_FRUIT), 2);
    // The picture has to be taken before OK, because the window is gone afterwards.
    ui.Invoke([&] { CvxSaveWindowPng(hDlg, CvxScreenshotPath("ddx_dialog.png").c_str()); });
    CvxClick(CvxFindControl(hDlg, IDOK));

    // After Join the dialog's thread has finished, so the members can be read directly, without
    // Invoke.
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDOK, ui.Result());
    EXPECT_STREQ("beta", dlg.m_strName);
    EXPECT_EQ(42, dlg.m_nCount);
    EXPECT_EQ(1, dlg.m_bFlag);
    EXPECT_EQ(2, dlg.m_nChoice);
    EXPECT_EQ(0, dlg.m_nColour);
    EXPECT_STREQ("pear", dlg.m_strFruit);
}

TEST_F(DialogDataExchange, CancelLeavesTheMembers)
{
    CDdxDialog dlg;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Data Exchange");
    ASSERT_NE(nullptr, hDlg);
    CvxSetText(CvxFindControl(hDlg, IDC_NAME), "changed");
    CvxSetText(CvxFindControl(hDlg, IDC_COUNT), "77");
    CvxClick(CvxFindControl(hDlg, IDC_FLAG));
    // Cancel closes the dialog without the saving pass of DoDataExchange, so the edited texts go
    // away with the window.
    CvxClick(CvxFindControl(hDlg, IDCANCEL));

    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDCANCEL, ui.Result());
    EXPECT_STREQ("alpha", dlg.m_strName);
    EXPECT_EQ(5, dlg.m_nCount);
    EXPECT_EQ(0, dlg.m_bFlag);
}

TEST_F(DialogDataExchange, InvalidEntryKeepsTheDialogOpenWithTheStandardPrompt)
{
    // 100 and 0 parse as integers and fail the range 1 to 99. "12abc", the empty text and
    // 99999999999, which is above the int limit of 2147483647, fail in parsing, so their prompt
    // names no range. "ninechars" is one character over the limit of 8.
    struct Case {
        int nID;
        const char* pszText;
        const char* pszPrompt;
    } cases[] = {
        {IDC_COUNT, "100", "Enter an integer between 1 and 99."},
        {IDC_COUNT, "0", "Enter an integer between 1 and 99."},
        {IDC_COUNT, "12abc", "Enter an integer."},
        {IDC_COUNT, "", "Enter an integer."},
        {IDC_COUNT, "99999999999", "Enter an integer."},
        {IDC_NAME, "ninechars", "Enter no more than 8 characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        // Created before the dialog's thread starts and destroyed after it, so it is in place for
        // any prompt the dialog raises.
        CvxScriptedMessageBoxes boxes;
        CDdxDialog dlg;
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND hDlg = ui.WaitForDialog("Data Exchange");
        ASSERT_NE(nullptr, hDlg);
        HWND hEdit = CvxFindControl(hDlg, c.nID);
        CvxSetText(hEdit, c.pszText);
        CvxClick(CvxFindControl(hDlg, IDOK));

        // With a wait of 0 this only asks whether the thread has ended; false means that the
        // dialog is still open.
        ASSERT_FALSE(ui.Join(0)) << "the dialog closed on invalid input";
        auto prompts = boxes.Prompts();
        ASSERT_EQ(1u, prompts.size());
        EXPECT_STREQ(c.pszPrompt, prompts[0].strText);
        // nType packs the buttons and the icon into one value, and the mask picks out the icon.
        EXPECT_EQ(static_cast<UINT>(MB_ICONEXCLAMATION), prompts[0].nType & MB_ICONMASK);
        HWND hFocus = nullptr;
        // GetFocus reports the focus of the calling thread's own message queue, so it has to be
        // called on the dialog's thread.
        ui.Invoke([&] { hFocus = ::GetFocus(); });
        EXPECT_EQ(hEdit, hFocus) << "the failing control gets the focus back";

        // The text is still invalid, so OK would only prompt again; Cancel skips the checks.
        CvxClick(CvxFindControl(hDlg, IDCANCEL));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(IDCANCEL, ui.Result());
    }
}

TEST_F(DialogDataExchange, ResponderAnswersAPromptInsideAHandler)
{
    // The list holds the answers to give: the one prompt raised by OnAsk gets IDNO.
    CvxScriptedMessageBoxes boxes({IDNO});
    CDdxDialog dlg;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Data Exchange");
    ASSERT_NE(nullptr, hDlg);
    CvxClick(CvxFindControl(hDlg, IDC_ASK));
    int nAnswer = 0;
    ui.Invoke([&] { nAnswer = dlg.m_nAnswer; });
    EXPECT_EQ(IDNO, nAnswer);
    auto prompts = boxes.Prompts();
    ASSERT_EQ(1u, prompts.size());
    EXPECT_STREQ("Replace the list?", prompts[0].strText);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO), prompts[0].nType & MB_TYPEMASK);
    // The untouched starting values, "alpha" and 5, pass the checks, so OK closes the dialog.
    CvxClick(CvxFindControl(hDlg, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDOK, ui.Result());
}

} // namespace

#include <afxdlgs.h>

namespace {

// An old-style file dialog bound to its object: OnInitDialog runs, and an
// OnOK that refuses keeps the system dialog open.
class CPickDialog : public CFileDialog {
public:
    CPickDialog() : CFileDialog(FALSE, nullptr, nullptr, OFN_HIDEREADONLY)
    {
        // The flag must be cleared before DoModal, since the system picks the dialog style from it
        // on opening.
        m_ofn.Flags &= ~OFN_EXPLORER;
        // The test waits for the dialog window by this title.
        m_ofn.lpstrTitle = "Pick a Folder";
    }
    int m_nInit = 0;
    int m_nOkAsked = 0;

protected:
    BOOL OnInitDialog() override
    {
        CFileDialog::OnInitDialog();
        ++m_nInit;
        // The text put here comes back as the chosen file name, which the test checks through
        // GetFileName.
        SetDlgItemText(1152, "Junk");
        return TRUE;
    }
    void OnOK() override
    {
        // The post-increment lets the first press see 0: it prompts and returns without the base
        // call, so the dialog stays open. The second press sees 1 and goes on to the base class,
        // which accepts.
        if (m_nOkAsked++ == 0) {
            AfxMessageBox("The directory you have selected cannot be written to.", MB_OK);
            return;
        }
        CFileDialog::OnOK();
    }
};

TEST(FileDialog, OldStyleDialogRunsTheObjectsHandlersAndOnOkCanKeepItOpen)
{
    CvxScriptedMessageBoxes boxes;
    CPickDialog dlg;
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Pick a Folder");
    ASSERT_NE(nullptr, hDlg);
    CvxClick(GetDlgItem(hDlg, IDOK));
    EXPECT_FALSE(ui.Join(0));
    EXPECT_EQ(1u, boxes.Prompts().size());
    CvxClick(GetDlgItem(hDlg, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDOK, ui.Result());
    EXPECT_EQ(1, dlg.m_nInit);
    CString path = dlg.GetPathName();
    // "\Junk" is five characters long, so a path ending in it has it at length minus 5. The folder
    // before it depends on the machine and is not checked.
    EXPECT_EQ(path.GetLength() - 5, path.Find("\\Junk")) << path.GetString();
    EXPECT_STREQ("Junk", dlg.GetFileName());
}

} // namespace
