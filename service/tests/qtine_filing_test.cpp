// Filing of claimed quarantine cases in this process: the dated folder
// layout, the log record, names from the header kept inside the item
// folder, failures that leave the case in the work folder, the round's
// claim of ".hdr" (never ".hdx"), and the bounded format.
#include "QtineObject.h"
#include "QtineAlert.h"
#include "QuarantineThread.h"
#include "QtineTestKit.h"
#include "SystemLogging.h"
#include "TraceLib.h"

#include <gtest/gtest.h>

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

class Filing : public ::testing::Test {
protected:
    void SetUp() override {
        g_app.clear();
        CreateLogContextA("qtine_filing_test", "1");
        m_catcher = new AppCatcher;
        CSystemLogging::InitializeLogSystem(nullptr, kComponentServices);
        CSystemLogging::SetglLogUse(1, 1, 0);
        CSystemLogging::SetglEventOptions(1, 1, 1, 1);
        CSystemLogging::SetglComponentOptions(1, 1, 1);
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
        {"REPLACE", "OTHER", false, false},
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
    std::string h = "SENDER=a\tSMTP\ta@x\r\nSUBJECT=" + std::string(cvxbs::kHeaderLineMax, 'x') +
                    "SENDER=evil\nEVENTID=1702\nFILENAME=one\nFILENAME=two\n";
    auto v = cvxbs::ParseHeader(h);
    EXPECT_EQ(v.sender, "a\tSMTP\ta@x");
    EXPECT_EQ(cvxbs::HeaderEventId(v), 1702);
    EXPECT_EQ(v.fileName, "two");
    EXPECT_EQ(cvxbs::HeaderEventId(cvxbs::ParseHeader("")), -1);
}
