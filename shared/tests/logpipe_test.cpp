// jotwell.dll as the services use it: records through the log pipe, read by
// the log service stand-in in its own process and compared byte for byte
// with the record layout; the log-database destination's records.
#include "DiagTestUtil.h"
#include "LogServiceProcess.h"
#include "TraceToDB.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first whatever the host order: 102 becomes 66 00 00 00 in hex.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A string below 255 characters: its length as one byte, then its characters.
void PutShort(Bytes& b, const std::string& s) {
    // The cast would cut a longer size, and 0xFF announces the wide form, so a string of 255 or
    // more must be built by hand as in the first test.
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

std::string Computer() {
    char sz[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof sz;
    GetComputerNameA(sz, &n);
    return sz;
}

// Fields 1 to 8; the time stamp is taken from the record (checked apart).
Bytes Common(const Bytes& actual, uint32_t kind, const std::string& source) {
    Bytes b;
    Put32(b, 2);
    Put32(b, 0);
    // Bytes 8 to 15 are the stamp, after two 32-bit fields. Copying them makes the comparison
    // blind to the time, and the record must have at least 16 bytes.
    b.insert(b.end(), actual.begin() + 8, actual.begin() + 16);
    PutShort(b, "Prog.exe");
    PutShort(b, "5.5.0.1");
    Put32(b, kind);
    PutShort(b, Computer());
    PutShort(b, source);
    return b;
}

double StampOf(const Bytes& record) {
    double d = 0;
    // Copied bytewise, because a double inside a byte buffer need not be aligned.
    std::memcpy(&d, record.data() + 8, 8);
    return d;
}

// Local time in days, so one second is 1/86400. The milliseconds are lost in the conversion.
double OleNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    double d = 0;
    SystemTimeToVariantTime(&st, &d);
    return d;
}

class LogPipe : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = diagtest::NewFolder("logsvc");
        // The service must be listening before a test creates its pipe destination. If this fails,
        // the test body is skipped but TearDown still runs.
        ASSERT_EQ(m_service.Start(m_dir), 0u);
        CreateLogContextA("Prog.exe", "5.5.0.1");
    }
    void TearDown() override {
        DeleteLogContext();
        m_service.Stop();
    }
    std::string m_dir;
    zytlog::LogServiceProcess m_service;
};

TEST_F(LogPipe, RecordsArriveByteExactAtTheLogService) {
    // The own computer's name, as the services name the server.
    TraceDestination* pipe = CreateAPipeLoggerA(Computer().c_str(), "Mirlo32");
    ASSERT_NE(pipe, nullptr);
    std::string file(300, 'x');  // a string of 255 characters or more: 0xFF, then 16 bits
    // Three characters replace three, so the length stays 300.
    file.replace(0, 3, "C:\\");
    // One second of slack on each side, since stamps are whole seconds and may lie slightly before
    // the real moment.
    double before = OleNow() - 1.0 / 86400;
    ASSERT_EQ(MTraceWithLineAndFileA(file.c_str(), 7, "hello %s", "pipe"), S_OK);
    ASSERT_EQ(LogExchA(102, "Virus found", "EICAR in a.com"), S_OK);
    double after = OleNow() + 1.0 / 86400;
    DeletePipeLogger(pipe);
    // The service is another process, so records may arrive after the calls have returned. They
    // must also survive the deletion of the logger just above.
    ASSERT_TRUE(m_service.WaitForRecords(2));
    auto raw = m_service.RawRecords();
    ASSERT_EQ(raw.size(), 2u);

    Bytes trace = Common(raw[0], 16, "Mirlo32");
    // The wide length form of 300, which is 0x012C, low byte first.
    trace.insert(trace.end(), {0xFF, 0x2C, 0x01});
    trace.insert(trace.end(), file.begin(), file.end());
    PutShort(trace, "");
    Put32(trace, 7);
    PutShort(trace, "hello pipe");
    Put32(trace, GetCurrentThreadId());
    EXPECT_EQ(raw[0], trace);

    // An application record has kind 1 and carries no file or thread. The third argument of
    // LogExchA comes first, then the number, then the second argument.
    Bytes app = Common(raw[1], 1, "Mirlo32");
    PutShort(app, "EICAR in a.com");
    Put32(app, 102);
    PutShort(app, "Virus found");
    EXPECT_EQ(raw[1], app);

    for (const auto& r : raw) {
        double t = StampOf(r);
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        double seconds = t * 86400;
        // Days times 86400 is rarely an exact integer in a double, so a millisecond of tolerance
        // absorbs the rounding.
        EXPECT_NEAR(seconds, static_cast<double>(static_cast<long long>(seconds + 0.5)), 1e-3);  // whole seconds
    }
}

