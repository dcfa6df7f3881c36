// List and tree controls of a dialog, filled, sorted and read back through
// their wrappers; their selection notifications reach the message map.
#include "gui_test_ids.h"
#include "gui_test_support.h"
#include "../testkit/GuiTestKit.h"

#include <afxcmn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The handlers record into plain members without a lock, so while the dialog is open the tests
// read them through m_ui->Invoke.
class CListsDialog : public CDialog {
public:
    CListsDialog() : CDialog(IDD_LISTS) {}
    CListCtrl m_list;
    CTreeCtrl m_tree;
    CCheckListBox m_checks;
    int m_nCheckChanges = 0;
    HTREEITEM m_hRoot = nullptr;
    std::vector<int> m_changedRows;       // rows that became selected
    std::vector<std::string> m_selected;  // tree items that became the caret

    // SortItems passes the item data of two rows, not their indexes or texts; the third argument
    // is the 0 given to SortItems. Comparing instead of subtracting avoids cutting a wide LPARAM
    // difference down to int.
    static int CALLBACK ByData(LPARAM a, LPARAM b, LPARAM) { return a < b ? -1 : a > b ? 1 : 0; }

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        // DDX_Control attaches each wrapper to its control's window; until this has run, the
        // wrappers have no window to act on.
        DDX_Control(pDX, IDC_LIST, m_list);
        DDX_Control(pDX, IDC_TREE, m_tree);
        DDX_Control(pDX, IDC_CHECKS, m_checks);
    }
    BOOL OnInitDialog() override
    {
        // The base call must come first, because it runs the data exchange that attaches m_list,
        // m_tree and m_checks.
        CDialog::OnInitDialog();
        m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
        m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
        m_list.InsertColumn(1, "Size", LVCFMT_RIGHT, 50);
        const struct {
            const char* name;
            const char* size;
            int data;
        } rows[] = {{"pear", "30", 3}, {"apple", "10", 1}, {"fig", "20", 2}};
        for (const auto& r : rows) {
            // InsertItem returns the index the row really got, and the second column and the item
            // data are set through that index.
            int n = m_list.InsertItem(m_list.GetItemCount(), r.name);
            m_list.SetItemText(n, 1, r.size);
            m_list.SetItemData(n, static_cast<DWORD_PTR>(r.data));
        }
        // The rows go in with data 3, 1, 2 and come out as 1, 2, 3, so apple, fig, pear; each row
        // keeps its size text.
        m_list.SortItems(&ByData, 0);

        m_hRoot = m_tree.InsertItem("Stores");
        m_tree.SetItemData(m_hRoot, 100);
        int n = 0;
        // The data follows the order of insertion: zeta 1, alpha 2, mu 3. SortChildren then orders
        // by text, so reading from the top gives 2, 3, 1.
        for (const char* s : {"zeta", "alpha", "mu"}) m_tree.SetItemData(m_tree.InsertItem(s, m_hRoot), static_cast<DWORD_PTR>(++n));
        m_tree.SortChildren(m_hRoot);
        m_tree.Expand(m_hRoot, TVE_EXPAND);

        n = 0;
        // The shift gives the items 1, 2 and 4, values that differ from their indexes 0, 1 and 2,
        // so a mix-up of the two would show.
        for (const char* s : {"Sunday", "Monday", "Tuesday"}) m_checks.SetItemData(m_checks.AddString(s), static_cast<DWORD_PTR>(1u << n++));
        // Monday starts checked. The click test expects one change in total, so this call must not
        // raise the notification.
        m_checks.SetCheck(1, 1);
        return TRUE;
    }
    afx_msg void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult)
    {
        auto* p = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
        // The control also sends this notification for focus changes, other item changes and
        // deselection. Only a step from unselected to selected is recorded, so selecting a row
        // adds one entry.
        if ((p->uChanged & LVIF_STATE) && (p->uNewState & LVIS_SELECTED) && !(p->uOldState & LVIS_SELECTED))
            m_changedRows.push_back(p->iItem);
        *pResult = 0;
    }
    afx_msg void OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult)
    {
        auto* p = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
        // The notification identifies the new item by handle, so the text is fetched from the tree
        // itself.
        m_selected.push_back(std::string(m_tree.GetItemText(p->itemNew.hItem)));
        *pResult = 0;
    }
    afx_msg void OnCheckChange() { ++m_nCheckChanges; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CListsDialog, CDialog)
    ON_CLBN_CHKCHANGE(IDC_CHECKS, OnCheckChange)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST, OnItemChanged)
    ON_NOTIFY(TVN_SELCHANGED, IDC_TREE, OnSelChanged)
