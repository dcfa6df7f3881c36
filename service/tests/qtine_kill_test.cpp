// Kills of the filing process at changing points of its rounds (after a
// varying count of changes in the work folder): afterwards every case is
// either filed exactly once, whole, or still in the work folder, and a last
// round files the rest; the items filed equal the items written.
#include "QtineTestKit.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace qtinetest;

namespace {

std::string Data(int n) { return "quarantined data of item " + std::to_string(n) + std::string(n % 7 * 100, 'z'); }

PROCESS_INFORMATION StartRound(const std::string& prog) {
    // The folder without its trailing backslash, which would escape the quote.
    std::string cmd = "\"" + outsidetest::BinDir() + "qtine_round.exe\" \"" + prog.substr(0, prog.size() - 1) + "\"";
    STARTUPINFOA si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) pi.hProcess = nullptr;
    return pi;
}

// Every item folder below the root, by ticket: how often it occurs and its data.
std::map<std::string, std::vector<std::string>> Filed(const std::string& root) {
    std::map<std::string, std::vector<std::string>> out;
    WIN32_FIND_DATAA day{};
    HANDLE hd = FindFirstFileA((root + "\\*").c_str(), &day);
    if (hd == INVALID_HANDLE_VALUE) return out;
    do {
        if (day.cFileName[0] == '.' || !(day.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        std::string dayPath = root + "\\" + day.cFileName;
        WIN32_FIND_DATAA item{};
        HANDLE hi = FindFirstFileA((dayPath + "\\*").c_str(), &item);
        if (hi == INVALID_HANDLE_VALUE) continue;
        do {
            if (item.cFileName[0] == '.') continue;
            std::string dir = dayPath + "\\" + item.cFileName;
            std::string data = outsidetest::ReadWholeFile(dir + "\\eicar.com");
            if (data.empty()) data = outsidetest::ReadWholeFile(dir + "\\" + item.cFileName + ".qtn");
            out[item.cFileName].push_back(data);
        } while (FindNextFileA(hi, &item));
        FindClose(hi);
    } while (FindNextFileA(hd, &day));
    FindClose(hd);
    return out;
}

} // namespace

TEST(QuarantineRound, FilesEachHeaderOnceAfterKills) {
    Service svc;
    std::mt19937 rng(20261217);
    int written = 0;
    for (; written < 20; ++written) WriteCase(svc.work, Ticket(written), Data(written));
    int kills = 0;
    // At least 25 kills (rounds that end first do not count); the kills of
    // the whole service with the store's scan DLLs writing are e2e_kill_test's.
    for (int round = 0; kills < 25 && round < 100; ++round) {
        for (int i = 0; i < 2; ++i, ++written) WriteCase(svc.work, Ticket(written), Data(written));
        HANDLE change = FindFirstChangeNotificationA(svc.work.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
        ASSERT_NE(change, INVALID_HANDLE_VALUE);
        PROCESS_INFORMATION pi = StartRound(svc.prog);
        ASSERT_NE(pi.hProcess, nullptr);
        const int changes = static_cast<int>(rng() % 12) + 1;
        bool ended = false;
        for (int seen = 0; seen < changes && !ended;) {
            HANDLE hs[2] = {pi.hProcess, change};
            DWORD w = WaitForMultipleObjects(2, hs, FALSE, 60000);
            ASSERT_NE(w, WAIT_TIMEOUT);
            if (w == WAIT_OBJECT_0) ended = true;
            else {
                ++seen;
                FindNextChangeNotification(change);
            }
        }
        if (!ended) {
            TerminateProcess(pi.hProcess, 9);
            ++kills;
        }
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        FindCloseChangeNotification(change);

        // Between kills: nothing lost, nothing twice.
        auto filed = Filed(svc.prog + "Q");
        for (int n = 0; n < written; ++n) {
            const std::string t = Ticket(n);
            auto it = filed.find(t);
            bool inWork = GetFileAttributesA((svc.work + t + ".wrk").c_str()) != INVALID_FILE_ATTRIBUTES ||
                          GetFileAttributesA((svc.work + t + ".hdr").c_str()) != INVALID_FILE_ATTRIBUTES;
            ASSERT_TRUE(it != filed.end() || inWork) << t << " lost after round " << round;
            if (it != filed.end()) ASSERT_EQ(it->second.size(), 1u) << t;
        }
    }
    EXPECT_EQ(kills, 25);

    PROCESS_INFORMATION pi = StartRound(svc.prog);
    ASSERT_NE(pi.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    auto filed = Filed(svc.prog + "Q");
    EXPECT_EQ(filed.size(), static_cast<size_t>(written));
    for (int n = 0; n < written; ++n) {
        auto it = filed.find(Ticket(n));
        ASSERT_NE(it, filed.end()) << Ticket(n);
        ASSERT_EQ(it->second.size(), 1u);
        EXPECT_EQ(it->second[0], Data(n)) << Ticket(n);
    }
    EXPECT_EQ(svc.Files("*.*").size(), 2u);  // only "." and ".."
}