// Threads trace at once while destinations come and go: every record
// arrives whole, each thread's in its order.
TEST_F(LogPipe, RecordsOfManyThreadsArriveWhole) {
    TraceDestination* pipe = CreateAPipeLoggerA(".", "Tendo32");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) MTraceWithLineAndFileA("T.cpp", t, "thread %d record %d", t, i);
        });
    threads.emplace_back([] {
        // Adds and removes other destinations while the four threads trace. None of this may lose
        // or repeat a record: exactly 4 x 25 = 100 are expected.
        for (int i = 0; i < 50; ++i) DeletePipeLogger(CreateAPipeLoggerA("NOSUCHHOST", "spare"));
    });
    for (auto& th : threads) th.join();
    DeletePipeLogger(pipe);
    ASSERT_TRUE(m_service.WaitForRecords(100));
    auto records = m_service.Records();
    ASSERT_EQ(records.size(), 100u);
    std::map<uint32_t, int> next;
    for (const auto& r : records) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(r.text.c_str(), "thread %d record %d", &t, &i), 2) << r.text;
        // The thread number was sent both in the text and as the line, so a record mixed from two
        // calls shows up here.
        EXPECT_EQ(static_cast<uint32_t>(t), r.line);
        // Counts from 0 for each thread id, so a lost, repeated or swapped record breaks the
        // sequence.
        EXPECT_EQ(i, next[r.thread]++);
    }
    EXPECT_EQ(next.size(), 4u);
}

TEST(Jotwell, ExportsItsFunctionsByName) {
    // This call loads nothing: the DLL is already in the process because the tests use it. The
    // lookups below need the plain names, so decorated exports would fail.
    HMODULE h = GetModuleHandleA("jotwell.dll");
    ASSERT_NE(h, nullptr);
    for (const char* name : {"MTraceWithLineAndFileA", "LogExchA", "CreateLogContextA", "DeleteLogContext",
                             "GetGlobalLogContext", "CreateAPipeLoggerA", "DeletePipeLogger", "CreateADBLoggerA",
                             "DeleteDBLogger"})
        EXPECT_NE(GetProcAddress(h, name), nullptr) << name;
}

TEST_F(LogPipe, DatabaseDestinationKeepsRecordsInTheConfiguredFolder) {
    TraceDestination* db = CreateADBLoggerA("");
    ASSERT_NE(db, nullptr);
    std::string folder = m_dir + "\\dblog";
    // The cast is unchecked and relies on CreateADBLoggerA returning a TraceToDB. The folder is
    // set before the first record, and the test does not create it.
    static_cast<TraceToDB*>(db)->SetTargetName(folder.c_str());
    ASSERT_EQ(LogExchA(103, "Scan finished", "3 items"), S_OK);
    ASSERT_EQ(MTraceWithLineAndFileA("Svc.cpp", 12, "<CSvc::Run> END"), S_OK);
    // Deleted before the file is read, so the destination has finished with it.
    DeleteDBLogger(db);

    std::ifstream in(folder + "\\Application.log", std::ios::binary);
    std::vector<zytlog::LogRecord> records;
    for (std::string line; std::getline(in, line);) {
        // Binary mode keeps the CR of each line end, which must go before parsing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto r = zytlog::ParseLogLine(line);
        ASSERT_TRUE(r) << line;
        records.push_back(*r);
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(records[0].firstName, "Prog.exe");
    EXPECT_EQ(records[0].data, "3 items");
    EXPECT_EQ(records[0].messageClass, 103);
    EXPECT_EQ(records[0].text, "Scan finished");
    EXPECT_EQ(records[1].kind, 16);
    EXPECT_EQ(records[1].file, "Svc.cpp");
    EXPECT_EQ(records[1].line, 12u);
    EXPECT_EQ(records[1].text, "<CSvc::Run> END");
}

} // namespace
