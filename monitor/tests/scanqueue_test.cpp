// One queue thread's rounds in this process over the stand-in server: a
// message whose store stopped (OpenEntry gives MAPI_E_NETWORK_ERROR) stays
// queued for a later attempt, and one that ran out of attempts is booked as
// not scanned; a message that is gone from the store is finished; and a
// message still queued when the worker drains for its stop is scanned.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMsgStore
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include "AdviseSink.h"
#include "BodyScanInterface.h"
#include "ConfigObject.h"
#include "FakeScanDll.h"
#include "MessageScan.h"
#include "PropTags.h"
#include "Edk.h"
#include "ExchangeNames.h"
#include "MapiTestLogon.h"
#include "StoreSuite.h"
#include "MessageStoreMap.h"
#include "ScanQueue.h"
#include "Tendo32.h"
#include "edkmdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A message written into the mailbox's inbox, with one small attachment
// when asked; its PR_ENTRYID.
std::vector<BYTE> NewInboxMessage(IMsgStore* store, const char* subject, bool bAttachment = false)
{
    // Stays empty when a step up to reading the entry ID fails, so callers check for an empty ID
    // before they use it.
    std::vector<BYTE> id;
    ULONG cb = 0, type = 0;
    LPENTRYID inboxId = nullptr;
    IMAPIFolder* inbox = nullptr;
    IMessage* m = nullptr;
    LPSPropValue p = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, which the cleanup
    // below relies on. A null message class asks for the default receive folder.
    if (SUCCEEDED(store->GetReceiveFolder(nullptr, 0, &cb, &inboxId, nullptr)) &&
        SUCCEEDED(store->OpenEntry(cb, inboxId, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                   reinterpret_cast<LPUNKNOWN*>(&inbox))) &&
        SUCCEEDED(inbox->CreateMessage(nullptr, 0, &m))) {
        SPropValue v{};
        v.ulPropTag = PR_SUBJECT_A;
        v.Value.lpszA = const_cast<LPSTR>(subject);
        ULONG n = 0;
        IAttach* a = nullptr;
        if (bAttachment && SUCCEEDED(m->CreateAttach(nullptr, 0, &n, &a))) {
            SPropValue av[3] = {};
            av[0].ulPropTag = PR_ATTACH_METHOD;
            av[0].Value.l = ATTACH_BY_VALUE;
            av[1].ulPropTag = PR_ATTACH_LONG_FILENAME_A;
            av[1].Value.lpszA = const_cast<LPSTR>("notes.txt");
            av[2].ulPropTag = PR_ATTACH_DATA_BIN;
            // The data is the 5 characters of "notes" without the closing zero.
            av[2].Value.bin = {5, reinterpret_cast<LPBYTE>(const_cast<char*>("notes"))};
            a->SetProps(3, av, nullptr);
            // An attachment becomes part of the stored message only when the message itself is
            // saved afterwards, so this save has to come before the one on the message.
            a->SaveChanges(0);
            a->Release();
        }
        // The message is saved before its entry ID is read, because a new message may have none
        // until then; KEEP_OPEN_READWRITE keeps the object usable for that read.
        if (SUCCEEDED(m->SetProps(1, &v, nullptr)) && SUCCEEDED(m->SaveChanges(KEEP_OPEN_READWRITE)) &&
            SUCCEEDED(HrGetOneProp(m, PR_ENTRYID, &p)))
            id.assign(p->Value.bin.lpb, p->Value.bin.lpb + p->Value.bin.cb);
    }
    // The bytes were copied into id, so the property can go. MAPIFreeBuffer accepts the null left
    // by an earlier failure.
    MAPIFreeBuffer(p);
    if (m) m->Release();
    if (inbox) inbox->Release();
    MAPIFreeBuffer(inboxId);
    return id;
}

// Runs queue 0 on the test's own thread: a test queues an item and calls ScanQueueRound directly,
// so each round's result and the queue count can be checked without waiting for a worker thread.
class QueueRounds : public StandInStoreSuite {
protected:

