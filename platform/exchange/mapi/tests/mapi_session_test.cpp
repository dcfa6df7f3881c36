// Our mapi32.dll against the running store and directory services of the
// test's machine: a logon through a temporary profile, the hierarchy of a
// mailbox and of the public folders, a message delivered over SMTP read with
// its recipients and attachment, a message written into another mailbox and
// read there, a forwarded message opened, changed and saved as an embedded
// message, notifications of mail delivered by another process, entry ids in
// both forms, malformed entry ids, and a stopped store.
#include <windows.h>
#include <winsock2.h>
#include <initguid.h>
#define USES_IID_IMAPIAdviseSink
#define USES_IID_IMsgStore
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#define USES_IID_IMAPIProp
#define USES_IID_IMAPITable
#include <mapiform.h>
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>
#include <mapitags.h>

#include "edkmdb.h"
#include "../../ExchangeNames.h"

#include "MapiTestLogon.h"
#include "SmtpTestClient.h"
#include "StoreTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Signature of the export that Flush() looks up by name. WINAPI has to match the export's calling
// convention, since the compiler cannot check a pointer obtained through GetProcAddress. The tests
// pass 30000 at each call.
typedef HRESULT(WINAPI* FlushFn)(DWORD);

// The session's store whose provider is `provider` (16 bytes).
HRESULT OpenStore(IMAPISession* s, const char* provider, IMsgStore** out)
{
    // Looks for the provider's id in the session's store table and opens the row that carries it.
    // On success the caller owns the store in `out`; a session with no such store gets
    // MAPI_E_NOT_FOUND.
    LPMAPITABLE t = nullptr;
    HRESULT hr = s->GetMsgStoresTable(0, &t);
    if (FAILED(hr)) return hr;
    LPSRowSet rows = nullptr;
    // The order of the tags fixes the indexes used below: lpProps[0] is the entry id, lpProps[1]
    // the provider id.
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_MDB_PROVIDER}};
    hr = HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
    // The rows are an allocation of their own, so the table can go before they are read.
    t->Release();
    if (FAILED(hr)) return hr;
    // Not found is the answer until a row matches; a match replaces it with the result of
    // OpenMsgStore, so a store that is listed but does not open reports its own error.
    hr = MAPI_E_NOT_FOUND;
    // The size is tested before the bytes, so memcmp does not run past a provider value shorter
    // than 16 bytes.
    for (ULONG i = 0; i < rows->cRows; ++i)
        if (rows->aRow[i].lpProps[1].Value.bin.cb == 16 &&
            std::memcmp(rows->aRow[i].lpProps[1].Value.bin.lpb, provider, 16) == 0)
            hr = s->OpenMsgStore(0, rows->aRow[i].lpProps[0].Value.bin.cb,
                                 reinterpret_cast<LPENTRYID>(rows->aRow[i].lpProps[0].Value.bin.lpb), nullptr,
                                 MDB_NO_DIALOG | MAPI_BEST_ACCESS, out);
    // The entry id handed to OpenMsgStore points into these rows, which is why they are freed only
    // after the loop.
    FreeProws(rows);
    return hr;
}

// Opens the object named by a binary property value, typically a PR_ENTRYID column or property. T
// must fit the kind of object behind the id: a null interface id asks for the object's default
// interface, and the cast to T is unchecked. The caller owns the result and keeps `id` alive
// during the call.
template <class T>
HRESULT OpenById(IMsgStore* store, const SPropValue& id, T** out, ULONG flags = MAPI_BEST_ACCESS)
{
    // OpenEntry reports the object type here; it is dropped, as callers choose T by what they know
    // of the id.
    ULONG type = 0;
    return store->OpenEntry(id.Value.bin.cb, reinterpret_cast<LPENTRYID>(id.Value.bin.lpb), nullptr, flags, &type,
                            reinterpret_cast<LPUNKNOWN*>(out));
}

// Goes from a store property that holds a folder's entry id, such as PR_IPM_OUTBOX_ENTRYID, to the
// open folder. A missing property is returned as its error before anything is opened.
HRESULT OpenFolderProp(IMsgStore* store, ULONG tag, IMAPIFolder** out)
{
    LPSPropValue v = nullptr;
    HRESULT hr = HrGetOneProp(store, tag, &v);
    if (FAILED(hr)) return hr;
    hr = OpenById(store, *v, out);
    // OpenById reads the id out of this buffer, so it is freed after the open and on both of its
    // outcomes.
    MAPIFreeBuffer(v);
    return hr;
}

// Finds the Inbox through the receive folder setting instead of by name, so it works for any
// private store passed in, including Bob's store opened by Alice.
HRESULT OpenInbox(IMsgStore* store, IMAPIFolder** out)
{
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    // A null message class asks for the default receive folder. The returned id is allocated by
    // MAPI and must go back through MAPIFreeBuffer.
    HRESULT hr = store->GetReceiveFolder(nullptr, 0, &cb, &id, nullptr);
    if (FAILED(hr)) return hr;
    ULONG type = 0;
    hr = store->OpenEntry(cb, id, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(out));
    MAPIFreeBuffer(id);
    return hr;
}

// Rows of a table with the given columns.
std::vector<std::vector<std::string>> TextRows(IMAPITable* t, std::vector<ULONG> tags)
{
    // A property tag array is a ULONG count followed by the tags, so a vector of one extra ULONG
    // has the same layout: two tags become {2, tag0, tag1}.
    std::vector<ULONG> buf(tags.size() + 1);
    buf[0] = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), buf.begin() + 1);
    LPSRowSet rows = nullptr;
    std::vector<std::vector<std::string>> out;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot stand in a
    // function with a result. If the query fails, `rows` stays null and the loop below is skipped.
    EXPECT_EQ(S_OK, HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(buf.data()), nullptr, nullptr, 0, &rows));
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        std::vector<std::string> r;
        for (ULONG c = 0; c < rows->aRow[i].cValues; ++c) {
            const SPropValue& v = rows->aRow[i].lpProps[c];
            // Only 8-bit strings and longs turn into text. Any other type gives an empty string,
            // and so does a column the row lacks, which MAPI returns as an error value. The
            // expected "" cells in the tests rest on this; a PT_UNICODE tag would also read as
            // empty.
            r.push_back(PROP_TYPE(v.ulPropTag) == PT_STRING8 ? v.Value.lpszA
                        : PROP_TYPE(v.ulPropTag) == PT_LONG  ? std::to_string(v.Value.l)
                                                             : std::string());
        }
        out.push_back(r);
    }
    FreeProws(rows);
    return out;
}

std::string Text(IMAPIProp* p, ULONG tag)
{
    LPSPropValue v = nullptr;
    if (FAILED(HrGetOneProp(p, tag, &v))) return "<none>";
    // Copied out before the buffer that holds it is freed.
    std::string s = v->Value.lpszA;
    MAPIFreeBuffer(v);
    return s;
}

// The rest of a stream, read in small pieces.
std::string ReadAll(IStream* s)
{
    std::string text;
    // Small on purpose: text of more than 16 bytes needs several reads, so the tests also see
    // whether a stream keeps its position between calls.
    char buf[16];
    // `got` starts at 1 only to enter the loop. It is cleared before each Read, so a read that
    // fails without setting it ends the loop as end of data does. 18 bytes take three reads: 16, 2
    // and 0.
    for (ULONG got = 1; got;) {
        got = 0;
        s->Read(buf, sizeof buf, &got);
        text.append(buf, got);
    }
    return text;
}

// Counts notifications and keeps the last one's entry ids.
class Sink : public IMAPIAdviseSink {
public:
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override
    {
        // COM's rules for QueryInterface: a supported id returns the pointer with a reference
        // added, any other id sets the pointer to null and returns E_NOINTERFACE.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIAdviseSink)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // The count is kept but never deletes the object. A test can therefore read it at the end to
    // see whether the store has given back its references.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; } // lives on the test's stack
    // Called by MAPI on a notification thread, so everything recorded is written under m_lock.
    // `events` gathers each event of the batch in order, while the ids, type, thread and time are
    // overwritten per event and end up describing the last one.
    STDMETHODIMP_(ULONG) OnNotify(ULONG n, LPNOTIFICATION list) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (ULONG i = 0; i < n; ++i) {
            // The `obj` member of the union is the right one only for object events. Sinks here
            // subscribe to fnevObject... events alone; another event kind would need its own
            // branch.
            const OBJECT_NOTIFICATION& o = list[i].info.obj;
            events.push_back(list[i].ulEventType);
            type = o.ulObjType;
            // The ids are copied, as the notification list belongs to the caller and need not
            // outlive this call.
            id.assign(reinterpret_cast<BYTE*>(o.lpEntryID), reinterpret_cast<BYTE*>(o.lpEntryID) + o.cbEntryID);
            parent.assign(reinterpret_cast<BYTE*>(o.lpParentID), reinterpret_cast<BYTE*>(o.lpParentID) + o.cbParentID);
            threadId = GetCurrentThreadId();
            // Taken inside the callback so that the delivery test can work out how long the
            // notification was under way.
            arrivedAt = GetTickCount();
        }
        SetEvent(arrived);
        return 0;
    }
    // Test code takes this lock as well whenever it inspects `events` while a subscription may
    // still deliver.
    std::mutex m_lock;
    std::vector<ULONG> events;
    ULONG type = 0;
    DWORD threadId = 0, arrivedAt = 0;
    std::vector<BYTE> id, parent;
    HANDLE arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Starts at 1 for the test's own reference. Atomic because the notification side may take and
    // drop references on another thread without holding m_lock.
    std::atomic<ULONG> m_refs{1};
};

