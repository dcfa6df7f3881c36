// The quarantine thread against the stand-in server (directory and store
// started in this test's prefix): it logs on as the anti-virus agent, files
// the case it finds at its start, and the alert mail arrives in the
// administrator's (resolved by name through the address book), the
// sender's and the recipient's Inboxes; the thread ends on the stop event.
#include "QuarantineThread.h"
#include "QtineAlert.h"
#include "AVSess.h"
#include "QtineTestKit.h"
#include "MapiTestLogon.h"
#include "TraceLib.h"

#include "Edk.h"

#include <gtest/gtest.h>
#include <mapitags.h>

#include <set>

using namespace qtinetest;

namespace {

// A text property (subject or body) of each message in the mailbox's Inbox.
std::vector<std::string> InboxTexts(const std::string& alias, ULONG tag = PR_SUBJECT_A) {
    std::vector<std::string> out;
    IMAPISession* s = nullptr;
    if (FAILED(LogOn(alias, &s))) {
        // Recorded as a failure here, because the empty list returned next would look like an
        // empty Inbox to the caller.
        ADD_FAILURE() << alias << " no logon";
        return out;
    }
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    IMsgStore* store = nullptr;
    if (SUCCEEDED(HrMAPIFindDefaultMsgStore(s, &cb, &eid)) &&
        SUCCEEDED(s->OpenMsgStore(0, cb, eid, nullptr, MAPI_BEST_ACCESS, &store))) {
        ULONG cbIn = 0, type = 0;
        LPENTRYID in = nullptr;
        IMAPIFolder* inbox = nullptr;
        LPMAPITABLE t = nullptr;
        LPSRowSet rows = nullptr;
        // A row's values come in the order of these columns, so p[0] is the subject and p[1] the
        // entry ID. A value that a message lacks comes back under an error tag, which is why the
        // tags are compared before use.
        SizedSPropTagArray(2, cols) = {2, {PR_SUBJECT_A, PR_ENTRYID}};
        // The number of the call being made, for the failure text: 1 finds the Inbox, 2 opens it,
        // 3 gets its table, 4 reads the rows. ++step is never 0 here, so it only counts and does
        // not affect the conditions.
        int step = 1;
        HRESULT hr = store->GetReceiveFolder(const_cast<LPTSTR>("IPM"), 0, &cbIn, &in, nullptr);
        if (SUCCEEDED(hr) && ++step) hr = store->OpenEntry(cbIn, in, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&inbox));
        if (SUCCEEDED(hr) && ++step) hr = inbox->GetContentsTable(0, &t);
        if (SUCCEEDED(hr) && ++step) hr = HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
        if (FAILED(hr)) ADD_FAILURE() << alias << " inbox not read " << std::hex << hr << " at " << step;
        if (SUCCEEDED(hr)) {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SPropValue* p = rows->aRow[i].lpProps;
                if (tag == PR_SUBJECT_A) {
                    if (p[0].ulPropTag == PR_SUBJECT_A) out.push_back(p[0].Value.lpszA);
                    continue;
                }
                // Other texts (the body) are read from the message itself.
                IMessage* m = nullptr;
                // Null again for each message, so the releases below fit however far the chain of
                // calls came.
                LPSPropValue v = nullptr;
                ULONG mt = 0;
                if (p[1].ulPropTag == PR_ENTRYID &&
                    SUCCEEDED(store->OpenEntry(p[1].Value.bin.cb, reinterpret_cast<LPENTRYID>(p[1].Value.bin.lpb),
                                               nullptr, 0, &mt, reinterpret_cast<LPUNKNOWN*>(&m))) &&
                    SUCCEEDED(HrGetOneProp(m, tag, &v)))
                    out.push_back(v->Value.lpszA);
                if (v) MAPIFreeBuffer(v);
                if (m) m->Release();
            }
            // Frees the rows with their values, so p must not be used after this; the texts were
            // copied into out.
            FreeProws(rows);
        }
        if (t) t->Release();
        if (inbox) inbox->Release();
        if (in) MAPIFreeBuffer(in);
        store->Release();
    }
    // Freed outside the block, since the store's ID may have been found although the store did not
    // open.
    if (eid) MAPIFreeBuffer(eid);
    s->Logoff(0, 0, 0);
    s->Release();
    return out;
}

// The road's traces, shown when the test fails.
std::vector<std::string> g_trace;
// The base class is given the global log context when the object is made, so CreateLogContextA has
// to run first, as the test below does.
class TraceCatcher : public TraceDestination {
public:
    TraceCatcher() : TraceDestination(GetGlobalLogContext()) {}
    int WriteTrace(MTraceLog* r) override {
        g_trace.push_back((LPCSTR)r->m_strText);
        return 0;
    }
};

