// The kit's routines in a real MAPI session (mapi32.dll, logged on through a
// temporary profile to the store and directory services of this test's
// prefix): the private, public and default stores, folders by path and by
// well-known name, profiles, and the session's address book.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIFolder
#include <mapiguid.h>

#include "AddrBookEntryId.h"
#include "Edk.h"
#include "ExchangeNames.h"
#include "MapiTestLogon.h"
#include "edkmdb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

template <class T>
struct Held {
    T* p = nullptr;
    ~Held() { if (p) p->Release(); }
    T** Out() { return &p; }
    T* operator->() const { return p; }
};

std::string Text(IMAPIProp* obj, ULONG tag) {
    LPSPropValue v = nullptr;
    if (FAILED(HrGetOneProp(obj, tag, &v))) return "<none>";
    std::string s = v->Value.lpszA;
    MAPIFreeBuffer(v);
    return s;
}

class EdkSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static ServiceUnderTest ds(exchange::kServiceDS), is(exchange::kServiceIS);
        ASSERT_TRUE(ds.Start());
        ASSERT_TRUE(is.Start());
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    }
    static void TearDownTestSuite() { MAPIUninitialize(); }
    void SetUp() override { ASSERT_EQ(S_OK, LogOn("alice", session.Out())); }

    // True when the session says the two ids name one object.
    bool Same(ULONG cb1, LPENTRYID e1, IMAPIProp* obj) {
        LPSPropValue id = nullptr;
        if (FAILED(HrGetOneProp(obj, PR_ENTRYID, &id))) return false;
        ULONG same = FALSE;
        HRESULT hr = session->CompareEntryIDs(cb1, e1, id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb),
                                              0, &same);
        MAPIFreeBuffer(id);
        return SUCCEEDED(hr) && same;
    }

    Held<IMAPISession> session;
};

TEST_F(EdkSession, StoresAndFoldersOfTheServer) {
    Held<IMsgStore> priv, pub;
    ASSERT_EQ(S_OK, HrOpenExchangePrivateStore(session.p, priv.Out()));
    EXPECT_EQ("Mailbox - Alice Example", Text(priv.p, PR_DISPLAY_NAME_A));
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, HrMAPIFindDefaultMsgStore(session.p, &cb, &id));
    EXPECT_TRUE(Same(cb, id, priv.p));
    MAPIFreeBuffer(id);
    ASSERT_EQ(S_OK, HrMAPIFindFolderEx(priv.p, '\\', "@PR_IPM_SUBTREE_ENTRYID\\inbox", &cb, &id));
    MAPIFreeBuffer(id);

    ASSERT_EQ(S_OK, HrOpenExchangePublicStore(session.p, pub.Out()));
    Held<IMAPIFolder> root;
    ASSERT_EQ(S_OK, HrOpenExchangePublicFolders(pub.p, root.Out()));
    ASSERT_EQ(S_OK, HrMAPIFindFolderEx(pub.p, '\\', "@PR_IPM_PUBLIC_FOLDERS_ENTRYID", &cb, &id));
    EXPECT_TRUE(Same(cb, id, root.p));
    MAPIFreeBuffer(id);
    {
        Held<IMAPIFolder> reports, year;
        char r[] = "Reports", y[] = "2026";
        ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, r, nullptr, nullptr, OPEN_IF_EXISTS, reports.Out()));
        ASSERT_EQ(S_OK, reports->CreateFolder(FOLDER_GENERIC, y, nullptr, nullptr, OPEN_IF_EXISTS, year.Out()));
    }
    ASSERT_EQ(S_OK, HrMAPIFindSubFolderEx(root.p, '\\', "reports\\2026", &cb, &id));
    Held<IMAPIFolder> year;
    ULONG type = 0;
    ASSERT_EQ(S_OK, root->OpenEntry(cb, id, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(year.Out())));
    EXPECT_EQ("2026", Text(year.p, PR_DISPLAY_NAME_A));
    MAPIFreeBuffer(id);

    // The forms registry by path from the store's root, as the service looks for it.
    Held<IMAPIFolder> top;
    ASSERT_EQ(S_OK, pub->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(top.Out())));
    ASSERT_EQ(S_OK, HrMAPIFindSubfolderEx(top.p, '\\', "NON_IPM_SUBTREE\\EFORMS Registry", &cb, &id));
    MAPIFreeBuffer(id);
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrMAPIFindSubfolderEx(root.p, '\\', "Reports\\Nothing", &cb, &id));
}

TEST_F(EdkSession, ProfilesByName) {
    Held<IProfAdmin> admin;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Out()));
    char name[] = "EDK Probe";
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrMAPIProfileExists(admin.p, name));
    ASSERT_EQ(S_OK, admin->CreateProfile(name, nullptr, 0, 0));
    EXPECT_EQ(S_OK, HrMAPIProfileExists(admin.p, "edk probe"));
    ASSERT_EQ(S_OK, admin->DeleteProfile(name, 0));
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrMAPIProfileExists(admin.p, name));
}

TEST_F(EdkSession, SessionAddressBookResolvesAndRefusesMalformedIds) {
    Held<IAddrBook> book;
    ASSERT_EQ(S_OK, session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.Out()));
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)));
    list->cEntries = 1;
    list->aEntries[0].cValues = 1;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)));
    char smtp[] = "bob@lab.corvane.example";
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
    list->aEntries[0].rgPropVals[0].Value.lpszA = smtp;
    ASSERT_EQ(S_OK, book->ResolveName(0, 0, nullptr, list));
    const ADRENTRY& e = list->aEntries[0];
    const SPropValue* id = PpropFindProp(e.rgPropVals, e.cValues, PR_ENTRYID);
    ASSERT_NE(nullptr, id);
    LPSTR address = nullptr;
    ASSERT_EQ(S_OK, HrGetProxyAddress(book.p, id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), "SMTP",
                                      &address));
    EXPECT_STREQ(smtp, address);
    MAPIFreeBuffer(address);

    // The session opens address-book entries and refuses broken ones.
    ULONG type = 0;
    Held<IMailUser> user;
    ASSERT_EQ(S_OK, session->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr, 0,
                                       &type, reinterpret_cast<LPUNKNOWN*>(user.Out())));
    EXPECT_EQ(ULONG(MAPI_MAILUSER), type);
    std::vector<uint8_t> cut(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb - 4);
    LPUNKNOWN none = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, session->OpenEntry(ULONG(cut.size()), reinterpret_cast<LPENTRYID>(cut.data()),
                                                         nullptr, 0, &type, &none));
    EXPECT_EQ(nullptr, none);
    ULONG same = 0;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, session->CompareEntryIDs(ULONG(cut.size()), reinterpret_cast<LPENTRYID>(cut.data()),
                                                               id->Value.bin.cb,
                                                               reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), 0, &same));
    FreePadrlist(list);
}

}  // namespace
