// logservice.exe: stands in for the log service that reads the log pipe.
//   logservice.exe OUTDIR
// Serves "\\.\pipe\ZYT_VENDRA_LogPipe" (message mode, any number of
// writers, one thread each). Every message is one record: its bytes are
// appended to OUTDIR\records.bin as a 32-bit little-endian length and the
// bytes, its decoded line to OUTDIR\records.txt (and stdout); then the
// semaphore "Local\ZytLogPipeRecord" is released once. The event
// "Local\ZytLogPipeReady" is set once the pipe can be opened.
#include "LogRecord.h"
#include <windows.h>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_write;
std::string g_dir;
HANDLE g_record;

bool Append(const std::string& path, const void* data, DWORD n)
{
    HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD w = 0;
    BOOL ok = WriteFile(f, data, n, &w, nullptr) && w == n && FlushFileBuffers(f);
    CloseHandle(f);
    return ok;
}

void Store(const std::vector<uint8_t>& msg)
{
    std::string why;
    auto rec = zytlog::DecodeLogRecord(msg, &why);
    std::string line = rec ? zytlog::FormatLogLine(*rec) : "undecodable=" + why + "\tbytes=" + std::to_string(msg.size());
    line += "\r\n";
    std::lock_guard<std::mutex> l(g_write);
    uint32_t n = static_cast<uint32_t>(msg.size());
    uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    std::vector<uint8_t> raw(len, len + 4);
    raw.insert(raw.end(), msg.begin(), msg.end());
    bool ok = Append(g_dir + "\\records.bin", raw.data(), static_cast<DWORD>(raw.size())) &&
              Append(g_dir + "\\records.txt", line.data(), static_cast<DWORD>(line.size()));
    if (!ok) std::fprintf(stderr, "logservice: cannot write to %s (%lu)\n", g_dir.c_str(), GetLastError());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    ReleaseSemaphore(g_record, 1, nullptr);
}

// Reads whole messages from one writer until it closes its end.
void Serve(HANDLE pipe)
{
    std::vector<uint8_t> msg;
    uint8_t buf[4096];
    for (;;) {
        DWORD got = 0;
        BOOL ok = ReadFile(pipe, buf, sizeof buf, &got, nullptr);
        DWORD e = ok ? 0 : GetLastError();
        if (ok || e == ERROR_MORE_DATA) {
            msg.insert(msg.end(), buf, buf + got);
            if (ok) {
                if (!msg.empty()) Store(msg);
                msg.clear();
            }
            continue;
        }
        break;   // the writer went away (or the pipe broke)
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

HANDLE NewInstance()
{
    return CreateNamedPipeA(zytlog::kLocalLogPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 4096, 65536, 0, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: logservice OUTDIR\n");
        return 2;
    }
    g_dir = argv[1];
    CreateDirectoryA(g_dir.c_str(), nullptr);
    g_record = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, "Local\\ZytLogPipeRecord");
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Local\\ZytLogPipeReady");
    HANDLE pipe = NewInstance();
    if (pipe == INVALID_HANDLE_VALUE || !g_record || !ready) {
        std::fprintf(stderr, "logservice: cannot create the pipe (%lu)\n", GetLastError());
        return 1;
    }
    SetEvent(ready);
    for (;;) {
        // A writer may connect, write and close before this call (a loaded
        // machine): ERROR_NO_DATA then, and its records still wait in the
        // instance to be read.
        BOOL connected = ConnectNamedPipe(pipe, nullptr);
        DWORD e = connected ? 0 : GetLastError();
        connected = connected || e == ERROR_PIPE_CONNECTED || e == ERROR_NO_DATA;
        HANDLE next = NewInstance();   // the next writer finds an instance at once
        if (connected) std::thread(Serve, pipe).detach();
        else CloseHandle(pipe);
        if (next == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "logservice: cannot create a pipe instance (%lu)\n", GetLastError());
            return 1;
        }
        pipe = next;
    }
}
