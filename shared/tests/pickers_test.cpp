// The picker dialogs opened for real over the stand-in server (directory and
// store services of the test's machine, the agent's session), driven with
// window messages from the test's thread: choices made, OK pressed and the
// resulting lists checked, Cancel leaving everything as it was; a screenshot
// of each dialog for a person to look at. The directory picker over folders
// of the machine.
#include "AVSess.h"
#include "ConfigRecords.h"
#include "ConfigTrace.h"
#include "DirPickDlg.h"
#include "EIDList.h"
#include "FolderPicker.h"
#include "MBoxSelect.h"
#include "PickerHost.h"
#include "PickerResource.h"
#include "SelectList.h"

#include "DirectoryTestUtil.h"
#include "FakeSession.h"
#include "GuiTestKit.h"

#include <dapi.h>
#include <dlgs.h>
#include <mapiutil.h>
#include <mapitags.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards the trace list, which the dialogs' thread can write while the test's thread reads it.
std::mutex g_traceLock;
std::vector<std::string> g_trace;
// The trace sink for the whole suite; the text is copied, so the list does not depend on the
// sender's buffer.
void Capture(LPCSTR text) {
    std::lock_guard<std::mutex> lock(g_traceLock);
    g_trace.push_back(text);
}
// Counts lines equal to the whole text. The list is not cleared between tests, so a test has to
// compare the count before and after its own step.
int TraceCount(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_traceLock);
    return static_cast<int>(std::count(g_trace.begin(), g_trace.end(), line));
}

const char kSite[] = "/o=Corvane/ou=Lab";
// Compared with a store's PR_MDB_PROVIDER value to pick the public store out of the stores table.
const BYTE kPublicProvider[16] = {0x78, 0xb2, 0xfa, 0x70, 0xaf, 0xf7, 0x11, 0xcd,
                                  0x9b, 0xc8, 0x00, 0xaa, 0x00, 0x2f, 0xc4, 0x5a};

// The administration extension's application object as the dialogs see it.
class CPickerTestApp : public CWinApp, public CConfigWinApp {
public:
    CPickerTestApp() : CWinApp("Picker Test") {}
    // The distinguished name of an object below this computer's server entry. The mailbox dialog
    // takes the name of its server from this text, so it has to be built with the real computer
    // name.
    CString GetObjectName() override {
        return CString(kSite) + "/cn=Configuration/cn=Servers/cn=" + ComputerName().c_str() + "/cn=ZytSAdm5";
    }
};
// MFC expects one global application object, which must exist before any dialog is opened.
CPickerTestApp theApp;

// The folder lies beside the test program, wherever the program is started from. An existing
// folder is no problem, as the result of the create call is ignored.
std::string ScreenshotPath(const char* name) {
    char sz[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, sz, sizeof sz);
    std::string dir(sz);
    dir = dir.substr(0, dir.find_last_of('\\') + 1) + "screenshots";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\" + name;
}

// Writes one directory object (create or modify) with text attributes.
void WriteObject(const std::string& dn, const char* cls, std::vector<std::pair<std::string, std::string>> attrs) {
    DAPI_HANDLE h = nullptr;
    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    std::string server = ComputerName();
    // The interface takes a pointer to non-const text, so the string must outlive the start call.
    p.pszDSAName = const_cast<LPSTR>(server.c_str());
    // These directory calls return null for success and an event that describes the failure
    // otherwise.
    ASSERT_EQ(DAPIStartA(&h, &p), nullptr);
    attrs.insert(attrs.begin(), {"Object-Class", cls});
    // Put in front of the class inserted just before, so the order becomes name, class, then the
    // caller's attributes.
    attrs.insert(attrs.begin(), {"Obj-Dist-Name", dn});
    // Two parallel arrays: the name and the value of an attribute share an index. Both point into
    // the strings of attrs, which must therefore not change again before the write is done.
    std::vector<ATT_VALUE> names, values;
    for (auto& a : attrs) {
        names.push_back({DAPI_STRING8, {.pszA = a.first.data()}, UINT(a.first.size()), nullptr});
        values.push_back({DAPI_STRING8, {.pszA = a.second.data()}, UINT(a.second.size()), nullptr});
    }
    DAPI_ENTRY n{UINT(names.size()), VALUE_ARRAY, names.data()}, v{UINT(values.size()), VALUE_ARRAY, values.data()};
    PDAPI_EVENTA e = DAPIWriteA(h, 0, &n, &v, nullptr, nullptr, nullptr);
    EXPECT_EQ(e, nullptr) << dn << " " << (e ? e->dwDAPIError : 0);
    // The event belongs to the caller and is freed only after its error code has gone into the
    // message.
    if (e) DAPIFreeMemory(e);
    DAPIEnd(&h);
}

// The id is copied out so that the MAPI buffer can be freed here; an object without an entry id
// gives an empty vector.
std::vector<BYTE> EntryIdOf(LPMAPIPROP obj) {
    LPSPropValue p = nullptr;
    if (FAILED(HrGetOneProp(obj, PR_ENTRYID, &p))) return {};
    std::vector<BYTE> id(p->Value.bin.lpb, p->Value.bin.lpb + p->Value.bin.cb);
    MAPIFreeBuffer(p);
    return id;
}

