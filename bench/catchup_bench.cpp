// The worker's catch-up and the cost its mark adds per message, in this
// process over the stand-in server (the queue code without the worker's
// window, as monitor/tests/scanqueue_test runs it). alice's Inbox gets 10000
// messages (an argument after the benchmark flags changes the count); the
// mark holds all but the newest 100.
// - BM_CatchUp/mark:1: one catch-up of the mailbox as the worker runs it at
//   its start (the Inbox's contents read, the mark loaded, the 100 messages
//   it lacks queued); mark:0 the same with no mark (the last 1000 queued).
// - BM_QueueMessage/mark:0 and mark:1: the steady-state bookkeeping of one
//   notified message, queued and finished, without and with its entry id
//   appended to the mark; the scan itself (milliseconds, bench/monitor_bench)
//   is left out, so the ratio is the mark's share of the bookkeeping only.
#include <windows.h>

#include "AdviseSink.h"
#include "Edk.h"
#include "ExchangeNames.h"
#include "ListenMarks.h"
#include "MapiTestLogon.h"
#include "RatioReporter.h"
#include "ScanQueue.h"
#include "edkmdb.h"

#include <mapix.h>
#include <mapiutil.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string PrivateStoreDN()
{
    return "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" + TestComputerName() + "/cn=Microsoft Private MDB";
}

int g_messages = 10000;
constexpr int kNew = 100;
CAdviseSink* g_pSink = nullptr;
std::vector<std::string> g_ids;  // the Inbox's entry ids, the oldest first

// alice's Inbox filled to g_messages; false when it could not be.
bool FillInbox(IMsgStore* store)
{
    ULONG cb = 0, type = 0;
    LPENTRYID inboxId = nullptr;
    IMAPIFolder* inbox = nullptr;
    if (FAILED(store->GetReceiveFolder(nullptr, 0, &cb, &inboxId, nullptr)) ||
        FAILED(store->OpenEntry(cb, inboxId, &IID_IMAPIFolder, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&inbox))))
        return false;
    MAPIFreeBuffer(inboxId);
    bool ok = true;
    for (int i = 0; ok && i < g_messages; ++i) {
        IMessage* m = nullptr;
        ok = SUCCEEDED(inbox->CreateMessage(nullptr, 0, &m));
        if (!ok) break;
        const std::string subject = "Backlog " + std::to_string(i);
        SPropValue v[2] = {};
        v[0].ulPropTag = PR_SUBJECT_A;
        v[0].Value.lpszA = const_cast<LPSTR>(subject.c_str());
        v[1].ulPropTag = PR_MESSAGE_CLASS_A;
        v[1].Value.lpszA = const_cast<LPSTR>("IPM.Note");
        ok = SUCCEEDED(m->SetProps(2, v, nullptr)) && SUCCEEDED(m->SaveChanges(0));
        m->Release();
    }
    IMAPITable* table = nullptr;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    if (ok && SUCCEEDED(inbox->GetContentsTable(0, &table)) &&
        SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows)))
        for (ULONG i = 0; i < rows->cRows; ++i)
            g_ids.push_back(listenmarks::IdText(rows->aRow[i].lpProps[0].Value.bin.cb,
                                                rows->aRow[i].lpProps[0].Value.bin.lpb));
    if (rows) FreeProws(rows);
    if (table) table->Release();
    inbox->Release();
    return ok && static_cast<int>(g_ids.size()) >= g_messages;
}

void SetMark(bool bMark)
{
    DeleteFileA(listenmarks::MarkFile(g_pSink->m_strObjectName));
    if (bMark) listenmarks::Rewrite(g_pSink->m_strObjectName, {g_ids.begin(), g_ids.end() - kNew});
}