    void SetUp() override
    {
        g_nMaxScans = 1;
        // A failed ASSERT here skips the test body but not TearDown, which is why m_map starts as
        // null.
        ASSERT_EQ(S_OK, LogOn("alice", &m_r.pSession));
        ASSERT_EQ(S_OK, HrOpenExchangePrivateStore(m_r.pSession, &m_r.pPrivate));
        ASSERT_EQ(S_OK, m_r.pPrivate->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<LPVOID*>(&m_r.pManage)));
        m_map = new MessageStoreMap;
    }
    void TearDown() override
    {
        // The queues are global, so items left by a failed test are removed before they can reach
        // the next one.
        g_ScanQueues[0].DeleteAll();
        delete m_map;
    }

    // A queue item for a message of alice's mailbox.
    NotThread* Item(const std::vector<BYTE>& id)
    {
        // The item is made on the heap and handed to the queue as a raw pointer; a test may use
        // that pointer only while the item is still queued.
        auto* p = new NotThread;
        p->m_bPrivate = TRUE;
        p->m_ulObjType = MAPI_MESSAGE;
        p->m_strStoreDN = PrivateStoreDN().c_str();
        p->m_strObjectName = MailboxDN("alice").c_str();
        p->m_strSubject = "queued";
        p->SetEntryID(static_cast<ULONG>(id.size()), const_cast<BYTE*>(id.data()));
        return p;
    }

    QueueResources m_r;
    MessageStoreMap* m_map = nullptr;
};

TEST_F(QueueRounds, MessageOfAStoppedStoreIsTriedAgainAndThenBookedNotScanned)
{
    IMsgStore* store = nullptr;
    const std::string storeDN = PrivateStoreDN(), alice = MailboxDN("alice");
    ASSERT_EQ(S_OK, m_map->OpenMsgStore(m_r.pManage, m_r.pSession, storeDN.c_str(), alice.c_str(), &store));
    // The message has to be written while the store still runs; only then is the service stopped,
    // so that the round meets an existing message it cannot open.
    const std::vector<BYTE> id = NewInboxMessage(store, "arrived before the store stopped");
    store->Release();
    ASSERT_FALSE(id.empty());

    ServiceUnderTest is(exchange::kServiceIS);
    ASSERT_TRUE(is.Stop());
    NotThread* pItem = Item(id);
    ASSERT_NE(nullptr, g_ScanQueues[0].AddItem(pItem));
    EXPECT_EQ(QueueRound::Retried, ScanQueueRound(0, m_r));
    // The ASSERT protects the next line: pItem may be read only because the retry left it in the
    // queue.
    ASSERT_EQ(1, g_ScanQueues[0].GetCount());
    EXPECT_EQ(1, pItem->m_nAttempts);

    // Setting the count to its limit stands for all the failed attempts in between, and setting
    // m_dwNotBefore to the current tick makes the item due at once instead of after its waiting
    // time.
    pItem->m_nAttempts = kMaxAttempts;
    pItem->m_dwNotBefore = GetTickCount();
    EXPECT_EQ(QueueRound::NotScanned, ScanQueueRound(0, m_r));
    EXPECT_EQ(0, g_ScanQueues[0].GetCount());
    // An empty queue answers Idle, which also shows that the given-up item was not put back.
    EXPECT_EQ(QueueRound::Idle, ScanQueueRound(0, m_r));
    // The store service is started again for the tests that follow.
    ASSERT_TRUE(is.Start());
}

