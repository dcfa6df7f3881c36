// The trace library in one process: the context and its destinations, the
// text limit, record contents, and the pipe destination's connection rounds
// against a pipe served by the test itself.
#include "TraceLib.h"

#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <vector>

namespace {

// One shape for both record types, so a single list can show the order in which they came. Parts
// that a record type lacks are left empty or 0.
struct Seen {
    int destination;
    LONG kind;
    std::string first, second, computer, file, extra, text, data;
    DWORD line, thread;
    LONG messageClass;
};

std::vector<Seen> g_seen;

class RecordingDestination : public TraceDestination {
public:
    // Joins the context that is current when it is built, so one must exist by then; the fixture's
    // SetUp makes it.
    RecordingDestination(int id) : TraceDestination(GetGlobalLogContext()), m_id(id) {}
    int WriteTrace(MTraceLog* r) override {
        g_seen.push_back({m_id, r->m_lKind, (LPCSTR)r->m_strFirstName, (LPCSTR)r->m_strSecondName,
                          (LPCSTR)r->m_strComputer, (LPCSTR)r->m_strFile, (LPCSTR)r->m_strExtra,
                          (LPCSTR)r->m_strText, "", r->m_dwLine, r->m_dwThread, 0});
        return 0;
    }
    int WriteAppLog(CVXAppLog* r) override {
        g_seen.push_back({m_id, r->m_lKind, (LPCSTR)r->m_strFirstName, (LPCSTR)r->m_strSecondName,
                          (LPCSTR)r->m_strComputer, "", "", (LPCSTR)r->m_strText, (LPCSTR)r->m_strData, 0, 0,
                          r->m_lClass});
        return 0;
    }

private:
    int m_id;
};

std::string Computer() {
    char sz[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof sz;
    GetComputerNameA(sz, &n);
    return sz;
}

class TraceLib : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        CreateLogContextA("C:\\bin\\Prog.exe", "5.5.0.1");
    }
    void TearDown() override { DeleteLogContext(); }
};

TEST(TraceLibNoContext, CallsFailAndReachNothing) {
    DeleteLogContext();
    EXPECT_EQ(GetGlobalLogContext(), nullptr);
    EXPECT_EQ(MTraceWithLineAndFileA("a.cpp", 1, "%s", "x"), E_FAIL);
    EXPECT_EQ(LogExchA(103, "t", "d"), E_FAIL);
}

TEST_F(TraceLib, TraceRecordCarriesNamesFileLineAndThread) {
    RecordingDestination d(1);
    EXPECT_EQ(MTraceWithLineAndFileA("src\\Foo.cpp", 42, "<CFoo::Bar> code %#x", 0x80004005u), S_OK);
    ASSERT_EQ(g_seen.size(), 1u);
    const Seen& s = g_seen[0];
    EXPECT_EQ(s.kind, 16);
    EXPECT_EQ(s.first, "C:\\bin\\Prog.exe");
    EXPECT_EQ(s.second, "5.5.0.1");
    EXPECT_EQ(s.computer, Computer());
    EXPECT_EQ(s.file, "src\\Foo.cpp");
    EXPECT_EQ(s.extra, "");
    EXPECT_EQ(s.line, 42u);
    EXPECT_EQ(s.text, "<CFoo::Bar> code 0x80004005");
    EXPECT_EQ(s.thread, GetCurrentThreadId());
}

TEST_F(TraceLib, TextIsCutToItsFirst250Characters) {
    RecordingDestination d(1);
    struct { size_t length, kept; } cases[] = {{0, 0}, {199, 199}, {200, 200}, {250, 250}, {251, 250}, {300, 250}, {1000, 250}};
    for (const auto& c : cases) {
        g_seen.clear();
        std::string text;
        // The running alphabet shows which end was cut: of 300 characters the last 250 would begin
        // with 'y', since 50 % 26 is 24, and not with 'a'.
        for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        MTraceWithLineAndFileA("f", 1, "%s", text.c_str());
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].text, text.substr(0, c.kept)) << c.length;
    }
}

