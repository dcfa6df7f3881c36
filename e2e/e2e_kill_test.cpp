// Kills on both roads: infected messages (EICAR attached, EICAR in the
// body, a blocked extension, on the ESE road a blocked subject) go over SMTP
// while the scanning service is killed at moments chosen by the work
// folder's changes and comes back through the service manager's restart on
// failure, and the store is killed and started again a few times; on the
// MAPI road the store monitor worker is killed too (at the same moments, so
// also while it writes a case), and the body-scan service starts it again.
// Afterwards every accepted infected message has exactly one quarantine item
// and an alert mail, none sits unscanned in the recipient's mailbox (the read
// files nothing new), and the work folder is empty. The figures are printed
// at the end.
#include "KillKit.h"
#include "Scenario.h"

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "MirloTestKit.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "StoreTestKit.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

const char kServer[] = "C:\\exchsrvr\\bin\\";
// The service's work folder and the damaged cases' folder beside it.
using killkit::Alerts;
using killkit::Entries;
using killkit::HeaderValue;
using killkit::KillProcess;
using killkit::ReadMailbox;
using killkit::Seen;
using killkit::Status;
using killkit::WorkFolderEmpty;
const std::string& kWork = killkit::WorkFolder();
const std::string& kDamaged = killkit::DamagedFolder();
const int kStoreKills = 3;
const int kMaxMessages = 1000;

// The kills of each road: the scanning service's, and on the MAPI road the
// worker's.
struct Kills {
    int service, worker;
};
Kills KillsOf(e2e::Road road) { return road == e2e::Road::Ese ? Kills{20, 0} : Kills{8, 8}; }

enum class Kind { Attached, Body, Extension, Subject };

struct Message {
    Kind kind;
    std::string subject;
    bool accepted = false;  // 250 from the store
    std::string reply;
};

std::string Subject(Kind kind, int n)
{
    static const char* const kLabels[] = {"attached", "in the body", "tool", "Your lottery win"};
    return std::string(kLabels[static_cast<int>(kind)]) + " #" + std::to_string(n);
}

std::string Mail(const Message& m)
{
    const std::string to = e2e::kRecipient;
    switch (m.kind) {
    case Kind::Attached: return storekit::MimeWithAttachments(to, m.subject, {{"eicar.com", BsEicar()}});
    case Kind::Extension: return storekit::MimeWithAttachments(to, m.subject, {{"tool.exe", "blocked by name\r\n"}});
    case Kind::Subject: return storekit::MimeWithAttachments(to, m.subject, {{"ticket.txt", "Claim it now.\r\n"}});
    case Kind::Body: break;
    }
    return "From: \"Alice Sender\" <alice@example.org>\r\nTo: <" + to + ">\r\nSubject: " + m.subject +
           "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nLook: " + BsEicar() + "\r\n";
}

// The store monitor worker's process, or 0.
DWORD WorkerProcess()
{
    DWORD pid = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32First(snap, &pe); more && !pid; more = Process32Next(snap, &pe))
        if (lstrcmpiA(pe.szExeFile, "Tendo32.exe") == 0) pid = pe.th32ProcessID;
    CloseHandle(snap);
    return pid;
}

// The swap service's step before a start: the shim in the library's place.
void SwapShimIn()
{
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    std::string lib = std::string(sys) + "\\Ese.Dll", real = std::string(sys) + "\\RealEse.Dll";
    if (GetFileAttributesA(real.c_str()) == INVALID_FILE_ATTRIBUTES) MoveFileA(lib.c_str(), real.c_str());
    CopyFileA((BsBinFolder() + "Quilse1.dll").c_str(), lib.c_str(), FALSE);
}