// Tree items by their shown text.
std::string ItemText(HWND hTree, HTREEITEM h) {
    // The tree copies the text into this buffer, so a text of more than 255 characters would be
    // cut.
    char sz[256] = "";
    TVITEMA item{};
    item.mask = TVIF_TEXT;
    item.hItem = h;
    item.pszText = sz;
    item.cchTextMax = sizeof sz;
    SendMessageA(hTree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return sz;
}
// Sees only the items that are in the tree at this moment, direct children and not deeper ones.
std::vector<std::string> Children(HWND hTree, HTREEITEM hParent) {
    std::vector<std::string> out;
    for (HTREEITEM h = TreeView_GetChild(hTree, hParent); h; h = TreeView_GetNextSibling(hTree, h))
        out.push_back(ItemText(hTree, h));
    return out;
}
// The first direct child with exactly this text, or null. Callers expand the parent before they
// look.
HTREEITEM Child(HWND hTree, HTREEITEM hParent, const std::string& text) {
    for (HTREEITEM h = TreeView_GetChild(hTree, hParent); h; h = TreeView_GetNextSibling(hTree, h))
        if (ItemText(hTree, h) == text) return h;
    return nullptr;
}
// The control's own visible style (its dialog may not be shown yet).
bool Shown(HWND h) { return (GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE) != 0; }
// Looks at the item's selected state, not at the caret: there is one caret item, while several
// items can be selected at once.
bool IsSelected(HWND hTree, HTREEITEM h) { return (TreeView_GetItemState(hTree, h, TVIS_SELECTED) & TVIS_SELECTED) != 0; }

// A user's click on an item (with Ctrl held: MK_CONTROL), on the GUI thread.
void ClickItem(CvxGuiThread& ui, HWND hTree, HTREEITEM h, bool bCtrl) {
    // TVM_GETITEMRECT expects the item's handle in the first bytes of the very rectangle it fills.
    RECT rc{};
    *reinterpret_cast<HTREEITEM*>(&rc) = h;
    ASSERT_TRUE(SendMessageA(hTree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rc)));
    // The middle of the item's text, since the message was asked for the text part only.
    LPARAM pt = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    WPARAM keys = bCtrl ? MK_CONTROL : 0;
    // The click runs on the thread that owns the tree, so the posted message and the sent one
    // reach it in a fixed order.
    ASSERT_TRUE(ui.Invoke([&] {
        // The tree follows a plain click until the button comes up.
        PostMessageA(hTree, WM_LBUTTONUP, keys, pt);
        // On a plain click this call does not return before a button-up message arrives. The one
        // posted above is already waiting in the queue and ends it; posted afterwards, it would
        // come too late.
        SendMessageA(hTree, WM_LBUTTONDOWN, keys | MK_LBUTTON, pt);
        if (bCtrl) SendMessageA(hTree, WM_LBUTTONUP, keys, pt);
    }));
    // An empty second call, so the helper returns only after the dialog's thread has taken up work
    // again behind the click.
    ui.Invoke([] {});
}

// One text for each row, top to bottom, from the given column; column 0 holds the item itself.
std::vector<std::string> ListTexts(HWND hList, int nCol) {
    std::vector<std::string> out;
    int n = static_cast<int>(SendMessageA(hList, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char sz[256] = "";
        LVITEMA item{};
        item.iSubItem = nCol;
        item.pszText = sz;
        item.cchTextMax = sizeof sz;
        SendMessageA(hList, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
        out.push_back(sz);
    }
    return out;
}
// The row whose first column equals the text, or -1. Rows shift when items move between lists, so
// callers look the row up again before each selection.
int ListRow(HWND hList, const std::string& text) {
    auto texts = ListTexts(hList, 0);
    auto it = std::find(texts.begin(), texts.end(), text);
    return it == texts.end() ? -1 : static_cast<int>(it - texts.begin());
}

// All tests share one session, one set of directory objects and one small tree of public folders,
// made once. The tests choose from these objects in the dialogs and do not alter them, so their
// order does not matter.
class Pickers : public ::testing::Test {
protected:
    // The order counts: the trace sink comes first so that a failing session can be explained,
    // then the resources for the dialogs, then the services, and only then the session that needs
    // them.
    static void SetUpTestSuite() {
        CvxSetConfigTraceSink(Capture);
        // Loaded as data because only its dialogs and strings are wanted.
        HINSTANCE h = LoadLibraryExA("CVXP0409.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(h, nullptr);
        AfxSetResourceHandle(h);
        // The directory comes before the store, which depends on it.
        ASSERT_TRUE(TestService("MSExchangeDS", true));
        ASSERT_TRUE(TestService("MSExchangeIS", true));
        s_sess = new AVSess("");
        HRESULT hr = s_sess->hrCreate(&s_session);
        if (FAILED(hr))  // the session's own account of what failed
            for (const auto& t : g_trace) ADD_FAILURE() << t;
        ASSERT_EQ(hr, S_OK);
        std::string server = ComputerName();
        // A mailbox homed on a server whose name starts with this one's, and
        // the site's connectors (one without a display name).
        std::string servers = std::string(kSite) + "/cn=Configuration/cn=Servers/cn=";
        // The added 0 makes the foreign server's name an extension of this one's, as EX10 is of
        // EX1. A comparison by prefix would wrongly list this mailbox.
        WriteObject(std::string(kSite) + "/cn=Recipients/cn=carol", "Mailbox",
                    {{"Admin-Display-Name", "Carol Elsewhere"}, {"Display-Name", "Carol Elsewhere"},
                     {"Mail-Nickname", "carol"}, {"Home-Server", server + "0"},
                     {"Home-MTA", servers + server + "0/cn=Microsoft MTA"}});
        std::string conn = std::string(kSite) + "/cn=Configuration/cn=Connections";
        // The container has to exist before the objects below it are written.
        WriteObject(conn, "Container", {{"Admin-Display-Name", "Connections"}});
        WriteObject(conn + "/cn=SiteLink", "Site-Connector", {{"Admin-Display-Name", "Site Link to Hub"}});
        // Without a display name the dialog has to fall back on the common name, X400Out.
        WriteObject(conn + "/cn=X400Out", "X400-Link", {});
        // Lies among the connectors but has another class, so it must not be listed.
        WriteObject(conn + "/cn=NotAConnector", "Container", {{"Admin-Display-Name", "Not a connector"}});
        // A fatal failure inside the helper ends only the helper; this wrapper ends the setup as
        // well.
        ASSERT_NO_FATAL_FAILURE(MakePublicFolders());
    }
    static void TearDownTestSuite() {
        // The session is null if the setup failed before it was made. It is released before the
        // object that created it is deleted, and the sink stays until the end to take any last
        // trace lines.
        if (s_session) {
            s_session->Logoff(0, 0, 0);
            s_session->Release();
        }
        delete s_sess;
        CvxSetConfigTraceSink(nullptr);
    }

    // "Sales" with "Europe" below it, and "Support", in the public tree.
    static void MakePublicFolders() {
        LPMAPITABLE t = nullptr;
        ASSERT_EQ(s_session->GetMsgStoresTable(0, &t), S_OK);
        // The order of the columns fixes the indexes used below: 0 is the entry id, 1 the
        // provider.
        SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_MDB_PROVIDER}};
        LPSRowSet rows = nullptr;
        ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows), S_OK);
        t->Release();
        LPMDB store = nullptr;
        // The length is compared before the bytes, so a shorter value is never read past its end.
        // No match leaves store null, which the check after the loop reports.
        for (ULONG i = 0; i < rows->cRows; ++i)
            if (rows->aRow[i].lpProps[1].Value.bin.cb == 16 &&
                memcmp(rows->aRow[i].lpProps[1].Value.bin.lpb, kPublicProvider, 16) == 0)
                s_session->OpenMsgStore(0, rows->aRow[i].lpProps[0].Value.bin.cb,
                                        reinterpret_cast<LPENTRYID>(rows->aRow[i].lpProps[0].Value.bin.lpb),
                                        nullptr, MDB_WRITE, &store);
        // Freed only after the store is open, since the ids passed to it lie in these rows.
        FreeProws(rows);
        ASSERT_NE(store, nullptr);
        LPSPropValue sub = nullptr;
        // The folder that holds the user-visible tree. Its id is kept because choosing the store
        // itself in the picker must give this id.
        ASSERT_EQ(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &sub), S_OK);
        s_subtreeId.assign(sub->Value.bin.lpb, sub->Value.bin.lpb + sub->Value.bin.cb);
        ULONG type = 0;
        LPMAPIFOLDER top = nullptr;
        ASSERT_EQ(s_session->OpenEntry(sub->Value.bin.cb, reinterpret_cast<LPENTRYID>(sub->Value.bin.lpb), nullptr,
                                       MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&top)),
                  S_OK);
        MAPIFreeBuffer(sub);
        LPMAPIFOLDER sales = nullptr, europe = nullptr, support = nullptr;
        // OPEN_IF_EXISTS lets the suite run again on a machine that still has the folders.
        ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr, OPEN_IF_EXISTS,
                                    &sales),
                  S_OK);
        ASSERT_EQ(sales->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Europe"), nullptr, nullptr,
                                      OPEN_IF_EXISTS, &europe),
                  S_OK);
        ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Support"), nullptr, nullptr, OPEN_IF_EXISTS,
                                    &support),
                  S_OK);
        // The ids are copied before the folders are released; tests use them long after these
        // objects are gone.
        s_salesId = EntryIdOf(sales);
        s_supportId = EntryIdOf(support);
        s_europeId = EntryIdOf(europe);
        for (LPMAPIFOLDER f : {sales, europe, support, top}) f->Release();
        store->Release();
    }

    // The session does the comparison because one object can have several entry ids with different
    // bytes. The cast is needed as MAPI takes non-const pointers.
    static bool Same(const std::vector<BYTE>& id, ULONG cb, LPENTRYID lp) {
        return CvxSameEntryID(s_session, ULONG(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                              cb, lp);
    }

    static AVSess* s_sess;
    static IMAPISession* s_session;
    static std::vector<BYTE> s_subtreeId, s_salesId, s_europeId, s_supportId;
};
AVSess* Pickers::s_sess = nullptr;
IMAPISession* Pickers::s_session = nullptr;
std::vector<BYTE> Pickers::s_subtreeId, Pickers::s_salesId, Pickers::s_europeId, Pickers::s_supportId;

}  // namespace

