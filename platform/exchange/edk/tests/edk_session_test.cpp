// The kit's routines in a real MAPI session (mapi32.dll, logged on through a
// temporary profile to the store and directory services of this test's
// prefix): the private, public and default stores, folders by path and by
// well-known name, profiles, the session's address book, and a store
// message copied into a message file.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#define USES_IID_IAttachment
#include <mapiguid.h>
#include <imessage.h>

#include "AddrBookEntryId.h"
#include "Edk.h"
#include "ExchangeNames.h"
#include "MapiTestLogon.h"
#include "edkmdb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the kit against live store and directory services in a logged-on MAPI session. The suite
// starts both services, then initializes MAPI, and each test logs on anew as alice. Entry ids
// returned by the kit are opened or compared through the session to show that they name the right
// object. The last test carries a message from the Inbox into a structured-storage file and reads
// it back. Interfaces are kept in a small owning holder, so inner scopes decide when stores,
// messages and storages are let go.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() { if (p) p->Release(); }
    // Passes the pointer to calls that fill it. It does not release an object already held, so the
    // holder must be empty.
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

// The session is a member, so it is released with each test's fixture, before the suite
// uninitializes MAPI.
class EdkSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static locals last until the program ends, so both services are still up when
        // TearDownTestSuite runs.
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
        // The session makes the comparison because different bytes can name the same object, which
        // a plain memory compare would miss.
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
    // For this profile the default store has to be the mailbox opened through its provider id.
    EXPECT_TRUE(Same(cb, id, priv.p));
    MAPIFreeBuffer(id);
    // The lower-case "inbox" also checks that levels match without case.
    ASSERT_EQ(S_OK, HrMAPIFindFolderEx(priv.p, '\\', "@PR_IPM_SUBTREE_ENTRYID\\inbox", &cb, &id));
    MAPIFreeBuffer(id);

    ASSERT_EQ(S_OK, HrOpenExchangePublicStore(session.p, pub.Out()));
    Held<IMAPIFolder> root;
    ASSERT_EQ(S_OK, HrOpenExchangePublicFolders(pub.p, root.Out()));
    // With nothing after the "@" level, the result is the starting folder's own id, which must be
    // the public root opened above.
    ASSERT_EQ(S_OK, HrMAPIFindFolderEx(pub.p, '\\', "@PR_IPM_PUBLIC_FOLDERS_ENTRYID", &cb, &id));
    EXPECT_TRUE(Same(cb, id, root.p));
    MAPIFreeBuffer(id);
    {
        Held<IMAPIFolder> reports, year;
        char r[] = "Reports", y[] = "2026";
        // OPEN_IF_EXISTS lets the test run again on a store that already has these folders. The
        // names are arrays because CreateFolder takes non-const strings.
        ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, r, nullptr, nullptr, OPEN_IF_EXISTS, reports.Out()));
        ASSERT_EQ(S_OK, reports->CreateFolder(FOLDER_GENERIC, y, nullptr, nullptr, OPEN_IF_EXISTS, year.Out()));
    }
    // Goes through the inline spelling of the function, with the first level in another case than
    // the one created.
    ASSERT_EQ(S_OK, HrMAPIFindSubFolderEx(root.p, '\\', "reports\\2026", &cb, &id));
    Held<IMAPIFolder> year;
    ULONG type = 0;
    // Opening the returned id shows that it leads to the folder "2026" and not to its parent.
    ASSERT_EQ(S_OK, root->OpenEntry(cb, id, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(year.Out())));
    EXPECT_EQ("2026", Text(year.p, PR_DISPLAY_NAME_A));
    MAPIFreeBuffer(id);

    // The forms registry by path from the store's root, as the service looks for it.
    Held<IMAPIFolder> top;
    // A null entry id opens the store's root, one step above the public-folder tree in `root`.
    ASSERT_EQ(S_OK, pub->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(top.Out())));
    ASSERT_EQ(S_OK, HrMAPIFindSubfolderEx(top.p, '\\', "NON_IPM_SUBTREE\\EFORMS Registry", &cb, &id));
    MAPIFreeBuffer(id);
    // The first level exists and the second does not, so the search fails after going down once.
    // The id is null afterwards and there is nothing to free.
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrMAPIFindSubfolderEx(root.p, '\\', "Reports\\Nothing", &cb, &id));
}

