// The update service's mails against the stand-in server (directory and
// store started in this test's prefix), sent as the anti-virus agent: the
// install mail reaches every mailbox of this server with its class, flags and
// the client files drivers.ini lists (from the i386 or alpha sibling folder;
// an item the file does not hold and a name outside the folder left out);
// the administrator mail reaches the configuration's notification recipient,
// and without recipients it is not sent.
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "MapiTestLogon.h"
#include "NTEvent.h"
#include "ServerMail.h"
#include "SystemLogging.h"
#include "TestKit.h"
#include "TraceCatcher.h"
#include "TraceLib.h"

#include "Edk.h"

#include <gtest/gtest.h>
#include <mapitags.h>

#include <map>
#include <string>
#include <vector>

namespace {

// An attachment as read back through MAPI: string and binary properties go to text, the others to
// number, both keyed by the full property tag. The tests read with operator[], so a property the
// store does not hold compares as "" or 0 and shows up as a failed expectation.
struct Attachment {
    std::map<ULONG, std::string> text;
    std::map<ULONG, LONG> number;
    std::string data;
};

// The message's own properties are split by type in the same way as an attachment's; the
// attachments stand in the order of their attachment numbers.
struct Mail {
    std::map<ULONG, std::string> text;
    std::map<ULONG, LONG> number;
    std::vector<Attachment> attachments;
};

// Copies those of the asked properties the object has into the two maps. A property that cannot be
// fetched leaves no key behind, and the maps are added to, not cleared, so each object needs fresh
// ones.
void Read(IMAPIProp* p, const std::vector<ULONG>& tags, std::map<ULONG, std::string>& text, std::map<ULONG, LONG>& number)
{
    for (ULONG tag : tags) {
        LPSPropValue v = nullptr;
        if (FAILED(HrGetOneProp(p, tag, &v))) continue;
        // The type half of the tag tells which member of the value's union is valid. Binary data
        // is copied by its length because it may hold zero bytes; what is left over is read as a
        // long, which fits the integer tags asked for here.
        if (PROP_TYPE(tag) == PT_STRING8) text[tag] = v->Value.lpszA;
        else if (PROP_TYPE(tag) == PT_BOOLEAN) number[tag] = v->Value.b;
        else if (PROP_TYPE(tag) == PT_BINARY) text[tag] = std::string(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb);
        else number[tag] = v->Value.l;
        // HrGetOneProp allocates the value, so it is freed here, after the copies above have been
        // made.
        MAPIFreeBuffer(v);
    }
}

// The messages in the mailbox's Inbox with the properties the mails set.
std::vector<Mail> Inbox(const std::string& alias)
{
    std::vector<Mail> out;
    IMAPISession* s = nullptr;
    // Each call logs on anew and so sees the mailbox as it is now. A failed logon is recorded as a
    // test failure, and the empty list lets the caller go on.
    if (FAILED(LogOn(alias, &s))) {
        ADD_FAILURE() << alias << " no logon";
        return out;
    }
    ULONG cb = 0, type = 0, cbIn = 0;
    LPENTRYID eid = nullptr, in = nullptr;
    IMsgStore* store = nullptr;
    IMAPIFolder* inbox = nullptr;
    LPMAPITABLE t = nullptr;
    LPSRowSet rows = nullptr;
    // The entry ID is the only column asked for, which is why the loop below can take lpProps[0]
    // of each row without looking at its tag.
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    // Each step needs what the one before it opened, and the chain stops at the first that fails.
    // The pointers all start as null, so the clean-up at the end releases just what was reached.
    if (SUCCEEDED(HrMAPIFindDefaultMsgStore(s, &cb, &eid)) &&
        SUCCEEDED(s->OpenMsgStore(0, cb, eid, nullptr, MAPI_BEST_ACCESS, &store)) &&
        SUCCEEDED(store->GetReceiveFolder(const_cast<LPTSTR>("IPM"), 0, &cbIn, &in, nullptr)) &&
        SUCCEEDED(store->OpenEntry(cbIn, in, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(&inbox))) &&
        SUCCEEDED(inbox->GetContentsTable(0, &t)) &&
        SUCCEEDED(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
            IMessage* m = nullptr;
            if (FAILED(store->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type,
                                        reinterpret_cast<LPUNKNOWN*>(&m))))
                continue;
            Mail mail;
            Read(m, {PR_SUBJECT_A, PR_PRIORITY, PR_MESSAGE_CLASS_A, PR_IMPORTANCE, PR_BODY_A, PR_HASATTACH,
                     PR_ORIGINATOR_DELIVERY_REPORT_REQUESTED, PR_READ_RECEIPT_REQUESTED},
                 mail.text, mail.number);
            // Attachments are tried by number, 0 to 7, instead of through the attachment table. A
            // number that does not open is passed over, so gaps do no harm, but a ninth attachment
            // would not be seen.
            for (ULONG n = 0; n < 8; ++n) {
                IAttach* a = nullptr;
                if (FAILED(m->OpenAttach(n, nullptr, 0, &a))) continue;
                Attachment att;
                Read(a, {PR_ATTACH_METHOD, PR_RENDERING_POSITION, PR_ATTACH_FILENAME_A, PR_DISPLAY_NAME_A,
                         PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_EXTENSION_A, PR_ATTACH_DATA_BIN},
                     att.text, att.number);
                att.data = att.text[PR_ATTACH_DATA_BIN];
                mail.attachments.push_back(att);
                a->Release();
            }
            out.push_back(mail);
            m->Release();
        }
    }
    // Objects are released from the inside out, the table and folder before their store, and the
    // store before the session is logged off.
    if (rows) FreeProws(rows);
    if (t) t->Release();
    if (inbox) inbox->Release();
    if (in) MAPIFreeBuffer(in);
    if (store) store->Release();
    if (eid) MAPIFreeBuffer(eid);
    s->Logoff(0, 0, 0);
    s->Release();
    return out;
}

