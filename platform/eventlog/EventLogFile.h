// The prefix's Application log: where the file lies, and whole-record
// appends and reads under one named mutex shared by every process of the
// machine. Every function may be called from any thread of any process.
#pragma once
#include "EventLogFormat.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace cvx::eventlog {

// "<Windows folder>\EventLog\Application.evl".
std::wstring LogPath();

// Appends `record` whole, setting its record number and time written.
// ERROR_SUCCESS, ERROR_EVENTLOG_FILE_CORRUPT when the file does not start as
// a log does (nothing is written then), or the Win32 error of the failing call.
DWORD AppendRecord(EventRecord& record);

// Every whole record in the order written. ERROR_SUCCESS (also when no log
// exists yet); ERROR_EVENTLOG_FILE_CORRUPT when the file holds damage, with
// every whole record around it; or the Win32 error of the failing call.
DWORD ReadAll(std::vector<EventRecord>& records);

// The records of one source (its name compared without case).
DWORD ReadSource(std::u16string_view source, std::vector<EventRecord>& records);

// The current time in the log's form: seconds since 1970-01-01 00:00 UTC.
std::uint32_t NowSince1970();

// Conversions between the log's UTF-16 texts and Windows' wide strings.
inline std::wstring ToWide(std::u16string_view s) { return {s.begin(), s.end()}; }
inline std::u16string FromWide(std::wstring_view s) { return {s.begin(), s.end()}; }

}  // namespace cvx::eventlog