// Looks the hook up in the already loaded mapi32.dll; the result is null if the dll does not
// export it. Tests call the hook after making changes and before reading a Sink, and take S_OK to
// mean that the notifications due so far have been delivered.
FlushFn Flush()
{
    return reinterpret_cast<FlushFn>(GetProcAddress(GetModuleHandleA("mapi32.dll"), "MAPITestFlushNotifications"));
}

// Builds a multipart mail from a fixed outside sender: one text part, then a file report.txt when
// `attachment` is not empty. `to` goes into the header as given and may hold several addresses;
// who actually receives the mail is decided by the envelope passed to SendSmtp or deliver.exe.
std::string Mime(const std::string& subject, const std::string& to, const std::string& attachment)
{
    std::string m = "From: Carol Outside <carol@outside.example>\r\nTo: " + to + "\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\nHello from outside.\r\n";
    // The line break before a boundary belongs to the boundary and not to the part. "line
    // one\r\nline two" therefore stays 8 + 2 + 8 = 18 bytes, the size a later test expects.
    if (!attachment.empty())
        m += "--b1\r\nContent-Type: text/plain; name=\"report.txt\"\r\nContent-Disposition: attachment; "
             "filename=\"report.txt\"\r\n\r\n" + attachment + "\r\n";
    return m + "--b1--";
}

class MapiSession : public ::testing::Test {
protected:
    // Runs once for each suite built on this fixture, so for MapiMail, which inherits it, and for
    // MapiSession. The directory service is started before the store, and both before MAPI is
    // initialised; a failed step skips those after it.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testkit::StartAndWait(exchange::kServiceDS));
        ASSERT_TRUE(testkit::StartAndWait(exchange::kServiceIS));
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    }
    // Balances the MAPIInitialize of the same suite, after its last test has released its
    // sessions.
    static void TearDownTestSuite() { MAPIUninitialize(); }
};

// The message of alice's Inbox with that subject.
HRESULT OpenInboxMessage(IMsgStore* store, const std::string& subject, IMessage** out)
{
    // Walks the Inbox contents and opens the message whose subject is exactly `subject`. The
    // caller owns the message; the folder, the table and the rows are released here.
    IMAPIFolder* inbox = nullptr;
    HRESULT hr = OpenInbox(store, &inbox);
    if (FAILED(hr)) return hr;
    LPMAPITABLE contents = nullptr;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
    hr = inbox->GetContentsTable(0, &contents);
    if (SUCCEEDED(hr)) hr = HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
    hr = MAPI_E_NOT_FOUND;
    // `rows` is null when the table could not be opened or read; the loop then does nothing and
    // the caller gets MAPI_E_NOT_FOUND.
    for (ULONG i = 0; rows && i < rows->cRows; ++i)
        if (subject == rows->aRow[i].lpProps[1].Value.lpszA) hr = OpenById(store, rows->aRow[i].lpProps[0], out);
    if (rows) FreeProws(rows);
    if (contents) contents->Release();
    inbox->Release();
    return hr;
}

using Rows = std::vector<std::vector<std::string>>;

// Alice and Bob logged on for each test. The mail tests below run in this
// order on one store and build on each other's mail: the message delivered
// over SMTP is copied, a note is written beside it, another is sent, moved
// and copied.
class MapiMail : public MapiSession {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, so the members
    // have to be null until they are set.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, LogOn("alice", &alice));
        ASSERT_EQ(S_OK, LogOn("bob", &bob)); // the first logon makes the store's mailbox
        // Only Alice's mailbox is opened for every test. Tests that need Bob's mailbox or the
        // public store open and release those themselves.
        ASSERT_EQ(S_OK, OpenStore(alice, pbExchangeProviderPrimaryUserGuid, &store));
    }
    void TearDown() override
    {
        // The store goes before the session it was opened from. The null checks here and in the
        // loop cover a SetUp that stopped halfway.
        if (store) store->Release();
        for (IMAPISession* s : {bob, alice}) {
            if (!s) continue;
            s->Logoff(0, 0, 0);
            s->Release();
        }
    }

    // The public folder "Sales" below the IPM subtree, made when missing.
    HRESULT OpenSales(IMAPISession* session, IMsgStore** pub, IMAPIFolder** sales)
    {
        // On success the caller owns both the public store and the folder. Each step runs only if
        // the one before succeeded, and the first error is the one returned.
        HRESULT hr = OpenStore(session, pbExchangeProviderPublicGuid, pub);
        IMAPIFolder* ipm = nullptr;
        if (SUCCEEDED(hr)) hr = OpenFolderProp(*pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm);
        // OPEN_IF_EXISTS makes the call repeatable: the folder made by an earlier test is opened
        // again instead of being refused as a collision.
        if (SUCCEEDED(hr))
            hr = ipm->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr, OPEN_IF_EXISTS, sales);
        if (ipm) ipm->Release();
        return hr;
    }

    // A subject, a body and Bob as the one recipient, set on a new message.
    HRESULT WriteToBob(IMessage* note, const char* subject, const char* body, const char* messageClass = nullptr)
    {
        // Sets the properties and the recipient but saves nothing; the caller finishes with
        // SaveChanges or SubmitMessage. The const_casts are needed because the MAPI structures
        // hold non-const string pointers.
        SPropValue props[3] = {};
        props[0].ulPropTag = PR_SUBJECT_A;
        props[0].Value.lpszA = const_cast<LPSTR>(subject);
        props[1].ulPropTag = PR_BODY_A;
        props[1].Value.lpszA = const_cast<LPSTR>(body);
        props[2].ulPropTag = PR_MESSAGE_CLASS_A;
        props[2].Value.lpszA = const_cast<LPSTR>(messageClass);
        // The third entry is filled in even when messageClass is null, but the count of 2 then
        // keeps it from the call, so a null string is not passed and the class is left to the
        // provider.
        HRESULT hr = note->SetProps(messageClass ? 3 : 2, props, nullptr);
        if (FAILED(hr)) return hr;
        SizedADRLIST(1, adr) = {1, {}};
        // The recipient is given by type, name and address alone, with no PR_ENTRYID, so the
        // provider has to accept a recipient that was not resolved through an address book.
        SPropValue rp[3] = {};
        rp[0].ulPropTag = PR_RECIPIENT_TYPE;
        rp[0].Value.l = MAPI_TO;
        rp[1].ulPropTag = PR_DISPLAY_NAME_A;
        rp[1].Value.lpszA = const_cast<LPSTR>("Bob Example");
        rp[2].ulPropTag = PR_EMAIL_ADDRESS_A;
        rp[2].Value.lpszA = const_cast<LPSTR>("bob@lab.corvane.example");
        // Must equal the number of values filled in `rp`; it is how ModifyRecipients knows where
        // the entry ends.
        adr.aEntries[0].cValues = 3;
        adr.aEntries[0].rgPropVals = rp;
        // Flags of 0 replace the whole recipient table by this list, so Bob ends up as the one
        // recipient whatever was there before.
        return note->ModifyRecipients(0, reinterpret_cast<LPADRLIST>(&adr));
    }

    // The subjects of a folder in table order, one column per row. Tests compare the result with a
    // full list, so both an extra message and a changed order show up.
    static Rows Subjects(IMAPIFolder* f)
    {
        LPMAPITABLE t = nullptr;
        EXPECT_EQ(S_OK, f->GetContentsTable(0, &t));
        // The EXPECT above does not leave the function, so a failed call has to be caught before
        // the null table is used.
        if (!t) return {};
        auto r = TextRows(t, {PR_SUBJECT_A});
        t->Release();
        return r;
    }

    IMAPISession* alice = nullptr;
    IMAPISession* bob = nullptr;
    IMsgStore* store = nullptr; // Alice's mailbox
};

// What the recipient table should give for the SMTP mail, as name, address and type. The second
// address has no display name in the To header, so the address stands in for the name; "1" is
// MAPI_TO as text. Shared by the test that reads the mail and the one that copies it.
const Rows kSmtpRecipients = {{"Alice Example", "alice@lab.corvane.example", "1"},
                              {"bob@lab.corvane.example", "bob@lab.corvane.example", "1"}};

// SetUp has already logged on two sessions, and they are still open here. An empty profile table
// thus shows that their temporary profiles are gone while the sessions go on working.
TEST_F(MapiMail, LogonLeavesNoTemporaryProfileBehind)
{
    LPPROFADMIN admin = nullptr;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, &admin));
    LPMAPITABLE profiles = nullptr;
    ASSERT_EQ(S_OK, admin->GetProfileTable(0, &profiles));
    // Starts at a value that cannot pass, so a GetRowCount that fails without writing it is not
    // mistaken for zero profiles.
    ULONG count = 99;
    profiles->GetRowCount(0, &count);
    EXPECT_EQ(0u, count);
    profiles->Release();
    admin->Release();
}

TEST_F(MapiMail, MailboxHasTheStandardFolders)
{
    EXPECT_EQ("Mailbox - Alice Example", Text(store, PR_DISPLAY_NAME_A));
    IMAPIFolder* top = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(store, PR_IPM_SUBTREE_ENTRYID, &top));
    LPMAPITABLE h = nullptr;
    // CONVENIENT_DEPTH lists folders at every level below this one. All four being at depth 1
    // shows that none is nested in another and that nothing else exists beneath them.
    ASSERT_EQ(S_OK, top->GetHierarchyTable(CONVENIENT_DEPTH, &h));
    auto folders = TextRows(h, {PR_DISPLAY_NAME_A, PR_DEPTH});
    h->Release();
    Rows want = {{"Inbox", "1"}, {"Outbox", "1"}, {"Sent Items", "1"}, {"Deleted Items", "1"}};
    EXPECT_EQ(want, folders);
    IMAPIFolder* outbox = nullptr;
    EXPECT_EQ(S_OK, OpenFolderProp(store, PR_IPM_OUTBOX_ENTRYID, &outbox));
    EXPECT_EQ("Outbox", Text(outbox, PR_DISPLAY_NAME_A));
    outbox->Release();
    top->Release();
}