// Loads a string from the module AfxSetResourceHandle was given, so it works only once
// SetUpTestSuite has set the language DLL. The tests use it to get the expected subjects and
// bodies without repeating their wording.
CString Text(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

// Both tests share the services, the language DLL, the MAPI session support and the three
// mailboxes, which are set up once for the suite. Mail left by one test is therefore still there
// for the next.
class ServerMail : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ServiceUnderTest("MSExchangeDS").Start());
        ASSERT_TRUE(ServiceUnderTest("MSExchangeIS").Start());
        s_hLanguage = LoadLibraryA((testkit::BinDir() + "FRSH0409.DLL").c_str());
        ASSERT_NE(s_hLanguage, nullptr);
        AfxSetResourceHandle(s_hLanguage);
        CSystemLogging::InitializeLogSystem(new CNTEvent("RODAZService"), kComponentServices);
        // MAPI must be initialised before the first logon, which the loop below makes.
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        for (const char* alias : {"Administrator", "alice", "bob"})  // the first logon makes each mailbox
            ASSERT_TRUE(Inbox(alias).empty()) << alias;
    }
    static HMODULE s_hLanguage;
};
HMODULE ServerMail::s_hLanguage = nullptr;

}  // namespace

// Expects exactly one mail in each mailbox, so it relies on running before the administrator test,
// which sends another to bob. Tests of one suite run in the order they are defined unless
// shuffling is asked for.
TEST_F(ServerMail, TheInstallMailReachesTheServersMailboxesWithTheClientFiles)
{
    // The install folder is a sibling of i386 and alpha under one root, since the client files are
    // looked for beside it and not in it.
    std::string root = testkit::NewFolder("mail_root"), install = root + "inst\\";
    CreateDirectoryA(install.c_str(), nullptr);
    CreateDirectoryA((root + "i386").c_str(), nullptr);
    CreateDirectoryA((root + "alpha").c_str(), nullptr);
    ASSERT_TRUE(testkit::WriteWholeFile(root + "i386\\setup.exe.old", "the i386 client setup"));
    ASSERT_TRUE(testkit::WriteWholeFile(root + "alpha\\readme.txt", "read me first"));
    // Seen from i386 or alpha, "..\secret.txt" names this existing file. Its absence from the mail
    // thus shows that the name was refused, not that the file was missing.
    ASSERT_TRUE(testkit::WriteWholeFile(root + "secret.txt", "not a client file"));
    // Four announced: two files, a name outside the sibling folder, and one the file does not hold.
    ASSERT_TRUE(testkit::WriteWholeFile(install + "drivers.ini",
                                        "4\r\nsetup.exe.old\r\nClient setup (i386)\r\nreadme.txt\r\nRead me\r\n"
                                        "..\\secret.txt\r\nSecret i386\r\n"));
    CreateLogContextA("servermail_test", "1");
    cvxtest::TraceCatcher catcher;
    EXPECT_EQ(Server::MailUsers(install.c_str()), S_OK);
    // HasFailure covers what has failed in this test so far, so the caught traces are printed only
    // when the sending went wrong.
    if (::testing::Test::HasFailure())
        for (const auto& line : catcher.traces) ADD_FAILURE() << line;

    struct Want {
        const char *name, *display, *ext, *data;
    };
    // The expected extension starts at the first dot of the name, not the last: "setup.exe.old"
    // gives ".exe.old", while "readme.txt" gives ".txt".
    const Want want0[] = {{"setup.exe.old", "Client setup (i386)", ".exe.old", "the i386 client setup"},
                          {"readme.txt", "Read me", ".txt", "read me first"}};
    for (const char* alias : {"Administrator", "alice", "bob"}) {
        SCOPED_TRACE(alias);
        std::vector<Mail> mails = Inbox(alias);
        ASSERT_EQ(mails.size(), 1u);
        Mail& m = mails[0];
        EXPECT_EQ(m.text[PR_SUBJECT_A], static_cast<LPCSTR>(Text(36)));
        EXPECT_EQ(m.text[PR_BODY_A], static_cast<LPCSTR>(Text(37)));
        EXPECT_EQ(m.text[PR_MESSAGE_CLASS_A], "IPM.Anti-Virus.Install");
        // In MAPI's terms a priority of 1 is urgent and an importance of 2 is high.
        EXPECT_EQ(m.number[PR_PRIORITY], 1);
        EXPECT_EQ(m.number[PR_IMPORTANCE], 2);
        EXPECT_EQ(m.number[PR_HASATTACH], 1);
        EXPECT_EQ(m.number[PR_ORIGINATOR_DELIVERY_REPORT_REQUESTED], 1);
        EXPECT_EQ(m.number[PR_READ_RECEIPT_REQUESTED], 1);
        // Two of the four announced items remain. The check is fatal because the loop below
        // indexes the attachments.
        ASSERT_EQ(m.attachments.size(), 2u);
        const Want* want = want0;
        // What the store keeps of an attachment: its method, names and bytes.
        for (int i = 0; i < 2; ++i) {
            Attachment& a = m.attachments[i];
            EXPECT_EQ(a.number[PR_ATTACH_METHOD], ATTACH_BY_VALUE);
            EXPECT_EQ(a.text[PR_ATTACH_FILENAME_A], want[i].name);
            EXPECT_EQ(a.text[PR_ATTACH_LONG_FILENAME_A], want[i].name);
            EXPECT_EQ(a.data, want[i].data);
        }
    }

    // Every property the mail gives an attachment, on the message as it is built.
    IMAPISession* s = nullptr;
    ASSERT_EQ(LogOn("alice", &s), S_OK);
    ULONG cb = 0, type = 0, cbIn = 0;
    LPENTRYID eid = nullptr, in = nullptr;
    IMsgStore* store = nullptr;
    IMAPIFolder* inbox = nullptr;
    IMessage* msg = nullptr;
    ASSERT_EQ(HrMAPIFindDefaultMsgStore(s, &cb, &eid), S_OK);
    // Write access is asked for here and MAPI_MODIFY on the folder below, because CreateMessage
    // needs a folder opened for change; the Inbox helper only reads.
    ASSERT_EQ(s->OpenMsgStore(0, cb, eid, nullptr, MDB_WRITE | MAPI_BEST_ACCESS, &store), S_OK);
    ASSERT_EQ(store->GetReceiveFolder(const_cast<LPTSTR>("IPM"), 0, &cbIn, &in, nullptr), S_OK);
    ASSERT_EQ(store->OpenEntry(cbIn, in, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&inbox)), S_OK);
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &msg), S_OK);
    // The message is never saved, so releasing it discards it and alice's Inbox keeps its single
    // mail.
    EXPECT_EQ(Server::AddMailAttach(msg, install.c_str()), S_OK);
    for (ULONG i = 0; i < 2; ++i) {
        IAttach* a = nullptr;
        ASSERT_EQ(msg->OpenAttach(i, nullptr, 0, &a), S_OK);
        Attachment att;
        Read(a, {PR_ATTACH_METHOD, PR_RENDERING_POSITION, PR_ATTACH_FILENAME_A, PR_DISPLAY_NAME_A, PR_ATTACH_LONG_FILENAME_A,
                 PR_ATTACH_EXTENSION_A, PR_OBJECT_TYPE},
             att.text, att.number);
        EXPECT_EQ(att.number[PR_ATTACH_METHOD], ATTACH_BY_VALUE);
        // The rendering position counts the attachments really added, 0 and 1, in the order
        // drivers.ini lists them.
        EXPECT_EQ(att.number[PR_RENDERING_POSITION], static_cast<LONG>(i));
        EXPECT_EQ(att.number[PR_OBJECT_TYPE], MAPI_ATTACH);
        EXPECT_EQ(att.text[PR_ATTACH_FILENAME_A], want0[i].name);
        EXPECT_EQ(att.text[PR_ATTACH_LONG_FILENAME_A], want0[i].name);
        EXPECT_EQ(att.text[PR_DISPLAY_NAME_A], want0[i].display);
        EXPECT_EQ(att.text[PR_ATTACH_EXTENSION_A], want0[i].ext);
        a->Release();
    }
    msg->Release();
    inbox->Release();
    MAPIFreeBuffer(in);
    store->Release();
    MAPIFreeBuffer(eid);
    s->Logoff(0, 0, 0);
    s->Release();
}

