// Messages per second that the store monitor worker scans on arrival, with
// 1 and with 4 scan queues: each iteration starts the worker (MaxScans = n)
// from its product folder, delivers the messages over SMTP (a text body and
// one small attachment each, both scanned by the worker) and times from the
// first delivery to the last queue item finished (manual time); the
// delivery alone is reported beside it. Needs a scanning daemon.
#include <winsock2.h>
#include <windows.h>

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "SmtpTestClient.h"
#include "StoreTestKit.h"

#include <mapix.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace scankit;

namespace {

int g_messages = 100;
std::string g_folder;
LogWatch* g_log = nullptr;

void BM_ScanOnArrival(benchmark::State& state)
{
    const int queues = static_cast<int>(state.range(0));
    double delivering = 0;
    for (auto _ : state) {
        SetProductValue("MaxScans", static_cast<DWORD>(queues));
        gadrelin::MonitorWorker worker;
        if (!StartWorker(worker, g_folder)) {
            state.SkipWithError("the worker did not start");
            break;
        }
        const int before = g_log->Count(kFinished);
        const DWORD start = GetTickCount();
        for (int i = 0; i < g_messages; ++i) {
            const std::string subject = "Bench " + std::to_string(queues) + "/" + std::to_string(i);
            SendSmtp("carol@outside.example", {kAliceAddress},
                     storekit::MimeWithAttachments(kAliceAddress, subject, {{"report.txt", "Quarterly figures.\r\n"}}));
        }
        delivering += (GetTickCount() - start) / 1000.0;
        const bool done = g_log->WaitFor(kFinished, before + g_messages, 900000);
        state.SetIterationTime((GetTickCount() - start) / 1000.0);
        worker.Stop(120000);
        if (!done) {
            state.SkipWithError("not every message was scanned within 900 s");
            break;
        }
    }
    const double n = static_cast<double>(g_messages) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.counters["delivered/s"] = delivering > 0 ? n / delivering : 0;
}
BENCHMARK(BM_ScanOnArrival)->ArgName("queues")->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// monitor_bench [benchmark flags] [messages per iteration, 100]
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1) g_messages = std::atoi(argv[1]);
    if (g_messages <= 0) {
        std::fprintf(stderr, "usage: monitor_bench [benchmark flags] [messages]\n");
        return 2;
    }
    SetProductValue("TestWaitDivisor", 10);
    if (!ServiceUnderTest(exchange::kServiceDS).Start() || !ServiceUnderTest(exchange::kServiceIS).Start()) {
        std::fprintf(stderr, "monitor_bench: the stand-in server did not start\n");
        return 1;
    }
    MAPIInitialize(nullptr);
    bool ok = false;
    g_folder = InstallProduct(ok);
    OnAccess onAccess;
    if (!ok || !onAccess.Ok() || FAILED(SaveMapiScanConfig())) {
        std::fprintf(stderr, "monitor_bench: the product could not be installed\n");
        return 1;
    }
    LogWatch log;
    g_log = &log;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MAPIUninitialize();
    return 0;
}
