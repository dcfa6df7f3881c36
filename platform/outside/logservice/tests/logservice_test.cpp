// The log pipe records: decoding golden bytes written from the record table,
// and the reader program receiving records from another process's writes.
#include "LogRecord.h"
#include "LogServiceProcess.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Golden bytes, field by field as the table lists them.
struct Bytes {
    std::vector<uint8_t> b;
    // The lowest byte goes first: 417 is 0x1A1 and becomes A1 01 00 00.
    Bytes& U32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); return *this; }
    Bytes& F64(double d) { uint64_t u; std::memcpy(&u, &d, 8); U32(uint32_t(u)); return U32(uint32_t(u >> 32)); }
    // The length takes one byte up to 254, FF and two bytes up to 0xFFFD, and FF FF FF and four
    // bytes from 0xFFFE on. A text of 300 characters therefore starts with FF 2C 01.
    Bytes& Str(const std::string& s)
    {
        if (s.size() < 255) b.push_back(uint8_t(s.size()));
        else if (s.size() < 0xFFFE) { b.push_back(0xFF); b.push_back(uint8_t(s.size())); b.push_back(uint8_t(s.size() >> 8)); }
        else { b.push_back(0xFF); b.push_back(0xFF); b.push_back(0xFF); U32(uint32_t(s.size())); }
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Common(int32_t kind)
    {
        // Both record kinds start with these fields, and the kind passed in tells which fields
        // follow. The time is a day number with a fraction: 46372.75 is 18:00 on 2026-12-16.
        return U32(2).U32(0).F64(46372.75).Str("C:\\Cvx\\Mirlo32.exe").Str("5.5.0.0").U32(uint32_t(kind)).Str("SRV1").Str("Mirlo32");
    }
};

std::vector<uint8_t> AppLogRecord()
{
    return Bytes().Common(1).Str("data=text").U32(102).Str("Engine\tupdated").b;
}

std::vector<uint8_t> TraceRecord(const std::string& text)
{
    return Bytes().Common(16).Str("D:\\src\\Mirlo32.cpp").Str("").U32(417).Str(text).U32(0x1A2B).b;
}

TEST(LogRecord, DecodesBothKindsFromTheTable)
{
    auto app = zytlog::DecodeLogRecord(AppLogRecord());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->version, 2u);
    EXPECT_EQ(app->time, 46372.75);
    EXPECT_EQ(app->firstName, "C:\\Cvx\\Mirlo32.exe");
    EXPECT_EQ(app->secondName, "5.5.0.0");
    EXPECT_EQ(app->kind, 1);
    EXPECT_EQ(app->computer, "SRV1");
    EXPECT_EQ(app->source, "Mirlo32");
    EXPECT_EQ(app->data, "data=text");
    EXPECT_EQ(app->messageClass, 102);
    EXPECT_EQ(app->text, "Engine\tupdated");

    auto trace = zytlog::DecodeLogRecord(TraceRecord("<CMirlo32App::Run> START"));
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->file, "D:\\src\\Mirlo32.cpp");
    EXPECT_EQ(trace->extra, "");
    EXPECT_EQ(trace->line, 417u);
    EXPECT_EQ(trace->text, "<CMirlo32App::Run> START");
    EXPECT_EQ(trace->thread, 0x1A2Bu);

    // Each length form of the archive's strings.
    for (size_t n : {size_t{254}, size_t{255}, size_t{0xFFFD}, size_t{0xFFFE}, size_t{70000}}) {
        // The sizes sit on both sides of each change of length form: 254 is the last with one
        // byte, 255 and 0xFFFD are the first and last with two, and 0xFFFE is the first with four.
        // 70000 needs more than 16 bits.
        auto r = zytlog::DecodeLogRecord(TraceRecord(std::string(n, 'x')));
        ASSERT_TRUE(r) << n;
        EXPECT_EQ(r->text.size(), n);
    }
}