TEST_F(EdkSession, ProfilesByName) {
    Held<IProfAdmin> admin;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Out()));
    char name[] = "EDK Probe";
    // The profile must not exist beforehand, or the later result would not prove that
    // CreateProfile made it visible.
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrMAPIProfileExists(admin.p, name));
    ASSERT_EQ(S_OK, admin->CreateProfile(name, nullptr, 0, 0));
    // Asked for in lower case to check the comparison without case.
    EXPECT_EQ(S_OK, HrMAPIProfileExists(admin.p, "edk probe"));
    ASSERT_EQ(S_OK, admin->DeleteProfile(name, 0));
    // The table is read anew on each call, so the deletion shows at once.
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrMAPIProfileExists(admin.p, name));
}

TEST_F(EdkSession, SessionAddressBookResolvesAndRefusesMalformedIds) {
    Held<IAddrBook> book;
    ASSERT_EQ(S_OK, session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.Out()));
    LPADRLIST list = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)));
    list->cEntries = 1;
    list->aEntries[0].cValues = 1;
    // The property array gets a MAPI block of its own because ResolveName may free it and put a
    // larger one in its place; FreePadrlist later frees whichever is there.
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)));
    char smtp[] = "bob@lab.corvane.example";
    // The text to resolve goes in as the display name, here an SMTP address.
    list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
    list->aEntries[0].rgPropVals[0].Value.lpszA = smtp;
    ASSERT_EQ(S_OK, book->ResolveName(0, 0, nullptr, list));
    // Taken after ResolveName, which replaces the row's properties. `id` points into them, so the
    // list is freed only at the end of the test.
    const ADRENTRY& e = list->aEntries[0];
    const SPropValue* id = PpropFindProp(e.rgPropVals, e.cValues, PR_ENTRYID);
    ASSERT_NE(nullptr, id);
    LPSTR address = nullptr;
    ASSERT_EQ(S_OK, HrGetProxyAddress(book.p, id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), "SMTP",
                                      &address));
    // The address comes back without its "SMTP:" prefix, equal to the text that was resolved.
    EXPECT_STREQ(smtp, address);
    MAPIFreeBuffer(address);

    // The session's identity is the logged-on mailbox's entry.
    ULONG cbMe = 0, type = 0;
    LPENTRYID me = nullptr;
    ASSERT_EQ(S_OK, session->QueryIdentity(&cbMe, &me));
    {
        Held<IMailUser> self;
        ASSERT_EQ(S_OK, book->OpenEntry(cbMe, me, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(self.Out())));
        // The identity is checked by its directory name, which must be that of alice's mailbox.
        EXPECT_EQ(MailboxDN("alice"), Text(self.p, PR_EMAIL_ADDRESS_A));
    }
    MAPIFreeBuffer(me);

    // The session opens address-book entries and refuses broken ones.
    Held<IMailUser> user;
    ASSERT_EQ(S_OK, session->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr, 0,
                                       &type, reinterpret_cast<LPUNKNOWN*>(user.Out())));
    EXPECT_EQ(ULONG(MAPI_MAILUSER), type);
    // The same id less its last four bytes: its start is intact but its length is wrong.
    std::vector<uint8_t> cut(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb - 4);
    LPUNKNOWN none = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, session->OpenEntry(ULONG(cut.size()), reinterpret_cast<LPENTRYID>(cut.data()),
                                                         nullptr, 0, &type, &none));
    // A refused open must also leave the output pointer null.
    EXPECT_EQ(nullptr, none);
    ULONG same = 0;
    // Comparing has to reject the shortened id with an error instead of reporting "not the same".
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, session->CompareEntryIDs(ULONG(cut.size()), reinterpret_cast<LPENTRYID>(cut.data()),
                                                               id->Value.bin.cb,
                                                               reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), 0, &same));
    // Last, because `id` and `e` refer to memory of this list.
    FreePadrlist(list);
}

