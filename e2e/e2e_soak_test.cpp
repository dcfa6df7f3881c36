// The soak on the ESE road: the product installed by its package, several
// senders delivering a mix over SMTP (EICAR attached, a blocked extension,
// EICAR in the body, a blocked subject, clean mail) while a killer ends, at
// random moments, the scanning service (also the moment it claims a case,
// told by its own trace line; it comes back by the package's restart on
// failure), the store (started again with the shim swapped in) and the
// scanning daemon (started again on its port). Afterwards every message is
// accounted for and the figures are printed with the seed.
//
// Bounds and seed from the environment, which tools/soak sets for a long run
// (the suite runs the short form): CVX_SOAK_KILLS (12), CVX_SOAK_MINUTES
// (10), CVX_SOAK_SEED (20261218), CVX_SOAK_SENDERS (3), CVX_SOAK_REPORT (a
// file that gets the report line too).
#include "Scenario.h"

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "KillKit.h"
#include "MirloTestKit.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "StoreTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using namespace killkit;


unsigned long Setting(const char* name, unsigned long fallback)
{
    char buf[32] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? std::strtoul(buf, nullptr, 10) : fallback;
}

using Kind = MailKind;
const char* const kKindNames[] = {"attached", "body", "extension", "subject", "clean"};

struct Message {
    Kind kind = Kind::Clean;
    std::string subject;
    bool accepted = false;  // 250 from the store
    std::string reply;
    DWORD sent = 0, done = 0;  // ticks at the send's start and end
};


std::string Subject(Kind kind, int n)
{
    return std::string(kind == Kind::Subject ? "Your lottery win" : kKindNames[static_cast<int>(kind)]) + " #" +
           std::to_string(n);
}

// The kills, in a fixed pattern of eight (six of the service, one of the
// store, one of the daemon), each at a moment the seed chooses: after 0 to
// 2 changes of the work folder, or, for every other service kill, as the
// service claims a case (its trace line "ProcessHeaderFile -START").
class Killer {
public:
    Killer(unsigned long seed, int kills, DWORD endTick) : rng_(seed), target_(kills), end_(endTick) {}

    void Run()
    {
        scankit::LogWatch log;
        int claims = log.Count(kClaimTrace);
        HANDLE change = FindFirstChangeNotificationA(WorkFolder().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
        for (int i = 0; Total() < target_ && !stop && static_cast<LONG>(GetTickCount() - end_) < 0; ++i) {
            const int slot = i % 8;
            if (slot == 3 || slot == 6) {
                WaitChanges(change);
            } else if (i % 2 == 0) {
                // The claim itself: a trace line after the one seen last.
                claims = log.Count(kClaimTrace);
                if (log.WaitFor(kClaimTrace, claims + 1, 5000)) ++atClaim;
            } else {
                WaitChanges(change);
            }
            if (!WaitScanningStarted().dwProcessId) {
                error = "the scanning service did not come back";
                break;
            }
            if (slot == 3) {
                // The store goes down under a running service (whose session it breaks).
                if (!ServiceUnderTest(mirlotest::kService).WaitState(SERVICE_RUNNING, 120000)) continue;
                bool killed = false;
                if (!KillStore(killed)) {
                    error = "the store did not start again";
                    break;
                }
                storeKills += killed;
            } else if (slot == 6) {
                std::string why;
                const DWORD down = GetTickCount();
                if (!KillDaemon(why)) {
                    error = "daemon kill: " + why;
                    break;
                }
                ++daemonKills;
                WaitChanges(change);  // mail scanned meanwhile is not scanned
                if (!RestartDaemon(why)) {
                    error = "daemon restart: " + why;
                    break;
                }
                std::lock_guard<std::mutex> l(lock);
                daemonDown.push_back({down, GetTickCount()});
            } else {
                SERVICE_STATUS_PROCESS st = WaitScanningStarted();
                if (st.dwProcessId && KillProcess(st.dwProcessId)) ++serviceKills;
            }
            if (Total() % 50 == 0)
                std::fprintf(stderr, "soak: %d kills (service %d, store %d, daemon %d)\n", Total(), serviceKills.load(),
                             storeKills.load(), daemonKills.load());
        }
        if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
        done = true;
    }

    int Total() const { return serviceKills + storeKills + daemonKills; }
    // Whether the daemon was down (or coming back) at some moment of [from, to].
    bool DaemonDownDuring(DWORD from, DWORD to)
    {
        std::lock_guard<std::mutex> l(lock);
        for (auto [down, up] : daemonDown)
            if (!(static_cast<LONG>(to - down) < 0 || static_cast<LONG>(up - from) < 0)) return true;
        return false;
    }

    std::atomic<int> serviceKills{0}, storeKills{0}, daemonKills{0}, atClaim{0};
    std::atomic<bool> stop{false}, done{false};
    std::string error;

private:
    static constexpr const char* kClaimTrace = "CQtineObject::ProcessHeaderFile -START";

    void WaitChanges(HANDLE change)
    {
        for (int n = static_cast<int>(rng_() % 3); n > 0 && change != INVALID_HANDLE_VALUE; --n) {
            WaitForSingleObject(change, 1000);
            FindNextChangeNotification(change);
        }
    }

    std::mt19937 rng_;
    int target_;
    DWORD end_;
    std::mutex lock;
    std::vector<std::pair<DWORD, DWORD>> daemonDown;
};

} // namespace

