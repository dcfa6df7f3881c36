// The converters' look-ups against the stand-in server of this test's
// prefix: recipients resolved in the address book (with the fallback
// recipient for a name nobody knows) and top-level public folders found by
// their path, checked against what the store and address book hold.
#include "ConverterLookups.h"
#include "ConfigRecords.h"
#include "MiscUtil.h"
#include "CvxSetupApp.h"
#include "SetupServer.h"
#include "StandInServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include "Edk.h"
#include <mapiutil.h>

#include <string>

namespace {

using Bytes = std::string;

// A null pointer gives an empty string whatever the count says. Otherwise the bytes are copied by
// length, so zeros inside an entry id survive and two ids can be compared as plain strings.
Bytes Of(const void* p, ULONG cb) { return p ? Bytes(static_cast<const char*>(p), cb) : Bytes(); }

class Lookups : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        ASSERT_TRUE(PrepareServerForImport(&why, &s_publicPath)) << why;
        std::string folder = testkit::ProgramFolder("lookups", {"CvxInstRes.dll"});
        ASSERT_FALSE(folder.empty());
        // As a data file the library only supplies resources; none of its code runs.
        s_res = LoadLibraryExA((folder + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(s_res, nullptr);
    }
    static void TearDownTestSuite() {
        // The handle is withdrawn before the library is freed, so that no resource look-up can
        // reach an unloaded module.
        AfxSetResourceHandle(nullptr);
        if (s_res) FreeLibrary(s_res);
    }
    void SetUp() override {
        // Set again for each test, because the test without a fallback points the handle at the
        // executable.
        AfxSetResourceHandle(s_res);
        theApp.m_strTempFolder = CString(testkit::NewFolder("lookups").c_str());
        m_server = std::make_unique<Server>(theApp.m_strTempFolder);
        m_server->m_strServer = testkit::ComputerName().c_str();
        m_server->Org = "Org";
        m_server->Site = "Site";
        m_session = std::make_unique<CConverterSession>(*m_server);
        ASSERT_NE(m_session->Get(), nullptr);
    }
    void TearDown() override {
        // The session was built on the Server object, so it goes first, while that object still
        // exists.
        m_session.reset();
        m_server.reset();
    }
    // The entry id the address book gives the name; empty when none.
    Bytes Recipient(LPCSTR name) {
        LPENTRYID p = nullptr;
        ULONG cb = 0;
        BOOL ok = ResolveRecipientEntryID(m_session->Get(), name, &p, &cb);
        // The return value and the pointer must tell the same story: success with an id, or
        // failure with null. A disagreement is reported here, under the name looked up, and not in
        // the calling test.
        EXPECT_EQ(ok != FALSE, p != nullptr) << name;
        Bytes b = Of(p, cb);
        MAPIFreeBuffer(p);
        return b;
    }
    Bytes Folder(LPCSTR path) {
        LPENTRYID p = nullptr;
        ULONG cb = 0;
        BOOL ok = GetPublicFolderEntryID(m_session->Get(), path, &cb, &p);
        EXPECT_EQ(ok != FALSE, p != nullptr) << path;
        // For folders the size is held to the same rule: it is zero exactly when there is no entry
        // id.
        EXPECT_EQ(cb == 0, p == nullptr) << path;
        Bytes b = Of(p, cb);
        MAPIFreeBuffer(p);
        return b;
    }
    // The display name of the public folder the entry id opens.
    std::string FolderName(const Bytes& eid) {
        // Both pointers start null, so the releases below touch only what was really opened. A
        // failure at any stage leaves the name empty, which no expected folder name matches.
        LPMDB store = nullptr;
        LPMAPIFOLDER folder = nullptr;
        ULONG type = 0;
        std::string name;
        if (SUCCEEDED(HrOpenExchangePublicStore(m_session->Get(), &store)) &&
            SUCCEEDED(store->OpenEntry(ULONG(eid.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(eid.data())),
                                       nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&folder)))) {
            LPSPropValue v = nullptr;
            if (SUCCEEDED(HrGetOneProp(folder, PR_DISPLAY_NAME_A, &v))) name = v->Value.lpszA;
            MAPIFreeBuffer(v);
        }
        if (folder) folder->Release();
        if (store) store->Release();
        return name;
    }
    // A copy of one list entry by value. The defaulted comparison covers all five fields, entry id
    // bytes included, so whole lists can be compared at once.
    struct Added {
        std::string orgSite, name, type, email;
        Bytes eid;
        bool operator==(const Added&) const = default;
    };
    std::vector<Added> Recipients() {
        std::vector<Added> out;
        // GetNext returns the entry at pos and moves pos on, to null after the tail, which ends
        // the loop. The result keeps the list's order, and the objects stay in the list.
        for (POSITION pos = m_server->OblList.GetHeadPosition(); pos;) {
            auto* n = static_cast<CNotifyObject*>(m_server->OblList.GetNext(pos));
            out.push_back({std::string(n->m_strOrgSite), std::string(n->m_strDisplayName),
                           std::string(n->m_strAddressType), std::string(n->m_strEmailAddress),
                           Of(n->m_pEntryID, n->m_cbEntryID)});
        }
        return out;
    }

    static inline std::string s_publicPath;
    static inline HMODULE s_res = nullptr;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<CConverterSession> m_session;
};