void BM_CatchUp(benchmark::State& state)
{
    SetMark(state.range(0) != 0);
    const HRESULT expected = state.range(0) ? kNew : static_cast<HRESULT>(listenmarks::kWindowWithoutMark);
    for (auto _ : state) {
        const HRESULT hr = listenmarks::CatchUp(g_pSink);
        state.PauseTiming();
        g_ScanQueues[0].DeleteAll();
        state.ResumeTiming();
        if (hr != expected) {
            state.SkipWithError(("the catch-up queued " + std::to_string(hr)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QueueMessage(benchmark::State& state)
{
    SetMark(false);
    const bool bMark = state.range(0) != 0;
    size_t n = 0;
    for (auto _ : state) {
        const std::string& id = g_ids[n++ % g_ids.size()];
        std::vector<BYTE> bytes(id.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(std::stoi(id.substr(2 * i, 2), nullptr, 16));
        auto* pItem = new NotThread;
        pItem->m_bPrivate = TRUE;
        pItem->m_strObjectName = g_pSink->m_strObjectName;
        pItem->SetEntryID(static_cast<ULONG>(bytes.size()), bytes.data());
        if (!AddToQueue(pItem)) {
            delete pItem;
            state.SkipWithError("not queued");
            break;
        }
        POSITION pos = nullptr;
        NotThread* pDue = g_ScanQueues[0].PeekDue(GetTickCount(), TRUE, &pos);
        if (bMark) listenmarks::Scanned(pDue->m_strObjectName, pDue->m_cbEntryID, pDue->m_lpEntryID);
        g_ScanQueues[0].Retire(pos);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1) g_messages = std::atoi(argv[1]);
    if (g_messages <= kNew) {
        std::fprintf(stderr, "usage: catchup_bench [benchmark flags] [messages, more than %d]\n", kNew);
        return 2;
    }
    if (!ServiceUnderTest(exchange::kServiceDS).Start() || !ServiceUnderTest(exchange::kServiceIS).Start()) {
        std::fprintf(stderr, "catchup_bench: the stand-in server did not start\n");
        return 1;
    }
    MAPIInitialize(nullptr);
    IMAPISession* session = nullptr;
    IMsgStore* priv = nullptr;
    IExchangeManageStore* manage = nullptr;
    LPENTRYID storeId = nullptr;
    ULONG cbStore = 0;
    IMsgStore* store = nullptr;
    const std::string alice = MailboxDN("alice");
    if (FAILED(LogOn("alice", &session)) || FAILED(HrOpenExchangePrivateStore(session, &priv)) ||
        FAILED(priv->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<LPVOID*>(&manage))) ||
        FAILED(manage->CreateStoreEntryID(const_cast<LPSTR>(PrivateStoreDN().c_str()), const_cast<LPSTR>(alice.c_str()),
                                          OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, &cbStore, &storeId)) ||
        FAILED(session->OpenMsgStore(0, cbStore, storeId, nullptr, MDB_NO_DIALOG | MAPI_BEST_ACCESS, &store))) {
        std::fprintf(stderr, "catchup_bench: alice's mailbox could not be opened\n");
        return 1;
    }
    MAPIFreeBuffer(storeId);
    const DWORD t0 = GetTickCount();
    if (!FillInbox(store)) {
        std::fprintf(stderr, "catchup_bench: the Inbox could not be filled\n");
        return 1;
    }
    std::printf("%d messages written in %lu ms\n", g_messages, static_cast<unsigned long>(GetTickCount() - t0));
    g_nMaxScans = 1;
    g_pSink = new CAdviseSink(1, store, session, FALSE);
    g_pSink->SetObjectName(alice.c_str());
    g_pSink->SetStoreDN(PrivateStoreDN().c_str());
    for (int round = 0; round < 3; ++round)
        for (int mark : {1, 0}) {
            benchmark::RegisterBenchmark("BM_CatchUp", BM_CatchUp)->ArgName("mark")->Arg(mark)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_QueueMessage", BM_QueueMessage)
                ->ArgName("mark")
                ->Arg(mark)
                ->Unit(benchmark::kMicrosecond);
        }
    bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_CatchUp/mark:0", "BM_CatchUp/mark:1"}, {"BM_QueueMessage/mark:1", "BM_QueueMessage/mark:0"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_pSink->Release();
    return 0;
}