// Every store below the root; a click and a Ctrl-click choose two folders of
// the public tree; OK (twice: each folder is listed once) collects them, the
// Close button ends the picker.
TEST_F(Pickers, FolderPickerCollectsClickedFolders) {
    // The final 0 keeps the picker open after OK, while the tests below pass 1 for a picker that
    // ends with its first OK.
    CFolderPicker picker(s_session, nullptr, PickAllStores, 0);
    // The dialog runs its modal loop on a thread of its own, which leaves the test's thread free
    // to drive it.
    CvxGuiThread ui([&] { return picker.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Select Folders");
    ASSERT_NE(hDlg, nullptr);
    HWND hTree = CvxFindControl(hDlg, IDC_FP_TREE);
    HTREEITEM hRoot = TreeView_GetRoot(hTree);
    EXPECT_EQ(ItemText(hTree, hRoot), "Microsoft Exchange");
    auto stores = Children(hTree, hRoot);
    // The user's own store and the public one; only the second has a name fixed enough to check.
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[1], "Public Folders");
    EXPECT_EQ(TreeView_GetSelection(hTree), nullptr);  // nothing chosen at first
    EXPECT_TRUE(Shown(CvxFindControl(hDlg, IDC_FP_CLOSE)));

    HTREEITEM hPublic = Child(hTree, hRoot, "Public Folders");
    // Expanded before its children are read, as a user would have to do.
    SendMessageA(hTree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(hPublic));
    auto top = Children(hTree, hPublic);
    EXPECT_NE(std::find(top.begin(), top.end(), "Sales"), top.end());
    EXPECT_NE(std::find(top.begin(), top.end(), "Support"), top.end());
    HTREEITEM hSales = Child(hTree, hPublic, "Sales");
    SendMessageA(hTree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(hSales));
    HTREEITEM hEurope = Child(hTree, hSales, "Europe");
    ASSERT_NE(hEurope, nullptr);

    // The plain click selects Sales alone; the click with Ctrl then adds Europe without dropping
    // Sales and moves the caret to it.
    ClickItem(ui, hTree, hSales, false);
    ClickItem(ui, hTree, hEurope, true);
    EXPECT_TRUE(IsSelected(hTree, hSales));
    EXPECT_TRUE(IsSelected(hTree, hEurope));
    EXPECT_EQ(TreeView_GetSelection(hTree), hEurope);
    // The root cannot become the caret item.
    CvxSelectTreeItem(hTree, hRoot);
    // The caret stays on Europe, the item clicked last.
    EXPECT_EQ(TreeView_GetSelection(hTree), hEurope);
    ui.Invoke([&] { CvxSaveWindowPng(hDlg, ScreenshotPath("folder_picker.png").c_str()); });

    CvxClick(CvxFindControl(hDlg, IDOK));
    CvxClick(CvxFindControl(hDlg, IDOK));
    CvxClick(CvxFindControl(hDlg, IDC_FP_CLOSE));
    ASSERT_TRUE(ui.Join());
    // The picker's result tells how it ended: 1 for Close, 0 for OK in a one-shot picker, 2 for
    // Cancel.
    EXPECT_EQ(ui.Result(), 1);
    CEIDlist* pList = picker.GetEIDList();
    // Two entries although OK was pressed twice: folders already in the list are not added again.
    ASSERT_EQ(pList->GetCount(), 2);
    auto* first = static_cast<CEIDOb*>(pList->GetHead());
    auto* second = static_cast<CEIDOb*>(pList->GetTail());
    // The shown name is the path from the store down, joined with backslashes.
    EXPECT_EQ(CString("Public Folders\\Sales"), first->GetFolderName());
    EXPECT_TRUE(Same(s_salesId, first->GetEntryCB(), first->GetEntryID()));
    EXPECT_EQ(CString("Public Folders\\Sales\\Europe"), second->GetFolderName());
    EXPECT_TRUE(Same(s_europeId, second->GetEntryCB(), second->GetEntryID()));
    EXPECT_TRUE(pList->IsEIDInList(ULONG(s_europeId.size()), reinterpret_cast<LPENTRYID>(s_europeId.data()), s_session));
}

namespace {
// The picker's store cache without its window.
class CacheProbe : public CFolderPicker {
public:
    // Makes the picker without opening it; the tests reach the protected members through this
    // class.
    explicit CacheProbe(IMAPISession* pSession) : CFolderPicker(pSession, nullptr) {}
    using CFolderPicker::OpenMsgStore;
    ULONG Slots() const { return m_cSlots; }
};
}  // namespace

// More stores opened than the stores table had rows (here: no initialisation
// at all) grow the cache; an id the session finds equal is served from it.
TEST_F(Pickers, StoreCacheGrowsWhenNoSlotIsFree) {
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(s_session->GetMsgStoresTable(0, &t), S_OK);
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows), S_OK);
    t->Release();
    // The loop below makes three calls from two rows, so it needs exactly this many stores.
    ASSERT_EQ(rows->cRows, 2u);
    {
        CacheProbe probe(s_session);
        // No slot is set aside before the dialog is initialised, so each new store has to make
        // room for itself.
        EXPECT_EQ(probe.Slots(), 0u);
        LPMDB stores[3] = {};
        for (ULONG i = 0; i < 3; ++i) {
            // The indexes run 0, 1, 0: two different stores, then the first one again.
            const SBinary& id = rows->aRow[i % 2].lpProps[0].Value.bin;
            ASSERT_EQ(probe.OpenMsgStore(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), &stores[i]), S_OK) << i;
        }
        // The third call added no slot, and below it returns the same pointer as the first.
        EXPECT_EQ(probe.Slots(), 2u);
        EXPECT_NE(stores[0], stores[1]);
        EXPECT_EQ(stores[0], stores[2]);
        // Every call hands out a reference of its own, the cached one included, so all three are
        // released.
        for (LPMDB s : stores) s->Release();
    }
    FreeProws(rows);
}