// Creates "Sales" without OPEN_IF_EXISTS, so it needs a public store that has no such folder yet
// and has to run before the tests that call OpenSales.
TEST_F(MapiMail, PublicFolderMadeBelowTheSubtreeShowsInTheTreeAndRefusesATwin)
{
    IMsgStore* pub = nullptr;
    ASSERT_EQ(S_OK, OpenStore(alice, pbExchangeProviderPublicGuid, &pub));
    IMAPIFolder* ipm = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm));
    IMAPIFolder* sales = nullptr;
    ASSERT_EQ(S_OK, ipm->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr, 0, &sales));
    IMAPIFolder* twice = nullptr;
    // The same name under the same parent must be refused, and the output pointer must stay null
    // so that a caller does not release something it never got.
    EXPECT_EQ(MAPI_E_COLLISION, ipm->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr, 0, &twice));
    EXPECT_EQ(nullptr, twice);
    sales->Release();
    IMAPIFolder* root = nullptr;
    ULONG type = 0;
    // An entry id of size 0 asks a store for its root folder.
    ASSERT_EQ(S_OK, pub->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&root)));
    LPMAPITABLE h = nullptr;
    ASSERT_EQ(S_OK, root->GetHierarchyTable(CONVENIENT_DEPTH, &h));
    auto tree = TextRows(h, {PR_DISPLAY_NAME_A, PR_DEPTH, PR_FOLDER_PATHNAME});
    h->Release();
    // Rows come parent first, with the depth counted from the root: IPM_SUBTREE is 1 and Sales
    // below it 2. Paths are relative to the subtree, giving "\\Sales" and not
    // "\\IPM_SUBTREE\\Sales"; the two subtree folders themselves have no path text.
    Rows wantTree = {{"IPM_SUBTREE", "1", ""},
                     {"Sales", "2", "\\Sales"},
                     {"NON_IPM_SUBTREE", "1", ""},
                     {"EFORMS REGISTRY", "2", "\\EFORMS REGISTRY"}};
    EXPECT_EQ(wantTree, tree);
    LPSPropValue created = nullptr;
    EXPECT_EQ(S_OK, HrGetOneProp(root, PR_CREATION_TIME, &created)); // the worker compares it with its scans
    MAPIFreeBuffer(created);
    IMAPIFolder* forms = nullptr;
    EXPECT_EQ(S_OK, OpenFolderProp(pub, PR_EFORMS_REGISTRY_ENTRYID, &forms));
    // Guarded because the EXPECT above lets the test continue when the folder did not open.
    if (forms) forms->Release();
    root->Release();
    ipm->Release();
    pub->Release();
}

// The first mail of the suite. The tests after it look for "Quarterly figures" in Alice's Inbox,
// in Bob's and in the Sales folder, so its subject, recipients and attachment cannot be changed
// here alone.
TEST_F(MapiMail, SmtpMailIsReadWithItsSenderRecipientsAndAttachment)
{
    // The envelope names both recipients, so one SMTP transaction has to fill two mailboxes; Bob's
    // copy is checked in a later test.
    ASSERT_TRUE(SendSmtp("carol@outside.example", {"alice@lab.corvane.example", "bob@lab.corvane.example"},
                         Mime("Quarterly figures", "Alice Example <alice@lab.corvane.example>, bob@lab.corvane.example",
                              "line one\r\nline two")));
    IMAPIFolder* inbox = nullptr;
    ASSERT_EQ(S_OK, OpenInbox(store, &inbox));
    LPMAPITABLE contents = nullptr;
    ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &contents));
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(3, cols) = {3, {PR_ENTRYID, PR_SUBJECT_A, PR_HASATTACH}};
    ASSERT_EQ(S_OK, HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    contents->Release();
    inbox->Release();
    // Exact on purpose: this has to be the first mail Alice's Inbox receives. A store that already
    // holds mail from an earlier run fails here.
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_STREQ("Quarterly figures", rows->aRow[0].lpProps[1].Value.lpszA);
    EXPECT_TRUE(rows->aRow[0].lpProps[2].Value.b);
    IMessage* msg = nullptr;
    ASSERT_EQ(S_OK, OpenById(store, rows->aRow[0].lpProps[0], &msg));
    // The entry id used by OpenById lies in these rows, so they are freed only after the message
    // is open.
    FreeProws(rows);
    EXPECT_EQ("carol@outside.example", Text(msg, PR_SENDER_EMAIL_ADDRESS_A));
    // Searched for rather than compared, so line ends around the text do not matter.
    EXPECT_NE(std::string::npos, Text(msg, PR_BODY_A).find("Hello from outside."));
    LPMAPITABLE recips = nullptr;
    ASSERT_EQ(S_OK, msg->GetRecipientTable(0, &recips));
    EXPECT_EQ(kSmtpRecipients, TextRows(recips, {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_RECIPIENT_TYPE}));
    recips->Release();
    LPMAPITABLE atts = nullptr;
    ASSERT_EQ(S_OK, msg->GetAttachmentTable(0, &atts));
    auto a = TextRows(atts, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_A});
    atts->Release();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ("report.txt", a[0][1]);
    LPATTACH att = nullptr;
    // The attachment is opened by the number found in the table instead of an assumed 0, since
    // PR_ATTACH_NUM is what OpenAttach takes.
    ASSERT_EQ(S_OK, msg->OpenAttach(std::stoul(a[0][0]), nullptr, MAPI_BEST_ACCESS, &att));
    IStream* data = nullptr;
    ASSERT_EQ(S_OK, att->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data)));
    // Larger than the 18 bytes expected, so one read can take everything. The string is built with
    // `got` as its length, so missing or surplus bytes fail the comparison.
    char buf[64] = {};
    ULONG got = 0;
    data->Read(buf, sizeof buf, &got);
    EXPECT_EQ("line one\r\nline two", std::string(buf, got));
    data->Release();
    att->Release();
    msg->Release();
}

// Copied whole into a public folder (another store), as quarantine filing does.
TEST_F(MapiMail, AMessageCopiedIntoAPublicFolderKeepsItsRecipientsAndAttachment)
{
    // Needs the mail delivered in the previous test; run alone on an empty store, it stops at the
    // open below.
    IMessage* msg = nullptr;
    ASSERT_EQ(S_OK, OpenInboxMessage(store, "Quarterly figures", &msg)) << "the SMTP mail of the test before";
    IMsgStore* pub = nullptr;
    IMAPIFolder* sales = nullptr;
    ASSERT_EQ(S_OK, OpenSales(alice, &pub, &sales));
    IMessage* copy = nullptr;
    ASSERT_EQ(S_OK, sales->CreateMessage(nullptr, 0, &copy));
    // With no interface and no property excluded, CopyTo takes the whole message, including its
    // recipient table and its attachments, not just the plain properties.
    ASSERT_EQ(S_OK, msg->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy, 0, nullptr));
    // Until this save the copy exists only in the client; the folder's table would not list it.
    ASSERT_EQ(S_OK, copy->SaveChanges(0));
    copy->Release();
    msg->Release();
    LPMAPITABLE contents = nullptr;
    ASSERT_EQ(S_OK, sales->GetContentsTable(0, &contents));
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
    ASSERT_EQ(S_OK, HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    contents->Release();
    // No test before this one puts a message into Sales, so the copy has to be its only row.
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_STREQ("Quarterly figures", rows->aRow[0].lpProps[1].Value.lpszA);
    // Opened afresh through the public store, so that the checks below read what was stored and
    // not the object CopyTo had filled. `copy` was released above and is reused.
    ASSERT_EQ(S_OK, OpenById(pub, rows->aRow[0].lpProps[0], &copy));
    FreeProws(rows);
    LPMAPITABLE recips = nullptr;
    ASSERT_EQ(S_OK, copy->GetRecipientTable(0, &recips));
    EXPECT_EQ(kSmtpRecipients, TextRows(recips, {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_RECIPIENT_TYPE}));
    recips->Release();
    LPMAPITABLE atts = nullptr;
    ASSERT_EQ(S_OK, copy->GetAttachmentTable(0, &atts));
    // 18 is the length of the attachment's data, "line one\r\nline two", so the size column counts
    // the content alone.
    EXPECT_EQ((Rows{{"report.txt", "18"}}), TextRows(atts, {PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_SIZE}));
    atts->Release();
    copy->Release();
    sales->Release();
    pub->Release();
}

