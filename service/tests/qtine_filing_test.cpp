// Filing of claimed quarantine cases in this process: the dated folder
// layout, the log record, names from the header kept inside the item
// folder, failures that leave the case in the work folder, the round's
// claim of ".hdr" (never ".hdx"), and the bounded format.
#include "QtineObject.h"
#include "QtineAlert.h"
#include "QuarantineThread.h"
#include "QtineTestKit.h"
#include "EventLogFile.h"
#include "NTEvent.h"
#include "SystemLogging.h"
#include "TestKit.h"
#include "TraceLib.h"

#include <gtest/gtest.h>

#include <set>

using namespace qtinetest;

namespace {

struct AppRecord {
    LONG cls;
    std::string text, data;
};
std::vector<AppRecord> g_app;

class AppCatcher : public TraceDestination {
public:
    AppCatcher() : TraceDestination(GetGlobalLogContext()) {}
    int WriteAppLog(CVXAppLog* r) override {
        g_app.push_back({r->m_lClass, (LPCSTR)r->m_strText, (LPCSTR)r->m_strData});
        return 0;
    }
};

std::string DayFolder(const std::string& root) {
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA((root + "\\*-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return {};
    FindClose(h);
    return root + "\\" + fd.cFileName;
}

bool Exists(const std::string& p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Application-log records of one class (the filing's records are 103).
size_t Records(LONG cls) {
    size_t n = 0;
    for (const AppRecord& r : g_app) n += r.cls == cls;
    return n;
}

class Filing : public ::testing::Test {
protected:
    void SetUp() override {
        g_app.clear();
        CreateLogContextA("qtine_filing_test", "1");
        m_catcher = new AppCatcher;
        StartLogging(nullptr);
    }
    static void StartLogging(CNTEvent* pEvents) {
        CSystemLogging::InitializeLogSystem(pEvents, kComponentServices);
        CSystemLogging::SetglLogUse(1, 1, 0);
        CSystemLogging::SetglEventOptions(1, 1, 1, 1);
        CSystemLogging::SetglComponentOptions(1, 1, 1);
    }
    // The records also go to the event log under the source.
    static void LogEventsAs(const char* pszSource) {
        CSystemLogging::CloseLoggingSystem();
        StartLogging(new CNTEvent(pszSource));
    }
    void TearDown() override {
        CSystemLogging::CloseLoggingSystem();
        delete m_catcher;
        DeleteLogContext();
    }
    int File(const std::string& ticket) {
        std::string wrk = svc.work + ticket + ".wrk";
        MoveFileA((svc.work + ticket + ".hdr").c_str(), wrk.c_str());
        CQtineObject item(wrk.c_str(), svc.prog.c_str(), svc.work.c_str(), svc.links);
        return item.ProcessHeaderFile();
    }
    Service svc;
    AppCatcher* m_catcher = nullptr;
};

} // namespace

TEST_F(Filing, ReplacedItemLandsInItsDatedFolderWithOneLogRecord) {
    const std::string t = Ticket(1);
    WriteCase(svc.work, t, "X5O!P%@AP");
    ASSERT_EQ(File(t), 1);
    std::string day = DayFolder(svc.prog + "Q");
    ASSERT_FALSE(day.empty());
    std::string item = day + "\\" + t;
    EXPECT_EQ(outsidetest::ReadWholeFile(item + "\\eicar.com"), "X5O!P%@AP");
    EXPECT_NE(outsidetest::ReadWholeFile(item + "\\details.hdr").find("VIRUS=EICAR-Test\n"), std::string::npos);
    EXPECT_TRUE(svc.Files("*").size() == 2);  // "." and ".."
    ASSERT_EQ(g_app.size(), 1u);
    EXPECT_EQ(g_app[0].cls, 103);
    EXPECT_NE(g_app[0].data.find("EICAR-Test"), std::string::npos);
    EXPECT_NE(g_app[0].data.find("Ann Sender <ann@lab.corvane.example>"), std::string::npos);
}

// Action words give the action code of the record and whether anything is filed.
TEST_F(Filing, ActionsDecideCodeAndFiling) {
    struct Case {
        const char* action;
        const char* reason;
        bool filed;
        bool logged;
    } cases[] = {
        {"CLEANED", "INFECTED", false, true},
        {"DELETED", "BLOCKED", false, true},
        {"SUBJBLOCKED", "BLOCKED", true, true},
    };
    int n = 10;
    for (const Case& c : cases) {
        g_app.clear();
        const std::string t = Ticket(++n);
        WriteCase(svc.work, t, "data", c.action, c.reason);
        EXPECT_EQ(File(t), 1) << c.action;
        std::string day = DayFolder(svc.prog + "Q");
        EXPECT_EQ(!day.empty() && Exists(day + "\\" + t + "\\eicar.com"), c.filed) << c.action;
        EXPECT_EQ(g_app.size(), c.logged ? 1u : 0u) << c.action;
        EXPECT_FALSE(Exists(svc.work + t + ".qtn")) << c.action;
        EXPECT_FALSE(Exists(svc.work + t + ".wrk")) << c.action;
    }
}

// Names from the header never leave the item folder.
TEST_F(Filing, FileNamesFromTheHeaderStayInTheItemFolder) {
    struct Case {
        const char* name;
        const char* landsAs;  // null: the ticket's ".qtn"
    } cases[] = {
        {"..\\..\\..\\evil.exe", "evil.exe"},
        {"C:\\temp\\..", nullptr},
        {"a/b/report.doc", "report.doc"},
        {"details.hdr", nullptr},
        {"name.", nullptr},
        {"a|b.txt", nullptr},
    };
    int n = 30;
    for (const Case& c : cases) {
        const std::string t = Ticket(++n);
        WriteCase(svc.work, t, "payload", "REPLACE", "INFECTED", c.name);
        ASSERT_EQ(File(t), 1) << c.name;
        std::string item = DayFolder(svc.prog + "Q") + "\\" + t;
        std::string want = item + "\\" + (c.landsAs ? c.landsAs : t + ".qtn");
        EXPECT_EQ(outsidetest::ReadWholeFile(want), "payload") << c.name;
    }
    EXPECT_FALSE(Exists(svc.prog + "evil.exe"));
    EXPECT_FALSE(Exists(svc.prog + "Q\\evil.exe"));
}

// A quarantine folder that cannot be made (a file stands in its place), or
// a database quarantine without its log object: the case stays whole in the
// work folder, unlogged, and is filed once the cause is gone.
TEST_F(Filing, UnfiledCaseStaysForALaterRound) {
    outsidetest::WriteWholeFile(svc.prog + "Q", "in the way");
    const std::string t = Ticket(50);
    WriteCase(svc.work, t, "keep me");
    EXPECT_EQ(File(t), 0);
    EXPECT_EQ(outsidetest::ReadWholeFile(svc.work + t + ".qtn"), "keep me");
    EXPECT_TRUE(Exists(svc.work + t + ".wrk"));
    EXPECT_TRUE(g_app.empty());

    svc.config.SetProperty(PR_QTINE_TYPE, 2ul);
    CQtineObject item((svc.work + t + ".wrk").c_str(), svc.prog.c_str(), svc.work.c_str(), svc.links);
    EXPECT_EQ(item.ProcessHeaderFile(), 0);  // no log client
    EXPECT_TRUE(Exists(svc.work + t + ".qtn"));

    DeleteFileA((svc.prog + "Q").c_str());
    svc.config.SetProperty(PR_QTINE_TYPE, 1ul);
    ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr);  // takes up the ".wrk"
    EXPECT_EQ(outsidetest::ReadWholeFile(DayFolder(svc.prog + "Q") + "\\" + t + "\\eicar.com"), "keep me");
    EXPECT_EQ(g_app.size(), 1u);
}

// Damaged headers and a header of an unsafe ticket name end whole, header
// and data, in the damaged-cases folder beside the work folder with an event
// each naming them; the round goes on and files the good case among them.
TEST_F(Filing, DamagedCasesGoAsideWholeAndTheRoundGoesOn) {
    LogEventsAs("QtineFilingTest");
    WriteCase(svc.work, Ticket(60), "good data");
    const std::string good = outsidetest::ReadWholeFile(svc.work + Ticket(60) + ".hdr");
    std::string noReason = good, otherReason = good;
    noReason.erase(noReason.find("REASON=INFECTED\n"), 16);
    otherReason.replace(otherReason.find("REASON=INFECTED"), 15, "REASON=OTHER");
    static const char kBinary[] = "DATVER=1\n\0\x01\x02\xff binary\nTYPE=MESSAGE\n";
    struct Case {
        std::string base, header;
    } cases[] = {
        {Ticket(61), ""},
        {Ticket(62), good.substr(0, good.size() / 2)},
        {Ticket(63), std::string(kBinary, sizeof kBinary - 1)},
        {Ticket(64), noReason},
        {Ticket(65), otherReason},
        {"OB66 copy.of_case", good},  // not a usable ticket
    };
    for (const Case& c : cases) {
        outsidetest::WriteWholeFile(svc.work + c.base + ".qtn", "data of " + c.base);
        outsidetest::WriteWholeFile(svc.work + c.base + ".hdr", c.header);
    }
    ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr);

    const std::string aside = svc.prog + "QtineDamaged\\";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(outsidetest::ReadWholeFile(aside + c.base + ".qtn"), "data of " + c.base);
        EXPECT_TRUE(Exists(aside + c.base + ".hdr"));
        EXPECT_EQ(outsidetest::ReadWholeFile(aside + c.base + ".hdr"), c.header);
    }
    EXPECT_EQ(outsidetest::ReadWholeFile(DayFolder(svc.prog + "Q") + "\\" + Ticket(60) + "\\eicar.com"), "good data");
    EXPECT_EQ(svc.Files("*").size(), 2u);  // "." and ".."
    EXPECT_EQ(Records(103), 1u);           // the good case's record only

    std::vector<cvx::eventlog::EventRecord> events;
    ASSERT_EQ(cvx::eventlog::ReadSource(u"QtineFilingTest", events), DWORD(ERROR_SUCCESS));
    std::set<std::string> named;
    for (const auto& e : events) {
        if (e.eventId != kEventCaseMovedAside || e.strings.empty()) continue;
        EXPECT_EQ(e.eventType, EVENTLOG_ERROR_TYPE);
        named.insert(std::string(e.strings[0].begin(), e.strings[0].end()));
    }
    for (const Case& c : cases) EXPECT_TRUE(named.count(c.base)) << c.base;
}

// A data file whose header never came goes aside once it is ten minutes old;
// a younger one is left for its writer.
TEST_F(Filing, LoneDataGoesAsideOnlyWhenOld) {
    outsidetest::WriteWholeFile(svc.work + Ticket(70) + ".qtn", "old");
    outsidetest::WriteWholeFile(svc.work + Ticket(71) + ".qtn", "young");
    HANDLE h = CreateFileA((svc.work + Ticket(70) + ".qtn").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart -= 11ull * 60 * 10000000;
    ft = {t.LowPart, t.HighPart};
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr);
    EXPECT_EQ(outsidetest::ReadWholeFile(svc.prog + "QtineDamaged\\" + Ticket(70) + ".qtn"), "old");
    EXPECT_EQ(outsidetest::ReadWholeFile(svc.work + Ticket(71) + ".qtn"), "young");
}

// A host program run through Wine (no handle to wait on: callers wait for
// what it does).
bool RunHost(std::string command) {
    STARTUPINFOA si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

ULONGLONG VolumeSize(const std::string& dir) {
    ULARGE_INTEGER avail{}, total{}, free{};
    return GetDiskFreeSpaceExA(dir.c_str(), &avail, &total, &free) ? total.QuadPart : 0;
}

// The quarantine folder on a volume that fills up (a small file system
// mounted for the test): the case waits whole in the work folder, nothing is
// half-filed, an event says why; once there is room it is filed.
TEST_F(Filing, FullQuarantineDiskKeepsTheCaseWaitingThenFilesIt) {
    LogEventsAs("QtineDiskFull");
    const std::string host = "/tmp/cvx-qfull-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    const std::string volume = "Z:" + host;
    ASSERT_TRUE(CreateDirectoryA(volume.c_str(), nullptr));
    const ULONGLONG before = VolumeSize(volume);
    ASSERT_TRUE(RunHost("Z:\\bin\\mount -t tmpfs -o size=256k tmpfs " + host));
    ASSERT_TRUE(testkit::WaitUntil([&] { return VolumeSize(volume) != before; }, 30000));
    struct Unmount {
        std::string host, volume;
        ULONGLONG before;
        ~Unmount() {
            RunHost("Z:\\bin\\umount " + host);
            testkit::WaitUntil([&] { return VolumeSize(volume) == before; }, 30000);
            RemoveDirectoryA(volume.c_str());
        }
    } unmount{host, volume, before};
    svc.config.SetProperty(PR_QTINE_DIRNAME, CString((volume + "\\Q").c_str()));
    // All but a few blocks taken.
    ULARGE_INTEGER avail{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(volume.c_str(), &avail, &total, &free));
    ASSERT_TRUE(outsidetest::WriteWholeFile(volume + "\\filler", std::string(avail.QuadPart - 16384, 'f')));

    const std::string t = Ticket(60), data(128 << 10, 'd');
    WriteCase(svc.work, t, data);
    EXPECT_EQ(File(t), 0);
    EXPECT_EQ(outsidetest::ReadWholeFile(svc.work + t + ".qtn"), data);
    EXPECT_TRUE(Exists(svc.work + t + ".wrk"));
    const std::string day = DayFolder(volume + "\\Q");
    EXPECT_TRUE(day.empty() || !Exists(day + "\\" + t)) << "half-filed in " << day;
    std::vector<cvx::eventlog::EventRecord> events;
    ASSERT_EQ(cvx::eventlog::ReadSource(u"QtineDiskFull", events), DWORD(ERROR_SUCCESS));
    int full = 0;
    for (const auto& e : events) full += e.eventId == kEventQuarantineFull;
    EXPECT_EQ(full, 1);

    // Room again: the waiting case is filed by the next try.
    ASSERT_TRUE(DeleteFileA((volume + "\\filler").c_str()));
    CQtineObject again((svc.work + t + ".wrk").c_str(), svc.prog.c_str(), svc.work.c_str(), svc.links);
    EXPECT_EQ(again.ProcessHeaderFile(), 1);
    EXPECT_EQ(outsidetest::ReadWholeFile(DayFolder(volume + "\\Q") + "\\" + t + "\\eicar.com"), data);
    EXPECT_EQ(svc.Files("*").size(), 2u);
}

// An alert mail that cannot be submitted (here: no store) keeps the filed
// case, logged once, for later rounds until the tries are used up; then the
// case goes with an event saying so.
TEST_F(Filing, FailedAlertIsTriedAgainThenGivenUp) {
    LogEventsAs("QtineAlertTries");
    svc.config.SetProperty(PR_MSGOPTSOAADMIN, 4ul);
    svc.config.m_NotifyList.AddTail(new CNotifyObject("", "Administrator", "EX", nullptr, 0, ""));
    const std::string t = Ticket(80);
    WriteCase(svc.work, t, "alerted data");
    for (int round = 1; round <= kQtineAlertTries; ++round) {
        BOOL pending = FALSE;
        ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr, &pending);
        SCOPED_TRACE(round);
        EXPECT_EQ(pending, round < kQtineAlertTries);
        EXPECT_EQ(Exists(svc.work + t + ".wrk"), round < kQtineAlertTries);
        // One value, the tries so far, in the header and in its filed copy.
        if (round < kQtineAlertTries) {
            const std::string header = outsidetest::ReadWholeFile(svc.work + t + ".wrk");
            const std::string details =
                outsidetest::ReadWholeFile(DayFolder(svc.prog + "Q") + "\\" + t + "\\details.hdr");
            EXPECT_EQ(header.find("ALERTTRIES="), header.rfind("ALERTTRIES=")) << header;
            EXPECT_EQ(details.find("ALERTTRIES="), details.rfind("ALERTTRIES=")) << details;
            EXPECT_EQ(header.substr(header.rfind("ALERTTRIES=")), "ALERTTRIES=" + std::to_string(round) + "\n");
        }
    }
    EXPECT_EQ(outsidetest::ReadWholeFile(DayFolder(svc.prog + "Q") + "\\" + t + "\\eicar.com"), "alerted data");
    EXPECT_EQ(Records(103), 1u);
    EXPECT_EQ(svc.Files("*").size(), 2u);
    std::vector<cvx::eventlog::EventRecord> events;
    ASSERT_EQ(cvx::eventlog::ReadSource(u"QtineAlertTries", events), DWORD(ERROR_SUCCESS));
    int submitFailed = 0, givenUp = 0;
    for (const auto& e : events) {
        submitFailed += e.eventId == 0xC0000418;
        givenUp += e.eventId == kEventAlertGivenUp;
    }
    EXPECT_EQ(submitFailed, kQtineAlertTries);
    EXPECT_EQ(givenUp, 1);
}

// A case whose names were never resolved (its message was never delivered)
// says so in its record.
TEST_F(Filing, UnresolvedNamesAreUnknown) {
    const std::string t = Ticket(90);
    cvxwork::HeaderFields f;
    f.virus = "EICAR-Test";
    f.action = "REPLACE";
    f.reason = "INFECTED";
    f.eventId = 1703;
    outsidetest::WriteWholeFile(svc.work + t + ".qtn", "x");
    outsidetest::WriteWholeFile(svc.work + t + ".hdr", cvxwork::BuildHeader(f));
    ASSERT_EQ(File(t), 1);
    ASSERT_EQ(g_app.size(), 1u);
    EXPECT_NE(g_app[0].data.find("Sender: (unknown). Recipients: (unknown). Subject: (unknown)."), std::string::npos)
        << g_app[0].data;
}

// The round claims ".hdr" cases, passes over ".hdx" and folders named
// "*.hdr", and ends although a folder keeps matching.
TEST_F(Filing, RoundClaimsFinishedHeadersOnly) {
    WriteCase(svc.work, Ticket(60), "a");
    WriteCase(svc.work, Ticket(61), "b");
    WriteCase(svc.work, Ticket(62), "c", "REPLACE", "INFECTED", "eicar.com", 1703, ".hdx");
    CreateDirectoryA((svc.work + "folder.hdr").c_str(), nullptr);
    EXPECT_EQ(ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr), 1);
    std::string day = DayFolder(svc.prog + "Q");
    EXPECT_TRUE(Exists(day + "\\" + Ticket(60) + "\\eicar.com"));
    EXPECT_TRUE(Exists(day + "\\" + Ticket(61) + "\\eicar.com"));
    EXPECT_TRUE(Exists(svc.work + Ticket(62) + ".hdx"));
    EXPECT_TRUE(Exists(svc.work + Ticket(62) + ".qtn"));
    EXPECT_TRUE(Exists(svc.work + "folder.hdr"));
    EXPECT_EQ(g_app.size(), 2u);
}

