// The trace file as other processes write it: switch and folder from the
// product values, the file's header and line forms (CR LF on disk), one new
// file per process, its access rights; GetAppVersion of this program.
#include "DebugOut.h"
#include "DiagTestUtil.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <regex>
#include <sstream>
#include <sddl.h>

using namespace diagtest;

namespace {

const char kTime[] = R"(\d\d:\d\d:\d\d (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d{4})";

std::string Hex3(DWORD v) {
    char sz[16];
    wsprintfA(sz, "%3x", static_cast<unsigned>(v));
    return sz;
}

std::string Escape(const std::string& s) { return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// The three header lines of the writer process.
std::string HeaderPattern(DWORD pid) {
    char sz[64];
    wsprintfA(sz, "PID: %d \\(%x\\)\r\n", static_cast<int>(pid), static_cast<unsigned>(pid));
    return std::string("Corvane for Exchange LogFile\r\nCreated ") + kTime + " \\(" + kTime + " UTC\\)\r\n" + sz;
}

std::string LinePattern(const std::string& thread, const std::string& text) {
    return std::string(kTime) + " : " + thread + " : " + Escape(text) + "\r\n";
}

class DebugOutFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = NewFolder("dbg");
        DeleteProductValue("DebugOn");
        DeleteProductValue("DebugPath");
    }
    // Tracing on into m_dir, one writer run: the path of the one file it made.
    std::string TraceOnce(const std::string& args, DWORD* pid = nullptr, DWORD* tid = nullptr) {
        SetProductDword("DebugOn", 1);
        SetProductString("DebugPath", m_dir);
        if (RunProgram("debugout_writer.exe", args, pid, tid) != 0) return "writer failed";
        auto files = FilesIn(m_dir, "*");
        if (files.size() != 1) return std::to_string(files.size()) + " files";
        return m_dir + "\\" + files[0];
    }
    std::string m_dir;
};

TEST_F(DebugOutFile, WritesHeaderAndLinesInTheFixedForms) {
    SetProductDword("DebugOn", 1);
    SetProductString("DebugPath", m_dir + "\\");
    DWORD pid = 0, tid = 0;
    ASSERT_EQ(RunProgram("debugout_writer.exe", "\"t:<CFoo::Bar> START\" n:0 n:255 n:0x80040004 \"s:a CString\" T:other",
                         &pid, &tid),
              0);
    auto files = FilesIn(m_dir, "*");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(0, 3), "CVX");
    std::string text = ReadFile(m_dir + "\\" + files[0]);
    std::string main = Hex3(tid);
    std::regex whole(HeaderPattern(pid) + LinePattern(main, "<CFoo::Bar> START") + LinePattern(main, "0") +
                     LinePattern(main, "0xff") + LinePattern(main, "0x80040004") + LinePattern(main, "a CString") +
                     LinePattern("([ 0-9a-f]{2}[0-9a-f]+)", "other"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, whole)) << text;
    EXPECT_NE(m[m.size() - 1].str(), main);  // the second thread's own id
}

// Lines of many threads never mix; one file for the whole process.
TEST_F(DebugOutFile, ThreadsWriteWholeLines) {
    std::string text = ReadFile(TraceOnce("M:8"));
    std::regex line(std::string(kTime) + R"( : [ 0-9a-f]{3,} : thread (\d) line (\d+)\r)");
    std::vector<int> next(8, 0);
    size_t lines = 0;
    std::istringstream in(text.substr(text.find("PID: ")));
    std::string l;
    std::getline(in, l);  // the header's last line
    while (std::getline(in, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int t = std::stoi(m[3].str());
        EXPECT_EQ(std::stoi(m[4].str()), next[t]++);  // each thread's lines in its order
        ++lines;
    }
    EXPECT_EQ(lines, 400u);
}

// Modules that link cvxshared_tracefile get the event source's traces here.
TEST_F(DebugOutFile, EventSourceTracesIntoTheFileWhereLinkedSo) {
    DWORD tid = 0;
    std::string text = ReadFile(TraceOnce("e:CvxDbgEvt", nullptr, &tid));
    std::string main = Hex3(tid);
    EXPECT_TRUE(std::regex_search(text, std::regex(LinePattern(main, "CNTEvent::InitialiseEvents - Registered event source CvxDbgEvt") +
                                                   LinePattern(main, "CNTEvent::LogEvent - Reported Event 1234"))))
        << text;
}

TEST_F(DebugOutFile, OffWithoutASwitch) {
    SetProductString("DebugPath", m_dir);
    ASSERT_EQ(RunProgram("debugout_writer.exe", "t:one"), 0);  // no "DebugOn"
    SetProductDword("DebugOn", 0);
    ASSERT_EQ(RunProgram("debugout_writer.exe", "t:two"), 0);
    EXPECT_TRUE(FilesIn(m_dir, "*").empty());
}

TEST_F(DebugOutFile, EachProcessMakesItsOwnFile) {
    SetProductDword("DebugOn", 7);
    SetProductString("DebugPath", m_dir);
    DWORD pid1 = 0, pid2 = 0;
    ASSERT_EQ(RunProgram("debugout_writer.exe", "t:first t:again", &pid1), 0);
    ASSERT_EQ(RunProgram("debugout_writer.exe", "t:second", &pid2), 0);
    auto files = FilesIn(m_dir, "CVX*");
    ASSERT_EQ(files.size(), 2u);
    std::string a = ReadFile(m_dir + "\\" + files[0]), b = ReadFile(m_dir + "\\" + files[1]);
    if (a.find("second") != std::string::npos) std::swap(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex(HeaderPattern(pid1) + "(" + LinePattern(".+", "first") + ")(" +
                                               LinePattern(".+", "again") + ")")))
        << a;
    EXPECT_TRUE(std::regex_match(b, std::regex(HeaderPattern(pid2) + LinePattern(".+", "second")))) << b;
}

