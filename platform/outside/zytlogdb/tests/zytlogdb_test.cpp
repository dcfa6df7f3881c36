// The log database: records become whole, readable lines of the log's file.
#include "LogRecord.h"
#include "ZytLogDb.h"
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The functions, looked up by name as the trace library's destination does.
struct LogDb {
    // The handle must stay the first member: members initialise in declaration order, and the
    // pointers below are filled through Get, which reads it.
    HMODULE dll = LoadLibraryA("ZytLogDB.dll");
    // If the DLL did not load, the lookup gives null without asking GetProcAddress, so a missing
    // DLL shows up as null pointers that a test can assert on.
    template <class F>
    F Get(const char* n) { return reinterpret_cast<F>(reinterpret_cast<void*>(dll ? GetProcAddress(dll, n) : nullptr)); }
    PFN_ZytLogDbOpenA Open = Get<PFN_ZytLogDbOpenA>("ZytLogDbOpenA");
    PFN_ZytLogDbSetFolderA SetFolder = Get<PFN_ZytLogDbSetFolderA>("ZytLogDbSetFolderA");
    PFN_ZytLogDbWrite Write = Get<PFN_ZytLogDbWrite>("ZytLogDbWrite");
    PFN_ZytLogDbGetFileA GetFile = Get<PFN_ZytLogDbGetFileA>("ZytLogDbGetFileA");
    PFN_ZytLogDbClose Close = Get<PFN_ZytLogDbClose>("ZytLogDbClose");
};

// The DLL is loaded on the first call and stays loaded for the later tests. Initialising a local
// static is thread-safe in C++, so the writer threads below may call through here too.
LogDb& Db()
{
    static LogDb db;
    return db;
}

// From here on the API names expand to calls through the loaded pointers, so the tests read like
// direct calls.
#define ZytLogDbOpenA Db().Open
#define ZytLogDbSetFolderA Db().SetFolder
#define ZytLogDbWrite Db().Write
#define ZytLogDbGetFileA Db().GetFile
#define ZytLogDbClose Db().Close

// Asks the log for its current path each time, so after a change of folder it reads the new file.
// A line that does not parse fails the test but is left out of the result, which is why callers
// assert the count before they index.
std::vector<zytlog::LogRecord> ReadLog(HZYTLOGDB log)
{
    char path[MAX_PATH];
    ZytLogDbGetFileA(log, path, MAX_PATH);
    std::ifstream f(path, std::ios::binary);
    std::vector<zytlog::LogRecord> out;
    std::string line;
    while (std::getline(f, line)) {
        // Binary mode keeps the carriage return of a CRLF ending, and getline removes only the
        // line feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto r = zytlog::ParseLogLine(line);
        EXPECT_TRUE(r) << line;
        if (r) out.push_back(*r);
    }
    return out;
}

// The record holds the text pointer and no copy, so the caller's string must outlive the write.
// Fields not set here stay zero.
ZYTLOGDB_RECORD AppLog(const char* text, LONG cls)
{
    ZYTLOGDB_RECORD r{};
    r.cbSize = sizeof r;
    r.kind = 1;
    r.time = 46372.5;
    r.firstName = "C:\\Cvx\\Mirlo32.exe";
    r.secondName = "5.5.0.0";
    r.computer = "SRV1";
    r.source = "";
    r.text = text;
    r.data = "infected: eicar.com";
    r.messageClass = cls;
    return r;
}