END_MESSAGE_MAP()

class ListAndTreeControls : public ::testing::Test {
protected:
    // The resources must be loaded before DoModal looks for the template. DoModal blocks its
    // thread until the dialog closes, so it runs on m_ui's thread and the test's thread stays free
    // to drive it.
    void SetUp() override
    {
        ASSERT_NE(nullptr, CvxLoadTestResources());
        m_ui = std::make_unique<CvxGuiThread>([this] { return m_dlg.DoModal(); });
        m_hDlg = m_ui->WaitForDialog("Lists");
        ASSERT_NE(nullptr, m_hDlg);
    }
    void TearDown() override
    {
        // OK ends the modal loop, which lets the thread's function return and Join succeed.
        if (m_hDlg != nullptr) CvxClick(CvxFindControl(m_hDlg, IDOK));
        EXPECT_TRUE(m_ui->Join());
    }
    // Declared before m_ui and so destroyed after it: the dialog object outlives the thread object
    // that uses it.
    CListsDialog m_dlg;
    std::unique_ptr<CvxGuiThread> m_ui;
    HWND m_hDlg = nullptr;
};

TEST_F(ListAndTreeControls, ListIsSortedByItemDataAndReadsBack)
{
    std::vector<std::string> names, sizes;
    std::vector<DWORD_PTR> data;
    // FindItem returns -1 for no match, so -2 shows that a search never ran.
    int nByParam = -2, nByString = -2, nMissing = -2;
    m_ui->Invoke([&] {
        for (int i = 0; i < m_dlg.m_list.GetItemCount(); ++i) {
            names.emplace_back(m_dlg.m_list.GetItemText(i, 0));
            sizes.emplace_back(m_dlg.m_list.GetItemText(i, 1));
            data.push_back(m_dlg.m_list.GetItemData(i));
        }
        LVFINDINFOA fi{};
        // Searching by data value 2 finds fig, which the sort put in row 1. The later searches
        // switch to LVFI_STRING, so the lParam left in fi no longer matters.
        fi.flags = LVFI_PARAM;
        fi.lParam = 2;
        nByParam = m_dlg.m_list.FindItem(&fi);
        fi.flags = LVFI_STRING;
        fi.psz = "pear";
        nByString = m_dlg.m_list.FindItem(&fi);
        fi.psz = "plum";
        nMissing = m_dlg.m_list.FindItem(&fi);
    });
    EXPECT_EQ((std::vector<std::string>{"apple", "fig", "pear"}), names);
    EXPECT_EQ((std::vector<std::string>{"10", "20", "30"}), sizes);
    EXPECT_EQ((std::vector<DWORD_PTR>{1, 2, 3}), data);
    EXPECT_EQ(1, nByParam);
    EXPECT_EQ(2, nByString);
    EXPECT_EQ(-1, nMissing);
}

TEST_F(ListAndTreeControls, ListSelectionReachesTheMessageMap)
{
    CvxSelectListItem(CvxFindControl(m_hDlg, IDC_LIST), 2);
    std::vector<int> rows;
    int nSelected = -1;
    m_ui->Invoke([&] {
        rows = m_dlg.m_changedRows;
        POSITION pos = m_dlg.m_list.GetFirstSelectedItemPosition();
        // A null position means that no row is selected, and GetNextSelectedItem needs a valid
        // one.
        nSelected = pos ? m_dlg.m_list.GetNextSelectedItem(pos) : -1;
    });
    EXPECT_EQ((std::vector<int>{2}), rows);
    EXPECT_EQ(2, nSelected);
}