// The scanning service killed at moments chosen by the work folder's
// changes (0 to 2 of them, each waited for at most 1 s), always once its
// start has reported (its restart guard watches it by then); on the MAPI
// road every other kill is the worker's, once it runs; after every sixth
// kill, once the service runs, the store is killed and started again (on the
// ESE road the shim swapped in first).
class Killer {
public:
    explicit Killer(e2e::Road road) : road(road), planned(KillsOf(road)) {}
    void Run()
    {
        std::mt19937 rng(20261217);
        const DWORD begin = GetTickCount();
        HANDLE change = FindFirstChangeNotificationA(kWork.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
        while (kills < planned.service || workerKills < planned.worker || storeKills < kStoreKills) {
            if (stop) break;
            for (int n = static_cast<int>(rng() % 3); n > 0 && change != INVALID_HANDLE_VALUE; --n) {
                WaitForSingleObject(change, 1000);
                FindNextChangeNotification(change);
            }
            SERVICE_STATUS_PROCESS st = WaitStarted();
            if (!st.dwProcessId) {
                error = "the scanning service did not come back";
                break;
            }
            // The store goes down under a running service (whose session it breaks).
            const bool bOthersDone = kills >= planned.service && workerKills >= planned.worker;
            if (storeKills < kStoreKills && (kills + workerKills >= (storeKills + 1) * 6 || bOthersDone) &&
                ServiceUnderTest(mirlotest::kService).WaitState(SERVICE_RUNNING, 120000)) {
                DWORD store = Status(exchange::kServiceIS).dwProcessId;
                if (store && KillProcess(store)) {
                    ++storeKills;
                    if (road == e2e::Road::Ese) SwapShimIn();
                    if (!ServiceUnderTest(exchange::kServiceIS).Start()) {
                        error = "the store did not start again";
                        break;
                    }
                }
            }
            if (workerKills < planned.worker && (kills >= planned.service || (kills + workerKills) % 2 == 1)) {
                // The body-scan service starts a killed worker again.
                DWORD worker = 0;
                for (DWORD start = GetTickCount(); !(worker = WorkerProcess()) && GetTickCount() - start < 120000;)
                    Sleep(20);
                if (!worker) {
                    error = "the store monitor worker did not come back";
                    break;
                }
                if (KillProcess(worker)) ++workerKills;
            } else if (kills < planned.service) {
                st = WaitStarted();
                if (st.dwProcessId && KillProcess(st.dwProcessId)) ++kills;
            }
            std::fprintf(stderr, "kill test: %lu ms: service kills %d, worker kills %d, store kills %d\n",
                         static_cast<unsigned long>(GetTickCount() - begin), kills.load(), workerKills.load(),
                         storeKills.load());
        }
        if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
        done = true;
    }
    // Bounded: the service's live process once its start reports
    // (check-point 1 on), or in RUNNING.
    static SERVICE_STATUS_PROCESS WaitStarted()
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < 120000; Sleep(20)) {
            SERVICE_STATUS_PROCESS st = Status(mirlotest::kService);
            if (st.dwProcessId && Alive(st.dwProcessId) &&
                (st.dwCurrentState == SERVICE_RUNNING ||
                 (st.dwCurrentState == SERVICE_START_PENDING && st.dwCheckPoint >= 1)))
                return st;
        }
        SERVICE_STATUS_PROCESS st = Status(mirlotest::kService);
        std::fprintf(stderr, "kill test: the service stays in state %lu (check-point %lu, process %lu, %s)\n",
                     st.dwCurrentState, st.dwCheckPoint, st.dwProcessId, Alive(st.dwProcessId) ? "alive" : "gone");
        return {};
    }
    static bool Alive(DWORD pid)
    {
        HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
        bool alive = p && WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
        if (p) CloseHandle(p);
        return alive;
    }
    const e2e::Road road;
    const Kills planned;
    std::atomic<int> kills{0}, workerKills{0}, storeKills{0};
    std::atomic<bool> stop{false}, done{false};
    std::string error;
};

} // namespace

class KillTest : public ::testing::TestWithParam<e2e::Road> {};