TEST(ZytLogDb, KeepsApplicationLogAndTraceRecordsInItsFile)
{
    // An assertion, because going on with a null pointer would crash the test program instead of
    // failing one test.
    ASSERT_TRUE(Db().Open && Db().SetFolder && Db().Write && Db().GetFile && Db().Close);
    HZYTLOGDB log = ZytLogDbOpenA("");
    ASSERT_TRUE(log);
    char path[MAX_PATH];
    ZytLogDbGetFileA(log, path, MAX_PATH);
    EXPECT_NE(std::string(path).find("\\ZytLog\\Application.log"), std::string::npos) << path;

    auto app = AppLog("Virus found", 102);
    ASSERT_EQ(ZytLogDbWrite(log, &app), 0u);
    ZYTLOGDB_RECORD trace{};
    trace.cbSize = sizeof trace;
    trace.kind = 16;
    trace.file = "D:\\src\\Quarantine.cpp";
    trace.line = 88;
    trace.text = "<CQuarantine::File> START";
    trace.thread = 77;
    ASSERT_EQ(ZytLogDbWrite(log, &trace), 0u);

    auto recs = ReadLog(log);
    // The exact count needs a file without records from an earlier run.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].kind, 1);
    EXPECT_EQ(recs[0].messageClass, 102);
    EXPECT_EQ(recs[0].text, "Virus found");
    EXPECT_EQ(recs[0].data, "infected: eicar.com");
    EXPECT_EQ(recs[0].firstName, "C:\\Cvx\\Mirlo32.exe");
    EXPECT_EQ(recs[1].kind, 16);
    EXPECT_EQ(recs[1].file, "D:\\src\\Quarantine.cpp");
    EXPECT_EQ(recs[1].line, 88u);
    EXPECT_EQ(recs[1].thread, 77u);

    // The configured log path takes the later records.
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "ZytLogDbTest\\";
    ASSERT_TRUE(ZytLogDbSetFolderA(log, folder.c_str()));
    auto later = AppLog("Later", 103);
    ASSERT_EQ(ZytLogDbWrite(log, &later), 0u);
    recs = ReadLog(log);
    // One record, not three: the first two stayed in the file of the previous folder.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "Later");

    auto wrong = app;
    wrong.cbSize = 8;
    EXPECT_EQ(ZytLogDbWrite(log, &wrong), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Starting again from the valid record makes the kind the only wrong field, so the refusal
    // cannot come from the size set above.
    wrong = app;
    wrong.kind = 5;
    EXPECT_EQ(ZytLogDbWrite(log, &wrong), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ZytLogDbSetFolderA(log, ""));
    ZytLogDbClose(log);
}

TEST(ZytLogDb, RefusesNamesThatAreNotPlainFileNames)
{
    for (const char* bad : {"..\\Windows\\x", "a/b", "C:", "..", "na\nme"}) {
        // Cleared so that an error left by an earlier call cannot satisfy the check below.
        SetLastError(0);
        EXPECT_EQ(ZytLogDbOpenA(bad), nullptr) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << bad;
    }
    // Space, underscore, single dot and hyphen are accepted, so the refusal of ".." above is not a
    // refusal of dots as such.
    HZYTLOGDB ok = ZytLogDbOpenA("Mirlo32 Log_1.0-a");
    EXPECT_TRUE(ok);
    ZytLogDbClose(ok);
}

// Four threads write 50 records each, so 4 * 50 = 200 lines must come back. Interleaved appends
// would show as lines that do not parse, a wrong count or a damaged text.
TEST(ZytLogDb, RecordsOfManyWritersStayWholeLines)
{
    HZYTLOGDB log = ZytLogDbOpenA("Concurrent");
    ASSERT_TRUE(log);
    std::string text(3000, 'q');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            // Each writer has its own handle, so appends must be kept apart between handles, not
            // just within one.
            HZYTLOGDB own = ZytLogDbOpenA("Concurrent");
            auto r = AppLog(text.c_str(), 101);
            for (int i = 0; i < 50; ++i) EXPECT_EQ(ZytLogDbWrite(own, &r), 0u);
            ZytLogDbClose(own);
        });
    // The threads use text by reference, and the file is complete only once they have all ended.
    for (auto& w : writers) w.join();
    auto recs = ReadLog(log);
    ASSERT_EQ(recs.size(), 200u);
    for (const auto& r : recs) EXPECT_EQ(r.text, text);
    ZytLogDbClose(log);
}

// A process that ended while it held the lock over appends (it was killed
// mid-write) leaves it to the next writer; a record then still goes in.
TEST(ZytLogDb, ALockLeftByAnEndedProcessIsTakenOver)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    char command[] = "cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The id may be planted as the holder only after the process has really ended; otherwise the
    // lock would look validly held.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // Opens or creates the shared section under the lock's own name. Its first LONG holds the
    // process id of the lock's holder, and the mapping is kept until the end so that the planted
    // value survives until the write.
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, ZYTLOGDB_WRITE_LOCK);
    ASSERT_TRUE(section);
    auto* holder = static_cast<volatile LONG*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 4096));
    ASSERT_TRUE(holder);
    *holder = static_cast<LONG>(pi.dwProcessId);

    HZYTLOGDB log = ZytLogDbOpenA("TakenOver");
    ASSERT_TRUE(log);
    auto r = AppLog("after the holder ended", 101);
    EXPECT_EQ(ZytLogDbWrite(log, &r), 0u);
    auto recs = ReadLog(log);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "after the holder ended");
    // Zero means free: the writer took the lock over and also released it after its append.
    EXPECT_EQ(*holder, 0);
    ZytLogDbClose(log);
    UnmapViewOfFile(const_cast<LONG*>(holder));
    CloseHandle(section);
}

} // namespace