// Only the public store; a one-shot picker ends with 0 on OK: nothing chosen
// gives an empty list; the store item stands for its subtree's root. Cancel
// gives 2 and no entries.
TEST_F(Pickers, OneShotPublicPickerAndCancel) {
    {
        CFolderPicker picker(s_session, nullptr, PickPublicStore, 1);
        CvxGuiThread ui([&] { return picker.DoModal(); });
        HWND hDlg = ui.WaitForDialog("Select Folders");
        ASSERT_NE(hDlg, nullptr);
        HWND hTree = CvxFindControl(hDlg, IDC_FP_TREE);
        EXPECT_EQ(Children(hTree, TreeView_GetRoot(hTree)), std::vector<std::string>{"Public Folders"});
        // The Close button would be pointless where OK already ends the picker.
        EXPECT_FALSE(Shown(CvxFindControl(hDlg, IDC_FP_CLOSE)));
        EXPECT_EQ(CvxGetText(CvxFindControl(hDlg, IDOK)), "&OK");
        CvxClick(CvxFindControl(hDlg, IDOK));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), 0);
        // OK without a selection is no error; it gives an empty list.
        EXPECT_TRUE(picker.GetEIDList()->IsEmpty());
    }
    {
        CFolderPicker picker(s_session, nullptr, PickPublicStore, 1);
        CvxGuiThread ui([&] { return picker.DoModal(); });
        HWND hDlg = ui.WaitForDialog("Select Folders");
        ASSERT_NE(hDlg, nullptr);
        HWND hTree = CvxFindControl(hDlg, IDC_FP_TREE);
        // The store item itself, the only child of the root in this kind of picker.
        ClickItem(ui, hTree, TreeView_GetChild(hTree, TreeView_GetRoot(hTree)), false);
        ui.Invoke([&] { CvxSaveWindowPng(hDlg, ScreenshotPath("folder_picker_public.png").c_str()); });
        CvxClick(CvxFindControl(hDlg, IDOK));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), 0);
        ASSERT_EQ(picker.GetEIDList()->GetCount(), 1);
        auto* entry = static_cast<CEIDOb*>(picker.GetEIDList()->GetHead());
        EXPECT_EQ(CString("Public Folders"), entry->GetFolderName());
        // The id is that of the subtree folder, not of the store, so the entry can be opened as a
        // folder.
        EXPECT_TRUE(Same(s_subtreeId, entry->GetEntryCB(), entry->GetEntryID()));
    }
    {
        CFolderPicker picker(s_session, nullptr, PickAllStores, 1);
        CvxGuiThread ui([&] { return picker.DoModal(); });
        HWND hDlg = ui.WaitForDialog("Select Folders");
        ASSERT_NE(hDlg, nullptr);
        HWND hTree = CvxFindControl(hDlg, IDC_FP_TREE);
        // Something is selected before Cancel, so the empty list below shows that the choice was
        // dropped.
        ClickItem(ui, hTree, TreeView_GetChild(hTree, TreeView_GetRoot(hTree)), false);
        CvxClick(CvxFindControl(hDlg, IDCANCEL));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), 2);
        EXPECT_TRUE(picker.GetEIDList()->IsEmpty());
    }
}

