// The replaced event-log functions in this process, and the log shared by
// the processes of one prefix: writer processes, concurrent writers, and
// eventlog.exe printing what they wrote with texts from a message DLL.
#include "EventLogFile.h"
#include "EventMessage.h"
#include "TestEvents.h"
#include "TestKit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using namespace cvx::eventlog;
using namespace eventlog_test;

namespace {

// The build's folder, without the trailing backslash (an ASCII path).
std::wstring BinDir()
{
    std::string bin = testkit::BinDir();
    // The last character is the trailing backslash, which is left out so that callers can append
    // L"\\name". Copying char by char widens correctly only because the path is ASCII.
    return std::wstring(bin.begin(), bin.end() - 1);
}

// Widens byte by byte without a code page, so it agrees with the conversion in ReportEventA only
// for ASCII text.
std::u16string U16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::u16string OwnComputer()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // GetComputerNameW takes the buffer size with room for the terminator, and on success sets n
    // to the length without it.
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &n);
    return FromWide(std::wstring_view(name, n));
}

std::vector<std::uint8_t> LogBytes()
{
    // A log that can't be opened gives an empty vector. Binary mode keeps the bytes exact, as the
    // tests compare and cut by offset.
    std::ifstream f(std::filesystem::path(LogPath()), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteLog(const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(std::filesystem::path(LogPath()), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void AppendToLog(const std::vector<std::uint8_t>& bytes)
{
    // Goes around the library on purpose: no record is built and nothing is checked, so the bytes
    // land at the end just as given.
    std::ofstream f(std::filesystem::path(LogPath()), std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<EventRecord> Records(std::u16string_view source)
{
    std::vector<EventRecord> records;
    // EXPECT, because ASSERT can't be used in a function that returns a value. A failed read is
    // still reported, and the caller gets whatever was read. A log that doesn't exist must count
    // as success with no records.
    EXPECT_EQ(ERROR_SUCCESS, ReadSource(source, records));
    return records;
}

BOOL Report(HANDLE source, DWORD id, std::vector<const char*> strings = {})
{
    // With no strings, data() may be null, which ReportEventA accepts as long as the count is 0.
    return ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, static_cast<WORD>(strings.size()), 0,
                        strings.data(), nullptr);
}

// Runs a program of the build beside this one in this prefix; its exit code,
// or -1 when it could not start or did not end in time. Its output and errors
// go to `out`. (Program names and arguments are ASCII.)
int RunProgram(const std::wstring& program, const std::wstring& args, std::string* out = nullptr)
{
    auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
    testkit::RunResult r = testkit::RunBuilt(narrow(program), narrow(args), testkit::kRunMs, testkit::Errors::Capture);
    if (out) *out = r.output;
    return r.exitCode;
}

// Registers `source` in the Application log with an "EventMessageFile".
void SetMessageFile(const char* source, DWORD type, const std::wstring& value)
{
    // Must be the same path that FormatEventMessage builds from the record's source, or the lookup
    // finds no key.
    std::wstring path = std::wstring(kApplicationLogKey) + L"\\" + ToWide(U16(source));
    HKEY key = nullptr;
    // A failed ASSERT leaves only this helper. The calling test goes on and then fails on the
    // missing text.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             &key, nullptr));
    // The registry wants the size in bytes with the terminating null, hence size() + 1 characters.
    RegSetValueExW(key, L"EventMessageFile", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Every test starts with no log file: the tests of this program share one prefix.
class EventLog : public testing::Test {
protected:
    // The result is ignored because there may be no file yet. Starting without one is also what
    // lets the tests expect record numbers from 1.
    void SetUp() override { DeleteFileW(LogPath().c_str()); }
};

}  // namespace

TEST_F(EventLog, RegisterAcceptsOnlyThisComputer)
{
    std::string own;
    for (char16_t c : OwnComputer()) own += static_cast<char>(c);
    std::string lower = own;
    CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
    struct Case {
        std::optional<std::string> server;
        bool local;
    };
    // nullopt stands for a NULL server, which a std::string can't hold. "\\\\" is refused although
    // "" is accepted: the empty name is tested before the UNC prefix is taken off, so the bare
    // prefix leaves an empty name that doesn't equal this computer's.
    const Case cases[] = {
        {std::nullopt, true}, {"", true},           {own, true},           {"\\\\" + own, true},
        {lower, true},        {"ELSEWHERE", false}, {"\\\\ELSEWHERE", false}, {"\\\\", false},
    };
    for (const Case& c : cases) {
        const char* server = c.server ? c.server->c_str() : nullptr;
        SCOPED_TRACE(server ? server : "(null)");
        // Clears the code so that one left by the previous case can't satisfy the check below.
        SetLastError(0);
        HANDLE h = RegisterEventSourceA(server, "CvxRegister");
        if (c.local) {
            EXPECT_NE(nullptr, h);
            EXPECT_TRUE(Report(h, 1));
            EXPECT_TRUE(DeregisterEventSource(h));
        } else {
            EXPECT_EQ(nullptr, h);
            EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());
        }
    }
    // One record for each of the five local cases. The three refused ones got no handle to report
    // with.
    EXPECT_EQ(5u, Records(u"CvxRegister").size());
    EXPECT_EQ(nullptr, RegisterEventSourceA(nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(EventLog, ReportRefusesBadArgumentsAndWritesNothing)
{
    HANDLE h = RegisterEventSourceA(nullptr, "CvxBadArgs");
    ASSERT_NE(nullptr, h);
    // A handle that was once valid. No source is registered after it in this test, so its freed
    // address can't turn up again as a live handle.
    HANDLE gone = RegisterEventSourceA(nullptr, "CvxBadArgs");
    ASSERT_TRUE(DeregisterEventSource(gone));
    BYTE data[4] = {};
    LPCSTR strings[1] = {"s"};
    struct Case {
        const char* what;
        HANDLE handle;
        WORD numStrings;
        LPCSTR* strings;
        DWORD dataSize;
        void* data;
        DWORD error;
    };
    // The handle cases pass no strings or data, and the argument cases use the live handle, so
    // each case has one thing wrong. The foreign handle is only looked up by address in the set of
    // live sources and never dereferenced.
    const Case cases[] = {
        {"null handle", nullptr, 0, nullptr, 0, nullptr, ERROR_INVALID_HANDLE},
        {"deregistered handle", gone, 0, nullptr, 0, nullptr, ERROR_INVALID_HANDLE},
        {"foreign handle", reinterpret_cast<HANDLE>(data), 0, nullptr, 0, nullptr, ERROR_INVALID_HANDLE},
        {"strings missing", h, 2, nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"data missing", h, 1, strings, 4, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(ReportEventA(c.handle, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, c.numStrings, c.dataSize, c.strings,
                                  c.data))
            << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }
    // Each refusal returns before AppendRecord, so the log that SetUp deleted has gained nothing.
    EXPECT_TRUE(Records(u"CvxBadArgs").empty());

    EXPECT_TRUE(DeregisterEventSource(h));
    // The first call took the handle out of the live set, so the second finds nothing to erase and
    // doesn't delete the source twice.
    EXPECT_FALSE(DeregisterEventSource(h));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_FALSE(DeregisterEventSource(nullptr));
}

TEST_F(EventLog, AppendCutsOffAnUnfinishedAppend)
{
    HANDLE h = RegisterEventSourceA(nullptr, "CvxTorn");
    ASSERT_TRUE(Report(h, 1));
    ASSERT_TRUE(Report(h, 2));
    auto whole = LogBytes();
    // What a writer that died inside WriteFile leaves behind.
    AppendToLog({0x60, 0x00, 0x00, 0x00, 0x43, 0x56, 0x58, 0x45, 0x03, 0x00});
    // The reader takes the unfinished tail as the end of the log, not as damage: Records also
    // expects ERROR_SUCCESS.
    EXPECT_EQ(2u, Records(u"CvxTorn").size());

    ASSERT_TRUE(Report(h, 3, {"after"}));
    auto records = Records(u"CvxTorn");
    ASSERT_EQ(3u, records.size());
    // The new record is number 3, so the fragment used up no number.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(i + 1, records[i].recordNumber);
    EXPECT_EQ(std::vector<std::u16string>{u"after"}, records[2].strings);
    auto now = LogBytes();
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), now.begin()));
    // The third record starts exactly where the second ended and reaches the end of the file, so
    // no byte of the fragment is left before or after it.
    EXPECT_EQ(DecodeRecord(std::span(now).subspan(whole.size())).size, now.size() - whole.size());
    DeregisterEventSource(h);
}

TEST_F(EventLog, AppendKeepsDamagedBytesAndRefusesForeignFile)
{
    HANDLE h = RegisterEventSourceA(nullptr, "CvxDamaged");
    ASSERT_TRUE(Report(h, 1));
    ASSERT_TRUE(Report(h, 2));
    auto bytes = LogBytes();
    // The first record follows the file header directly. XOR with 0xFF flips every bit, so the
    // byte differs whatever it was.
    bytes[kFileHeaderSize + 4] ^= 0xFF;  // the first record's magic
    WriteLog(bytes);
    ASSERT_TRUE(Report(h, 3));
    auto now = LogBytes();
    // Unlike an unfinished tail, damage in the middle is not cut off or repaired: the old bytes
    // stay and the new record goes after them.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), now.begin()));
    std::vector<EventRecord> records;
    // ReadAll reports the damage but still delivers the intact records around it. The Records
    // helper won't do here, since it expects success.
    EXPECT_EQ(static_cast<DWORD>(ERROR_EVENTLOG_FILE_CORRUPT), ReadAll(records));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(2u, records[0].recordNumber);
    EXPECT_EQ(3u, records[1].recordNumber);

    // bytes was taken before the third report, so writing it back also drops that record.
    bytes[0] = 'X';  // no longer a log's header
    WriteLog(bytes);
    SetLastError(0);
    EXPECT_FALSE(Report(h, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_EVENTLOG_FILE_CORRUPT), GetLastError());
    // The refused append must leave a file it doesn't recognise untouched, byte for byte.
    EXPECT_EQ(bytes, LogBytes());
    DeregisterEventSource(h);
}

TEST_F(EventLog, FormatsMessagesFromTheSourcesDll)
{
    std::wstring dll = BinDir() + L"\\EventLogTestMsg.dll";
    SetMessageFile("CvxMsgPlain", REG_SZ, dll);
    SetMessageFile("CvxMsgMissing", REG_SZ, BinDir() + L"\\NoSuchMsg.dll");
    // Set in this process, because FormatEventMessage expands the value here, in the caller's
    // environment.
    SetEnvironmentVariableW(L"CVX_EVTTEST_BIN", BinDir().c_str());
    // Covers the walk through the list: the first DLL doesn't load, so the next is tried, after
    // the space behind the ';' is trimmed.
    SetMessageFile("CvxMsgExpand", REG_EXPAND_SZ, L"C:\\nowhere\\none.dll; %CVX_EVTTEST_BIN%\\EventLogTestMsg.dll");
    struct Case {
        const char* source;
        DWORD id;
        std::vector<std::u16string> strings;
        std::optional<std::wstring> expected;
    };
    // The store message has one string, so %1 becomes Priv.edb, %n becomes a line break, and %3
    // gets its own placeholder as argument and stays "%3". The last three cases give no text for
    // different reasons: the DLL has no message 300, the DLL doesn't load, the source has no key.
    const Case cases[] = {
        {"CvxMsgPlain", kScanFoundId, {u"a.txt", u"EICAR"}, L"Scan of a.txt found EICAR."},
        {"CvxMsgExpand", kScanFoundId, {u"b", u"c"}, L"Scan of b found c."},
        {"CvxMsgPlain", kStoreFailedId, {u"Priv.edb"}, L"The store Priv.edb failed.\r\nReason: %3."},
        {"CvxMsgPlain", 300, {u"x"}, std::nullopt},
        {"CvxMsgMissing", kScanFoundId, {u"a", u"b"}, std::nullopt},
        {"CvxNotRegistered", kScanFoundId, {u"a", u"b"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EventRecord r;
        r.source = U16(c.source);
        r.eventId = c.id;
        r.strings = c.strings;
        EXPECT_EQ(c.expected, FormatEventMessage(r)) << c.source << " " << c.id;
    }
}

TEST_F(EventLog, RoundTripFromAWriterProcess)
{
    // Taken on both sides of the writer's run, these bound the record times. The checks below
    // allow equality because all of it can fall within one tick of the clock.
    std::uint32_t before = NowSince1970();
    ASSERT_EQ(0, RunProgram(L"eventlog_writer.exe", L"roundtrip"));
    std::uint32_t after = NowSince1970();

    auto records = Records(U16(kRoundTripSource));
    const auto& sent = RoundTripEvents();
    // ASSERT, because the loop indexes records by the positions in sent.
    ASSERT_EQ(sent.size(), records.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const EventRecord& r = records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(i + 1, r.recordNumber);
        EXPECT_EQ(sent[i].type, r.eventType);
        EXPECT_EQ(sent[i].category, r.category);
        EXPECT_EQ(sent[i].id, r.eventId);
        std::vector<std::u16string> strings;
        // The third event ends with an empty string, which must come back as an entry of its own
        // and not be dropped.
        for (const char* s : sent[i].strings) strings.push_back(U16(s));
        EXPECT_EQ(strings, r.strings);
        EXPECT_EQ(sent[i].data, r.data);
        EXPECT_EQ(OwnComputer(), r.computer);
        EXPECT_LE(before, r.timeGenerated);
        EXPECT_LE(r.timeGenerated, r.timeWritten);
        EXPECT_LE(r.timeWritten, after);
    }
}

TEST_F(EventLog, ConcurrentWriterProcessesLoseNoRecord)
{
    constexpr int kPerWriter = 150;
    // The events must exist before the writers start, since those only open them by name. They are
    // manual-reset, so a single SetEvent on go releases both writers.
    HANDLE ready1 = CreateEventA(nullptr, TRUE, FALSE, "CvxEventLogTest.Ready1");
    HANDLE ready2 = CreateEventA(nullptr, TRUE, FALSE, "CvxEventLogTest.Ready2");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "CvxEventLogTest.Go");
    ASSERT_TRUE(ready1 && ready2 && go);
    int rc1 = -1, rc2 = -1;
    std::wstring count = std::to_wstring(kPerWriter);
    // RunProgram returns only when its program has ended or timed out, so each writer needs a
    // thread. Each thread sets its own exit code, which is read only after the join.
    std::thread w1([&] { rc1 = RunProgram(L"eventlog_writer.exe", L"burst 1 " + count + L" CvxEventLogTest.Ready1 CvxEventLogTest.Go"); });
    std::thread w2([&] { rc2 = RunProgram(L"eventlog_writer.exe", L"burst 2 " + count + L" CvxEventLogTest.Ready2 CvxEventLogTest.Go"); });
    // Both writers start appending at once.
    HANDLE both[2] = {ready1, ready2};
    // EXPECT, not ASSERT: returning here would destroy two joinable threads and end the process.
    // After a failed wait go is still set, so a writer that did start isn't left to time out.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 60000));
    SetEvent(go);
    w1.join();
    w2.join();
    EXPECT_EQ(0, rc1);
    EXPECT_EQ(0, rc2);

    std::vector<EventRecord> all;
    ASSERT_EQ(ERROR_SUCCESS, ReadAll(all));
    ASSERT_EQ(2u * kPerWriter, all.size());
    std::set<std::u16string> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The numbers must run from 1 to 300 in file order. A gap or a repeat would mean that two
        // writers picked a number without seeing each other's record.
        EXPECT_EQ(i + 1, all[i].recordNumber);
        ASSERT_EQ(2u, all[i].strings.size());
        seen.insert(all[i].strings[0] + u"/" + all[i].strings[1]);
    }
    // All 300 different pairs must be present. As the log holds exactly 300 records, none can be
    // there twice either.
    for (int w = 1; w <= 2; ++w)
        for (int i = 0; i < kPerWriter; ++i)
            EXPECT_TRUE(seen.count(U16(("writer " + std::to_string(w) + "/seq " + std::to_string(i)).c_str())))
                << w << " " << i;
    CloseHandle(ready1);
    CloseHandle(ready2);
    CloseHandle(go);
}

TEST_F(EventLog, EventlogExePrintsTheRecords)
{
    SetMessageFile(kRoundTripSource, REG_SZ, BinDir() + L"\\EventLogTestMsg.dll");
    ASSERT_EQ(0, RunProgram(L"eventlog_writer.exe", L"roundtrip"));
    // Becomes record 5, after the writer's four. This source gets no message file, so its strings
    // are printed as they are.
    HANDLE other = RegisterEventSourceA(nullptr, "CvxOther");
    ASSERT_TRUE(Report(other, 9, {"unformatted"}));
    DeregisterEventSource(other);

    std::string out;
    ASSERT_EQ(0, RunProgram(L"eventlog.exe", L"", &out));
    std::string computer;
    for (char16_t c : OwnComputer()) computer += static_cast<char>(c);
    // Fragments are searched for, not the whole output, because times and the computer name vary.
    // The 20 data bytes of the warning show the dump's wrap: 16 on the first line and 4 on the
    // next, at offset 0010.
    const char* expected[] = {
        "Record 1\r\n",
        "  Source:    CvxRoundTrip\r\n  Type:      Information\r\n  Category:  0\r\n"
        "  Event ID:  1073741924 (0x40000064)\r\n",
        "  Message:   Scan of a.txt found EICAR.\r\n",
        "  Type:      Error\r\n",
        "  Message:   The store Priv.edb failed.\r\n             Reason: %3.\r\n  Data:      0000: de ad be ef\r\n",
        "  Type:      Warning\r\n  Category:  5\r\n  Event ID:  300 (0x0000012c)\r\n",
        "  Strings:   \"x\" \"y z\" \"\"\r\n"
        "  Data:      0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\r\n"
        "             0010: 10 11 12 13\r\n",
        "  Strings:   (none)\r\n",
        "Record 5\r\n",
        "  Source:    CvxOther\r\n",
        "  Strings:   \"unformatted\"\r\n",
    };
    // The message carries the full output, since a missing fragment alone wouldn't show what was
    // printed instead.
    for (const char* e : expected) EXPECT_NE(std::string::npos, out.find(e)) << e << "\n---\n" << out;
    EXPECT_NE(std::string::npos, out.find("  Computer:  " + computer + "\r\n"));
    EXPECT_NE(std::string::npos, out.find(" UTC\r\n"));

    // The argument limits the output to one source and matches it in any letter case. The record
    // keeps its number in the log, 5, instead of being counted anew.
    ASSERT_EQ(0, RunProgram(L"eventlog.exe", L"cvxother", &out));
    EXPECT_EQ(std::string::npos, out.find("CvxRoundTrip"));
    EXPECT_NE(std::string::npos, out.find("Record 5\r\n"));
}