TEST_F(ServerMail, TheAdministratorMailReachesTheNotificationRecipients)
{
    CConfigObject cfg;
    cfg.m_strServerName = TestComputerName().c_str();
    cfg.DoLoadReally();
    // No recipients: nothing is sent.
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    EXPECT_TRUE(FAILED(Server::MailUsers()));
    cfg.m_NotifyList.AddTail(new CNotifyObject("", "Bob Example", "SMTP", nullptr, 0, "bob@lab.corvane.example"));
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    // Counted before sending, because bob may already hold the install mail; the test then looks
    // for exactly one more.
    size_t before = Inbox("bob").size();
    EXPECT_EQ(Server::MailUsers(), S_OK);
    std::vector<Mail> mails = Inbox("bob");
    ASSERT_EQ(mails.size(), before + 1);
    Mail& m = mails.back();
    EXPECT_EQ(m.text[PR_SUBJECT_A], static_cast<LPCSTR>(Text(38)));
    EXPECT_EQ(m.text[PR_BODY_A], static_cast<LPCSTR>(Text(39)));
    EXPECT_EQ(m.text[PR_MESSAGE_CLASS_A], "IPM.Note");
    EXPECT_EQ(m.number[PR_PRIORITY], 1);
    EXPECT_EQ(m.number[PR_IMPORTANCE], 2);
    EXPECT_TRUE(m.attachments.empty());
}