// Mailboxes homed on this server (not those of a server whose name merely
// begins with this one's) and the site's connectors; two chosen and OK.
TEST_F(Pickers, MailboxDialogListsHomeMailboxesAndConnectors) {
    // Taken beforehand because earlier tests can have left the same line in the trace.
    int nSkippedBefore = TraceCount("CMBoxSelect::InitDialog - Couldnt find server");
    CMBoxSelect dlg(s_session, theApp.GetObjectName(), nullptr);
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Select Mailboxes");
    ASSERT_NE(hDlg, nullptr);
    HWND hAvail = CvxFindControl(hDlg, IDC_SEL_LIST);
    HWND hChosen = CvxFindControl(hDlg, IDC_MB_CHOSEN);
    // Mailboxes and connectors share one list in order of name. Carol Elsewhere and "Not a
    // connector" are missing, while X400Out shows its common name.
    EXPECT_EQ(ListTexts(hAvail, 0), (std::vector<std::string>{"Administrator", "Alice Example", "Bob Example",
                                                              "Site Link to Hub", "X400Out"}));
    // One mailbox was skipped: the one homed on the longer server name.
    EXPECT_EQ(TraceCount("CMBoxSelect::InitDialog - Couldnt find server"), nSkippedBefore + 1);

    // Two rows at once, then one back and forth.
    CvxSelectListItem(hAvail, ListRow(hAvail, "Bob Example"));
    // The false keeps Bob's row selected, so the button moves two rows at once.
    CvxSelectListItem(hAvail, ListRow(hAvail, "Site Link to Hub"), false);
    CvxClick(CvxFindControl(hDlg, IDC_SEL_ADDMAIL));
    EXPECT_EQ(ListTexts(hChosen, 0), (std::vector<std::string>{"Bob Example", "Site Link to Hub"}));
    // Moved rows leave the list of those available, so no entry can be chosen twice.
    EXPECT_EQ(ListTexts(hAvail, 0), (std::vector<std::string>{"Administrator", "Alice Example", "X400Out"}));
    CvxSelectListItem(hChosen, ListRow(hChosen, "Bob Example"));
    CvxClick(CvxFindControl(hDlg, IDC_SEL_REMOVE));
    CvxSelectListItem(hAvail, ListRow(hAvail, "Bob Example"));
    // Bob was removed and added last, yet the result checked below has him at its end. As the
    // result is reversed, he stands first in the chosen list again, which is his place by name and
    // not by time.
    CvxClick(CvxFindControl(hDlg, IDC_SEL_ADDMAIL));
    ui.Invoke([&] { CvxSaveWindowPng(hDlg, ScreenshotPath("mailbox_select.png").c_str()); });
    CvxClick(CvxFindControl(hDlg, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);

    // The result runs in the reverse of the chosen list's order.
    ASSERT_EQ(dlg.m_ResultList.GetCount(), 2);
    auto* first = static_cast<MBObject*>(dlg.m_ResultList.GetHead());
    auto* second = static_cast<MBObject*>(dlg.m_ResultList.GetTail());
    EXPECT_EQ(CString("Site Link to Hub"), first->m_strName);
    EXPECT_EQ(CString("Bob Example"), second->m_strName);
    // Address-book ids: the address book opens them as the entries named.
    LPADRBOOK ab = nullptr;
    ASSERT_EQ(s_session->OpenAddressBook(0, nullptr, 0, &ab), S_OK);
    for (MBObject* ob : {first, second}) {
        // Both kinds of entry, connector and mailbox, must carry an id.
        ASSERT_GT(ob->m_cbEntryID, 0u);
        ULONG type = 0;
        LPMAPIPROP entry = nullptr;
        ASSERT_EQ(ab->OpenEntry(ob->m_cbEntryID, reinterpret_cast<LPENTRYID>(ob->m_pEntryID), nullptr, 0, &type,
                                reinterpret_cast<LPUNKNOWN*>(&entry)),
                  S_OK)
            << ob->m_strName;
        // Only the opening matters, so the entry is released at once.
        entry->Release();
    }
    ab->Release();
}

namespace {

// Used as the tail of each method in the MAPI method lists below: it turns every declaration into
// a body that refuses the call.
#define CVX_NO_SUPPORT override { return MAPI_E_NO_SUPPORT; }

// Interfaces whose every method but the reference count is unsupported.
class ContainerStub : public IABContainer {
public:
    // The pointer is cleared along with the refusal, as COM requires of a failed query.
    STDMETHODIMP QueryInterface(REFIID, LPVOID* ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    // Only counts and never deletes, because these objects live on the test's stack. A count back
    // at 1 shows that the code under test released all it took.
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    MAPI_IMAPIPROP_METHODS(CVX_NO_SUPPORT)
    MAPI_IMAPICONTAINER_METHODS(CVX_NO_SUPPORT)
    MAPI_IABCONTAINER_METHODS(CVX_NO_SUPPORT)
    ULONG m_cRef = 1;
};
// The same scheme for an address book; a derived class overrides the one method its test needs.
class AddrBookStub : public IAddrBook {
public:
    STDMETHODIMP QueryInterface(REFIID, LPVOID* ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    MAPI_IMAPIPROP_METHODS(CVX_NO_SUPPORT)
    MAPI_IADDRBOOK_METHODS(CVX_NO_SUPPORT)
    ULONG m_cRef = 1;
};

// An address book whose root container has no containers below it; every
// other entry opens in the real address book.
class EmptyRoot : public ContainerStub {
public:
    // Borrowed: the test that made the table keeps it alive and releases it.
    LPMAPITABLE m_pEmpty = nullptr;
    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE* pp) override {
        // The caller releases the table when done, so it has to get a reference of its own.
        m_pEmpty->AddRef();
        *pp = m_pEmpty;
        return S_OK;
    }
};

// Answers a request for the root itself and passes all others on, so that the dialog can still
// open the connectors' entries in the real address book.
class EmptyRootAddrBook : public AddrBookStub {
public:
    EmptyRootAddrBook(LPADRBOOK pReal, LPMAPITABLE pEmpty) : m_pReal(pReal) { m_root.m_pEmpty = pEmpty; }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* pp) override {
        // An entry id of length zero asks for the root container.
        if (cb == 0) {
            *type = MAPI_ABCONT;
            // The root is a member, but it is handed out like any other object, with a reference
            // for the caller.
            m_root.AddRef();
            *pp = &m_root;
            return S_OK;
        }
        return m_pReal->OpenEntry(cb, id, iid, flags, type, pp);
    }
    // Public so that the test can read its reference count afterwards.
    EmptyRoot m_root;

private:
    LPADRBOOK m_pReal;
};

// A session that hands out the given address book. It does not own it, so the address book has to
// outlive the session.
class EmptyRootSession : public FakeSession {
public:
    explicit EmptyRootSession(IAddrBook* pAddrBook) : m_pAddrBook(pAddrBook) {}
    STDMETHODIMP OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK* pp) override {
        m_pAddrBook->AddRef();
        *pp = m_pAddrBook;
        return S_OK;
    }

private:
    IAddrBook* m_pAddrBook;
};

}  // namespace

