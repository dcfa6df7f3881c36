// A real property sheet of two pages from the language DLL: a page whose
// OnKillActive fails keeps the focus of the sheet, SetModified enables
// Apply, and Apply and OK reach every page; Cancel resets them.
#include "gui_test_ids.h"
#include "gui_test_support.h"
#include "../testkit/GuiTestKit.h"

#include <afxdlgs.h>
#include <gtest/gtest.h>

namespace {

// Runs real modal property sheets on a second thread while the test thread drives them by window
// messages. The two page classes move their values between controls and members in DoDataExchange,
// and count the OnApply and OnReset calls they get. The fixture owns the pages and makes the
// language DLL the resource module first. Each test then opens a sheet, works its controls, waits
// for the thread to end and compares members, counters and the result of DoModal.
class CGeneralPage : public CPropertyPage {
public:
    CGeneralPage() : CPropertyPage(IDD_PAGE_GENERAL, IDS_PAGE_GENERAL) {}
    int m_nCount = 3;
    int m_bFlag = 1;
    int m_nApplied = 0;
    int m_nReset = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, IDC_PAGE_COUNT, m_nCount);
        // Has to follow the DDX_Text of the same control, because a failed check puts the focus
        // back on the control exchanged last. By then m_nCount already holds the refused number.
        DDV_MinMaxInt(pDX, m_nCount, 1, 10);
        DDX_Check(pDX, IDC_PAGE_FLAG, m_bFlag);
    }
    BOOL OnApply() override
    {
        ++m_nApplied;
        return CPropertyPage::OnApply();
    }
    void OnReset() override { ++m_nReset; }
    // Tells the sheet that this page has unsaved edits, which is what enables its Apply button.
    afx_msg void OnChange() { SetModified(TRUE); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CGeneralPage, CPropertyPage)
    ON_EN_CHANGE(IDC_PAGE_COUNT, OnChange)
END_MESSAGE_MAP()

class CLimitsPage : public CPropertyPage {
public:
    CLimitsPage() : CPropertyPage(IDD_PAGE_LIMITS, IDS_PAGE_LIMITS) {}
    CString m_strText = "start";
    int m_nApplied = 0;
    int m_nReset = 0;

protected:
    // No range check here, so this page never refuses to be left.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_PAGE_TEXT, m_strText); }
    BOOL OnApply() override
    {
        ++m_nApplied;
        return CPropertyPage::OnApply();
    }
    void OnReset() override { ++m_nReset; }
};

class PropertySheetPages : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no sheet is opened without its
    // templates.
    void SetUp() override { ASSERT_NE(nullptr, CvxLoadTestResources()); }
    CGeneralPage m_general;
    CLimitsPage m_limits;
};