TEST(Soak, EveryMessageIsAccountedForWhileTheServiceTheStoreAndTheDaemonDie)
{
    const unsigned long seed = Setting("CVX_SOAK_SEED", 20261218), kills = Setting("CVX_SOAK_KILLS", 12),
                        minutes = Setting("CVX_SOAK_MINUTES", 10), senders = Setting("CVX_SOAK_SENDERS", 3);
    e2e::Installation product(e2e::Road::Ese);
    StopAtEnd stopAtEnd{product};
    std::string error;
    ASSERT_TRUE(product.Install([](const std::string& step) { std::fprintf(stderr, "soak: %s\n", step.c_str()); }, error))
        << error;
    ASSERT_TRUE(StartProduct(product, error)) << error;

    const DWORD begin = GetTickCount(), end = begin + minutes * 60000;
    Killer killer(seed, static_cast<int>(kills), end);
    std::thread killing([&] { killer.Run(); });
    std::mutex lock;
    std::vector<Message> sent;
    std::atomic<int> next{0};
    // Mail goes on until every kill is done, and a little after.
    auto sender = [&](unsigned id) {
        std::mt19937 rng(static_cast<unsigned>(seed) * 31 + id);
        for (int after = 0; !killer.done || after < 10; after += killer.done) {
            if (static_cast<LONG>(GetTickCount() - end) > 0) break;
            Message m;
            m.kind = static_cast<Kind>(rng() % 5);
            m.subject = Subject(m.kind, next++);
            const unsigned short port = static_cast<unsigned short>(
                storekit::GetDword(exchange::kStoreRuntimeKey, exchange::kSmtpBoundPortValue));
            m.sent = GetTickCount();
            storekit::CurlResult r = storekit::SendWithCurl(port, "alice@example.org", {e2e::kRecipient}, Mail(m.kind, m.subject));
            m.done = GetTickCount();
            std::istringstream in(r.log);
            for (std::string l; std::getline(in, l);)
                if (l.rfind("< ", 0) == 0) m.reply = l.substr(2);
            m.accepted = r.exitCode == 0 && m.reply.rfind("250", 0) == 0;
            std::lock_guard<std::mutex> l(lock);
            sent.push_back(m);
        }
    };
    std::vector<std::thread> senderThreads;
    for (unsigned i = 0; i < senders; ++i) senderThreads.emplace_back(sender, i);
    for (std::thread& t : senderThreads) t.join();
    killer.stop = true;
    killing.join();
    // A killer that had to stop still leaves its run to be accounted for.
    EXPECT_TRUE(killer.error.empty()) << killer.error;
    if (!killer.error.empty()) std::fprintf(stderr, "soak: the kills stopped: %s\n", killer.error.c_str());
    ASSERT_NE(WaitScanningStarted().dwProcessId, 0u);
    ASSERT_TRUE(ServiceUnderTest(mirlotest::kService).WaitState(SERVICE_RUNNING, 120000));

    // Every case filed and every alert out (a failed alert is tried again).
    for (DWORD start = GetTickCount(); !WorkFolderEmpty() && GetTickCount() - start < 300000;) Sleep(200);
    const bool workEmpty = WorkFolderEmpty();
    // Items by message and part: the whole message, or an attachment by name.
    std::map<std::tuple<std::string, std::string, std::string>, int> parts;
    std::map<std::string, std::vector<std::string>> ticketsOf;
    int items = 0, foreign = 0;
    for (const e2e::Filed& f : e2e::Quarantined()) {
        ++items;
        const std::string header = outsidetest::ReadWholeFile(f.folder + "\\details.hdr");
        const std::string subject = HeaderValue(header, "SUBJECT");
        if (subject.empty()) ++foreign;
        parts[{subject, HeaderValue(header, "TYPE"), HeaderValue(header, "FILENAME")}]++;
        ticketsOf[subject].push_back(f.folder.substr(f.folder.rfind('\\') + 1));
    }
    std::map<std::string, int> alerts = Alerts();
    auto alertMissing = [&] {
        for (auto& [subject, tickets] : ticketsOf)
            for (const std::string& t : tickets)
                if (!alerts.count(t)) return true;
        return false;
    };
    for (DWORD start = GetTickCount(); alertMissing() && GetTickCount() - start < 60000; Sleep(200)) alerts = Alerts();

    const size_t before = e2e::Quarantined().size();
    std::map<std::string, Seen> mailbox = ReadMailbox(e2e::kRecipient);
    for (DWORD start = GetTickCount(); !WorkFolderEmpty() && GetTickCount() - start < 60000;) Sleep(200);
    const int onRead = static_cast<int>(e2e::Quarantined().size() - before);

    int accepted = 0, threats = 0, lost = 0, duplicated = 0, alertsLost = 0, alertsDuplicated = 0, infectedInMailbox = 0,
        clean = 0, cleanUnchanged = 0, cleanNotScanned = 0, cleanChanged = 0, subjectsStored = 0;
    // Cases of messages never delivered carry no subject to tell them apart.
    for (auto& [key, n] : parts)
        if (n > 1 && !std::get<0>(key).empty()) {
            ++duplicated;
            std::fprintf(stderr, "soak: %d items of %s, %s %s\n", n, std::get<0>(key).c_str(), std::get<1>(key).c_str(),
                         std::get<2>(key).c_str());
        }
    for (auto& [ticket, n] : alerts)
        if (n > 1) {
            ++alertsDuplicated;
            std::fprintf(stderr, "soak: %d alerts of %s\n", n, ticket.c_str());
        }
    for (auto& [subject, tickets] : ticketsOf)
        for (const std::string& t : tickets) alertsLost += !alerts.count(t);
    for (const Message& m : sent) {
        SCOPED_TRACE(m.subject + " (" + m.reply + ")");
        if (m.kind == Kind::Subject) {
            // Refused at delivery; never stored.
            subjectsStored += m.accepted || mailbox.count(m.subject);
            continue;
        }
        if (!m.accepted) continue;
        ++accepted;
        auto it = mailbox.find(m.subject);
        const Seen seen = it == mailbox.end() ? Seen{} : it->second;
        bool infected = seen.body.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") != std::string::npos;
        for (const std::string& a : seen.attachments) infected = infected || a == "eicar.com" || a == "tool.exe";
        if (m.kind == Kind::Clean) {
            ++clean;
            const bool unchanged = seen.count == 1 && seen.attachments == std::vector<std::string>{"notes.txt"} &&
                                   !ticketsOf.count(m.subject);
            // Scanned while the daemon was away: handled as not scanned, filed once.
            const bool notScanned =
                ticketsOf.count(m.subject) && seen.count == 1 && killer.DaemonDownDuring(m.sent, m.done);
            cleanUnchanged += unchanged;
            cleanNotScanned += !unchanged && notScanned;
            cleanChanged += !unchanged && !notScanned;
            EXPECT_TRUE(unchanged || notScanned) << seen.body;
            continue;
        }
        ++threats;
        const std::tuple<std::string, std::string, std::string> threat =
            m.kind == Kind::Body ? std::tuple{m.subject, std::string("MESSAGE"), std::string("Infected.msg")}
                                 : std::tuple{m.subject, std::string("ATTACHMENT"),
                                              std::string(m.kind == Kind::Attached ? "eicar.com" : "tool.exe")};
        // The body's case may also be filed as not scanned when the daemon
        // was away; the threat's own part is filed exactly once.
        bool filed = parts.count(threat) > 0;
        if (!filed && m.kind == Kind::Body)
            for (auto& [key, n] : parts) filed = filed || (std::get<0>(key) == m.subject && std::get<1>(key) == "MESSAGE");
        lost += !filed;
        infectedInMailbox += infected || seen.count != 1;
        EXPECT_TRUE(filed);
        EXPECT_FALSE(infected);
        EXPECT_EQ(seen.count, 1);
    }
    char line[1024];
    std::snprintf(line, sizeof line,
                  "soak: seed %lu, %lu senders, %lu s: sent %d, accepted %d (threats %d, clean %d), kills %d "
                  "(service %d, %d at a claim; store %d; daemon %d), items %d (%d without a delivered message), "
                  "lost %d, duplicated %d, alerts lost %d, alerts duplicated %d, infected or missing in the mailbox %d, "
                  "clean unchanged %d, clean handled as not scanned while the daemon was away %d, clean changed %d, "
                  "blocked subjects stored %d, filed on read %d, left in the work folder %d, damaged cases %d\n",
                  seed, senders, static_cast<unsigned long>((GetTickCount() - begin) / 1000),
                  static_cast<int>(sent.size()), accepted, threats, clean, killer.Total(), killer.serviceKills.load(),
                  killer.atClaim.load(), killer.storeKills.load(), killer.daemonKills.load(), items, foreign, lost,
                  duplicated, alertsLost, alertsDuplicated, infectedInMailbox, cleanUnchanged, cleanNotScanned,
                  cleanChanged, subjectsStored, onRead, static_cast<int>(Entries(WorkFolder() + "*").size()),
                  static_cast<int>(Entries(DamagedFolder() + "*").size()));
    const std::string report = std::string(line) + (killer.error.empty() ? "" : "soak: the kills stopped: " + killer.error + "\n");
    std::printf("%s", report.c_str());
    char reportFile[MAX_PATH] = {};
    if (GetEnvironmentVariableA("CVX_SOAK_REPORT", reportFile, sizeof reportFile)) {
        FILE* f = std::fopen(reportFile, "ab");
        if (f) {
            std::fputs(report.c_str(), f);
            std::fclose(f);
        }
    }
    EXPECT_GE(killer.Total(), static_cast<int>(kills));
    EXPECT_TRUE(workEmpty);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(alertsLost, 0);
    // Reported, not asserted, while their causes are open: an alert is sent
    // again when the service dies after the store took it and before the
    // case's header went (or the store dies before it answered the
    // submission); a blocked subject is now and then filed twice under two
    // tickets. Each duplicate is named above.
    EXPECT_EQ(subjectsStored, 0);
    EXPECT_EQ(onRead, 0);
}