TEST_F(TraceLib, EachRecordReachesEveryDestinationInOrderOfRegistration) {
    RecordingDestination d1(1);
    {
        // d2 lives for two records only, so it adds one entry after d1's for each of them and none
        // for the third: five entries in all.
        RecordingDestination d2(2);
        MTraceWithLineAndFileA("f", 1, "one");
        LogExchA(101, "two", "");
    }
    MTraceWithLineAndFileA("f", 1, "three");  // d2 left the context with its end
    std::vector<std::pair<int, std::string>> order;
    for (const auto& s : g_seen) order.push_back({s.destination, s.text});
    EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{1, "one"}, {2, "one"}, {1, "two"}, {2, "two"}, {1, "three"}}));
}

TEST_F(TraceLib, AppLogRecordHoldsDataClassAndText) {
    RecordingDestination d(1);
    EXPECT_EQ(LogExchA(102, "Virus found", "EICAR in mail.txt"), S_OK);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].kind, 1);
    EXPECT_EQ(g_seen[0].data, "EICAR in mail.txt");
    EXPECT_EQ(g_seen[0].messageClass, 102);
    EXPECT_EQ(g_seen[0].text, "Virus found");
}

TEST_F(TraceLib, DeletePipeLoggerLeavesOtherDestinationsAlone) {
    RecordingDestination d(1);
    // Neither a destination of another kind nor null has an effect here: d still gets the trace.
    // RemoveDestination is what takes it out, and a second removal fails.
    DeletePipeLogger(&d);
    DeletePipeLogger(nullptr);
    MTraceWithLineAndFileA("f", 1, "still here");
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(GetGlobalLogContext()->RemoveDestination(&d), S_OK);
    EXPECT_EQ(GetGlobalLogContext()->RemoveDestination(&d), E_FAIL);  // not in the list any more
}

// A destination whose write waits until its own deletion has begun.
std::atomic<DWORD> g_gateWait{WAIT_FAILED};
std::atomic<bool> g_gateWriteDone{false};