// An address book whose root lists no container: no mailboxes, and still
// the site's connectors.
TEST_F(Pickers, MailboxDialogWithoutContainersStillListsConnectors) {
    ULONG type = 0;
    LPMAPIFOLDER support = nullptr;
    ASSERT_EQ(s_session->OpenEntry(ULONG(s_supportId.size()), reinterpret_cast<LPENTRYID>(s_supportId.data()),
                                   nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&support)),
              S_OK);
    LPMAPITABLE empty = nullptr;
    // The contents of a folder without messages make a real table with no rows, which stands in
    // for the root's empty hierarchy.
    ASSERT_EQ(support->GetContentsTable(0, &empty), S_OK);
    LPADRBOOK real = nullptr;
    ASSERT_EQ(s_session->OpenAddressBook(0, nullptr, 0, &real), S_OK);
    {
        // Declared before the session and the dialog, so it is destroyed after both.
        EmptyRootAddrBook ab(real, empty);
        EmptyRootSession session(&ab);
        CMBoxSelect dlg(&session, theApp.GetObjectName(), nullptr);
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND hDlg = ui.WaitForDialog("Select Mailboxes");
        ASSERT_NE(hDlg, nullptr);
        // The missing containers only cost the mailboxes; the search for connectors still runs.
        EXPECT_EQ(ListTexts(CvxFindControl(hDlg, IDC_SEL_LIST), 0),
                  (std::vector<std::string>{"Site Link to Hub", "X400Out"}));
        CvxClick(CvxFindControl(hDlg, IDCANCEL));
        ASSERT_TRUE(ui.Join());
        // The address book and its root are back at their first reference, so the dialog kept
        // neither.
        EXPECT_EQ(ab.m_cRef, 1u);
        EXPECT_EQ(ab.m_root.m_cRef, 1u);
    }
    // Released after the block, as the stubs inside it still used these objects.
    real->Release();
    empty->Release();
    support->Release();
}

// A row is moved to the chosen list before Cancel, so the empty result shows that only OK hands
// the choice over.
TEST_F(Pickers, MailboxDialogCancelGivesNothing) {
    CMBoxSelect dlg(s_session, theApp.GetObjectName(), nullptr);
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Select Mailboxes");
    ASSERT_NE(hDlg, nullptr);
    HWND hAvail = CvxFindControl(hDlg, IDC_SEL_LIST);
    CvxSelectListItem(hAvail, 0);
    CvxClick(CvxFindControl(hDlg, IDC_SEL_ADDMAIL));
    CvxClick(CvxFindControl(hDlg, IDCANCEL));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDCANCEL);
    EXPECT_TRUE(dlg.m_ResultList.IsEmpty());
}

