// The console's trace destination: records into a new local trace file that
// only its owner and the administrators may open, quotes doubled inside the
// quoted fields, the switches re-read after 5 seconds, and records to the
// logging object "Fernwick.ZYTLogging" (in its own process) from the
// creating thread and from others when "DebugToDB" is set.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <thread>

#include "ConsoleTrace.h"
#include "ProductKey.h"
#include "TestKit.h"

namespace {

const char kCalls[] = "C:\\Program Files\\Fernwick\\ZytLogging.calls";

// Puts a clock that the test sets by hand in place of the real one, so the re-read interval can be
// stepped through without sleeping. The test treats its unit as seconds.
class ClockedTrace : public varnel::TraceToDB {
public:
    ClockedTrace() : TraceToDB(GetGlobalLogContext(), "") {}
    DWORD m_tNow = 1000;

protected:
    DWORD Now() const override { return m_tNow; }
};

class ConsoleTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        // A DebugToDB or DebugPath left by an earlier test would send the records elsewhere. Tests
        // that want either value set it after this and before they build their trace object.
        testkit::DeleteValue(CVX_PRODUCT_KEY, "DebugToDB");
        testkit::DeleteValue(CVX_PRODUCT_KEY, "DebugPath");
        ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 1));
        CreateLogContextA("C:\\Program Files\\Corvane\\Varnel.exe", "5.5.0.0");
    }
    void TearDown() override
    {
        // The trace objects are gone by now: they are locals of the test body or destroyed in it.
        DeleteLogContext();
        CoUninitialize();
    }
};

std::string UserSid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // The TOKEN_USER written here points to a SID that lies in the same buffer, so the buffer must
    // outlive the conversion to text below.
    BYTE buf[512];
    DWORD cb = 0;
    GetTokenInformation(token, TokenUser, buf, sizeof buf, &cb);
    CloseHandle(token);
    LPSTR sid = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid);
    std::string s = sid ? sid : "";
    LocalFree(sid);
    return s;
}

TEST_F(ConsoleTrace, RecordBecomesOneQuotedLineInANewFileOfOwnerAndAdminsOnly)
{
    // The macro below names no trace object. Its record reaches this one through the global log
    // context it was built on.
    ClockedTrace trace;
    MTraceWithLineAndFileA("ChildView.cpp", 42, "scan of \"Box One\" started");
    const std::string path = (LPCSTR)trace.GetFilePath();
    ASSERT_FALSE(path.empty());
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = temp;
    // Compares the folder and the three letters after it, ignoring case. With a folder of 8
    // characters the first 11 must match, and the rest of the name is free.
    EXPECT_EQ(0, _strnicmp(path.c_str(), (folder + "CVX").c_str(), folder.size() + 3)) << path;
    EXPECT_EQ(".tmp", path.substr(path.size() - 4));

    const std::string text = testkit::ReadWholeFile(path);
    // The line number is quoted like the texts, and the quote and comma at both ends show that
    // other fields stand before and after these three.
    EXPECT_NE(std::string::npos, text.find(",\"ChildView.cpp\",\"42\",\"scan of \"\"Box One\"\" started\",\""))
        << text;
    // The first line break must also be the last two bytes: in a text of 100 bytes it is found at
    // 98.
    EXPECT_EQ(text.size() - 2, text.find("\r\n")) << "one line";
    EXPECT_EQ('"', text[0]);

    // Wine keeps a file's DACL as Unix mode bits (the owner, and the local
    // system for the owning group): no one beyond the owner and the
    // administrators may be let in.
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                   nullptr, &dacl, nullptr, &sd));
    // A null DACL would give everyone full access, so it must not pass as an empty list.
    ASSERT_NE(nullptr, dacl);
    EXPECT_GE(dacl->AceCount, 1);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        LPSTR sid = nullptr;
        // The SID is stored inside the entry from SidStart on, so the address of that field serves
        // as the SID pointer.
        ConvertSidToStringSidA(&ace->SidStart, &sid);
        const std::string s = sid ? sid : "";
        LocalFree(sid);
        // The two fixed SIDs are the built-in administrators group and the local system.
        EXPECT_TRUE(s == UserSid() || s == "S-1-5-32-544" || s == "S-1-5-18") << s;
    }
    // The DACL points into this descriptor, so it is freed after the loop.
    LocalFree(sd);
}