// The text splits at the semicolons into Alice, an empty item, Bob and a last empty item. Two
// recipients are added to the one already there, which makes three.
TEST_F(Lookups, EachNameOfTheListBecomesAnExchangeRecipientAtTheTailAndEmptyItemsAreSkipped) {
    const Bytes alice = Recipient("Alice Example"), bob = Recipient("Bob Example");
    ASSERT_FALSE(alice.empty());
    ASSERT_FALSE(bob.empty());
    EXPECT_NE(alice, bob);
    m_server->OblList.AddTail(new CNotifyObject());  // what was there stays in front
    EXPECT_TRUE(m_server->CreateNotifyObjectForName("Alice Example;;Bob Example;"));
    auto got = Recipients();
    ASSERT_EQ(got.size(), 3u);
    // The blank object put in beforehand is dropped, which leaves the added ones in the order of
    // the text.
    got.erase(got.begin());
    const std::vector<Added> want = {{"Org\\Site", "Alice Example", "EX", "Alice Example", alice},
                                     {"Org\\Site", "Bob Example", "EX", "Bob Example", bob}};
    EXPECT_TRUE(got == want);
}

// A name that does not resolve still takes its place in the list, as the fallback, and the names
// after it are still handled: two names in, two entries out.
TEST_F(Lookups, AnUnknownNameGetsTheFallbackRecipientLabelledWithTheFallbacksName) {
    const Bytes admin = Recipient("Administrator");
    ASSERT_FALSE(admin.empty());
    EXPECT_TRUE(m_server->CreateNotifyObjectForName("Nobody Known;Bob Example"));
    const auto got = Recipients();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "Administrator");
    EXPECT_EQ(got[0].email, "Administrator");
    EXPECT_EQ(got[0].eid, admin);
    EXPECT_EQ(got[1].name, "Bob Example");
}

TEST_F(Lookups, WithoutAFallbackTheFirstNameThatDoesNotResolveEndsTheList) {
    AfxSetResourceHandle(GetModuleHandleA(nullptr));  // the fallback's text cannot be loaded
    // Alice is added before the failure and stays in the list although the call returns FALSE;
    // Bob, after the unknown name, is never reached.
    EXPECT_FALSE(m_server->CreateNotifyObjectForName("Alice Example;Nobody Known;Bob Example"));
    const auto got = Recipients();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "Alice Example");
    while (!m_server->OblList.IsEmpty()) delete m_server->OblList.RemoveHead();
    // With the list emptied first, an unknown name on its own shows that the failing item leaves
    // no entry behind.
    EXPECT_FALSE(m_server->CreateNotifyObjectForName("Nobody Known"));
    EXPECT_TRUE(m_server->OblList.IsEmpty());
}

TEST_F(Lookups, ARecipientIsResolvedByThePartAfterItsLastBackslash) {
    const Bytes alice = Recipient("Alice Example");
    ASSERT_FALSE(alice.empty());
    EXPECT_EQ(Recipient("Site\\Servers\\Alice Example"), alice);
    EXPECT_EQ(Recipient("Recipients\\Alice Example"), alice);
    EXPECT_TRUE(Recipient("Nobody Known").empty());
    // Nothing follows the last backslash here, so the name to resolve is empty and no recipient is
    // found.
    EXPECT_TRUE(Recipient("Alice Example\\").empty());
    // The outputs start with values that are neither null nor zero, so the checks below prove that
    // the call clears them even when it is given no session.
    LPENTRYID p = reinterpret_cast<LPENTRYID>(1);
    ULONG cb = 7;
    EXPECT_FALSE(ResolveRecipientEntryID(nullptr, "Alice Example", &p, &cb));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cb, 0u);
}

TEST_F(Lookups, ATopLevelFolderIsFoundByItsPathWithOrWithoutTheRootAndNothingDeeper) {
    // Sales\Europe below the folder the stand-in server was given.
    LPMDB store = nullptr;
    LPMAPIFOLDER top = nullptr, sales = nullptr, europe = nullptr;
    ASSERT_EQ(HrOpenExchangePublicStore(m_session->Get(), &store), S_OK);
    ASSERT_EQ(HrOpenExchangePublicFolders(store, &top), S_OK);
    // OPEN_IF_EXISTS lets the test run again in a prefix that already holds the folders.
    ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr, OPEN_IF_EXISTS, &sales),
              S_OK);
    ASSERT_EQ(sales->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Europe"), nullptr, nullptr, OPEN_IF_EXISTS, &europe),
              S_OK);
    for (IUnknown* p : {static_cast<IUnknown*>(europe), static_cast<IUnknown*>(sales), static_cast<IUnknown*>(top),
                        static_cast<IUnknown*>(store)})
        p->Release();
    // The root's name is asked of the session and not written into the cases, so the paths below
    // fit whatever name the store reports.
    char szRoot[128] = {};
    ASSERT_TRUE(MISCUTIL_GetExchangePublicFoldersText(m_session->Get(), szRoot, nullptr, nullptr));
    const std::string root = szRoot;
    ASSERT_FALSE(root.empty());

    const Bytes salesId = Folder("Sales");
    ASSERT_FALSE(salesId.empty());
    EXPECT_EQ(FolderName(salesId), "Sales");
    // Letter case does not matter and the root may be left out, but exactly one folder name must
    // remain. Europe exists, yet neither its full path nor its bare name finds it, because it lies
    // one level too deep; the root alone, with or without a backslash, names no folder.
    struct {
        std::string path;
        bool found;
    } cases[] = {
        {root + "\\Sales", true},          {"SALES", true},          {root + "\\sales", true},
        {"Sales\\Europe", false},          {root + "\\Sales\\Europe", false},
        {"Europe", false},                 {"Missing", false},       {root, false},
        {root + "\\", false},              {"", false},
    };
    for (const auto& c : cases) {
        const Bytes id = Folder(c.path.c_str());
        // Each accepted spelling must give the very same entry id as the plain name, not just some
        // folder.
        if (c.found) EXPECT_EQ(id, salesId) << c.path;
        else EXPECT_TRUE(id.empty()) << c.path;
    }
}

}  // namespace