// Alice writes a message straight into Bob's Inbox; Bob reads it.
TEST_F(MapiMail, AMessageWrittenIntoAnotherMailboxIsReadByItsOwner)
{
    // The interface that turns the name of a server's store and of a mailbox into a store entry
    // id. It is needed because Alice's session has no row for Bob's mailbox in its own store
    // table.
    IExchangeManageStore* manage = nullptr;
    ASSERT_EQ(S_OK, store->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage)));
    ULONG cb = 0;
    LPENTRYID bobStoreId = nullptr;
    std::string bobDN = MailboxDN("bob"), storeDN = "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" +
                                                      testkit::ComputerName() + "/cn=Microsoft Private MDB";
    // The two names are the store's on this machine, built from the computer name, and the mailbox
    // owner's. The flags ask for access as an administrator, since Alice is not the owner of this
    // mailbox.
    ASSERT_EQ(S_OK, manage->CreateStoreEntryID(const_cast<LPSTR>(storeDN.c_str()), const_cast<LPSTR>(bobDN.c_str()),
                                               OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, &cb, &bobStoreId));
    manage->Release();
    IMsgStore* bobStoreByAlice = nullptr;
    // MDB_TEMPORARY opens the store for this use only, without adding it to the session's stores.
    ASSERT_EQ(S_OK, alice->OpenMsgStore(0, cb, bobStoreId, nullptr, MAPI_BEST_ACCESS | MDB_TEMPORARY, &bobStoreByAlice));
    MAPIFreeBuffer(bobStoreId);
    IMAPIFolder* bobInbox = nullptr;
    ASSERT_EQ(S_OK, OpenInbox(bobStoreByAlice, &bobInbox));
    IMessage* note = nullptr;
    ASSERT_EQ(S_OK, bobInbox->CreateMessage(nullptr, 0, &note));
    ASSERT_EQ(S_OK, WriteToBob(note, "Virus alert", "An infected attachment was removed.", "IPM.Note.Alert"));
    ULONG num = 0;
    LPATTACH att = nullptr;
    ASSERT_EQ(S_OK, note->CreateAttach(nullptr, 0, &num, &att));
    SPropValue ap[2] = {};
    ap[0].ulPropTag = PR_ATTACH_LONG_FILENAME_A;
    ap[0].Value.lpszA = const_cast<LPSTR>("removed.txt");
    ap[1].ulPropTag = PR_ATTACH_DATA_BIN;
    // The length of "clean" without its terminating zero; a binary property carries its size
    // explicitly.
    ap[1].Value.bin.cb = 5;
    ap[1].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>("clean"));
    ASSERT_EQ(S_OK, att->SetProps(2, ap, nullptr));
    // Saving the attachment only puts it into the open message. The message's own SaveChanges
    // below is what sends both to the store, so the order cannot be turned round.
    ASSERT_EQ(S_OK, att->SaveChanges(0));
    att->Release();
    ASSERT_EQ(S_OK, note->SaveChanges(0));
    note->Release();
    bobInbox->Release();
    bobStoreByAlice->Release();

    // From here on everything is read through Bob's own session, after Alice's objects have been
    // released, so the checks depend on the store alone.
    IMsgStore* bobStore = nullptr;
    ASSERT_EQ(S_OK, OpenStore(bob, pbExchangeProviderPrimaryUserGuid, &bobStore));
    ASSERT_EQ(S_OK, OpenInbox(bobStore, &bobInbox));
    LPMAPITABLE contents = nullptr;
    ASSERT_EQ(S_OK, bobInbox->GetContentsTable(0, &contents));
    // In order of arrival: the SMTP mail of the earlier test with the ordinary class, then the
    // alert with the class given to WriteToBob.
    Rows wantBob = {{"Quarterly figures", "IPM.Note"}, {"Virus alert", "IPM.Note.Alert"}};
    EXPECT_EQ(wantBob, TextRows(contents, {PR_SUBJECT_A, PR_MESSAGE_CLASS_A}));
    SizedSPropTagArray(1, idCol) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&idCol), nullptr, nullptr, 0, &rows));
    contents->Release();
    ASSERT_EQ(2u, rows->cRows);
    IMessage* msg = nullptr;
    // Row 1 is the alert, by the order just compared and the count of 2.
    ASSERT_EQ(S_OK, OpenById(bobStore, rows->aRow[1].lpProps[0], &msg));
    FreeProws(rows);
    EXPECT_EQ("An infected attachment was removed.", Text(msg, PR_BODY_A));
    LPMAPITABLE recips = nullptr;
    ASSERT_EQ(S_OK, msg->GetRecipientTable(0, &recips));
    EXPECT_EQ((Rows{{"bob@lab.corvane.example"}}), TextRows(recips, {PR_EMAIL_ADDRESS_A}));
    recips->Release();
    // Number 0 is the first and only attachment made on the note.
    ASSERT_EQ(S_OK, msg->OpenAttach(0, nullptr, 0, &att));
    EXPECT_EQ("removed.txt", Text(att, PR_ATTACH_LONG_FILENAME_A));
    att->Release();
    msg->Release();
    bobInbox->Release();
    bobStore->Release();
}

// The message "Lunch" of Bob's Inbox: its entry id in *rows (freed by the caller).
HRESULT FindLunch(IMAPIFolder* bobInbox, const SPropTagArray* cols, LPSRowSet* rows)
{
    // Selects by subject with a restriction, so `cols` need not contain the subject. No match is
    // still S_OK with zero rows, and callers therefore check cRows before using row 0.
    LPMAPITABLE contents = nullptr;
    HRESULT hr = bobInbox->GetContentsTable(0, &contents);
    if (FAILED(hr)) return hr;
    SPropValue lunch{};
    lunch.ulPropTag = PR_SUBJECT_A;
    lunch.Value.lpszA = const_cast<LPSTR>("Lunch");
    SRestriction res{};
    res.rt = RES_PROPERTY;
    // The members are the operator, the tag to test and the value to test against. `lunch` is only
    // pointed to, so it has to live until the query returns.
    res.res.resProperty = {RELOP_EQ, PR_SUBJECT_A, &lunch};
    hr = HrQueryAllRows(contents, const_cast<LPSPropTagArray>(cols), &res, nullptr, 0, rows);
    contents->Release();
    return hr;
}

TEST_F(MapiMail, AMessageSubmittedFromTheOutboxArrivesWithItsSender)
{
    IMAPIFolder* outbox = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(store, PR_IPM_OUTBOX_ENTRYID, &outbox));
    IMessage* note = nullptr;
    ASSERT_EQ(S_OK, outbox->CreateMessage(nullptr, 0, &note));
    // No class is passed, so only the subject and the body are set besides the recipient.
    ASSERT_EQ(S_OK, WriteToBob(note, "Lunch", "An infected attachment was removed."));
    // SubmitMessage saves the message itself, so no SaveChanges comes before it. The test looks
    // into Bob's Inbox straight afterwards and so relies on local delivery being complete when the
    // call returns.
    ASSERT_EQ(S_OK, note->SubmitMessage(0));
    note->Release();
    outbox->Release();
    IMsgStore* bobStore = nullptr;
    ASSERT_EQ(S_OK, OpenStore(bob, pbExchangeProviderPrimaryUserGuid, &bobStore));
    IMAPIFolder* bobInbox = nullptr;
    ASSERT_EQ(S_OK, OpenInbox(bobStore, &bobInbox));
    SizedSPropTagArray(2, senderCol) = {2, {PR_SENDER_EMAIL_ADDRESS_A, PR_SENDER_NAME_A}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, FindLunch(bobInbox, reinterpret_cast<LPSPropTagArray>(&senderCol), &rows));
    ASSERT_EQ(1u, rows->cRows);
    // WriteToBob sets no sender. Both values must therefore have been filled in from the account
    // that submitted the message.
    EXPECT_STREQ("alice@lab.corvane.example", rows->aRow[0].lpProps[0].Value.lpszA);
    EXPECT_STREQ("Alice Example", rows->aRow[0].lpProps[1].Value.lpszA);
    FreeProws(rows);
    bobInbox->Release();
    bobStore->Release();
}

// Bob moves "Lunch" to Deleted Items (within the store) and copies it to the
// public folders (between stores).
TEST_F(MapiMail, MessagesMoveWithinAStoreAndCopyBetweenStores)
{
    IMsgStore* bobStore = nullptr;
    ASSERT_EQ(S_OK, OpenStore(bob, pbExchangeProviderPrimaryUserGuid, &bobStore));
    IMAPIFolder* bobInbox = nullptr;
    ASSERT_EQ(S_OK, OpenInbox(bobStore, &bobInbox));
    SizedSPropTagArray(1, idCol) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, FindLunch(bobInbox, reinterpret_cast<LPSPropTagArray>(&idCol), &rows));
    ASSERT_EQ(1u, rows->cRows) << "the message sent in the test before";
    // Copies only the size and the pointer; the bytes stay in `rows`, which must not be freed
    // until both CopyMessages calls are done.
    SBinary lunchId = rows->aRow[0].lpProps[0].Value.bin;
    ENTRYLIST one{1, &lunchId};
    IMAPIFolder* deleted = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(bobStore, PR_IPM_WASTEBASKET_ENTRYID, &deleted));
    IMsgStore* bobPub = nullptr;
    IMAPIFolder* sales = nullptr;
    ASSERT_EQ(S_OK, OpenSales(bob, &bobPub, &sales));
    // The copy comes first because the move takes the message out of the Inbox, after which this
    // id would no longer name a message there.
    ASSERT_EQ(S_OK, bobInbox->CopyMessages(&one, nullptr, sales, 0, nullptr, 0));
    ASSERT_EQ(S_OK, bobInbox->CopyMessages(&one, nullptr, deleted, 0, nullptr, MESSAGE_MOVE));
    FreeProws(rows);
    EXPECT_EQ((Rows{{"Lunch"}}), Subjects(deleted));
    // Sales still holds the mail copied by the earlier test, so "Lunch" comes second. The Inbox
    // keeps its other two messages in their old order.
    EXPECT_EQ((Rows{{"Quarterly figures"}, {"Lunch"}}), Subjects(sales));
    EXPECT_EQ((Rows{{"Quarterly figures"}, {"Virus alert"}}), Subjects(bobInbox));
    sales->Release();
    bobPub->Release();
    deleted->Release();
    bobInbox->Release();
    bobStore->Release();
}

