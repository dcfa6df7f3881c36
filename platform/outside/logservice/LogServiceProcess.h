// Running the log service reader for a test: starts logservice.exe in this
// prefix, waits until its pipe can be opened, waits for each record it
// stores and reads back what it kept. One object per reader; one thread.
#pragma once
#include "LogRecord.h"
#include <windows.h>
#include <string>
#include <vector>

namespace zytlog {

class LogServiceProcess {
public:
    LogServiceProcess() = default;
    ~LogServiceProcess() { Stop(); }
    LogServiceProcess(const LogServiceProcess&) = delete;
    LogServiceProcess& operator=(const LogServiceProcess&) = delete;

    // Starts the reader writing into outDir (logservice.exe from the folder
    // of the calling program unless a path is given). 0, or a Win32 error;
    // ERROR_TIMEOUT when the pipe did not appear within the time.
    DWORD Start(const std::string& outDir, DWORD timeoutMs = 30000, const std::string& program = {});
    // Waits until `count` more records have been stored.
    bool WaitForRecords(int count, DWORD timeoutMs = 30000);
    // What the reader kept: each record's bytes, and the decoded records
    // (a line it could not decode is left out).
    std::vector<std::vector<uint8_t>> RawRecords() const;
    std::vector<LogRecord> Records() const;
    void Stop();

private:
    std::string m_dir;
    HANDLE m_process = nullptr;
    HANDLE m_record = nullptr;
};

} // namespace zytlog
