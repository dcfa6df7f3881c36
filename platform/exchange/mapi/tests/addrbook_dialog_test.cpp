// The address dialog opened for real (IAddrBook::Address over the directory
// service of this test's prefix), driven with window messages.
#include "AddrBook.h"
#include "AddrBookDialog.h"
#include "GuiTestKit.h"
#include "MapiCom.h"
#include "ServiceUnderTest.h"

#include <mapiutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the modal address dialog on a second thread while the test thread finds its window and
// works the controls by messages. Run packs the caller's flags and wells into an ADRPARM, waits
// for the dialog, lets the callback press the buttons, and joins the thread before returning
// Address's result. The tests then inspect the address list that came back, which they own and
// free.
class AddressDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static ServiceUnderTest directory("MSExchangeDS");
        ASSERT_TRUE(directory.Start()) << "MSExchangeDS did not start";
    }
    void SetUp() override { ASSERT_EQ(S_OK, AbOpenAddressBook(nullptr, book.Out())); }

    // Opens the dialog on a thread of its own; `drive` works it.
    HRESULT Run(ULONG flags, ULONG wells, void (*drive)(HWND), LPADRLIST* out) {
        char caption[] = "Pick mailboxes", title[] = "To";
        LPTSTR titles[] = {title};
        // The well is titled "To" but its type is Cc, so a returned MAPI_CC can only have come
        // from this array and not from the title or a To default.
        ULONG comps[] = {MAPI_CC};
        ADRPARM p{};
        p.ulFlags = flags;
        p.lpszCaption = caption;
        // Titles and types have one element each, so wells may be 0 or 1.
        p.cDestFields = wells;
        p.lppszDestTitles = titles;
        p.lpulDestComps = comps;
        HRESULT hr = E_FAIL;
        // The lambda captures p, hr and the arrays by reference, so the thread has to be joined
        // before this frame ends.
        CvxGuiThread gui([&] {
            hr = book->Address(nullptr, &p, out);
            return INT_PTR(0);
        });
        HWND dlg = gui.WaitForDialog("Pick mailboxes");
        EXPECT_NE(nullptr, dlg);
        if (dlg) drive(dlg);
        EXPECT_TRUE(gui.Join());
        return hr;
    }

    mapicom::Ref<IAddrBook> book;
};

// An entry without a display name gives an empty string, which keeps positions in step with the
// list.
std::vector<std::string> Names(const ADRLIST* l) {
    std::vector<std::string> out;
    for (ULONG i = 0; i < l->cEntries; ++i) {
        const SPropValue* v = PpropFindProp(l->aEntries[i].rgPropVals, l->aEntries[i].cValues, PR_DISPLAY_NAME_A);
        out.push_back(v ? v->Value.lpszA : "");
    }
    return out;
}

TEST_F(AddressDialog, ChosenEntriesComeBackResolved) {
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, Run(DIALOG_MODAL | AB_SELECTONLY | AB_RESOLVE, 1, [](HWND dlg) {
        HWND names = CvxFindControl(dlg, ab::kAddressListId);
        EXPECT_EQ(3, SendMessageA(names, LB_GETCOUNT, 0, 0));  // the hidden agent is not listed
        EXPECT_EQ("To", CvxGetText(CvxFindControl(dlg, ab::kAddressWellTitleId)));
        // The indexes count from 0 and Administrator is entry 0, so 1 and 2 pick Alice and Bob.
        SendMessageA(names, LB_SETSEL, TRUE, 1);
        SendMessageA(names, LB_SETSEL, TRUE, 2);
        CvxClick(CvxFindControl(dlg, IDOK));
    }, &list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ((std::vector<std::string>{"Alice Example", "Bob Example"}), Names(list));
    const ADRENTRY& e = list->aEntries[0];
    const SPropValue* mail = PpropFindProp(e.rgPropVals, e.cValues, PR_EMAIL_ADDRESS_A);
    const SPropValue* type = PpropFindProp(e.rgPropVals, e.cValues, PR_RECIPIENT_TYPE);
    ASSERT_NE(nullptr, mail);
    EXPECT_STREQ("/o=Corvane/ou=Lab/cn=Recipients/cn=alice", mail->Value.lpszA);
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(MAPI_CC, type->Value.l);  // the well's recipient type
    EXPECT_NE(nullptr, PpropFindProp(e.rgPropVals, e.cValues, PR_ENTRYID));
    FreePadrlist(list);
}

TEST_F(AddressDialog, OneAddressAndCancel) {
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, Run(DIALOG_MODAL | ADDRESS_ONE | AB_SELECTONLY | AB_RESOLVE, 0, [](HWND dlg) {
        CvxSelectListBoxItem(CvxFindControl(dlg, ab::kAddressListId), 0);
        CvxClick(CvxFindControl(dlg, IDOK));
    }, &list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ((std::vector<std::string>{"Administrator"}), Names(list));

    // Cancel leaves the caller's list as it was.
    LPADRLIST before = list;
    // The list from the first run goes in again; an unchanged pointer shows that cancelling
    // neither replaced nor cleared it.
    EXPECT_EQ(MAPI_E_USER_CANCEL, Run(DIALOG_MODAL, 0, [](HWND dlg) { CvxClick(CvxFindControl(dlg, IDCANCEL)); }, &list));
    EXPECT_EQ(before, list);
    FreePadrlist(list);

    ADRPARM modeless{};
    modeless.ulFlags = DIALOG_SDI;
    LPADRLIST none = nullptr;
    // Called straight on the test thread, since a refused modeless request opens no window to
    // drive.
    EXPECT_EQ(MAPI_E_NO_SUPPORT, book->Address(nullptr, &modeless, &none));
}

}  // namespace
