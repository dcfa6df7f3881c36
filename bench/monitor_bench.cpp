// Messages per second that the store monitor worker drains from a backlog,
// with 1 and with 4 scan queues, interleaved round by round: each round
// starts the worker (MaxScans = n) from its product folder and scans one
// message, so its sessions are open; then it holds the scanning daemon
// (SIGSTOP through the host's kill), delivers the messages over SMTP (a text
// body and one small attachment each, both scanned by the worker) until all
// are queued, lets the daemon go on and times only the drain, from then to
// the last queue item finished (manual time). The medians and their ratio
// (4 queues over 1) are printed last. Needs a scanning daemon (tools/clamd,
// which gives CVX_CLAMD_PID).
#include <winsock2.h>
#include <windows.h>

#include "BsCaller.h"
#include "RatioReporter.h"
#include "ExchangeNames.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "SmtpTestClient.h"
#include "StoreTestKit.h"
#include "TestKit.h"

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
constexpr char kQueued[] = "<AddToQueue>Finished adding to queue";

// Sends the signal to the scanning daemon through the host's kill; false
// when it cannot. Wine gives no handle to wait on for a host program, so the
// shell leaves a file once kill has returned, and that is waited for.
bool SignalDaemon(const char* signal)
{
    char pid[32] = {};
    if (GetEnvironmentVariableA("CVX_CLAMD_PID", pid, sizeof pid) == 0) return false;
    const std::string marker = "/tmp/cvx-monitor-bench-" + std::to_string(GetCurrentProcessId()) + "-" + signal;
    std::string seen = "Z:" + marker;
    for (char& c : seen)
        if (c == '/') c = '\\';
    DeleteFileA(seen.c_str());
    std::string command = std::string("Z:\\bin\\sh -c \"kill -") + signal + " " + pid + " && : > " + marker + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const bool done =
        testkit::WaitUntil([&] { return GetFileAttributesA(seen.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000);
    DeleteFileA(seen.c_str());
    return done;
}

void Deliver(int queues, int i)
{
    const std::string subject =
        "Bench " + std::to_string(queues) + "/" + std::to_string(GetTickCount()) + "/" + std::to_string(i);
    SendSmtp("carol@outside.example", {kAliceAddress},
             storekit::MimeWithAttachments(kAliceAddress, subject, {{"report.txt", "Quarterly figures.\r\n"}}));
}

void BM_DrainBacklog(benchmark::State& state)
{
    const int queues = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SetProductValue("MaxScans", static_cast<DWORD>(queues));
        gadrelin::MonitorWorker worker;
        if (!StartWorker(worker, g_folder)) {
            state.SkipWithError("the worker did not start");
            break;
        }
        const int warm = g_log->Count(kFinished);
        Deliver(queues, -1);
        if (!g_log->WaitFor(kFinished, warm + 1, 120000)) {
            state.SkipWithError("the first message was not scanned");
            break;
        }
        const int queued = g_log->Count(kQueued), before = g_log->Count(kFinished);
        if (!SignalDaemon("STOP")) {
            state.SkipWithError("the daemon could not be held (run under tools/clamd)");
            break;
        }
        for (int i = 0; i < g_messages; ++i) Deliver(queues, i);
        const bool all = g_log->WaitFor(kQueued, queued + g_messages, 300000);
        SignalDaemon("CONT");
        const DWORD start = GetTickCount();
        const bool done = all && g_log->WaitFor(kFinished, before + g_messages, 900000);
        state.SetIterationTime((GetTickCount() - start) / 1000.0);
        worker.Stop(120000);
        if (!done) {
            state.SkipWithError(all ? "the backlog was not scanned within 900 s" : "not every message was queued");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(g_messages) * static_cast<int64_t>(state.iterations()));
}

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
    // Rounds of 1 and 4 queues in turn.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round)
        for (int queues : {1, 4})
            benchmark::RegisterBenchmark("BM_DrainBacklog", BM_DrainBacklog)
                ->ArgName("queues")
                ->Arg(queues)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    bench::RatioReporter reporter(
        std::vector<std::pair<std::string, std::string>>{{"BM_DrainBacklog/queues:1", "BM_DrainBacklog/queues:4"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);

    benchmark::Shutdown();
    MAPIUninitialize();
    return 0;
}