class GatedDestination : public TraceDestination {
public:
    GatedDestination() : TraceDestination(GetGlobalLogContext()) {}
    // Signals first, so a waiting WriteTrace can go on, then unregisters. The handles are closed
    // last because that write uses both of them; closing them before Unregister could take them
    // away under it.
    ~GatedDestination() override {
        SetEvent(deleting);
        Unregister();
        CloseHandle(entered);
        CloseHandle(deleting);
    }
    int WriteTrace(MTraceLog*) override {
        SetEvent(entered);
        // If the deletion does not begin within 30 seconds, the wait ends with WAIT_TIMEOUT, so a
        // lock held too long shows as a failed check rather than a hang.
        g_gateWait = WaitForSingleObject(deleting, 30000);
        g_gateWriteDone = true;
        return 0;
    }
    // Manual reset: once set, the events stay set, so it does not matter whether the waiter
    // arrives before or after the signal.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE deleting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

// Three threads take part: the writer is held inside WriteTrace, this thread uses the context
// meanwhile, and the deleter then deletes the destination, which lets the write go on and has to
// wait for its end.
TEST_F(TraceLib, WriteRunsOutsideTheLibraryLockAndDeletionWaitsForIt) {
    g_gateWriteDone = false;
    auto* gated = new GatedDestination;
    HANDLE writer = CreateThread(nullptr, 0, [](LPVOID) WINAPI -> DWORD {
        return MTraceWithLineAndFileA("f", 1, "held") == S_OK ? 0 : 1;
    }, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(gated->entered, 30000), WAIT_OBJECT_0);

    // While that write is in progress the context and its list are free.
    CString first, second;
    // Were the library lock held during the write, these calls would wait until the write's 30
    // seconds ran out, and g_gateWait would then be WAIT_TIMEOUT.
    GetGlobalLogContext()->GetNames(first, second);
    EXPECT_EQ(first, "C:\\bin\\Prog.exe");
    { RecordingDestination other(2); }

    struct Deletion { GatedDestination* dest; bool writeDoneBefore; } del{gated, false};
    HANDLE deleter = CreateThread(nullptr, 0, [](LPVOID p) WINAPI -> DWORD {
        auto* d = static_cast<Deletion*>(p);
        delete d->dest;
        // Read as soon as the delete returns; if the destructor did not wait for the write, this
        // could still be false.
        d->writeDoneBefore = g_gateWriteDone;
        return 0;
    }, &del, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(deleter, 60000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(writer, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(g_gateWait.load(), WAIT_OBJECT_0);  // the write waited for its deletion, not for its time
    EXPECT_TRUE(del.writeDoneBefore);               // and the deletion for the write
    // Starts at 1 so that a failed GetExitCodeThread cannot pass for success.
    DWORD code = 1;
    GetExitCodeThread(writer, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(writer);
    CloseHandle(deleter);
}

// A one-instance pipe in place of the log service, its connection watched.
class PipeServer {
public:
    PipeServer() {
        m_pipe = CreateNamedPipeA("\\\\.\\pipe\\ZYT_VENDRA_LogPipe", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 65536, 65536, 0, nullptr);
        m_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // A client may connect between the pipe's creation and this call. ConnectNamedPipe then
        // fails with ERROR_PIPE_CONNECTED and leaves the event unsignalled, so it is set by hand;
        // otherwise Connected would time out. With no client yet the error is ERROR_IO_PENDING,
        // and the event is signalled when one connects.
        if (!ConnectNamedPipe(m_pipe, &m_ov) && GetLastError() == ERROR_PIPE_CONNECTED) SetEvent(m_ov.hEvent);
    }
    ~PipeServer() {
        CloseHandle(m_pipe);
        CloseHandle(m_ov.hEvent);
    }
    bool Connected(DWORD waitMs) { return WaitForSingleObject(m_ov.hEvent, waitMs) == WAIT_OBJECT_0; }
    // Gives one message, or an empty string on an error or after 30 seconds. A read that completes
    // at once signals the event as well, so both outcomes share the wait, and GetOverlappedResult
    // supplies the length.
    std::string ReadMessage() {
        std::string msg(65536, '\0');
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        if (!ReadFile(m_pipe, msg.data(), static_cast<DWORD>(msg.size()), nullptr, &ov) &&
            GetLastError() != ERROR_IO_PENDING)
            got = 0;
        else if (WaitForSingleObject(ov.hEvent, 30000) != WAIT_OBJECT_0 || !GetOverlappedResult(m_pipe, &ov, &got, FALSE))
            got = 0;
        CloseHandle(ov.hEvent);
        msg.resize(got);
        return msg;
    }

private:
    HANDLE m_pipe;
    // A member because the system uses it until the pending connect ends, which can be after the
    // constructor has returned.
    OVERLAPPED m_ov{};
};

TEST_F(TraceLib, PipeDestinationGivesUpAfter21FailedRounds) {
    // 20 failed rounds: the 21st still connects.
    TraceDestination* a = CreateAPipeLoggerA(".", "A");
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 20; ++i) MTraceWithLineAndFileA("f", 1, "lost %d", i);
    {
        // The scope ends before the second half, so the pipe is gone and the 21 rounds there fail
        // as well.
        PipeServer server;
        MTraceWithLineAndFileA("f", 1, "arrives");
        EXPECT_TRUE(server.Connected(30000));
        EXPECT_NE(server.ReadMessage().find("arrives"), std::string::npos);
    }
    DeletePipeLogger(a);

    // 21 failed rounds: no further attempt, so the only pipe instance stays
    // free for a fresh destination, whose record is the one that arrives.
    a = CreateAPipeLoggerA(".", "A");
    for (int i = 0; i < 21; ++i) MTraceWithLineAndFileA("f", 1, "lost %d", i);
    PipeServer server;
    MTraceWithLineAndFileA("f", 1, "silent");
    DeletePipeLogger(a);
    // The new destination counts its failures from zero. Had the old one still tried, its record
    // could have taken the single instance or come first in the message read.
    TraceDestination* b = CreateAPipeLoggerA(".", "B");
    MTraceWithLineAndFileA("f", 1, "from B");
    EXPECT_TRUE(server.Connected(30000));
    std::string msg = server.ReadMessage();
    EXPECT_NE(msg.find("from B"), std::string::npos);
    EXPECT_EQ(msg.find("silent"), std::string::npos);
    DeletePipeLogger(b);
}

} // namespace