TEST_F(PropertySheetPages, KillActiveFailureKeepsThePageAndApplyAndOkReachEveryPage)
{
    // Must exist before the sheet opens, so that the range prompt is answered and recorded instead
    // of waiting for a person.
    CvxScriptedMessageBoxes boxes;
    CPropertySheet sheet(IDS_SHEET_CAPTION);
    sheet.AddPage(&m_general);
    sheet.AddPage(&m_limits);
    // DoModal blocks its own thread until the sheet closes. The lambda holds sheet by reference,
    // so sheet has to outlive that thread.
    CvxGuiThread ui([&] { return sheet.DoModal(); });
    HWND hSheet = ui.WaitForDialog("Test Settings");
    ASSERT_NE(nullptr, hSheet);
    HWND hFirst = CvxCurrentPage(hSheet);
    ASSERT_NE(nullptr, hFirst);
    EXPECT_EQ("3", CvxGetText(CvxFindControl(hSheet, IDC_PAGE_COUNT)));

    // An out-of-range count: leaving the page is refused with the range prompt.
    CvxSetText(CvxFindControl(hSheet, IDC_PAGE_COUNT), "42");
    // The sent message returns only after the first page's OnKillActive has run the exchange. 42
    // lies outside 1 to 10, so the page stays current.
    SendMessageA(hSheet, PSM_SETCURSEL, 1, 0);
    EXPECT_EQ(hFirst, CvxCurrentPage(hSheet));
    auto prompts = boxes.Prompts();
    ASSERT_EQ(1u, prompts.size());
    EXPECT_STREQ("Enter an integer between 1 and 10.", prompts[0].strText);

    // Mended, the page lets go and the second page shows its value.
    CvxSetText(CvxFindControl(hSheet, IDC_PAGE_COUNT), "7");
    SendMessageA(hSheet, PSM_SETCURSEL, 1, 0);
    HWND hSecond = CvxCurrentPage(hSheet);
    EXPECT_NE(hFirst, hSecond);
    EXPECT_EQ("start", CvxGetText(CvxFindControl(hSheet, IDC_PAGE_TEXT)));
    // This page has no change handler, so the enabled Apply button below is due to the first page
    // alone.
    CvxSetText(CvxFindControl(hSheet, IDC_PAGE_TEXT), "hello");

    // The edit marked the first page changed, so Apply is enabled.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hSheet, ID_APPLY_NOW)));
    ui.Invoke([&] { CvxSaveWindowPng(hSheet, CvxScreenshotPath("property_sheet.png").c_str()); });

    CvxPressSheetButton(hSheet, PSBTN_APPLYNOW);
    int nGeneral = 0, nLimits = 0;
    // The counters belong to the sheet's thread while it runs, so they are read there; after Join
    // they can be read directly.
    ui.Invoke([&] {
        nGeneral = m_general.m_nApplied;
        nLimits = m_limits.m_nApplied;
    });
    EXPECT_EQ(1, nGeneral);
    EXPECT_EQ(1, nLimits);

    CvxClick(GetDlgItem(hSheet, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDOK, ui.Result());
    // One call came from Apply and a second from OK.
    EXPECT_EQ(2, m_general.m_nApplied);
    EXPECT_EQ(2, m_limits.m_nApplied);
    EXPECT_EQ(7, m_general.m_nCount);
    EXPECT_STREQ("hello", m_limits.m_strText);
    EXPECT_EQ(1u, boxes.Prompts().size());
}

TEST_F(PropertySheetPages, CancelResetsVisitedPagesAndKeepsTheMembers)
{
    CPropertySheet sheet(IDS_SHEET_CAPTION);
    sheet.AddPage(&m_general);
    sheet.AddPage(&m_limits);
    CvxGuiThread ui([&] { return sheet.DoModal(); });
    HWND hSheet = ui.WaitForDialog("Test Settings");
    ASSERT_NE(nullptr, hSheet);
    CvxSetText(CvxFindControl(hSheet, IDC_PAGE_COUNT), "9");
    CvxClick(GetDlgItem(hSheet, IDCANCEL));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDCANCEL, ui.Result());
    EXPECT_EQ(1, m_general.m_nReset);
    EXPECT_EQ(0, m_limits.m_nReset) << "a page never shown has no window to reset";
    EXPECT_EQ(0, m_general.m_nApplied);
    // Cancel runs no exchange, so the typed 9 never reaches the member.
    EXPECT_EQ(3, m_general.m_nCount);
}

TEST_F(PropertySheetPages, NoApplyNowSheetHasNoApplyButton)
{
    CPropertySheet sheet("No Apply");
    // Set before DoModal, which hands these flags to the system when it creates the sheet.
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    sheet.AddPage(&m_general);
    CvxGuiThread ui([&] { return sheet.DoModal(); });
    HWND hSheet = ui.WaitForDialog("No Apply");
    ASSERT_NE(nullptr, hSheet);
    HWND hApply = GetDlgItem(hSheet, ID_APPLY_NOW);
    EXPECT_TRUE(hApply == nullptr || !IsWindowVisible(hApply));
    CvxPressSheetButton(hSheet, PSBTN_OK);
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(IDOK, ui.Result());
    EXPECT_EQ(1, m_general.m_nApplied);
}

} // namespace