TEST_F(ConsoleTrace, DebugPathNamesTheFolderAndSwitchesAreReadAgainAfterFiveSeconds)
{
    const std::string folder = testkit::NewFolder("varneltrace");
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "DebugPath", folder));
    ClockedTrace trace;
    MTraceWithLineAndFileA("a.cpp", 1, "first");
    ASSERT_EQ(1u, testkit::FilesIn(folder, "CVX*.tmp").size());

    testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 0);
    trace.m_tNow = 1005;  // not more than 5 s after the last read
    MTraceWithLineAndFileA("a.cpp", 2, "second");
    // Now 6 seconds have passed since the read at 1000. The switches are read again, DebugOn is
    // found to be 0, and the third record is dropped.
    trace.m_tNow = 1006;
    MTraceWithLineAndFileA("a.cpp", 3, "third");
    const std::string text = testkit::ReadWholeFile(folder + testkit::FilesIn(folder, "CVX*.tmp")[0]);
    EXPECT_NE(std::string::npos, text.find("\"second\""));
    EXPECT_EQ(std::string::npos, text.find("\"third\""));
}

TEST_F(ConsoleTrace, DebugToDBSendsRecordsToTheLoggingObjectFromEveryThread)
{
    // Removes the calls of earlier runs, so what is found below was written by this test.
    DeleteFileA(kCalls);
    ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "DebugToDB", 1));
    varnel::TraceToDB* pTrace = varnel::CreateTraceToDB(GetGlobalLogContext(), "");
    MTraceWithLineAndFileA("ChildView.cpp", 7, "from the UI thread");
    std::thread other([] {
        // COM is set up per thread. This thread joins the multithreaded apartment, while the
        // creating thread entered a single-threaded one in SetUp.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MTraceWithLineAndFileA("ChildView.cpp", 8, "from the reader");
        MTraceWithLineAndFileA("ChildView.cpp", 9, "again from the reader");
        CoUninitialize();
    });
    // The thread must end before the trace object it writes to is destroyed. The join handles no
    // window messages, so a record that needed a call into this thread's apartment would hang
    // here.
    other.join();
    varnel::DestroyTraceToDB(pTrace);
    const std::string calls = testkit::ReadWholeFile(kCalls);
    EXPECT_NE(std::string::npos, calls.find("SetIdentity\tC:\\Program Files\\Corvane\\Varnel.exe\t5.5.0.0\r\n"))
        << calls;
    EXPECT_NE(std::string::npos, calls.find("SetName\t\r\n")) << calls;
    for (const char* text : {"\tChildView.cpp\t7\tfrom the UI thread\t", "\tChildView.cpp\t8\tfrom the reader\t",
                             "\tChildView.cpp\t9\tagain from the reader\t"})
        EXPECT_NE(std::string::npos, calls.find(text)) << text << "\n" << calls;
}

TEST_F(ConsoleTrace, WithoutTheLoggingObjectRecordsForItAreDropped)
{
    ASSERT_EQ(0, testkit::RunCaptured("\"C:\\Program Files\\Fernwick\\Fernwick.exe\" /UnregServer").exitCode);
    DeleteFileA(kCalls);
    ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "DebugToDB", 1));
    ClockedTrace trace;
    EXPECT_EQ(E_FAIL, MTraceWithLineAndFileA("a.cpp", 1, "dropped"));
    // The failed record does not fall back to a local file either.
    EXPECT_TRUE(trace.GetFilePath().IsEmpty());
    EXPECT_FALSE(testkit::FileExists(kCalls));
}

}  // namespace