std::string StreamText(IMAPIProp* p, ULONG tag)
{
    IStream* s = nullptr;
    if (FAILED(p->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&s)))) return "<none>";
    std::string text = ReadAll(s);
    s->Release();
    return text;
}

// gtest runs a suite's tests together in the order they are defined, so this comes after all
// MapiMail tests, and its mail cannot upset their exact row counts. Each test of this fixture logs
// on for itself.
TEST_F(MapiSession, AForwardedMessageOpensAsAnEmbeddedMessageAndSavesThroughItsAttachment)
{
    // A fixed date in the inner mail gives the submit time checked below a known value.
    const std::string inner = "Date: Tue, 01 Jan 1980 00:00:00 +0000\r\n" +
        storekit::MimeWithAttachments("alice@lab.corvane.example", "Inner report", {{"inner.txt", "inner data"}});
    ASSERT_TRUE(SendSmtp("carol@outside.example", {"alice@lab.corvane.example"},
                         storekit::MimeForwarding("alice@lab.corvane.example", "Fwd: Inner report", inner)));
    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    IMsgStore* store = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPrimaryUserGuid, &store));

    // Opens the outer message's one attachment and its message.
    auto openInner = [&](ULONG flags, IMessage** msg, LPATTACH* att, IMessage** embedded) {
        // An ASSERT inside a lambda returns from the lambda only, not from the test, so the caller
        // checks the message pointer itself. `flags` governs the attachment and the embedded
        // message alike.
        ASSERT_EQ(S_OK, OpenInboxMessage(store, "Fwd: Inner report", msg));
        LPMAPITABLE t = nullptr;
        ASSERT_EQ(S_OK, (*msg)->GetAttachmentTable(0, &t));
        auto rows = TextRows(t, {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_DISPLAY_NAME_A});
        t->Release();
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(std::to_string(ATTACH_EMBEDDED_MSG), rows[0][1]);
        EXPECT_EQ("Inner report", rows[0][2]);
        ASSERT_EQ(S_OK, (*msg)->OpenAttach(std::stoul(rows[0][0]), nullptr, flags, att));
        // The embedded message is reached by asking the attachment's data object for IMessage
        // instead of for a stream of bytes.
        ASSERT_EQ(S_OK, (*att)->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, flags,
                                             reinterpret_cast<LPUNKNOWN*>(embedded)));
    };
    IMessage* msg = nullptr;
    LPATTACH att = nullptr;
    IMessage* embedded = nullptr;
    openInner(MAPI_MODIFY, &msg, &att, &embedded);
    // Stops the test when openInner gave up early and left the pointer null.
    ASSERT_TRUE(embedded);
    EXPECT_EQ("Inner report", Text(embedded, PR_SUBJECT_A));
    EXPECT_EQ("Alice Sender", Text(embedded, PR_SENDER_NAME_A));
    EXPECT_EQ("alice@example.org", Text(embedded, PR_SENDER_EMAIL_ADDRESS_A));
    EXPECT_EQ("Hello,\r\nthe files are attached.", Text(embedded, PR_BODY_A));
    LPSPropValue sent = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(embedded, PR_CLIENT_SUBMIT_TIME, &sent));
    // A FILETIME counts 100 ns units from 1601. From there to 1970 are 11644473600 s, and from
    // 1970 to 1 January 1980 another 315532800 s: together 11960006400 s, times 10000000 gives
    // this value.
    EXPECT_EQ(119600064000000000ull, (uint64_t(sent->Value.ft.dwHighDateTime) << 32) | sent->Value.ft.dwLowDateTime);
    MAPIFreeBuffer(sent);
    IStream* raw = nullptr;
    ASSERT_EQ(S_OK, embedded->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&raw)));
    IStream* rtf = nullptr;
    // The property holds compressed RTF; the wrapper unpacks it while it is read. The wrapper is
    // released before the raw stream it reads from.
    ASSERT_EQ(S_OK, WrapCompressedRTFStream(raw, 0, &rtf));
    const std::string rtfText = ReadAll(rtf);
    EXPECT_NE(std::string::npos, rtfText.find("the files are attached.")) << rtfText;
    rtf->Release();
    raw->Release();

    // Its attachment's data rewritten through a stream, its subject changed,
    // saved into the attachment and then the outer message.
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(S_OK, embedded->GetAttachmentTable(0, &t));
    auto rows = TextRows(t, {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_A});
    t->Release();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::to_string(ATTACH_BY_VALUE), rows[0][1]);
    EXPECT_EQ("inner.txt", rows[0][2]);
    LPATTACH innerAtt = nullptr;
    // MAPI_MODIFY is asked for at each level, here as for the outer attachment and its message,
    // because all of them are written to below.
    ASSERT_EQ(S_OK, embedded->OpenAttach(std::stoul(rows[0][0]), nullptr, MAPI_MODIFY, &innerAtt));
    EXPECT_EQ("inner data", StreamText(innerAtt, PR_ATTACH_DATA_BIN));
    IStream* data = nullptr;
    ASSERT_EQ(S_OK, innerAtt->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READWRITE, 0,
                                           reinterpret_cast<LPUNKNOWN*>(&data)));
    ULARGE_INTEGER zero{};
    // Emptied before writing because the new text is shorter: 8 bytes over the 10 of "inner data"
    // would otherwise leave "replacedta".
    ASSERT_EQ(S_OK, data->SetSize(zero));
    ULONG done = 0;
    ASSERT_EQ(S_OK, data->Write("replaced", 8, &done));
    ASSERT_EQ(S_OK, data->Commit(0));
    data->Release();
    // Changes travel outwards one level per save: the stream's Commit, this attachment, the
    // embedded message, the outer attachment, the outer message. Leaving out one of them keeps the
    // edit from reaching the store.
    ASSERT_EQ(S_OK, innerAtt->SaveChanges(KEEP_OPEN_READWRITE));
    innerAtt->Release();
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_A;
    subject.Value.lpszA = const_cast<LPSTR>("Inner report, scanned");
    ASSERT_EQ(S_OK, embedded->SetProps(1, &subject, nullptr));
    // An embedded message belongs to its attachment and cannot be sent by itself.
    EXPECT_EQ(MAPI_E_NO_SUPPORT, embedded->SubmitMessage(0));
    ASSERT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
    embedded->Release();
    ASSERT_EQ(S_OK, att->SaveChanges(KEEP_OPEN_READWRITE));
    att->Release();
    // The last save of the chain and the one that writes the outer message to the store.
    ASSERT_EQ(S_OK, msg->SaveChanges(KEEP_OPEN_READWRITE));
    msg->Release();

    // Read back from the store: still an embedded message, with the changes;
    // opened without MAPI_MODIFY it refuses changes.
    openInner(0, &msg, &att, &embedded);
    ASSERT_TRUE(embedded);
    EXPECT_EQ("Inner report, scanned", Text(embedded, PR_SUBJECT_A));
    EXPECT_EQ("Hello,\r\nthe files are attached.", Text(embedded, PR_BODY_A));
    // `subject` still holds the text set earlier. What counts is the refusal: the message was
    // opened without MAPI_MODIFY this time.
    EXPECT_EQ(MAPI_E_NO_ACCESS, embedded->SetProps(1, &subject, nullptr));
    ASSERT_EQ(S_OK, embedded->OpenAttach(0, nullptr, 0, &innerAtt));
    EXPECT_EQ("replaced", StreamText(innerAtt, PR_ATTACH_DATA_BIN));
    EXPECT_EQ("inner.txt", Text(innerAtt, PR_ATTACH_LONG_FILENAME_A));
    innerAtt->Release();
    IMessage* none = nullptr;
    // The data object of an embedded message is offered as a message, not as a stream.
    EXPECT_EQ(MAPI_E_NO_SUPPORT, att->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStream, 0, 0,
                                                   reinterpret_cast<LPUNKNOWN*>(&none)));
    embedded->Release();
    att->Release();
    msg->Release();
    store->Release();
    s->Release();
}

