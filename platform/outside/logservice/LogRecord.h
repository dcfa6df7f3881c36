// One record of the log pipe "\\%s\pipe\ZYT_VENDRA_LogPipe" as the log
// service reads it, and its one-line text form (the decoded log the reader
// and the database log write). Portable C++ over bytes: no Win32 types, so
// the decoder can be fuzzed natively. Thread-safe (no shared state).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zytlog {

enum : int32_t { kKindAppLog = 1, kKindTrace = 16 };

// The reader's pipe on a computer (its name for %s), and on this computer.
inline constexpr char kLogPipeFormat[] = "\\\\%s\\pipe\\ZYT_VENDRA_LogPipe";
inline constexpr char kLocalLogPipe[] = "\\\\.\\pipe\\ZYT_VENDRA_LogPipe";

struct LogRecord {
    uint32_t version = 2;
    uint32_t timeStatus = 0;
    double time = 0;             // OLE automation date, local time
    std::string firstName;       // texts in the writer's ANSI code page
    std::string secondName;
    int32_t kind = 0;
    std::string computer;
    std::string source;
    // kind 16 (trace)
    std::string file;
    std::string extra;
    uint32_t line = 0;
    std::string text;            // also the message text of kind 1
    uint32_t thread = 0;
    // kind 1 (application log)
    std::string data;
    int32_t messageClass = 0;
    // any other kind: the two values of a value record
    uint32_t value1 = 0, value2 = 0;
};

// Decodes one whole record (all bytes must belong to it). On failure gives
// nothing and, when asked, why.
std::optional<LogRecord> DecodeLogRecord(std::span<const uint8_t> bytes, std::string* why = nullptr);

// The text form: "name=value" fields separated by tabs, in the record's
// field order, with bytes below 0x20, 0x7F, '\\' and '=' written as "\xNN";
// no line end. ParseLogLine reads it back.
std::string FormatLogLine(const LogRecord& r);
std::optional<LogRecord> ParseLogLine(std::string_view line);

// "YYYY-MM-DD hh:mm:ss" of an OLE automation date (to the second).
std::string OleDateText(double date);

} // namespace zytlog