TEST_P(KillTest, NoInfectedMessagePassesUnscannedWhileTheServiceDies)
{
    const e2e::Road road = GetParam();
    e2e::Installation product(road);
    // Stopped on every way out: a service left running would be restarted
    // by its guard while the prefix goes down.
    struct StopAtEnd {
        e2e::Installation& product;
        ~StopAtEnd() { product.StopAll(); }
    } stopAtEnd{product};
    std::string error;
    ASSERT_TRUE(product.Install([](const std::string&) {}, error)) << error;
    // The service comes back by the restart on failure the package gave it.
    {
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = scm ? OpenServiceA(scm, mirlotest::kService, SERVICE_QUERY_CONFIG) : nullptr;
        BYTE buf[1024];
        DWORD got = 0;
        const auto* fa = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(buf);
        const bool set = service && QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, buf, sizeof buf, &got) &&
                         fa->cActions > 0 && fa->lpsaActions[0].Type == SC_ACTION_RESTART;
        if (service) CloseServiceHandle(service);
        if (scm) CloseServiceHandle(scm);
        ASSERT_TRUE(set);
    }
    // Rounds, retries and the delayed-alert sweep a tenth as long.
    storekit::SetDword(CVX_PRODUCT_KEY, "TestWaitDivisor", 10);
    ASSERT_TRUE(product.StartStore(error)) << error;
    for (auto [address, name] : {std::pair{e2e::kRecipient, "Bob Example"},
                                 std::pair{e2e::kAdministrator, "Administrator"}})
        ASSERT_EQ(storekit::RunTool(std::string(kServer) + "mailbox.exe --create " + address + " \"" + name + "\"").first,
                  0u);
    ASSERT_TRUE(product.StartScanning(error)) << error;

    Killer killer(road);
    std::thread killing([&] { killer.Run(); });
    // On the MAPI road the worker deletes a message of a blocked subject
    // after delivery; what it files of it is not counted here.
    const int kinds = road == e2e::Road::Ese ? 4 : 3;
    std::vector<Message> sent;
    // Mail goes on until every kill is done (a slow machine restarts the
    // service slowly); the bound only ends a killer that cannot finish.
    for (int n = 0; !killer.done || n < 40; ++n) {
        if (n >= kMaxMessages) break;
        Message m;
        m.kind = static_cast<Kind>(n % kinds);
        m.subject = Subject(m.kind, n);
        const unsigned short port =
            static_cast<unsigned short>(storekit::GetDword(exchange::kStoreRuntimeKey, exchange::kSmtpBoundPortValue));
        storekit::CurlResult r = storekit::SendWithCurl(port, "alice@example.org", {e2e::kRecipient}, Mail(m));
        std::istringstream in(r.log);
        for (std::string l; std::getline(in, l);)
            if (l.rfind("< ", 0) == 0) m.reply = l.substr(2);
        m.accepted = r.exitCode == 0 && m.reply.rfind("250", 0) == 0;
        sent.push_back(m);
    }
    killer.stop = true;
    killing.join();
    ASSERT_TRUE(killer.error.empty()) << killer.error;
    ASSERT_NE(Killer::WaitStarted().dwProcessId, 0u);
    ASSERT_TRUE(ServiceUnderTest(mirlotest::kService).WaitState(SERVICE_RUNNING, 120000))
        << "state " << Status(mirlotest::kService).dwCurrentState << ", check-point "
        << Status(mirlotest::kService).dwCheckPoint;

    // On the MAPI road the last worker catches up what it missed: every
    // accepted message scanned, which the mailbox shows.
    auto unscannedLeft = [&] {
        std::map<std::string, Seen> box = ReadMailbox(e2e::kRecipient);
        for (const Message& m : sent) {
            auto it = box.find(m.subject);
            if (!m.accepted || it == box.end()) continue;
            if (it->second.body.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") != std::string::npos) return true;
            for (const std::string& a : it->second.attachments)
                if (a == "eicar.com" || a == "tool.exe") return true;
        }
        return false;
    };
    if (road == e2e::Road::Mapi)
        for (DWORD start = GetTickCount(); unscannedLeft() && GetTickCount() - start < 180000;) Sleep(1000);
    // Every case filed and every alert out (a failed alert is tried again).
    for (DWORD start = GetTickCount(); !WorkFolderEmpty() && GetTickCount() - start < 180000;) Sleep(200);
    std::map<std::string, int> itemsBySubject;
    std::map<std::string, std::string> ticketOf;
    int items = 0, unknownItems = 0;
    for (const e2e::Filed& f : e2e::Quarantined()) {
        ++items;
        const std::string subject = HeaderValue(outsidetest::ReadWholeFile(f.folder + "\\details.hdr"), "SUBJECT");
        if (subject.empty()) ++unknownItems;
        itemsBySubject[subject]++;
        ticketOf[subject] = f.folder.substr(f.folder.rfind('\\') + 1);
    }
    // Every accepted infected message has an alert (a delivered alert takes a moment).
    auto alertMissing = [&] {
        std::map<std::string, int> alerts = Alerts();
        for (const Message& m : sent)
            if (m.accepted && !alerts.count(ticketOf[m.subject])) return true;
        return false;
    };
    for (DWORD start = GetTickCount(); alertMissing() && GetTickCount() - start < 60000;) Sleep(200);
    const std::map<std::string, int> alerts = Alerts();
    int alertCount = 0;
    for (auto& [t, c] : alerts) alertCount += c;

    // The recipient reads everything: the store scans attachments again on
    // the read, so one that was stored unscanned becomes a new case.
    const size_t before = e2e::Quarantined().size();
    std::map<std::string, Seen> mailbox = ReadMailbox(e2e::kRecipient);
    for (DWORD start = GetTickCount(); !WorkFolderEmpty() && GetTickCount() - start < 60000;) Sleep(200);
    const size_t onRead = e2e::Quarantined().size() - before;

    // Each filed case's record in the service's application log (the log database).
    scankit::LogWatch log;
    const std::string& logText = log.Text();
    int accepted = 0, duplicates = 0, lost = 0, unscanned = 0, noAlert = 0, unlogged = 0;
    for (const Message& m : sent) {
        SCOPED_TRACE(m.subject + " (" + m.reply + ")");
        const int n = itemsBySubject.count(m.subject) ? itemsBySubject[m.subject] : 0;
        if (n > 1) ++duplicates;
        if (m.kind == Kind::Subject) {
            // Refused at delivery when scanned; never stored.
            EXPECT_FALSE(m.accepted);
            EXPECT_EQ(mailbox.count(m.subject), 0u);
            EXPECT_LE(n, 1);
            continue;
        }
        if (!m.accepted) continue;
        ++accepted;
        if (n == 0) ++lost;
        if (!alerts.count(ticketOf[m.subject])) ++noAlert;
        if (logText.find("Subject: " + m.subject + ".") == std::string::npos) ++unlogged;
        EXPECT_EQ(n, 1);
        auto it = mailbox.find(m.subject);
        ASSERT_NE(it, mailbox.end());
        EXPECT_EQ(it->second.count, 1);
        bool clean = it->second.body.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") == std::string::npos;
        for (const std::string& a : it->second.attachments) clean = clean && a != "eicar.com" && a != "tool.exe";
        if (!clean) ++unscanned;
        EXPECT_TRUE(clean);
    }
    EXPECT_EQ(onRead, 0u);
    EXPECT_GE(killer.kills.load(), killer.planned.service);
    EXPECT_GE(killer.workerKills.load(), killer.planned.worker);
    EXPECT_EQ(killer.storeKills.load(), kStoreKills);
    std::string left;
    for (const std::string& e : Entries(kWork + "*")) {
        left += " " + e;
        if (e.rfind("pending", 0) == 0)
            for (const std::string& held : Entries(kWork + e + "\\*")) left += " " + e + "\\" + held;
    }
    EXPECT_TRUE(WorkFolderEmpty()) << "left in the work folder:" << left;
    std::printf("kill test (%s road): sent %d, accepted %d (infected, delivered), service kills %d, worker kills %d, "
                "store kills %d, "
                "cases %d (%d of undelivered messages), items of accepted messages %d, alerts %d, duplicates %d, "
                "lost %d, without alert %d, without log record %d, unscanned %d, filed on read %d, damaged cases %d\n",
                e2e::RoadName(road), static_cast<int>(sent.size()), accepted, killer.kills.load(),
                killer.workerKills.load(), killer.storeKills.load(), items,
                unknownItems, accepted - lost, alertCount, duplicates, lost, noAlert, unlogged, unscanned,
                static_cast<int>(onRead), static_cast<int>(Entries(kDamaged + "*").size()));
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(noAlert, 0);
    EXPECT_EQ(unlogged, 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, KillTest, ::testing::Values(e2e::Road::Ese, e2e::Road::Mapi),
                         [](const ::testing::TestParamInfo<e2e::Road>& info) { return e2e::RoadName(info.param); });