TEST(LogRecord, RefusesRecordsThatDoNotHold)
{
    auto good = AppLogRecord();
    std::string why;
    // The cuts fall inside the version, right after it, inside the data text and inside the last
    // text. The message class and the final text take 4 + 15 bytes, so removing 20 also takes the
    // last byte of "data=text".
    for (size_t cut : {size_t{1}, size_t{4}, good.size() - 20, good.size() - 1}) {
        std::vector<uint8_t> b(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_FALSE(zytlog::DecodeLogRecord(b, &why)) << cut;
    }
    auto longer = good;
    longer.push_back(0);
    EXPECT_FALSE(zytlog::DecodeLogRecord(longer, &why));
    EXPECT_EQ(why, "bytes after the record");
    auto wide = Bytes().U32(2).U32(0).F64(1).b;
    // FF FE FF marks a UTF-16 string in MFC's archive format, here with the single character x.
    wide.insert(wide.end(), {0xFF, 0xFE, 0xFF, 0x01, 'x', 0});
    EXPECT_FALSE(zytlog::DecodeLogRecord(wide));
    auto huge = Bytes().U32(2).U32(0).F64(1).b;
    // The four-byte length form claims 0x7FFFFFFF characters while none follow.
    huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_FALSE(zytlog::DecodeLogRecord(huge));
}

TEST(LogRecord, TextLineKeepsEveryFieldAndItsBytes)
{
    auto r = zytlog::DecodeLogRecord(AppLogRecord());
    ASSERT_TRUE(r);
    // The text holds characters that the line format uses itself, such as tab, equals sign and
    // line break, plus two bytes outside printable ASCII. The round trip below shows whether they
    // are escaped without loss.
    r->text = std::string("a=b\\c\td\r\n\x7f\xe9", 11);
    std::string line = zytlog::FormatLogLine(*r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("\twhen=2026-12-16 18:00:00\t"), std::string::npos) << line;
    auto back = zytlog::ParseLogLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(zytlog::FormatLogLine(*back), line);
    EXPECT_EQ(back->text, r->text);
    EXPECT_EQ(back->messageClass, 102);

    // Day 0 is 1899-12-30. For negative values the whole part counts days back but the fraction
    // still runs forward, so -1.25 is 06:00 on the 29th. 36526.999999 lies less than a tenth of a
    // second before midnight and must round into the next day, not to a 60th second.
    struct { double date; const char* text; } dates[] = {
        {0, "1899-12-30 00:00:00"}, {25569.5, "1970-01-01 12:00:00"}, {-1.25, "1899-12-29 06:00:00"},
        {36526.999999, "2000-01-02 00:00:00"},
    };
    for (const auto& d : dates) EXPECT_EQ(zytlog::OleDateText(d.date), d.text) << d.date;
}

// Opens the pipe of a server the way the trace library's pipe destination
// does ("\\\\%s\\pipe\\ZYT_VENDRA_LogPipe").
HANDLE OpenLogPipe(const std::string& server = ".")
{
    std::string name = "\\\\" + server + "\\pipe\\ZYT_VENDRA_LogPipe";
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // ERROR_PIPE_BUSY means that the pipe exists but its instances are all taken, so this waits up
    // to ten seconds for a free one and tries once more. Other errors go straight back as
    // INVALID_HANDLE_VALUE.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeA(name.c_str(), 10000))
        h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h;
}

TEST(LogService, StoresEachRecordWrittenByAnotherProcessByteForByte)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    zytlog::LogServiceProcess reader;
    // A failing ASSERT leaves the test at once; the destructor of reader then still ends the
    // process.
    ASSERT_EQ(reader.Start(std::string(temp) + "logservice_test"), 0u);

    // Two writers at once, as two processes' destinations would be; one
    // names this computer, as a destination towards the own server does.
    char own[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD ownLen = sizeof own;
    ASSERT_TRUE(GetComputerNameA(own, &ownLen));
    // Both connections are open before the first write, so the reader has to serve two clients at
    // the same time.
    HANDLE first = OpenLogPipe();
    HANDLE second = OpenLogPipe(own);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
    auto app = AppLogRecord();
    auto trace = TraceRecord(std::string(250, 't'));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(first, app.data(), DWORD(app.size()), &written, nullptr));
    // Waiting here before the second write fixes the order of storage, which the comparison of
    // RawRecords with {app, trace} depends on.
    ASSERT_TRUE(reader.WaitForRecords(1));
    ASSERT_TRUE(WriteFile(second, trace.data(), DWORD(trace.size()), &written, nullptr));
    ASSERT_TRUE(reader.WaitForRecords(1));
    CloseHandle(first);
    CloseHandle(second);

    EXPECT_EQ(reader.RawRecords(), (std::vector<std::vector<uint8_t>>{app, trace}));
    auto got = reader.Records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, 1);
    EXPECT_EQ(got[0].text, "Engine\tupdated");
    EXPECT_EQ(got[1].kind, 16);
    EXPECT_EQ(got[1].text, std::string(250, 't'));
}

} // namespace