TEST_F(MapiSession, SinkSeesMailDeliveredByAnotherProcess)
{
    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    IMsgStore* store = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPrimaryUserGuid, &store));
    Sink sink;
    ULONG conn = 0;
    // A size of 0 and no entry id subscribe to the whole store rather than to one folder, so a new
    // message in any folder would be reported.
    ASSERT_EQ(S_OK, store->Advise(0, nullptr, fnevObjectCreated, &sink, &conn));

    // Delivers through deliver.exe, a separate process, so the notification has to come by way of
    // the store and not from within this one. Returns the tick count read once that process has
    // ended.
    auto deliver = [&](const std::string& subject) {
        std::string file = "C:\\notify.eml";
        EXPECT_TRUE(testkit::WriteWholeFile(file, Mime(subject, "alice@lab.corvane.example", "")));
        EXPECT_EQ(0, testkit::RunCaptured("C:\\exchsrvr\\bin\\deliver.exe --from carol@outside.example "
                                          "--to alice@lab.corvane.example " + file).exitCode);
        return GetTickCount();
    };

    DWORD delivered = deliver("Notify me");
    ASSERT_EQ(S_OK, Flush()(30000));
    {
        // Reported, not asserted: the time from the delivering process's exit to the sink's call.
        std::lock_guard<std::mutex> g(sink.m_lock);
        // The notification can arrive before deliver.exe ends. The unsigned difference then wraps,
        // for example to 4294967281, and the cast turns it into -15, which is printed as 0.
        long ms = static_cast<long>(sink.arrivedAt - delivered);
        std::printf("notification reached the sink %ld ms after deliver.exe ended\n", ms < 0 ? 0 : ms);
        RecordProperty("notification_ms_after_delivery", static_cast<int>(ms < 0 ? 0 : ms));
    }
    {
        std::lock_guard<std::mutex> g(sink.m_lock);
        // Exactly one event: one delivery must not be reported twice.
        ASSERT_EQ((std::vector<ULONG>{fnevObjectCreated}), sink.events);
        EXPECT_EQ(static_cast<ULONG>(MAPI_MESSAGE), sink.type);
        EXPECT_NE(GetCurrentThreadId(), sink.threadId); // a notification thread
    }
    // The parent (short form) names the Inbox (long form); the id opens the message.
    IMAPIFolder* inbox = nullptr;
    ASSERT_EQ(S_OK, OpenInbox(store, &inbox));
    LPSPropValue inboxId = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(inbox, PR_ENTRYID, &inboxId));
    ULONG same = FALSE;
    // Different lengths confirm that the two ids really are in different forms; without this the
    // comparison below could pass on equal bytes.
    EXPECT_NE(inboxId->Value.bin.cb, sink.parent.size());
    ASSERT_EQ(S_OK, store->CompareEntryIDs(inboxId->Value.bin.cb, reinterpret_cast<LPENTRYID>(inboxId->Value.bin.lpb),
                                           static_cast<ULONG>(sink.parent.size()),
                                           reinterpret_cast<LPENTRYID>(sink.parent.data()), 0, &same));
    EXPECT_TRUE(same);
    MAPIFreeBuffer(inboxId);
    inbox->Release();
    IMessage* msg = nullptr;
    ULONG type = 0;
    // The id from the notification is used as it came, so it has to be enough to open the message.
    ASSERT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(sink.id.size()), reinterpret_cast<LPENTRYID>(sink.id.data()),
                                     nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&msg)));
    EXPECT_EQ(static_cast<ULONG>(MAPI_MESSAGE), type);
    EXPECT_EQ("Notify me", Text(msg, PR_SUBJECT_A));
    LPSPropValue msgId = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(msg, PR_ENTRYID, &msgId));
    // The same kind of comparison, this time asked of the session, which has to find the provider
    // from the ids.
    ASSERT_EQ(S_OK, s->CompareEntryIDs(msgId->Value.bin.cb, reinterpret_cast<LPENTRYID>(msgId->Value.bin.lpb),
                                       static_cast<ULONG>(sink.id.size()), reinterpret_cast<LPENTRYID>(sink.id.data()),
                                       0, &same));
    EXPECT_TRUE(same);
    MAPIFreeBuffer(msgId);
    msg->Release();

    // After Unadvise nothing more arrives.
    ASSERT_EQ(S_OK, store->Unadvise(conn));
    deliver("Not for the sink");
    // Flushed before counting, so a notification wrongly sent after Unadvise would have had the
    // chance to arrive.
    ASSERT_EQ(S_OK, Flush()(30000));
    {
        std::lock_guard<std::mutex> g(sink.m_lock);
        EXPECT_EQ(1u, sink.events.size());
    }
    // Only the test's own reference is left. The sink lives on the stack, so a reference still
    // held by the store would outlast the object.
    EXPECT_EQ(1u, sink.m_refs.load());
    store->Release();
    s->Release();
}

// A folder sink as the worker sets it on public folders (created, modified,
// moved, copied) plus deletions: each change of the folder's objects, and
// of the folder itself, in the order made.
TEST_F(MapiSession, FolderSinkSeesEachKindOfChange)
{
    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    IMsgStore* pub = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPublicGuid, &pub));
    IMAPIFolder* ipm = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm));
    IMAPIFolder* watched = nullptr;
    IMAPIFolder* other = nullptr;
    // Both folders are made before the subscription, so their creation is not among the expected
    // events. With flags of 0 neither may exist already.
    ASSERT_EQ(S_OK, ipm->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Watched"), nullptr, nullptr, 0, &watched));
    ASSERT_EQ(S_OK, ipm->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Other"), nullptr, nullptr, 0, &other));
    LPSPropValue id = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(watched, PR_ENTRYID, &id));
    Sink sink;
    ULONG conn = 0;
    // Names the entry id of "Watched", so only changes of that folder and its contents are
    // reported; what happens in "Other" is seen only as the move out of here.
    ASSERT_EQ(S_OK, pub->Advise(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb),
                                fnevObjectCreated | fnevObjectModified | fnevObjectMoved | fnevObjectCopied |
                                    fnevObjectDeleted,
                                &sink, &conn));
    MAPIFreeBuffer(id);

    IMessage* m = nullptr;
    // Creating the message object causes no event; its first SaveChanges does.
    ASSERT_EQ(S_OK, watched->CreateMessage(nullptr, 0, &m));
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));                       // created
    SPropValue subj{};
    subj.ulPropTag = PR_SUBJECT_A;
    subj.Value.lpszA = const_cast<LPSTR>("changed");
    ASSERT_EQ(S_OK, HrSetOneProp(m, &subj));
    ASSERT_EQ(S_OK, m->SaveChanges(0));                                         // modified
    LPSPropValue mid = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(m, PR_ENTRYID, &mid));
    m->Release();
    // Points into `mid`, which is therefore freed only after the copy and the move.
    ENTRYLIST one{1, &mid->Value.bin};
    ASSERT_EQ(S_OK, watched->CopyMessages(&one, nullptr, watched, 0, nullptr, 0)); // copied into it
    ASSERT_EQ(S_OK, watched->CopyMessages(&one, nullptr, other, 0, nullptr, MESSAGE_MOVE)); // moved out
    MAPIFreeBuffer(mid);
    IMAPIFolder* sub = nullptr;
    ASSERT_EQ(S_OK, watched->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sub"), nullptr, nullptr, 0, &sub)); // created, modified
    LPSPropValue subId = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(sub, PR_ENTRYID, &subId));
    sub->Release();
    ASSERT_EQ(S_OK, watched->DeleteFolder(subId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subId->Value.bin.lpb), 0,
                                          nullptr, 0));                         // deleted, modified
    MAPIFreeBuffer(subId);
    ASSERT_EQ(S_OK, Flush()(30000));
    {
        std::lock_guard<std::mutex> g(sink.m_lock);
        // The whole vector is compared, so order and number count. A copy must appear as copied
        // and a move as moved, without an extra created or deleted event. Making and deleting
        // "Sub" each give two events: one for the subfolder and one for "Watched", whose contents
        // changed.
        std::vector<ULONG> want = {fnevObjectCreated, fnevObjectModified, fnevObjectCopied,  fnevObjectMoved,
                                   fnevObjectCreated, fnevObjectModified, fnevObjectDeleted, fnevObjectModified};
        EXPECT_EQ(want, sink.events);
    }
    EXPECT_EQ(S_OK, pub->Unadvise(conn));
    // A connection number is used up by the first Unadvise.
    EXPECT_EQ(MAPI_E_NOT_FOUND, pub->Unadvise(conn));
    other->Release();
    watched->Release();
    ipm->Release();
    pub->Release();
    s->Release();
}

TEST_F(MapiSession, EntryIdsCompareAcrossFormsAndMalformedOnesAreRefused)
{
    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    IMsgStore* store = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPrimaryUserGuid, &store));
    LPSPropValue outbox = nullptr, top = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(store, PR_IPM_OUTBOX_ENTRYID, &outbox));
    ASSERT_EQ(S_OK, HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &top));
    // The Outbox id serves as the valid pattern from which the short form and most of the
    // malformed ids are made. The offsets below assume it is at least 40 bytes long.
    std::vector<BYTE> longId(outbox->Value.bin.lpb, outbox->Value.bin.lpb + outbox->Value.bin.cb);
    // The short form: flags 0x80, form 1, the folder id alone.
    std::vector<BYTE> shortId(longId.begin(), longId.begin() + 24);
    shortId[0] = 0x80;
    shortId[23] = 1;
    // The folder id takes 8 bytes, at 32 to 39 of the long form. After the 24 bytes of header, the
    // short form is 24 + 8 = 32 bytes long.
    shortId.insert(shortId.end(), longId.begin() + 32, longId.begin() + 40);
    auto compare = [&](const std::vector<BYTE>& a, const std::vector<BYTE>& b, ULONG& result) {
        return s->CompareEntryIDs(static_cast<ULONG>(a.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(a.data())),
                                  static_cast<ULONG>(b.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(b.data())),
                                  0, &result);
    };
    ULONG result = FALSE;
    ASSERT_EQ(S_OK, compare(longId, shortId, result));
    EXPECT_TRUE(result);
    std::vector<BYTE> topId(top->Value.bin.lpb, top->Value.bin.lpb + top->Value.bin.cb);
    // Two valid ids of different folders are not an error: the call succeeds and the answer is in
    // `result`.
    ASSERT_EQ(S_OK, compare(topId, shortId, result));
    EXPECT_FALSE(result);
    IMAPIFolder* f = nullptr;
    ULONG type = 0;
    // The short form is good for opening too, not only for comparing.
    ASSERT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(shortId.size()), reinterpret_cast<LPENTRYID>(shortId.data()),
                                     nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&f)));
    EXPECT_EQ("Outbox", Text(f, PR_DISPLAY_NAME_A));
    f->Release();

    struct Bad {
        const char* what;
        std::vector<BYTE> id;
    };
    // Most cases spoil a single thing in the valid id, so a failure points at one check. Bytes 4
    // to 19 are the provider's id, 20 the version, 21 the kind and 22 the store. The truncated id
    // has 30 bytes, more than the header but less than the 32 of a short form. `what` is printed
    // when a case fails.
    std::vector<Bad> bad = {
        {"empty", {}},
        {"one byte", {0}},
        {"truncated", std::vector<BYTE>(longId.begin(), longId.begin() + 30)},
        {"one byte more", [&] { auto v = longId; v.push_back(0); return v; }()},
        {"unknown version", [&] { auto v = longId; v[20] = 9; return v; }()},
        {"unknown kind", [&] { auto v = longId; v[21] = 7; return v; }()},
        {"unknown store", [&] { auto v = longId; v[22] = 0; return v; }()},
        {"short flags on a long id", [&] { auto v = longId; v[0] = 0x80; return v; }()},
        {"folder id 0", [&] { auto v = longId; std::fill(v.begin() + 32, v.begin() + 40, 0); return v; }()},
        {"another provider", [&] { auto v = longId; v[4] ^= 0xFF; return v; }()},
        {"random bytes", std::vector<BYTE>(48, 0xA5)},
    };
    for (const Bad& b : bad) {
        LPUNKNOWN obj = nullptr;
        // The empty case passes a valid pointer with a size of 0, so it is the size that has to be
        // refused and not a null pointer.
        LPENTRYID id = b.id.empty() ? reinterpret_cast<LPENTRYID>(longId.data())
                                    : reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(b.id.data()));
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, s->OpenEntry(static_cast<ULONG>(b.id.size()), id, nullptr, 0, &type, &obj))
            << b.what;
        EXPECT_EQ(nullptr, obj) << b.what;
        // For a store a size of 0 is a valid request for the root folder, so the empty case is
        // tried on the session only.
        if (!b.id.empty()) {
            EXPECT_EQ(MAPI_E_INVALID_ENTRYID,
                      store->OpenEntry(static_cast<ULONG>(b.id.size()), id, nullptr, 0, &type, &obj)) << b.what;
            EXPECT_EQ(MAPI_E_INVALID_ENTRYID, compare(longId, b.id, result)) << b.what;
            IMsgStore* other = nullptr;
            EXPECT_EQ(MAPI_E_INVALID_ENTRYID,
                      s->OpenMsgStore(0, static_cast<ULONG>(b.id.size()), id, nullptr, 0, &other)) << b.what;
        }
    }
    MAPIFreeBuffer(outbox);
    MAPIFreeBuffer(top);
    store->Release();
    s->Release();
}