// Gives HandleQuarantine the signature and calling convention that CreateThread asks for.
DWORD WINAPI QuarantineThreadProc(LPVOID p) { return HandleQuarantine(p); }

// A case shows as ".hdr" while it waits and ".wrk" once claimed, with its data in ".qtn"; only
// when all three are gone is nothing left to do.
bool WorkFolderEmpty(const Service& svc) {
    return svc.Files("*.wrk").empty() && svc.Files("*.hdr").empty() && svc.Files("*.qtn").empty();
}

} // namespace

TEST(QuarantineThread, AlertMailArrivesInTheConfiguredMailboxes) {
    CreateLogContextA("qtine_alert_test", "1");
    TraceCatcher catcher;
    ASSERT_TRUE(ServiceUnderTest("MSExchangeDS").Start());
    ASSERT_TRUE(ServiceUnderTest("MSExchangeIS").Start());
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    for (const char* alias : {"Administrator", "alice", "bob"})  // the first logon makes each mailbox
        ASSERT_TRUE(InboxTexts(alias).empty()) << alias;

    Service svc;
    svc.config.SetProperty(PR_MSGOPTSOAADMIN, 7ul);  // administrators, sender, recipients
    svc.config.m_NotifyList.AddTail(new CNotifyObject("", "Administrator", "EX", nullptr, 0, ""));
    const std::string t = Ticket(7);
    cvxwork::HeaderFields f;
    f.virus = "EICAR-Test";
    f.action = "REPLACE";
    f.reason = "INFECTED";
    f.eventId = 1703;
    // The resolved names follow the plain header. Each name is display name, address type and
    // address with tabs between; the six numbers are hour, minute, second, day, month and year.
    std::string header = cvxwork::BuildHeader(f) +
                         cvxwork::BuildResolution("Alice Example\tSMTP\talice@lab.corvane.example",
                                                {"Bob Example\tSMTP\tbob@lab.corvane.example"}, "Invoice",
                                                {14, 5, 9, 15, 9, 2003}, "eicar.com");
    outsidetest::WriteWholeFile(svc.work + t + ".qtn", "X5O!P%@AP");
    outsidetest::WriteWholeFile(svc.work + t + ".hdr", header);
    // A case whose names were never resolved (its message was not delivered)
    // goes to the administrator alone, and its alert says so.
    const std::string unresolved = Ticket(8);
    outsidetest::WriteWholeFile(svc.work + unresolved + ".qtn", "X5O!P%@AP");
    outsidetest::WriteWholeFile(svc.work + unresolved + ".hdr", cvxwork::BuildHeader(f));

    // Opened before the thread starts, so that no rename or deletion by the thread can slip by
    // before the first wait. The filter covers names in this folder only, not its subfolders.
    HANDLE change = FindFirstChangeNotificationA(svc.work.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    // The event must be in the links before the thread gets their address.
    svc.links.hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, QuarantineThreadProc, &svc.links, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The header goes last, after the mail is submitted.
    while (!WorkFolderEmpty(svc)) {
        HANDLE hs[2] = {change, thread};
        // If both handles are signalled the lower index is returned, so a change wins over the
        // thread's end. Any other result means that the thread ended too early or that nothing
        // changed for two minutes; the limit applies to each wait, not to the whole loop.
        DWORD w = WaitForMultipleObjects(2, hs, FALSE, 120000);
        ASSERT_EQ(w, WAIT_OBJECT_0) << "the thread ended or nothing changed";
        // Asked for again before the folder is looked at once more, so a change between the look
        // and the next wait still wakes it.
        FindNextChangeNotification(change);
    }
    FindCloseChangeNotification(change);
    SetEvent(svc.links.hStopEvent);
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);

    const std::string subject = "Virus alert: item " + t;
    // Compared as whole lists: one mail each, so a second copy, or the alert of the unresolved
    // case, would fail here.
    for (const char* alias : {"alice", "bob"}) EXPECT_EQ(InboxTexts(alias), std::vector<std::string>{subject}) << alias;
    // Two separate reads of one Inbox; the loop below pairs subject and body by index and so
    // relies on both giving the same order.
    const std::vector<std::string> subjects = InboxTexts("Administrator"), bodies = InboxTexts("Administrator", PR_BODY_A);
    // The two alerts may arrive in either order, but a duplicate must still count, hence a
    // multiset and not a set.
    ASSERT_EQ(std::multiset<std::string>(subjects.begin(), subjects.end()),
              (std::multiset<std::string>{subject, "Virus alert: item " + unresolved}));
    ASSERT_EQ(bodies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const bool named = subjects[i] == subject;
        SCOPED_TRACE(subjects[i]);
        // Comparing the two truth values checks both directions: the unknown names must stand in
        // the unresolved case's alert and must not stand in the other.
        EXPECT_EQ(bodies[i].find("From: (unknown)\r\nTo: (unknown)\r\nSubject: (unknown)") != std::string::npos, !named)
            << bodies[i];
        EXPECT_EQ(bodies[i].find("From: Alice Example <alice@lab.corvane.example>") != std::string::npos, named)
            << bodies[i];
    }
    if (::testing::Test::HasFailure())
        for (const auto& line : g_trace) ADD_FAILURE() << line;
    MAPIUninitialize();
}

