// Messages per second delivered into the stand-in store over SMTP, with the
// product's scanning on (the scanning service running: the ESE shim scans
// each body and attachment as the store writes it) and off (the service
// stopped: the scan DLLs stay loaded and pass everything), on the same
// messages, by one client and by 8 at once. Off and on take turns in the
// order off, on, on, off in the same run, so both see a store of about the
// same size and neither always goes first, each batch after an untimed
// warm-up; the medians of the batches and their ratio (on over off, in time
// per message) are the counters. The product is installed as the end-to-end scenario
// installs it; a small SMTP client of its own sends, so the figure is the
// store's and not a client program's start-up.
#include "BsCaller.h"
#include "RatioReporter.h"
#include "Scenario.h"
#include "StoreTestKit.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

e2e::Installation g_product;
bool g_scanning = false;  // the state the last batch ran in
const char kTo[] = "bench@corp.test";

// One SMTP transaction on a connection of its own; false with `error`.
class SmtpClient {
public:
    ~SmtpClient()
    {
        if (m_s != INVALID_SOCKET) closesocket(m_s);
    }
    bool Deliver(unsigned short port, const std::string& message, std::string& error)
    {
        m_s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_s == INVALID_SOCKET || connect(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error = "cannot connect: " + std::to_string(WSAGetLastError());
            return false;
        }
        return Expect(220, error) && Say("EHLO bench\r\n", 250, error) &&
               Say("MAIL FROM:<alice@example.org>\r\n", 250, error) &&
               Say(std::string("RCPT TO:<") + kTo + ">\r\n", 250, error) && Say("DATA\r\n", 354, error) &&
               Say(message + "\r\n.\r\n", 250, error) && Say("QUIT\r\n", 221, error);
    }

private:
    bool Say(const std::string& text, int code, std::string& error)
    {
        for (size_t at = 0; at < text.size();) {
            int n = send(m_s, text.data() + at, static_cast<int>(text.size() - at), 0);
            if (n <= 0) {
                error = "send failed";
                return false;
            }
            at += static_cast<size_t>(n);
        }
        return Expect(code, error);
    }
    // Reads reply lines up to the last of the reply ("NNN text").
    bool Expect(int code, std::string& error)
    {
        for (;;) {
            size_t end = m_in.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_in.substr(0, end);
                m_in.erase(0, end + 2);
                if (line.size() >= 4 && line[3] == '-') continue;
                if (std::atoi(line.c_str()) == code) return true;
                error = "the store replied: " + line;
                return false;
            }
            char buf[512];
            int n = recv(m_s, buf, sizeof buf, 0);
            if (n <= 0) {
                error = "connection closed";
                return false;
            }
            m_in.append(buf, static_cast<size_t>(n));
        }
    }
    SOCKET m_s = INVALID_SOCKET;
    std::string m_in;
};

// A clean message: a short body and one text attachment of `size` bytes.
std::string Message(size_t size)
{
    std::string text;
    while (text.size() < size) text += "The quarterly figures are attached for review. ";
    text.resize(size);
    return storekit::MimeWithAttachments(kTo, "Quarterly figures", {{"figures.txt", text}});
}

// Messages per second for `count` messages sent by `clients` at once; 0
// with `error` when one failed.
double Batch(const std::string& message, int count, int clients, std::string& error)
{
    std::vector<std::thread> senders;
    std::vector<std::string> errors(static_cast<size_t>(clients));
    const DWORD start = GetTickCount();
    for (int c = 0; c < clients; ++c)
        senders.emplace_back([&, c] {
            for (int i = c; i < count && errors[static_cast<size_t>(c)].empty(); i += clients) {
                SmtpClient client;
                client.Deliver(g_product.SmtpPort(), message, errors[static_cast<size_t>(c)]);
            }
        });
    for (std::thread& t : senders) t.join();
    const DWORD spent = GetTickCount() - start;
    for (const std::string& e : errors)
        if (!e.empty()) {
            error = e;
            return 0;
        }
    return count * 1000.0 / (spent ? spent : 1);
}

// One iteration: kRounds rounds of batches in the order off, on, on, off, so
// neither side always runs first or on the larger store. After each change
// of the service's state a warm-up batch goes in untimed (the scan DLLs'
// engine loaded, its sessions with the daemon open, the store's tables
// read), then the timed batch; the start and stop are not timed either.
void BM_Deliver(benchmark::State& state)
{
    constexpr int kRounds = 2, kBatch = 40;
    const std::string message = Message(static_cast<size_t>(state.range(0)));
    const int clients = static_cast<int>(state.range(1));
    const int warmUp = 2 * clients;
    std::vector<double> off, on;
    std::string error;
    for (auto _ : state) {
        for (int round = 0; round < kRounds && error.empty(); ++round)
            for (bool scanning : {false, true, true, false}) {
                state.PauseTiming();
                // Warmed up after each change and before a row's first batch.
                if (scanning != g_scanning || (off.empty() && on.empty())) {
                    if (!(scanning ? g_product.StartScanning(error) : g_product.StopScanning()) && error.empty())
                        error = "the scanning service did not stop";
                    g_scanning = scanning;
                    if (error.empty()) Batch(message, warmUp, clients, error);
                }
                state.ResumeTiming();
                if (!error.empty()) break;
                const double rate = Batch(message, kBatch, clients, error);
                (scanning ? on : off).push_back(rate);
            }
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double offRate = bench::RatioReporter::Median(off), onRate = bench::RatioReporter::Median(on);
    state.counters["off/s"] = offRate;
    state.counters["on/s"] = onRate;
    state.counters["on_vs_off"] = onRate > 0 ? offRate / onRate : 0;
}
BENCHMARK(BM_Deliver)
    ->ArgNames({"bytes", "clients"})
    ->Args({4096, 1})
    ->Args({262144, 1})
    ->Args({4096, 8})
    ->Args({262144, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    std::string error;
    auto progress = [](const std::string& line) { std::fprintf(stderr, "... %s\n", line.c_str()); };
    if (!g_product.Install(progress, error) || !g_product.StartStore(error)) {
        std::fprintf(stderr, "store_bench: %s\n", error.c_str());
        return 1;
    }
    auto [created, text] = storekit::RunTool(std::string("C:\\exchsrvr\\bin\\mailbox.exe --create ") + kTo + " Bench");
    if (created != 0) {
        std::fprintf(stderr, "store_bench: cannot create the mailbox: %s\n", text.c_str());
        g_product.StopAll();
        return 1;
    }
    // Scanning on must catch something: one EICAR message is filed into the
    // quarantine before anything is timed.
    SmtpClient probe;
    const size_t before = e2e::Quarantined().size();
    g_scanning = true;
    if (!g_product.StartScanning(error) ||
        !probe.Deliver(g_product.SmtpPort(), storekit::MimeWithAttachments(kTo, "Probe", {{"eicar.com", BsEicar()}}),
                       error)) {
        std::fprintf(stderr, "store_bench: %s\n", error.c_str());
        g_product.StopAll();
        return 1;
    }
    const DWORD start = GetTickCount();
    while (e2e::Quarantined().size() == before && GetTickCount() - start < 60000) Sleep(100);
    if (e2e::Quarantined().size() == before) {
        std::fprintf(stderr, "store_bench: with scanning on, an EICAR attachment was not quarantined\n");
        g_product.StopAll();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_product.StopAll();
    WSACleanup();
    return 0;
}
