// Scanning during an update: messages whose body carries the EICAR test file
// are delivered by three senders at once into the stand-in store (the ESE shim
// scans each body as the store writes it) while the update service runs
// "REMOTE PATCH" from tools/ftpd's server, which takes the global scanner
// lock, swaps the DAT set and lets the engine holders load it again. Every
// message of the window is then read back and counted by what the recipient
// finds: caught (the alert text), not scannable (held with the
// could-not-be-scanned text), passed as clean (the test file intact,
// which must never happen). The counts and the window's length are the
// benchmark's output.
#include "BsCaller.h"
#include "FreshelKit.h"
#include "ProductKey.h"
#include "Scenario.h"
#include "StoreTestKit.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kServer[] = "C:\\exchsrvr\\bin\\";
const char kSubject[] = "Update window ";

struct Counts {
    int sent = 0, refused = 0, caught = 0, unscannable = 0, passedUnscanned = 0, other = 0, missing = 0;
};

// What the recipient finds of each message of the window.
Counts Classify(int sent)
{
    Counts c;
    c.sent = sent;
    std::string listing = storekit::RunTool(std::string(kServer) + "mailbox.exe --read " + e2e::kRecipient).second;
    std::istringstream in(listing);
    std::string subject, body;
    int found = 0;
    auto flush = [&] {
        if (subject.rfind(kSubject, 0) != 0) return;
        ++found;
        if (body.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") != std::string::npos)
            ++c.passedUnscanned;
        else if (body.find("could not be scanned") != std::string::npos)
            ++c.unscannable;
        else if (body.find("was infected with") != std::string::npos)
            ++c.caught;
        else
            ++c.other;
    };
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("Message: ", 0) == 0) {
            flush();
            subject.clear(), body.clear();
        } else if (l.rfind("Subject: ", 0) == 0 && subject.empty()) {
            subject = l.substr(9);
        } else {
            body += l + "\n";
        }
    }
    flush();
    c.missing = sent - found;
    return c;
}

bool Prepare(e2e::Installation& product, std::string& error)
{
    if (!product.Install([](const std::string&) {}, error) || !product.StartStore(error)) return false;
    for (auto [address, name] : {std::pair{e2e::kRecipient, "Bob Example"}, std::pair{e2e::kAdministrator, "Administrator"}})
        storekit::RunTool(std::string(kServer) + "mailbox.exe --create " + address + " \"" + name + "\"");
    if (!product.StartScanning(error)) return false;
    const std::string folder = e2e::ProductFolder();
    if (!freshelkit::CopyFiles(folder)) return (error = "cannot copy the update service"), false;
    freshelkit::Run(folder, "-INSTALL");
    if (freshelkit::Control(0, SERVICE_RUNNING) != SERVICE_RUNNING) return (error = "the update service did not start"), false;
    if (!freshelkit::UseFtpServer({"dat-4100.zip", "dat-4200.zip"})) return (error = "run under tools/ftpd"), false;
    freshelkit::SetUpdateString("SourceDir", folder + "Update");
    return true;
}

void BM_DeliveryDuringUpdate(benchmark::State& state)
{
    e2e::Installation product(e2e::Road::Ese);
    std::string error;
    if (!Prepare(product, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Counts c;
    std::string reply;
    for (auto _ : state) {
        std::atomic<bool> updating{true};
        std::atomic<int> sent{0}, refused{0};
        // Deliveries before, during and just after the update's window, from
        // three senders at once.
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&, t] {
                for (int n = 0; updating || n < 3; ++n) {
                    std::string mail = "From: <alice@example.org>\r\nTo: <" + std::string(e2e::kRecipient) +
                                       ">\r\nSubject: " + kSubject + std::to_string(t * 1000 + n) +
                                       "\r\nContent-Type: text/plain\r\n\r\nLook: " + BsEicar() + "\r\n";
                    int r = storekit::SendWithCurl(product.SmtpPort(), "alice@example.org", {e2e::kRecipient}, mail)
                                .exitCode;
                    ++sent;
                    if (r != 0) ++refused;
                }
            });
        reply = freshelkit::Exchange("REMOTE PATCH\r\n");
        updating = false;
        for (std::thread& t : senders) t.join();
        c = Classify(sent);
        c.refused = refused;
    }
    state.counters["sent"] = c.sent;
    state.counters["refused"] = c.refused;
    state.counters["caught"] = c.caught;
    state.counters["unscannable"] = c.unscannable;
    state.counters["passed_unscanned"] = c.passedUnscanned;
    state.counters["missing"] = c.missing;
    state.counters["other"] = c.other;
    state.counters["installed"] = reply.find("STATUS: 11\r\n") != std::string::npos;
    std::printf("update window: %d sent, %d refused by the store, %d caught, %d held as unscannable, %d passed "
                "unscanned, %d otherwise, %d not in the mailbox; update reply ends \"%s\"\n",
                c.sent, c.refused, c.caught, c.unscannable, c.passedUnscanned, c.other, c.missing,
                reply.size() > 20 ? reply.substr(reply.size() - 20).c_str() : reply.c_str());
    freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED);
    product.StopAll();
}

}  // namespace

BENCHMARK(BM_DeliveryDuringUpdate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