namespace {

// Messages in the store's folder named by a store property (0: the Inbox).
ULONG CountIn(IMsgStore* store, ULONG tag, bool add) {
    ULONG cb = 0, type = 0, count = 0;
    LPENTRYID eid = nullptr;
    LPSPropValue p = nullptr;
    // The ID has two owners: GetReceiveFolder allocates it by itself, while the one from
    // HrGetOneProp lies inside p. So the end of the function frees either p or eid, never both.
    if (tag == 0) store->GetReceiveFolder(const_cast<LPTSTR>("IPM"), 0, &cb, &eid, nullptr);
    else if (SUCCEEDED(HrGetOneProp(store, tag, &p))) cb = p->Value.bin.cb, eid = reinterpret_cast<LPENTRYID>(p->Value.bin.lpb);
    IMAPIFolder* folder = nullptr;
    if (eid && SUCCEEDED(store->OpenEntry(cb, eid, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&folder)))) {
        if (add)
            for (int i = 0; i < 3; ++i) {
                IMessage* m = nullptr;
                if (SUCCEEDED(folder->CreateMessage(nullptr, 0, &m))) {
                    SPropValue v{PR_SUBJECT_A};
                    v.Value.lpszA = const_cast<LPSTR>("old report");
                    m->SetProps(1, &v, nullptr);
                    // Without this the new message would not be kept or counted in the folder's
                    // table.
                    m->SaveChanges(0);
                    m->Release();
                }
            }
        // Opened after the messages are added, so the count is all that the folder holds, not just
        // the three new ones. Where a call fails the count stays 0.
        LPMAPITABLE t = nullptr;
        if (SUCCEEDED(folder->GetContentsTable(0, &t))) {
            t->GetRowCount(0, &count);
            t->Release();
        }
        folder->Release();
    }
    if (p) MAPIFreeBuffer(p);
    else if (eid) MAPIFreeBuffer(eid);
    return count;
}

} // namespace

// The purge at start empties the agent's Inbox, Sent Items and Deleted
// Items, and leaves the Outbox, where reports may wait to be sent.
TEST(QuarantineThread, PurgeOfTheAgentMailboxKeepsTheOutbox) {
    ASSERT_TRUE(ServiceUnderTest("MSExchangeDS").Start());
    ASSERT_TRUE(ServiceUnderTest("MSExchangeIS").Start());
    AVSess sess("");
    IMAPISession* session = nullptr;
    ASSERT_EQ(sess.hrCreate(&session), S_OK);
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    IMsgStore* store = nullptr;
    ASSERT_EQ(HrMAPIFindDefaultMsgStore(session, &cb, &eid), S_OK);
    ASSERT_EQ(session->OpenMsgStore(0, cb, eid, nullptr, MDB_WRITE | MAPI_BEST_ACCESS, &store), S_OK);
    MAPIFreeBuffer(eid);
    const ULONG tags[] = {0, PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_OUTBOX_ENTRYID};
    // A total of exactly 3 also proves that each folder was empty before.
    for (ULONG tag : tags) ASSERT_EQ(CountIn(store, tag, true), 3u) << std::hex << tag;
    PurgeAgentMailbox(session);
    EXPECT_EQ(CountIn(store, 0, false), 0u);
    EXPECT_EQ(CountIn(store, PR_IPM_SENTMAIL_ENTRYID, false), 0u);
    EXPECT_EQ(CountIn(store, PR_IPM_WASTEBASKET_ENTRYID, false), 0u);
    EXPECT_EQ(CountIn(store, PR_IPM_OUTBOX_ENTRYID, false), 3u);
    store->Release();
    session->Logoff(0, 0, 0);
    session->Release();
}