// A header still held open by its writer cannot be claimed: the round
// passes over it (no spinning) and files it in the next round.
TEST_F(Filing, HeaderThatCannotBeClaimedWaitsForTheNextRound) {
    WriteCase(svc.work, Ticket(70), "held");
    WriteCase(svc.work, Ticket(71), "free");
    HANDLE h = CreateFileA((svc.work + Ticket(70) + ".hdr").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr), 1);
    std::string day = DayFolder(svc.prog + "Q");
    EXPECT_TRUE(Exists(day + "\\" + Ticket(71) + "\\eicar.com"));
    EXPECT_TRUE(Exists(svc.work + Ticket(70) + ".hdr"));
    CloseHandle(h);
    ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr);
    EXPECT_EQ(outsidetest::ReadWholeFile(day + "\\" + Ticket(70) + "\\eicar.com"), "held");
}

TEST(QtineFormat, TakesOnlyTheArgumentsGiven) {
    EXPECT_EQ(QtineFormat("%s and %s and %s %d 100%%", {CString("a"), CString("b")}), "a and b and  %d 100%");
    EXPECT_EQ(QtineFormat1("Alert %s", "OB1"), "Alert OB1");
}

TEST(QtineAlert, SentTimeAndActionTexts) {
    FILETIME ft{};
    ASSERT_TRUE(QtineSentTime("14 05 09 15 09 2003", ft));
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    EXPECT_EQ(st.wYear, 2003);
    EXPECT_EQ(st.wMonth, 9);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 14);
    EXPECT_EQ(st.wSecond, 9);
    EXPECT_FALSE(QtineSentTime("14 05 09 15 13 2003", ft));
    EXPECT_FALSE(QtineSentTime("", ft));
    EXPECT_EQ(QtineActionText(1, "SUBJBLOCKED", TRUE), 140u);
    EXPECT_EQ(QtineActionText(1, "REPLACE", FALSE), 103u);
    EXPECT_EQ(QtineActionText(0, "CLEANED", FALSE), 106u);
    EXPECT_EQ(QtineActionText(0, "DELETED", TRUE), 142u);
    EXPECT_EQ(QtineActionText(0, "OTHER", FALSE), 0u);
}

TEST(QtineHeader, CutLinesForgeNoKeys) {
    std::string h = "SENDER=a\tSMTP\ta@x\r\nSUBJECT=" + std::string(cvxwork::kHeaderLineMax, 'x') +
                    "SENDER=evil\nEVENTID=1702\nFILENAME=one\nFILENAME=two\n";
    auto v = cvxwork::ParseHeader(h);
    EXPECT_EQ(v.sender, "a\tSMTP\ta@x");
    EXPECT_EQ(cvxwork::HeaderEventId(v), 1702);
    EXPECT_EQ(v.fileName, "two");
    EXPECT_EQ(cvxwork::HeaderEventId(cvxwork::ParseHeader("")), -1);
}