// A message written into the Inbox through the store, then copied into a
// message file the way the quarantine copies one: its values without the
// listed ones, its recipient rows, and each attachment through CopyTo.
TEST_F(EdkSession, StoreMessageCopiesIntoAMessageFile) {
    Held<IMsgStore> priv;
    ASSERT_EQ(S_OK, HrOpenExchangePrivateStore(session.p, priv.Out()));
    ULONG cb = 0, type = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, HrMAPIFindFolderEx(priv.p, '\\', "@PR_IPM_SUBTREE_ENTRYID\\Inbox", &cb, &id));
    Held<IMAPIFolder> inbox;
    // Opened with MAPI_MODIFY because a message is created in this folder next.
    ASSERT_EQ(S_OK, priv->OpenEntry(cb, id, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(inbox.Out())));
    MAPIFreeBuffer(id);

    const std::string data = "col1,col2\r\n1,2\r\n";
    {
        Held<IMessage> m;
        ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, m.Out()));
        char subject[] = "Held for review", body[] = "See attachment.", cls[] = "IPM.Note";
        SPropValue v[3] = {};
        v[0].ulPropTag = PR_SUBJECT_A, v[0].Value.lpszA = subject;
        v[1].ulPropTag = PR_BODY_A, v[1].Value.lpszA = body;
        v[2].ulPropTag = PR_MESSAGE_CLASS_A, v[2].Value.lpszA = cls;
        ASSERT_EQ(S_OK, m->SetProps(3, v, nullptr));
        LPADRLIST list = nullptr;
        // The list and each row's properties are separate MAPI blocks, as FreePadrlist expects.
        // The strings are literals that the rows only point to, so they are not freed.
        ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(2), reinterpret_cast<void**>(&list)));
        list->cEntries = 2;
        const char* names[] = {"Alice Example", "Bob Example"};
        const char* addrs[] = {"alice@lab.corvane.example", "bob@lab.corvane.example"};
        for (int i = 0; i < 2; ++i) {
            ADRENTRY& e = list->aEntries[i];
            e.ulReserved1 = 0;
            e.cValues = 4;
            ASSERT_EQ(S_OK, MAPIAllocateBuffer(4 * sizeof(SPropValue), reinterpret_cast<void**>(&e.rgPropVals)));
            e.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A, e.rgPropVals[0].Value.lpszA = const_cast<LPSTR>(names[i]);
            e.rgPropVals[1].ulPropTag = PR_EMAIL_ADDRESS_A, e.rgPropVals[1].Value.lpszA = const_cast<LPSTR>(addrs[i]);
            e.rgPropVals[2].ulPropTag = PR_ADDRTYPE_A, e.rgPropVals[2].Value.lpszA = const_cast<LPSTR>("SMTP");
            e.rgPropVals[3].ulPropTag = PR_RECIPIENT_TYPE, e.rgPropVals[3].Value.l = MAPI_TO;
        }
        ASSERT_EQ(S_OK, m->ModifyRecipients(MODRECIP_ADD, list));
        FreePadrlist(list);
        ULONG num = 0;
        Held<IAttach> a;
        ASSERT_EQ(S_OK, m->CreateAttach(nullptr, 0, &num, a.Out()));
        SPropValue av[3] = {};
        av[0].ulPropTag = PR_ATTACH_METHOD, av[0].Value.l = ATTACH_BY_VALUE;
        av[1].ulPropTag = PR_ATTACH_LONG_FILENAME_A, av[1].Value.lpszA = const_cast<LPSTR>("figures.csv");
        av[2].ulPropTag = PR_ATTACH_DATA_BIN;
        // A binary value carries its length, 16 bytes here, and needs no terminator.
        av[2].Value.bin = {ULONG(data.size()), reinterpret_cast<LPBYTE>(const_cast<char*>(data.data()))};
        ASSERT_EQ(S_OK, a->SetProps(3, av, nullptr));
        // The attachment is saved before its message, since its changes reach the store only with
        // the message's own SaveChanges.
        ASSERT_EQ(S_OK, a->SaveChanges(0));
        ASSERT_EQ(S_OK, m->SaveChanges(0));
    }

    // The stored message, by its row in the Inbox.
    Held<IMAPITable> contents;
    ASSERT_EQ(S_OK, inbox->GetContentsTable(0, contents.Out()));
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    Held<IMessage> source;
    for (ULONG i = 0; i < rows->cRows && !source.p; ++i) {
        const SPropValue* v = rows->aRow[i].lpProps;
        // The tag is checked first, because a row without a subject has an error value there and
        // no string to read.
        if (v[1].ulPropTag == PR_SUBJECT_A && std::string(v[1].Value.lpszA) == "Held for review") {
            ASSERT_EQ(S_OK, inbox->OpenEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), nullptr,
                                             MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(source.Out())));
        }
    }
    // The entry id used for the open lies in these rows, so they are freed after the loop.
    FreeProws(rows);
    ASSERT_NE(nullptr, source.p);

    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    const std::string path = std::string(dir) + "held.msg";
    const std::wstring wpath(path.begin(), path.end());
    {
        Held<IStorage> stg;
        // In transacted mode nothing reaches the file until Commit; STGM_CREATE replaces a file
        // left by an earlier run.
        ASSERT_EQ(S_OK, StgCreateDocfile(wpath.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0, stg.Out()));
        LPMSGSESS ms = nullptr;
        ASSERT_EQ(S_OK, OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &ms));
        Held<IMessage> file;
        ASSERT_EQ(S_OK, OpenIMsgOnIStg(ms, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                                       nullptr, stg.p, nullptr, 0, 0, file.Out()));
        // Recipients and attachments are left out because they are copied one by one below. The
        // body is left out so that its absence can be checked in the finished file.
        SizedSPropTagArray(4, exclude) = {4, {PR_ACCESS, PR_BODY_A, PR_MESSAGE_RECIPIENTS, PR_MESSAGE_ATTACHMENTS}};
        ASSERT_EQ(S_OK, source->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&exclude), 0, nullptr,
                                       &IID_IMessage, file.p, 0, nullptr));
        Held<IMAPITable> recips;
        ASSERT_EQ(S_OK, source->GetRecipientTable(0, recips.Out()));
        LPSRowSet r = nullptr;
        ASSERT_EQ(S_OK, recips->QueryRows(100, 0, &r));
        for (ULONG i = 0; i < r->cRows; ++i) {
            // The one-entry list borrows the row's properties, so only the row set is freed, after
            // the loop.
            ADRLIST one = {1, {{0, r->aRow[i].cValues, r->aRow[i].lpProps}}};
            ASSERT_EQ(S_OK, file->ModifyRecipients(MODRECIP_ADD, &one));
        }
        FreeProws(r);
        Held<IMAPITable> atts;
        ASSERT_EQ(S_OK, source->GetAttachmentTable(0, atts.Out()));
        ASSERT_EQ(S_OK, atts->QueryRows(100, 0, &r));
        for (ULONG i = 0; i < r->cRows; ++i) {
            Held<IAttach> from, to;
            ULONG num = 0;
            ASSERT_EQ(S_OK, source->OpenAttach(i, nullptr, MAPI_BEST_ACCESS, from.Out()));
            ASSERT_EQ(S_OK, file->CreateAttach(nullptr, 0, &num, to.Out()));
            ASSERT_EQ(S_OK, from->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IAttachment, to.p, 0, nullptr));
            // Each attachment is saved before the message that holds it, as when the source was
            // written.
            ASSERT_EQ(S_OK, to->SaveChanges(KEEP_OPEN_READWRITE));
        }
        FreeProws(r);
        ASSERT_EQ(S_OK, file->SaveChanges(KEEP_OPEN_READWRITE));
        // SaveChanges writes the message into the storage; this commit then puts the storage's
        // changes into the file on disk.
        ASSERT_EQ(S_OK, stg->Commit(STGC_DEFAULT));
        // The message has to go before its message session is closed. Clearing the pointer keeps
        // the holder from releasing it a second time.
        file.p->Release();
        file.p = nullptr;
        CloseIMsgSession(ms);
    }

    Held<IStorage> stg;
    // Exclusive sharing works because the scope above has already released the storage it wrote.
    ASSERT_EQ(S_OK, StgOpenStorage(wpath.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, stg.Out()));
    LPMSGSESS ms = nullptr;
    ASSERT_EQ(S_OK, OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &ms));
    {
        // This scope ends before CloseIMsgSession, so the message and its attachment are released
        // first.
        Held<IMessage> file;
        ASSERT_EQ(S_OK, OpenIMsgOnIStg(ms, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                                       nullptr, stg.p, nullptr, 0, 0, file.Out()));
        EXPECT_EQ("Held for review", Text(file.p, PR_SUBJECT_A));
        // Shows that the exclusion list was honored, since the source message does have a body.
        EXPECT_EQ("<none>", Text(file.p, PR_BODY_A));
        // This text is derived from the recipient table, so it shows that both MAPI_TO rows
        // arrived, and in order.
        EXPECT_EQ("Alice Example; Bob Example", Text(file.p, PR_DISPLAY_TO_A));
        Held<IAttach> a;
        ASSERT_EQ(S_OK, file->OpenAttach(0, nullptr, 0, a.Out()));
        EXPECT_EQ("figures.csv", Text(a.p, PR_ATTACH_LONG_FILENAME_A));
        LPSPropValue bin = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(a.p, PR_ATTACH_DATA_BIN, &bin));
        // Built from pointer and length, because the attachment's bytes have no terminating NUL.
        EXPECT_EQ(data, std::string(reinterpret_cast<char*>(bin->Value.bin.lpb), bin->Value.bin.cb));
        MAPIFreeBuffer(bin);
    }
    CloseIMsgSession(ms);
}

}  // namespace