TEST_F(QueueRounds, MessageNoLongerInTheStoreIsFinished)
{
    IMsgStore* store = nullptr;
    const std::string storeDN = PrivateStoreDN(), alice = MailboxDN("alice");
    ASSERT_EQ(S_OK, m_map->OpenMsgStore(m_r.pManage, m_r.pSession, storeDN.c_str(), alice.c_str(), &store));
    std::vector<BYTE> id = NewInboxMessage(store, "deleted before its scan");
    ASSERT_FALSE(id.empty());
    ULONG cb = 0, type = 0;
    LPENTRYID inboxId = nullptr;
    IMAPIFolder* inbox = nullptr;
    ASSERT_EQ(S_OK, store->GetReceiveFolder(nullptr, 0, &cb, &inboxId, nullptr));
    ASSERT_EQ(S_OK, store->OpenEntry(cb, inboxId, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                     reinterpret_cast<LPUNKNOWN*>(&inbox)));
    // SBinary points into id's own storage, so id is not const here and has to stay unchanged
    // until DeleteMessages returns.
    SBinary bin{static_cast<ULONG>(id.size()), id.data()};
    ENTRYLIST list{1, &bin};
    ASSERT_EQ(S_OK, inbox->DeleteMessages(&list, 0, nullptr, 0));
    inbox->Release();
    MAPIFreeBuffer(inboxId);
    store->Release();

    ASSERT_NE(nullptr, g_ScanQueues[0].AddItem(Item(id)));
    // Deletion is final, unlike a stopped store: the round ends the item as Finished and does not
    // keep it for another attempt.
    EXPECT_EQ(QueueRound::Finished, ScanQueueRound(0, m_r));
    EXPECT_EQ(0, g_ScanQueues[0].GetCount());
}

// The worker drains its queues for its stop with notifications suspended:
// what is still queued is scanned (here by the recording scan DLL), not
// taken off unscanned.
TEST_F(QueueRounds, MessageQueuedAtTheStopIsScanned)
{
    const std::string bin = testkit::BinDir();
    HKEY k;
    // The library path has to be in the registry before CBodyScanInterface::Init, which loads the
    // scan DLL named there.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    const std::string lib = bin + "scanfake\\CVXVS.DLL";
    // The size counts the closing zero, as REG_SZ data requires.
    RegSetValueExA(k, exchange::kPestscanLibrary, 0, REG_SZ, reinterpret_cast<const BYTE*>(lib.c_str()),
                   static_cast<DWORD>(lib.size() + 1));
    RegCloseKey(k);
    ASSERT_EQ(S_OK, CBodyScanInterface::Init());
    // GetModuleHandleA loads nothing; it finds the DLL only because Init has already loaded it
    // from the same path.
    auto of = reinterpret_cast<PFN_FakeScanRecordOf>(GetProcAddress(GetModuleHandleA(lib.c_str()), "FakeScanRecordOf"));
    ASSERT_NE(nullptr, of);
    FakeScanRecord* pStoreScan = of();
    CConfigObject config;
    config.SetProperty(PR_OA_ATT_SCANOPT, ULONG(3));
    // The global points at a local object, so it is set back to null before the test returns.
    g_pScanConfig = &config;

    IMsgStore* store = nullptr;
    const std::string storeDN = PrivateStoreDN(), alice = MailboxDN("alice");
    ASSERT_EQ(S_OK, m_map->OpenMsgStore(m_r.pManage, m_r.pSession, storeDN.c_str(), alice.c_str(), &store));
    const std::vector<BYTE> id = NewInboxMessage(store, "queued at the stop", true);
    store->Release();
    ASSERT_FALSE(id.empty());
    // The record may already hold earlier scans, so the test compares against this count and not
    // against zero.
    const int nBefore = pStoreScan->nScans;
    // Suspended before the item is added, so that both the queuing and the round run under the
    // condition of a stopping worker.
    g_bSuspendNotifications = 1;
    ASSERT_NE(nullptr, g_ScanQueues[0].AddItem(Item(id)));
    EXPECT_EQ(QueueRound::Finished, ScanQueueRound(0, m_r));
    g_bSuspendNotifications = 0;
    // Exactly one more scan proves that the message was really scanned; Finished alone would also
    // be the answer for a message gone from the store.
    EXPECT_EQ(nBefore + 1, pStoreScan->nScans);
    g_pScanConfig = nullptr;
    CBodyScanInterface::Term();
}

}  // namespace
