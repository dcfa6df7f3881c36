// Running the log service reader for a test (see LogServiceProcess.h).
#include "LogServiceProcess.h"
#include <fstream>
#include <sstream>

namespace zytlog {

namespace {

// Launches a reader process, keeps in step with it through two named kernel objects, and parses
// the files it leaves behind. Start creates the ready event and the record semaphore before the
// child exists, then waits on the event and the process together. WaitForRecords consumes
// semaphore counts, while RawRecords and Records read the folder given to Start. Stop closes the
// semaphore but keeps m_dir, so the files stay readable after the process has ended, whereas
// WaitForRecords then returns false.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.rfind('\\') + 1);
}

} // namespace

DWORD LogServiceProcess::Start(const std::string& outDir, DWORD timeoutMs, const std::string& program)
{
    Stop();
    m_dir = outDir;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Local\\ZytLogPipeReady");
    m_record = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, "Local\\ZytLogPipeRecord");
    if (!ready || !m_record) {
        DWORD e = GetLastError();
        if (ready) CloseHandle(ready);
        return e;
    }
    // A reader started earlier in this prefix set the event and counted its records.
    ResetEvent(ready);
    // Zero-timeout waits take off old counts one by one; any left over would let WaitForRecords
    // succeed before a new record arrives.
    while (WaitForSingleObject(m_record, 0) == WAIT_OBJECT_0) {
    }
    std::string cmd = "\"" + (program.empty() ? ProgramFolder() + "logservice.exe" : program) + "\" \"" + outDir + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        DWORD e = GetLastError();
        CloseHandle(ready);
        return e;
    }
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    DWORD start = GetTickCount();
    HANDLE waits[] = {ready, m_process};
    // With the event first, WAIT_OBJECT_0 means ready and WAIT_OBJECT_0 + 1 means the process
    // ended; if both are signalled, the lower index wins.
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    CloseHandle(ready);
    // The event says the pipe exists; a writer finds it only once an instance
    // listens, and the trace library drops a record that finds none.
    if (w == WAIT_OBJECT_0) {
        DWORD spent = GetTickCount() - start;
        // Both waits share one time budget: 400 ms spent of 30000 leaves 29600. Testing spent
        // first keeps the unsigned subtraction from wrapping.
        if (spent < timeoutMs && WaitNamedPipeA(kLocalLogPipe, timeoutMs - spent)) return 0;
        w = WAIT_TIMEOUT;
        if (WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0) w = WAIT_OBJECT_0 + 1;
    }
    DWORD code = ERROR_TIMEOUT;
    if (w == WAIT_OBJECT_0 + 1) GetExitCodeProcess(m_process, &code);   // it ended at once
    Stop();
    // Zero means success to the caller, so a reader that ended early with exit code 0 is reported
    // as ERROR_TIMEOUT.
    return code ? code : ERROR_TIMEOUT;
}

bool LogServiceProcess::WaitForRecords(int count, DWORD timeoutMs)
{
    if (!m_record) return false;
    DWORD start = GetTickCount();
    for (int i = 0; i < count; ++i) {
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs || WaitForSingleObject(m_record, timeoutMs - spent) != WAIT_OBJECT_0) return false;
    }
    return true;
}

std::vector<std::vector<uint8_t>> LogServiceProcess::RawRecords() const
{
    std::string raw = ReadFileBytes(m_dir + "\\records.bin");
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    // Each record follows a little-endian length, so 05 00 00 00 announces five bytes. pos never
    // passes raw.size(), which keeps the subtraction from wrapping.
    while (raw.size() - pos >= 4) {
        uint32_t n = uint32_t(uint8_t(raw[pos])) | uint32_t(uint8_t(raw[pos + 1])) << 8 |
                     uint32_t(uint8_t(raw[pos + 2])) << 16 | uint32_t(uint8_t(raw[pos + 3])) << 24;
        pos += 4;
        // A record whose bytes are not all there ends the list and is left out.
        if (n > raw.size() - pos) break;
        out.emplace_back(raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    return out;
}

std::vector<LogRecord> LogServiceProcess::Records() const
{
    std::istringstream lines(ReadFileBytes(m_dir + "\\records.txt"));
    std::vector<LogRecord> out;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto r = ParseLogLine(line)) out.push_back(*r);
    }
    return out;
}

void LogServiceProcess::Stop()
{
    if (m_process) {
        TerminateProcess(m_process, 0);
        // TerminateProcess only starts the termination, so this gives the process up to ten
        // seconds to be gone.
        WaitForSingleObject(m_process, 10000);
        CloseHandle(m_process);
        m_process = nullptr;
    }
    if (m_record) {
        CloseHandle(m_record);
        m_record = nullptr;
    }
}

} // namespace zytlog