TEST_F(ListAndTreeControls, TreeIsSortedAndReadsBackAndSelectionReachesTheMessageMap)
{
    std::vector<std::string> children;
    std::vector<DWORD_PTR> data;
    HTREEITEM hMu = nullptr;
    m_ui->Invoke([&] {
        // GetChildItem gives the first child in sorted order, and the sibling calls follow that
        // order until they return null.
        for (HTREEITEM h = m_dlg.m_tree.GetChildItem(m_dlg.m_hRoot); h != nullptr; h = m_dlg.m_tree.GetNextSiblingItem(h)) {
            children.emplace_back(m_dlg.m_tree.GetItemText(h));
            data.push_back(m_dlg.m_tree.GetItemData(h));
            if (children.back() == "mu") hMu = h;
        }
    });
    EXPECT_EQ((std::vector<std::string>{"alpha", "mu", "zeta"}), children);
    EXPECT_EQ((std::vector<DWORD_PTR>{2, 3, 1}), data);
    ASSERT_NE(nullptr, hMu);

    CvxSelectTreeItem(CvxFindControl(m_hDlg, IDC_TREE), hMu);
    std::vector<std::string> selected;
    std::string caret;
    m_ui->Invoke([&] {
        selected = m_dlg.m_selected;
        caret = std::string(m_dlg.m_tree.GetItemText(m_dlg.m_tree.GetSelectedItem()));
    });
    // A selection change before this one, such as during filling, would show up here as an extra
    // entry.
    EXPECT_EQ((std::vector<std::string>{"mu"}), selected);
    EXPECT_EQ("mu", caret);
}

TEST_F(ListAndTreeControls, CheckListBoxTogglesOnAClickInTheBoxAndKeepsItemData)
{
    HWND hChecks = CvxFindControl(m_hDlg, IDC_CHECKS);
    RECT r{};
    // The rectangle is in the list box's client coordinates, the same that the mouse messages
    // take, so it needs no conversion.
    SendMessageA(hChecks, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    // A click on the box of the third item, then one on the second item's text.
    SendMessageA(hChecks, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 2, (r.top + r.bottom) / 2));
    SendMessageA(hChecks, WM_LBUTTONUP, 0, MAKELPARAM(r.left + 2, (r.top + r.bottom) / 2));
    SendMessageA(hChecks, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    // Two pixels from the right edge lies on the text side, away from the box, so this click must
    // leave Monday's check as it was.
    SendMessageA(hChecks, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right - 2, (r.top + r.bottom) / 2));
    SendMessageA(hChecks, WM_LBUTTONUP, 0, MAKELPARAM(r.right - 2, (r.top + r.bottom) / 2));

    std::vector<int> checks;
    std::vector<DWORD_PTR> data;
    int nChanges = 0;
    m_ui->Invoke([&] {
        for (int i = 0; i < m_dlg.m_checks.GetCount(); ++i) {
            checks.push_back(m_dlg.m_checks.GetCheck(i));
            data.push_back(m_dlg.m_checks.GetItemData(i));
        }
        nChanges = m_dlg.m_nCheckChanges;
    });
    // Monday is still checked from the start and Tuesday through the first click, which is also
    // the only change counted.
    EXPECT_EQ((std::vector<int>{0, 1, 1}), checks);
    EXPECT_EQ((std::vector<DWORD_PTR>{1, 2, 4}), data);
    EXPECT_EQ(1, nChanges);
    // The raw message gives the caller's data too, not the check record.
    EXPECT_EQ(4, SendMessageA(hChecks, LB_GETITEMDATA, 2, 0));
}

} // namespace