TEST_F(MapiSession, CompressedRtfBodyWrittenAndReadThroughTheWrapper)
{
    // Callers import these by ordinal.
    HMODULE mapi = GetModuleHandleA("mapi32.dll");
    struct Ord {
        int ordinal;
        const char* name;
    } ords[] = {{185, "WrapCompressedRTFStream"}, {129, "UlRelease"}, {239, "HrDispatchNotifications"}};
    // MAKEINTRESOURCEA makes GetProcAddress look up by number. Name and number must lead to the
    // same address, or a program linked by ordinal would call a different function.
    for (const Ord& o : ords)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(mapi, o.name)),
                  reinterpret_cast<void*>(GetProcAddress(mapi, MAKEINTRESOURCEA(o.ordinal)))) << o.name;

    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    ULONG cb = 0;
    LPENTRYID me = nullptr;
    ASSERT_EQ(S_OK, s->QueryIdentity(&cb, &me));
    EXPECT_GT(cb, 20u);
    MAPIFreeBuffer(me);
    IMsgStore* store = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPrimaryUserGuid, &store));
    IMAPIFolder* inbox = nullptr;
    ASSERT_EQ(S_OK, OpenInbox(store, &inbox));
    IMessage* m = nullptr;
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &m));
    const std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl{\\f0 Arial;}}\\f0 Cleaned body\\par}";
    IStream* raw = nullptr;
    // MAPI_CREATE makes the property on the new message and MAPI_MODIFY allows writing to it.
    ASSERT_EQ(S_OK, m->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<LPUNKNOWN*>(&raw)));
    IStream* wrap = nullptr;
    ASSERT_EQ(S_OK, WrapCompressedRTFStream(raw, MAPI_CREATE | MAPI_MODIFY, &wrap));
    ULONG done = 0;
    ASSERT_EQ(S_OK, wrap->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &done));
    // The wrapper compresses what is written, and committing it passes the result on to the raw
    // stream. It is therefore committed and released before the raw stream is released and the
    // message saved.
    ASSERT_EQ(S_OK, wrap->Commit(0));
    wrap->Release();
    raw->Release();
    // Kept open because the entry id is read from the message next, once the save has stored it.
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    LPSPropValue id = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(m, PR_ENTRYID, &id));
    m->Release();

    // Opened again by its id, so what follows reads the stored body and not the object it was
    // written through.
    ASSERT_EQ(S_OK, OpenById(store, *id, &m));
    MAPIFreeBuffer(id);
    ASSERT_EQ(S_OK, m->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&raw)));
    ASSERT_EQ(S_OK, WrapCompressedRTFStream(raw, 0, &wrap));
    // The text has to return byte for byte after being compressed, stored and unpacked, in pieces
    // of at most 16 bytes.
    EXPECT_EQ(rtf, ReadAll(wrap));
    EXPECT_NE(std::string::npos, Text(m, PR_BODY_A).find("Cleaned body")); // the store's text of the RTF
    wrap->Release();
    raw->Release();
    m->Release();
    inbox->Release();
    store->Release();
    s->Release();
}

// The rights of a public folder's members, as the installer sets them.
std::vector<std::vector<std::string>> AclRows(IMAPISession* s)
{
    // Opens the folder and its permission table anew through the session given, so the caller sees
    // the store's current state. Each row is a member's name and the rights as decimal text. The
    // checks are EXPECTs because the function returns a value.
    IMsgStore* pub = nullptr;
    EXPECT_EQ(S_OK, OpenStore(s, pbExchangeProviderPublicGuid, &pub));
    IMAPIFolder* ipm = nullptr;
    EXPECT_EQ(S_OK, OpenFolderProp(pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm));
    IMAPIFolder* forms = nullptr;
    // The first call makes the folder and later ones open it, so the first set of rows seen is
    // that of a new folder.
    EXPECT_EQ(S_OK, ipm->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Forms"), nullptr, nullptr, OPEN_IF_EXISTS, &forms));
    IExchangeModifyTable* acl = nullptr;
    // MAPI_DEFERRED_ERRORS allows the provider to report a failure only at a later call, so a good
    // result here is confirmed by GetTable.
    EXPECT_EQ(S_OK, forms->OpenProperty(PR_ACL_TABLE, &IID_IExchangeModifyTable, 0, MAPI_DEFERRED_ERRORS,
                                        reinterpret_cast<LPUNKNOWN*>(&acl)));
    LPMAPITABLE t = nullptr;
    EXPECT_EQ(S_OK, acl->GetTable(0, &t));
    auto rows = TextRows(t, {PR_MEMBER_NAME, PR_MEMBER_RIGHTS});
    t->Release();
    acl->Release();
    forms->Release();
    ipm->Release();
    pub->Release();
    return rows;
}

TEST_F(MapiSession, FolderPermissionsAreKeptByTheStore)
{
    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    // The rights a new folder starts with. TextRows gives decimal text, so 0x41B is compared as
    // "1051".
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Default", std::to_string(0x41B)}, {"Anonymous", "0"}}), AclRows(s));
    IMsgStore* pub = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPublicGuid, &pub));
    IMAPIFolder* ipm = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm));
    IMAPIFolder* forms = nullptr;
    ASSERT_EQ(S_OK, ipm->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Forms"), nullptr, nullptr, OPEN_IF_EXISTS, &forms));
    IExchangeModifyTable* acl = nullptr;
    ASSERT_EQ(S_OK, forms->OpenProperty(PR_ACL_TABLE, &IID_IExchangeModifyTable, 0, MAPI_DEFERRED_ERRORS,
                                        reinterpret_cast<LPUNKNOWN*>(&acl)));
    ULONG cb = 0;
    LPENTRYID me = nullptr;
    ASSERT_EQ(S_OK, s->QueryIdentity(&cb, &me));
    SizedROWLIST(1, add);
    SPropValue addVals[2] = {};
    addVals[0].ulPropTag = PR_MEMBER_ENTRYID;
    addVals[0].Value.bin.cb = cb;
    addVals[0].Value.bin.lpb = reinterpret_cast<LPBYTE>(me);
    addVals[1].ulPropTag = PR_MEMBER_RIGHTS;
    addVals[1].Value.l = rightsAll;
    add.cEntries = 1;
    // A new member is named by entry id. The modification below names an existing one by
    // PR_MEMBER_ID instead, as the default member has no user behind it.
    add.aEntries[0] = {ROW_ADD, 2, addVals};
    ASSERT_EQ(S_OK, acl->ModifyTable(0, reinterpret_cast<LPROWLIST>(&add)));
    SPropValue modVals[2] = {};
    modVals[0].ulPropTag = PR_MEMBER_ID;
    modVals[0].Value.li.QuadPart = 0; // the default member
    modVals[1].ulPropTag = PR_MEMBER_RIGHTS;
    modVals[1].Value.l = frightsReadAny;
    // The same one-entry list is reused. It only points to modVals, so a later change of those
    // values changes the row as well.
    add.aEntries[0] = {ROW_MODIFY, 2, modVals};
    ASSERT_EQ(S_OK, acl->ModifyTable(0, reinterpret_cast<LPROWLIST>(&add)));
    modVals[0].Value.li.QuadPart = 12345; // no such member
    EXPECT_EQ(MAPI_E_NOT_FOUND, acl->ModifyTable(0, reinterpret_cast<LPROWLIST>(&add)));
    // addVals points to this id, so it is freed only after the row has been added.
    MAPIFreeBuffer(me);
    acl->Release();
    forms->Release();
    ipm->Release();
    pub->Release();

    // Another session sees what the store keeps.
    IMAPISession* bob = nullptr;
    ASSERT_EQ(S_OK, LogOn("bob", &bob));
    // frightsReadAny is 1, hence "1" for the default member; the anonymous entry was not touched.
    // The added member was given by entry id and rights only, and its name column comes out as
    // empty text.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"Default", "1"}, {"Anonymous", "0"}, {"", std::to_string(rightsAll)}}),
              AclRows(bob));
    bob->Release();
    s->Release();
}

