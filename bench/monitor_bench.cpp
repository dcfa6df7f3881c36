// Messages per second that the store monitor worker drains from a backlog,
// with 1 and with 4 scan queues, interleaved round by round: each round
// starts the worker (MaxScans = n) from its product folder and scans one
// message, so its sessions are open; then it holds the scanning daemon
// (SIGSTOP through the host's kill), delivers the messages over SMTP (a text
// body and one small attachment each, both scanned by the worker) until all
// are queued, lets the daemon go on and times only the drain (manual time).
// The drain ends by what the worker does anyway: the last message of each
// queue (the backlog's last n, queued one to each queue in turn) carries the
// EICAR test file, and the drain is over when each of them has its
// attachment replaced in the store, read every 20 ms through a session of
// this program's own. Traces go where the product sends them, with nothing
// of the benchmark's waiting on each record: the log is read (every 50 ms)
// only outside the timed drain, to see the backlog queued and, afterwards,
// every message finished. The medians and their ratio (4 queues over 1) are
// printed last. Needs a scanning daemon (tools/clamd, which gives
// CVX_CLAMD_PID).
#include <winsock2.h>
#include <windows.h>

#include "BsCaller.h"
#include "Edk.h"
#include "MapiTestLogon.h"
#include "RatioReporter.h"
#include "ExchangeNames.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "SmtpTestClient.h"
#include "StoreTestKit.h"
#include "TestKit.h"

#include <mapix.h>
#include <mapiutil.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

std::string Subject(int queues, int round, int i)
{
    return "Bench " + std::to_string(queues) + "/" + std::to_string(round) + "/" + std::to_string(i);
}

void Deliver(const std::string& subject, bool infected)
{
    SendSmtp("carol@outside.example", {kAliceAddress},
             storekit::MimeWithAttachments(kAliceAddress, subject,
                                           {{"report.txt", infected ? BsEicar() : "Quarterly figures.\r\n"}}));
}

// The marked messages of one round in alice's mailbox, found by subject
// before the drain; Replaced() tells whether each has its attachment
// replaced by now.
class Markers {
public:
    Markers()
    {
        if (FAILED(LogOn("alice", &m_session)) || FAILED(HrOpenExchangePrivateStore(m_session, &m_box))) return;
        ULONG cb = 0, type = 0;
        LPENTRYID id = nullptr;
        if (SUCCEEDED(m_box->GetReceiveFolder(nullptr, 0, &cb, &id, nullptr)))
            m_box->OpenEntry(cb, id, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&m_inbox));
        MAPIFreeBuffer(id);
    }
    ~Markers()
    {
        if (m_inbox) m_inbox->Release();
        if (m_box) m_box->Release();
        if (m_session) m_session->Release();
    }
    // False unless every subject was found.
    bool Find(const std::vector<std::string>& subjects)
    {
        IMAPITable* contents = nullptr;
        LPSRowSet rows = nullptr;
        SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
        if (m_inbox && SUCCEEDED(m_inbox->GetContentsTable(0, &contents)))
            HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            const SPropValue* p = rows->aRow[i].lpProps;
            if (p[1].ulPropTag != PR_SUBJECT_A) continue;
            for (const std::string& s : subjects)
                if (s == p[1].Value.lpszA)
                    m_ids.emplace_back(reinterpret_cast<char*>(p[0].Value.bin.lpb), p[0].Value.bin.cb);
        }
        if (rows) FreeProws(rows);
        if (contents) contents->Release();
        return m_ids.size() == subjects.size();
    }
    bool Replaced()
    {
        while (!m_ids.empty() && AttachmentReplaced(m_ids.back())) m_ids.pop_back();
        return m_ids.empty();
    }

private:
    bool AttachmentReplaced(std::string& id)
    {
        IMessage* m = nullptr;
        IAttach* a = nullptr;
        LPSPropValue data = nullptr;
        ULONG type = 0;
        bool replaced = false;
        if (SUCCEEDED(m_box->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                                       0, &type, reinterpret_cast<LPUNKNOWN*>(&m))) &&
            SUCCEEDED(m->OpenAttach(0, nullptr, 0, &a)) && SUCCEEDED(HrGetOneProp(a, PR_ATTACH_DATA_BIN, &data)))
            replaced = std::string(reinterpret_cast<char*>(data->Value.bin.lpb), data->Value.bin.cb)
                           .find("EICAR-STANDARD") == std::string::npos;
        MAPIFreeBuffer(data);
        if (a) a->Release();
        if (m) m->Release();
        return replaced;
    }

    IMAPISession* m_session = nullptr;
    IMsgStore* m_box = nullptr;
    IMAPIFolder* m_inbox = nullptr;
    std::vector<std::string> m_ids;
};

void BM_DrainBacklog(benchmark::State& state)
{
    static int round = 0;
    const int queues = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ++round;
        SetProductValue("MaxScans", static_cast<DWORD>(queues));
        gadrelin::MonitorWorker worker;
        if (!StartWorker(worker, g_folder)) {
            state.SkipWithError("the worker did not start");
            break;
        }
        const int warm = g_log->Count(kFinished);
        Deliver(Subject(queues, round, -1), false);
        if (!g_log->WaitFor(kFinished, warm + 1, 120000)) {
            state.SkipWithError("the first message was not scanned");
            break;
        }
        const int queued = g_log->Count(kQueued), before = g_log->Count(kFinished);
        if (!SignalDaemon("STOP")) {
            state.SkipWithError("the daemon could not be held (run under tools/clamd)");
            break;
        }
        std::vector<std::string> marked;
        for (int i = 0; i < g_messages; ++i) {
            const bool last = i >= g_messages - queues;
            Deliver(Subject(queues, round, i), last);
            if (last) marked.push_back(Subject(queues, round, i));
        }
        Markers markers;
        const bool all = g_log->WaitFor(kQueued, queued + g_messages, 300000) && markers.Find(marked);
        SignalDaemon("CONT");
        const DWORD start = GetTickCount();
        bool done = all;
        while (done && !markers.Replaced()) {
            if (GetTickCount() - start > 900000) done = false;
            Sleep(20);
        }
        state.SetIterationTime((GetTickCount() - start) / 1000.0);
        // Every message, not only the marked ones, was scanned.
        done = done && g_log->WaitFor(kFinished, before + g_messages, 120000);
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
    LogWatch log(false);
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