// Works on text alone and needs no session. Upper and lower case are equal and the part behind the
// server may be missing, but EX10 and XEX1 are not EX1. The name also counts only below Servers:
// an organisational unit called EX1 does not make a mailbox local.
TEST(MailboxHome, ServerComponentComparedWhole) {
    const std::string base = "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=";
    struct Case {
        std::string home;
        bool homed;
    } cases[] = {
        {base + "EX1/cn=Microsoft MTA", true},  {base + "ex1/cn=Microsoft MTA", true},
        {base + "EX10/cn=Microsoft MTA", false}, {base + "XEX1/cn=Microsoft MTA", false},
        {base + "EX1", true},                    {"/o=Corvane/ou=EX1/cn=Recipients", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CMBoxSelect::IsHomedOn(c.home.c_str(), "EX1"), c.homed) << c.home;
    // The name is the component right after Servers, without whatever follows it.
    EXPECT_EQ(CString("EX1"),
              CMBoxSelect::ServerFromObjectName("/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=EX1/cn=ZytSAdm5"));
}

namespace {

// Clicks the image of a row's sub-folder column as a user would. The cursor
// is moved by the GUI thread: the dialog reads it there, and a move made
// from another thread's display connection may reach the X server after
// that read.
void ClickSubFolderIcon(CvxGuiThread& ui, HWND hList, int nRow) {
    RECT rc{};
    // LVM_GETSUBITEMRECT reads its question from the rectangle it fills: the column in top and the
    // wanted part in left.
    rc.top = 2;
    rc.left = LVIR_ICON;
    ASSERT_TRUE(SendMessageA(hList, LVM_GETSUBITEMRECT, nRow, reinterpret_cast<LPARAM>(&rc)));
    // Four pixels inside the left edge of the image and halfway down the row.
    POINT pt{rc.left + 4, (rc.top + rc.bottom) / 2};
    // The cursor is set in screen coordinates, while the list gives its own.
    ClientToScreen(hList, &pt);
    ASSERT_TRUE(ui.Invoke([&] { SetCursorPos(pt.x, pt.y); }));
    CvxSendNotify(hList, NM_CLICK);
}

// The target's name is in column 1 of this list, unlike the lists that ListRow searches.
int TargetRow(HWND hList, const std::string& name) {
    auto names = ListTexts(hList, 1);
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Runs the one-shot public-folder picker that the list opened and chooses
// the folder at the path below "Public Folders".
void PickPublicFolder(CvxGuiThread& ui, const std::vector<std::string>& path) {
    HWND hPicker = ui.WaitForDialog("Select Folders");
    ASSERT_NE(hPicker, nullptr);
    HWND hTree = CvxFindControl(hPicker, IDC_FP_TREE);
    // Starts at the public store; an empty path would choose the store itself.
    HTREEITEM h = TreeView_GetChild(hTree, TreeView_GetRoot(hTree));
    for (const std::string& name : path) {
        // Each level is opened before the next name is looked up in it.
        SendMessageA(hTree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(h));
        h = Child(hTree, h, name);
        ASSERT_NE(h, nullptr) << name;
    }
    ClickItem(ui, hTree, h, false);
    CvxClick(CvxFindControl(hPicker, IDOK));
    // Waits until the picker is gone, so that the caller's next step does not meet it still open.
    ASSERT_TRUE(ui.WaitForClose(hPicker));
}

}  // namespace

// Mailboxes and folders added through their dialogs, a repeat refused, a
// folder below a listed one with sub-folders refused, sub-folders switched
// on (replacing the listed sub-folder), a removal; OK gives the edited list.
TEST_F(Pickers, ScanTargetListEditsTargets) {
    CObList caller;
    // A folder target, type 3, whose sub-folders are not included. The list holds plain pointers,
    // so the test deletes its objects itself at the end.
    caller.AddTail(new CScanObject("Public Folders\\Sales", s_salesId.data(), ULONG(s_salesId.size()), 3, 0));
    CSelectList dlg(s_session, 0, caller, nullptr);
    // Answers for message boxes, more than the three this test expects; the prompts are recorded
    // and compared at the end.
    CvxScriptedMessageBoxes boxes({IDOK, IDOK, IDOK, IDOK});
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Scan Targets");
    ASSERT_NE(hDlg, nullptr);
    HWND hList = CvxFindControl(hDlg, IDC_SEL_LIST);
    EXPECT_EQ(ListTexts(hList, 1), std::vector<std::string>{"Public Folders\\Sales"});
    EXPECT_EQ(ListTexts(hList, 2), std::vector<std::string>{"Not included"});

    // A mailbox, then the same one again.
    for (int round = 0; round < 2; ++round) {
        // The click opens a dialog inside the dialog, and a click that waited would not return
        // until that one closed. It is therefore only posted.
        CvxClickAsync(CvxFindControl(hDlg, IDC_SEL_ADDMAIL));
        HWND hMail = ui.WaitForDialog("Select Mailboxes");
        ASSERT_NE(hMail, nullptr);
        HWND hAvail = CvxFindControl(hMail, IDC_SEL_LIST);
        CvxSelectListItem(hAvail, ListRow(hAvail, "Alice Example"));
        CvxClick(CvxFindControl(hMail, IDC_SEL_ADDMAIL));
        CvxClick(CvxFindControl(hMail, IDOK));
        ASSERT_TRUE(ui.WaitForClose(hMail));
    }
    // One row for Alice after two rounds: the repeat was refused with the first of the prompts.
    EXPECT_EQ(ListTexts(hList, 1), (std::vector<std::string>{"Public Folders\\Sales", "Alice Example"}));
    // A mailbox has no choice about sub-folders, so the column shows a fixed text.
    EXPECT_EQ(ListTexts(hList, 2)[1], "(all)");

    // Europe lies below Sales, whose sub-folders are not included: added.
    CvxClickAsync(CvxFindControl(hDlg, IDC_SEL_ADDFOLDER));
    ASSERT_NO_FATAL_FAILURE(PickPublicFolder(ui, {"Sales", "Europe"}));
    EXPECT_EQ(ListTexts(hList, 1), (std::vector<std::string>{"Public Folders\\Sales", "Public Folders\\Sales\\Europe",
                                                             "Alice Example"}));
    // Sales with its sub-folders: asks, then Europe goes.
    ASSERT_NO_FATAL_FAILURE(ClickSubFolderIcon(ui, hList, TargetRow(hList, "Public Folders\\Sales")));
    // Europe is now covered by Sales, so its own row would be a duplicate and is taken out.
    EXPECT_EQ(ListTexts(hList, 1), (std::vector<std::string>{"Public Folders\\Sales", "Alice Example"}));
    EXPECT_EQ(ListTexts(hList, 2)[0], "Included");
    // Now Europe is covered: refused.
    CvxClickAsync(CvxFindControl(hDlg, IDC_SEL_ADDFOLDER));
    ASSERT_NO_FATAL_FAILURE(PickPublicFolder(ui, {"Sales", "Europe"}));
    // Still Sales and Alice: a folder below one that includes its sub-folders is not added.
    EXPECT_EQ(ListTexts(hList, 1).size(), 2u);
    ui.Invoke([&] { CvxSaveWindowPng(hDlg, ScreenshotPath("scan_targets.png").c_str()); });

    CvxSelectListItem(hList, TargetRow(hList, "Alice Example"));
    CvxClick(CvxFindControl(hDlg, IDC_SEL_REMOVE));
    EXPECT_EQ(ListTexts(hList, 1), std::vector<std::string>{"Public Folders\\Sales"});
    CvxClick(CvxFindControl(hDlg, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);

    auto prompts = boxes.Prompts();
    std::vector<std::string> texts;
    for (const auto& p : prompts) texts.push_back(static_cast<LPCSTR>(p.strText));
    CString repeat, covers, covered;
    // The expected texts come from the resources, so the test checks which message was shown and
    // not its wording.
    repeat.LoadString(IDS_SEL_REPEAT);
    covers.LoadString(IDS_SEL_SUB_COVERS);
    covered.LoadString(IDS_SEL_COVERED);
    // The order matches the steps above: the repeated mailbox, the question about Sales, the
    // refused Europe.
    EXPECT_EQ(texts, (std::vector<std::string>{static_cast<LPCSTR>(repeat), static_cast<LPCSTR>(covers),
                                               static_cast<LPCSTR>(covered)}));
    for (const auto& p : prompts) EXPECT_EQ(p.nType & MB_ICONMASK, UINT(MB_ICONEXCLAMATION));

    ASSERT_EQ(dlg.m_TargetList.GetCount(), 1);
    // Only Sales is left, still a folder, but now with its sub-folders.
    auto* target = static_cast<CScanObject*>(dlg.m_TargetList.GetHead());
    EXPECT_EQ(CString("Public Folders\\Sales"), target->m_strName);
    EXPECT_EQ(target->m_nType, 3);
    EXPECT_EQ(target->m_bSubFolders, 1u);
    EXPECT_TRUE(Same(s_salesId, target->m_cbEntryID, reinterpret_cast<LPENTRYID>(target->m_pEntryID)));
    // The caller's own list is untouched until it copies the result.
    EXPECT_EQ(static_cast<CScanObject*>(caller.GetHead())->m_bSubFolders, 0u);
    while (!caller.IsEmpty()) delete static_cast<CScanObject*>(caller.RemoveHead());
}

TEST_F(Pickers, ScanTargetListCancelChangesNothing) {
    CObList caller;
    // Starts with sub-folders included, unlike the test before.
    caller.AddTail(new CScanObject("Public Folders\\Sales", s_salesId.data(), ULONG(s_salesId.size()), 3, 1));
    {
        CSelectList dlg(s_session, 0, caller, nullptr);
        CvxGuiThread ui([&] { return dlg.DoModal(); });
        HWND hDlg = ui.WaitForDialog("Scan Targets");
        ASSERT_NE(hDlg, nullptr);
        HWND hList = CvxFindControl(hDlg, IDC_SEL_LIST);
        CvxSelectListItem(hList, 0);
        CvxClick(CvxFindControl(hDlg, IDC_SEL_REMOVE));
        EXPECT_EQ(ListTexts(hList, 1).size(), 0u);
        // With the row gone nothing is selected, so there is nothing to remove.
        EXPECT_FALSE(IsWindowEnabled(CvxFindControl(hDlg, IDC_SEL_REMOVE)));
        CvxClick(CvxFindControl(hDlg, IDCANCEL));
        ASSERT_TRUE(ui.Join());
        EXPECT_EQ(ui.Result(), IDCANCEL);
    }
    // The removal above touched only the dialog's own list; the caller's object is still there to
    // be read.
    ASSERT_EQ(caller.GetCount(), 1);
    EXPECT_EQ(CString("Public Folders\\Sales"), static_cast<CScanObject*>(caller.GetHead())->m_strName);
    while (!caller.IsEmpty()) delete static_cast<CScanObject*>(caller.RemoveHead());
}

// The type decides first: folders, type 3, come before mailboxes, type 6, so folder B precedes
// mailbox A despite its name. The name decides only between equal types, and an item compared with
// itself gives 0.
TEST(ScanTargetOrder, FoldersBeforeMailboxesThenByName) {
    CScanObject mailA("A", nullptr, 0, 6, 1), folderB("B", nullptr, 0, 3, 1), folderC("C", nullptr, 0, 3, 0);
    // The compare function has the form of a list control's sort callback, so the objects travel
    // as plain numbers.
    auto cmp = [](CScanObject& a, CScanObject& b) {
        return CSelectList::CompareFunc(reinterpret_cast<LPARAM>(&a), reinterpret_cast<LPARAM>(&b), 0);
    };
    EXPECT_EQ(cmp(folderB, mailA), -1);
    EXPECT_EQ(cmp(mailA, folderC), 1);
    EXPECT_EQ(cmp(folderB, folderC), -1);
    EXPECT_EQ(cmp(folderC, folderC), 0);
}

namespace {

// Leaves out the folder's entries for itself and its parent; a folder that cannot be listed gives
// an empty result. Sub-folders are listed like files.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (strcmp(fd.cFileName, ".") && strcmp(fd.cFileName, "..")) out.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
}

// Enough for the short test file: at most 63 bytes are read, and a missing file gives an empty
// string.
std::string ReadFile(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char buf[64] = "";
    DWORD n = 0;
    if (h != INVALID_HANDLE_VALUE) {
        ::ReadFile(h, buf, sizeof buf - 1, &n, nullptr);
        CloseHandle(h);
    }
    return std::string(buf, n);
}

const DWORD kGeneralPageFlags = 0x200056;

}  // namespace

// A writable folder comes back with its backslash; the user's own
// "DELETE.ME" there is left alone and nothing else is left behind.
TEST(DirectoryPicker, AcceptsAWritableFolderAndTouchesNoUserFile) {
    // This test does not use the suite above, so it sets up the dialog resources itself.
    HINSTANCE hRes = LoadLibraryExA("CVXP0409.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hRes, nullptr);
    AfxSetResourceHandle(hRes);
    char tmp[MAX_PATH] = "";
    GetTempPathA(sizeof tmp, tmp);
    std::string dir = std::string(tmp) + "pickdir";
    CreateDirectoryA(dir.c_str(), nullptr);
    std::string user = dir + "\\DELETE.ME";
    // A user file with this name would be lost if the picker tried out the folder by creating and
    // deleting a file of the same name. CREATE_ALWAYS gives it fresh contents in each run.
    HANDLE h = CreateFileA(user.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(h, "keep", 4, &n, nullptr);
    CloseHandle(h);

    CString title;
    title.LoadString(IDS_DP_TITLE);
    CDirPickDlg dlg(FALSE, nullptr, nullptr, kGeneralPageFlags, nullptr, nullptr, title);
    // The dialog keeps only the pointer, so dir has to live until the dialog has ended.
    dlg.m_ofn.lpstrInitialDir = dir.c_str();
    char cwdBefore[MAX_PATH] = "", cwdAfter[MAX_PATH] = "";
    // File dialogs can change the current folder of the whole process, so it is noted before and
    // compared afterwards.
    GetCurrentDirectoryA(sizeof cwdBefore, cwdBefore);
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    // No title is given here, so that the title can be checked on its own below.
    HWND hDlg = ui.WaitForDialog(nullptr);
    ASSERT_NE(hDlg, nullptr);
    EXPECT_EQ(CvxGetText(hDlg), std::string(title));
    // A file dialog turned into a folder picker: the file name field and the file list are hidden,
    // and the folder list stays.
    EXPECT_FALSE(Shown(GetDlgItem(hDlg, edt1)));
    EXPECT_FALSE(Shown(GetDlgItem(hDlg, lst1)));
    EXPECT_TRUE(Shown(GetDlgItem(hDlg, lst2)));
    // The hidden name field still holds a text, although no file is being chosen.
    EXPECT_EQ(CvxGetText(GetDlgItem(hDlg, edt1)), "Junk");
    ui.Invoke([&] {
        // Drawn whole before the picture is taken (it has only just been shown).
        RedrawWindow(hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        CvxSaveWindowPng(hDlg, ScreenshotPath("directory_picker.png").c_str());
    });
    CvxClick(GetDlgItem(hDlg, IDOK));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDOK);
    // Compared without case; the backslash at the end is part of the promised result.
    EXPECT_EQ(0, dlg.GetDirName().CompareNoCase((dir + "\\").c_str())) << static_cast<LPCSTR>(dlg.GetDirName());
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"DELETE.ME"});
    // The process's current folder is where it was.
    GetCurrentDirectoryA(sizeof cwdAfter, cwdAfter);
    EXPECT_STREQ(cwdBefore, cwdAfter);
    // Both the name and the contents have survived the picker's write test.
    EXPECT_EQ(ReadFile(user), "keep");
}

// A folder nobody can create files in keeps the dialog open with the
// message; Cancel then ends it.
TEST(DirectoryPicker, RefusesAFolderThatCannotBeWritten) {
    AfxSetResourceHandle(LoadLibraryExA("CVXP0409.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    // No answers are scripted, as only the record of the shown messages is needed.
    CvxScriptedMessageBoxes boxes;
    CDirPickDlg dlg(FALSE, nullptr, nullptr, kGeneralPageFlags, nullptr, nullptr, "Choose Directory");
    // The root of the machine's process file system.
    dlg.m_ofn.lpstrInitialDir = "Z:\\proc";
    CvxGuiThread ui([&] { return dlg.DoModal(); });
    HWND hDlg = ui.WaitForDialog("Choose Directory");
    ASSERT_NE(hDlg, nullptr);
    CvxClick(GetDlgItem(hDlg, IDOK));
    // The click has been handled by now and the window still exists, so OK did not end the dialog.
    EXPECT_TRUE(IsWindow(hDlg));
    // One message for one click; its exact wording is checked below.
    ASSERT_EQ(boxes.Prompts().size(), 1u);
    EXPECT_EQ(std::string(boxes.Prompts()[0].strText),
              "The directory you have selected cannot be written to.  Please choose another directory that can be "
              "written to.");
    // The refusal leaves the dialog usable, and Cancel still ends it in the normal way.
    CvxClick(GetDlgItem(hDlg, IDCANCEL));
    ASSERT_TRUE(ui.Join());
    EXPECT_EQ(ui.Result(), IDCANCEL);
}
