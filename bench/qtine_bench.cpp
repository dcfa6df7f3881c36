// Items filed per second of real time by the quarantine round from a work
// folder of 1000 cases (folder quarantine), as the service's quarantine
// thread files them once installed: the stand-in server running, the
// thread's agent session and default store, its quarantine-log client
// ("Fernwick.QTine"), the traces and log records going to the log database
// (jotwell's destination, as the service makes it), and an alert mail to the
// administrator submitted for each case. The goal is 1000 a second. Not a
// test; run by hand (README.md).
#include "AVSess.h"
#include "MapiTestLogon.h"
#include "QtLogClient.h"
#include "QtineTestKit.h"
#include "QuarantineThread.h"
#include "ServiceUnderTest.h"
#include "TraceLib.h"
#include "TraceToDB.h"

#include "Edk.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

int g_items = 1000;
IMAPISession* g_session = nullptr;
IMsgStore* g_store = nullptr;
CQtLogClient* g_logClient = nullptr;

void BM_QuarantineRound1000(benchmark::State& state)
{
    const int kItems = g_items;
    const std::string data(20000, 'd');
    for (auto _ : state) {
        state.PauseTiming();
        qtinetest::Service svc;
        svc.config.SetProperty(PR_MSGOPTSOAADMIN, 7ul);  // administrators, sender, recipients
        svc.config.m_NotifyList.AddTail(new CNotifyObject("", "Administrator", "EX", nullptr, 0, ""));
        for (int i = 0; i < kItems; ++i) qtinetest::WriteCase(svc.work, qtinetest::Ticket(i), data);
        state.ResumeTiming();
        BOOL pending = FALSE;
        ProcessQuarantineRound(svc.links, g_session, g_logClient, g_store, &pending);
        if (pending || !svc.Files("*.hdr").empty() || !svc.Files("*.wrk").empty()) {
            const std::string why = "cases were left in the work folder (" + std::to_string(svc.Files("*.hdr").size()) +
                                    " headers, " + std::to_string(svc.Files("*.wrk").size()) + " claimed" +
                                    (pending ? ", an alert pending)" : ")");
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_QuarantineRound1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

// qtine_bench [benchmark flags] [cases per round, 1000]
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1) g_items = std::atoi(argv[1]);
    if (g_items <= 0) {
        std::fprintf(stderr, "usage: qtine_bench [benchmark flags] [cases]\n");
        return 2;
    }
    CreateLogContextA("qtine_bench", "1");
    TraceDestination* dbLogger = CreateADBLoggerA("");
    OleInitialize(nullptr);
    if (!ServiceUnderTest("MSExchangeDS").Start() || !ServiceUnderTest("MSExchangeIS").Start() ||
        FAILED(MAPIInitialize(nullptr))) {
        std::fprintf(stderr, "qtine_bench: the stand-in server did not start\n");
        return 1;
    }
    IMAPISession* admin = nullptr;  // the first logon makes the mailbox
    if (FAILED(LogOn("Administrator", &admin))) {
        std::fprintf(stderr, "qtine_bench: no Administrator mailbox\n");
        return 1;
    }
    admin->Release();
    // The quarantine thread's agent session and store, and its log client.
    AVSess agent("");
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    if (FAILED(agent.hrCreate(&g_session)) || !g_session || FAILED(HrMAPIFindDefaultMsgStore(g_session, &cb, &eid)) ||
        FAILED(g_session->OpenMsgStore(0, cb, eid, nullptr, MDB_WRITE | MAPI_DEFERRED_ERRORS, &g_store))) {
        std::fprintf(stderr, "qtine_bench: the agent session did not open\n");
        return 1;
    }
    MAPIFreeBuffer(eid);
    g_logClient = new CQtLogClient;
    if (!g_logClient->HasObject()) {
        std::fprintf(stderr, "qtine_bench: no quarantine-log object (Fernwick.QTine)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_logClient;
    g_store->Release();
    g_session->Logoff(0, 0, 0);
    g_session->Release();
    MAPIUninitialize();
    OleUninitialize();
    if (dbLogger) DeleteDBLogger(dbLogger);
    return 0;
}