// A form installed into the organisation library becomes an associated
// message of its folder, with the form's files as attachments; it resolves
// with its description's version and locale, and RemoveForm takes it out.
TEST_F(MapiSession, FormsInstallIntoTheOrganisationLibrary)
{
    // The result is ignored, as the directory may be there already.
    CreateDirectoryA("C:\\forms", nullptr);
    const char* cfg = "C:\\forms\\AVForm50.cfg";
    WritePrivateProfileStringA("Description", "MessageClass", "IPM.Anti-Virus.Report.45", cfg);
    WritePrivateProfileStringA("Description", "DisplayName", "Virus Report", cfg);
    WritePrivateProfileStringA("Description", "Version", "5.0.1218.1", cfg);
    WritePrivateProfileStringA("Description", "Locale", "DEU", cfg);
    WritePrivateProfileStringA("Platform.NTx86", "File1", "C:\\forms\\avform.exe", cfg);
    // With all three names null, this call writes out any cached copy of the file, so that
    // InstallForm reads the finished version.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, cfg);
    HANDLE f = CreateFileA("C:\\forms\\avform.exe", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    // Six bytes, the size that the attachment table must report at the end.
    WriteFile(f, "MZform", 6, &done, nullptr);
    CloseHandle(f);

    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    IMsgStore* pub = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPublicGuid, &pub));
    IMAPIFolder* registry = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(pub, PR_EFORMS_REGISTRY_ENTRYID, &registry));
    IMAPIFolder* org = nullptr;
    ASSERT_EQ(S_OK, registry->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Organization Forms"), nullptr, nullptr,
                                           OPEN_IF_EXISTS, &org));

    LPMAPIFORMMGR mgr = nullptr;
    ASSERT_EQ(S_OK, MAPIOpenFormMgr(s, &mgr));
    LPMAPIFORMCONTAINER lib = nullptr;
    ASSERT_EQ(S_OK, mgr->OpenFormContainer(4 /* HFRMREG_ENTERPRISE */, nullptr, &lib));
    LPMAPIFORMINFO info = nullptr;
    // Checked before the install, so that the successful resolve further down can only be due to
    // InstallForm.
    EXPECT_EQ(MAPI_E_NOT_FOUND, mgr->ResolveMessageClass("IPM.Anti-Virus.Report.45", MAPIFORM_EXACTMATCH, nullptr, &info));
    // The overwrite flag must also work when there is nothing to overwrite.
    ASSERT_EQ(S_OK, lib->InstallForm(0, MAPIFORM_INSTALL_OVERWRITEONCONFLICT, const_cast<LPSTR>(cfg)));
    HRESULT again = lib->InstallForm(0, 0, const_cast<LPSTR>(cfg));
    EXPECT_EQ(MAPI_E_COLLISION, again);
    LPMAPIERROR err = nullptr;
    // GetLastError is given the failed result itself, and the message has to name the class in
    // conflict. The error structure is allocated by MAPI and freed by the caller.
    ASSERT_EQ(S_OK, lib->GetLastError(again, 0, &err));
    ASSERT_NE(nullptr, err);
    EXPECT_NE(nullptr, std::strstr(err->lpszError, "IPM.Anti-Virus.Report.45"));
    MAPIFreeBuffer(err);
    // The second real install has to replace the form and not add to it; the single row found in
    // the folder below confirms that.
    ASSERT_EQ(S_OK, lib->InstallForm(0, MAPIFORM_INSTALL_OVERWRITEONCONFLICT, const_cast<LPSTR>(cfg)));
    ASSERT_EQ(S_OK, mgr->ResolveMessageClass("IPM.Anti-Virus.Report.45", MAPIFORM_EXACTMATCH, nullptr, &info));
    EXPECT_EQ("Virus Report", Text(info, PR_DISPLAY_NAME_A));
    EXPECT_EQ("5.0.1218.1", Text(info, PR_FORM_VERSION_A));
    LPSPropValue locale = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(info, PROP_TAG(PT_LONG, 0x3FF1) /* PR_MESSAGE_LOCALE_ID */, &locale));
    // "DEU" in the description file is the Windows abbreviation for German (Germany), whose locale
    // id is 0x0407.
    EXPECT_EQ(0x0407, locale->Value.l);
    MAPIFreeBuffer(locale);
    info->Release();

    // One form message, associated: the folder's ordinary contents stay empty.
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(S_OK, org->GetContentsTable(0, &t));
    ULONG n = 99;
    t->GetRowCount(0, &n);
    EXPECT_EQ(0u, n);
    t->Release();
    // MAPI_ASSOCIATED selects the folder's hidden contents, which the plain table above does not
    // show.
    ASSERT_EQ(S_OK, org->GetContentsTable(MAPI_ASSOCIATED, &t));
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
    ASSERT_EQ(S_OK, HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    t->Release();
    ASSERT_EQ(1u, rows->cRows);
    // The stored message has the message class as its subject, not the display name "Virus
    // Report".
    EXPECT_STREQ("IPM.Anti-Virus.Report.45", rows->aRow[0].lpProps[1].Value.lpszA);
    IMessage* form = nullptr;
    ASSERT_EQ(S_OK, OpenById(pub, rows->aRow[0].lpProps[0], &form));
    FreeProws(rows);
    LPMAPITABLE atts = nullptr;
    ASSERT_EQ(S_OK, form->GetAttachmentTable(0, &atts));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"avform.exe", "6"}}),
              TextRows(atts, {PR_ATTACH_FILENAME_A, PR_ATTACH_SIZE}));
    atts->Release();
    form->Release();

    EXPECT_EQ(S_OK, lib->RemoveForm("IPM.Anti-Virus.Report.45"));
    // Removing a form that is gone is reported, and the class no longer resolves either.
    EXPECT_EQ(MAPI_E_NOT_FOUND, lib->RemoveForm("IPM.Anti-Virus.Report.45"));
    EXPECT_EQ(MAPI_E_NOT_FOUND, mgr->ResolveMessageClass("IPM.Anti-Virus.Report.45", MAPIFORM_EXACTMATCH, nullptr, &info));
    lib->Release();
    mgr->Release();
    org->Release();
    registry->Release();
    pub->Release();
    s->Release();
}

// Last: it stops the store and starts it again.
TEST_F(MapiSession, ZStoppedStoreGivesNetworkErrorWithoutHangingAndSinksResume)
{
    // The session, the folder and the sink are all set up while the store runs, because the test
    // is about what happens to objects that were open when it stopped.
    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    IMsgStore* store = nullptr;
    ASSERT_EQ(S_OK, OpenStore(s, pbExchangeProviderPrimaryUserGuid, &store));
    IMAPIFolder* inbox = nullptr;
    ASSERT_EQ(S_OK, OpenInbox(store, &inbox));
    Sink sink;
    ULONG conn = 0;
    ASSERT_EQ(S_OK, store->Advise(0, nullptr, fnevObjectCreated, &sink, &conn));
    ASSERT_TRUE(testkit::StopAndWait(exchange::kServiceIS));
    LPMAPITABLE t = nullptr;
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, inbox->GetContentsTable(0, &t));
    IMessage* m = nullptr;
    // Making a message needs no answer from the store, so it succeeds even now; the failure comes
    // with the save, which does need one.
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &m));
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, m->SaveChanges(0));
    m->Release();
    IMAPISession* again = nullptr;
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, LogOn("alice", &again));
    Sink late;
    ULONG lateConn = 0;
    // A subscription that cannot reach the store must fail at once instead of being kept for
    // later.
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, store->Advise(0, nullptr, fnevObjectCreated, &late, &lateConn));
    EXPECT_EQ(S_OK, Flush()(30000)); // nothing to wait for while the store is down

    // The store serves again: the same objects work, and the sink hears of new mail.
    ASSERT_TRUE(testkit::StartAndWait(exchange::kServiceIS));
    // The folder opened before the stop is used without a new logon, so the connection has to be
    // made again behind the interface.
    EXPECT_EQ(S_OK, inbox->GetContentsTable(0, &t));
    if (t) t->Release();
    // Mail delivered before the sink's link has subscribed again is not
    // notified (as while the store is down): wait for the subscription first.
    ASSERT_EQ(S_OK, Flush()(30000));
    ASSERT_TRUE(SendSmtp("carol@outside.example", {"alice@lab.corvane.example"}, Mime("After the restart", "alice@lab.corvane.example", "")));
    ASSERT_EQ(S_OK, Flush()(30000));
    {
        std::lock_guard<std::mutex> g(sink.m_lock);
        // Just the one mail: neither the restart nor the message whose save failed may add an
        // event, and the old subscription must not be restored twice.
        EXPECT_EQ((std::vector<ULONG>{fnevObjectCreated}), sink.events);
    }
    EXPECT_EQ(S_OK, store->Unadvise(conn));
    inbox->Release();
    store->Release();
    s->Release();
}

} // namespace