TEST_F(DebugOutFile, CreatesTheLastFolderLevelOnly) {
    std::string sub = m_dir + "\\traces";  // no trailing backslash
    SetProductDword("DebugOn", 1);
    SetProductString("DebugPath", sub);
    ASSERT_EQ(RunProgram("debugout_writer.exe", "t:x"), 0);
    EXPECT_EQ(FilesIn(sub, "CVX*").size(), 1u);

    // Two missing levels: the line is dropped, nothing lands in the temporary folder.
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    size_t before = FilesIn(tmp, "CVX*").size();
    SetProductString("DebugPath", m_dir + "\\no\\such");
    ASSERT_EQ(RunProgram("debugout_writer.exe", "t:y"), 0);
    EXPECT_EQ(GetFileAttributesA((m_dir + "\\no").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(FilesIn(tmp, "CVX*").size(), before);
}

TEST_F(DebugOutFile, EmptyPathUsesTheTemporaryFolder) {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    size_t before = FilesIn(tmp, "CVX*").size();
    SetProductDword("DebugOn", 1);
    SetProductString("DebugPath", "");
    ASSERT_EQ(RunProgram("debugout_writer.exe", "t:x"), 0);
    EXPECT_EQ(FilesIn(tmp, "CVX*").size(), before + 1);
}

// The file holds mail data: only the local system and administrators get in.
// (Wine keeps a file's DACL as Unix mode bits: it reports the administrators
// as the owning account, which is one, and loses the protected flag.)
std::vector<std::string> AllowedSids(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<std::string> sids;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return {"unreadable"};
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            sids.push_back("other ACE");
            continue;
        }
        LPSTR s = nullptr;
        ConvertSidToStringSidA(&ace->SidStart, &s);
        sids.push_back(s);
        LocalFree(s);
    }
    LocalFree(sd);
    return sids;
}

bool IsAdministrator(const std::string& sid) {
    if (sid == "S-1-5-32-544") return true;
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buf[256];
    DWORD cb = 0;
    GetTokenInformation(token, TokenUser, buf, sizeof buf, &cb);
    CloseHandle(token);
    LPSTR self = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &self);
    bool isSelf = sid == self;
    LocalFree(self);
    PSID admins = nullptr;
    ConvertStringSidToSidA("S-1-5-32-544", &admins);
    BOOL member = FALSE;
    CheckTokenMembership(nullptr, admins, &member);
    LocalFree(admins);
    return isSelf && member;
}

TEST_F(DebugOutFile, OnlySystemAndAdministratorsMayOpenTheFile) {
    auto sids = AllowedSids(TraceOnce("t:x"));
    EXPECT_FALSE(sids.empty());
    for (const auto& sid : sids) EXPECT_TRUE(sid == "S-1-5-18" || IsAdministrator(sid)) << sid;

    // A file made with the folder's defaults is open to everyone: the check sees the difference.
    std::string plain = m_dir + "\\plain.txt";
    CloseHandle(CreateFileA(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    sids = AllowedSids(plain);
    EXPECT_NE(std::find(sids.begin(), sids.end(), "S-1-1-0"), sids.end());
}

TEST(GetAppVersion, GivesThisProgramsPathAndFileVersion) {
    CString path = "unchanged", version = "unchanged";
    GetAppVersion(path, version);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_STREQ(path, self);
    EXPECT_STREQ(version, "5.5.101.7");
}

} // namespace
