// The controller side of a store monitor worker; see MonitorController.h.
#include "MonitorController.h"

#include <vector>

namespace gadrelin {

// The pipe and the stop event both carry this name, so two live workers must not share a first
// number; 12 gives TRSKMON12.
std::string MonitorObjectName(int nFirst) { return "TRSKMON" + std::to_string(nFirst); }

// A worker still running gets 30 s to end on its stop event before it is terminated. Each handle
// is tested first because Start may have failed partway and leaves its cleanup to this destructor.
MonitorWorker::~MonitorWorker()
{
    if (m_process) {
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT && !Stop(30000)) TerminateProcess(m_process, 1);
        CloseHandle(m_process);
    }
    if (m_pipe != INVALID_HANDLE_VALUE) {
        CancelIo(m_pipe);
        CloseHandle(m_pipe);
    }
    if (m_stop) CloseHandle(m_stop);
    if (m_started) CloseHandle(m_started);
    if (m_io) CloseHandle(m_io);
    if (m_connect.hEvent) CloseHandle(m_connect.hEvent);
}

bool MonitorWorker::Start(const std::string& program, int nFirst, int nLast, const std::string& listFile,
                          const std::string& extra)
{
    const std::string name = MonitorObjectName(nFirst);
    // One instance only: creating the name again fails while an earlier worker's pipe is open,
    // which is why StartWorker destroys the old object first.
    m_pipe = CreateNamedPipeA(("\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (m_pipe == INVALID_HANDLE_VALUE) return false;
    m_stop = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    m_started = CreateEventA(nullptr, TRUE, FALSE, kMonitorStartedEvent);
    m_io = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_stop || !m_started || !m_io || !m_connect.hEvent) return false;
    // CreateEventA opens an event that already exists under this name, possibly still set by an
    // earlier worker, and ignores the initial state passed to it.
    ResetEvent(m_started);
    // An overlapped connect normally returns zero with ERROR_IO_PENDING, which WaitConnected
    // completes later; ERROR_PIPE_CONNECTED means a client got in first.
    if (ConnectNamedPipe(m_pipe, &m_connect)) {
        m_connected = true;
    } else {
        DWORD e = GetLastError();
        if (e == ERROR_PIPE_CONNECTED) m_connected = true;
        else if (e == ERROR_IO_PENDING) m_connectPending = true;
        else return false;
    }
    std::string cmd = "\"" + program + "\" /START:" + std::to_string(nFirst) + " /END:" + std::to_string(nLast);
    if (!listFile.empty()) cmd += " /FILE=" + listFile;
    if (!extra.empty()) cmd += " " + extra;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    return true;
}

bool MonitorWorker::WaitStarted(DWORD dwMs)
{
    HANDLE h[2] = {m_started, m_process};
    // If the process ends first the result is WAIT_OBJECT_0 + 1, so the call fails at once instead
    // of using up dwMs.
    return m_started && m_process && WaitForMultipleObjects(2, h, FALSE, dwMs) == WAIT_OBJECT_0;
}

bool MonitorWorker::WaitConnected(DWORD dwMs)
{
    if (m_connected) return true;
    if (!m_connectPending) return false;
    HANDLE h[2] = {m_connect.hEvent, m_process};
    // A timeout leaves the connect pending, so a later call can wait for it again.
    if (WaitForMultipleObjects(2, h, FALSE, dwMs) != WAIT_OBJECT_0) return false;
    DWORD done = 0;
    m_connectPending = false;
    m_connected = GetOverlappedResult(m_pipe, &m_connect, &done, FALSE) || GetLastError() == ERROR_PIPE_CONNECTED;
    return m_connected;
}

bool MonitorWorker::ReadLine(std::string& line, DWORD dwMs)
{
    const DWORD begin = GetTickCount();
    for (;;) {
        // Bytes past the line feed stay for later calls: from "a\nb\nc" two calls return a and b
        // without reading the pipe, and c waits for its line feed.
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        DWORD spent = GetTickCount() - begin;
        if (spent >= dwMs || !WaitConnected(dwMs - spent)) return false;
        char buf[1024];
        OVERLAPPED ov{};
        ov.hEvent = m_io;
        ResetEvent(m_io);
        DWORD got = 0;
        if (!ReadFile(m_pipe, buf, sizeof buf, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            spent = GetTickCount() - begin;
            if (WaitForSingleObject(m_io, spent >= dwMs ? 0 : dwMs - spent) != WAIT_OBJECT_0) {
                // The read still uses buf and ov on this stack, so it must finish before
                // returning; bytes that arrived before the cancel are kept.
                CancelIo(m_pipe);
                GetOverlappedResult(m_pipe, &ov, &got, TRUE);
                m_pending.append(buf, got);
                return false;
            }
            // A broken pipe ends up here or at the failed ReadFile above, and the false is what
            // tells Supervise that the worker is gone.
            if (!GetOverlappedResult(m_pipe, &ov, &got, FALSE)) return false;
        }
        m_pending.append(buf, got);
    }
}

// Shares m_io with ReadLine, so the two must not overlap on one worker. The 30 s limit covers only
// the connection, not the write.
bool MonitorWorker::Send(const std::string& command)
{
    if (!WaitConnected(30000)) return false;
    std::string text = command + "\n";
    OVERLAPPED ov{};
    ov.hEvent = m_io;
    ResetEvent(m_io);
    DWORD put = 0;
    if (!WriteFile(m_pipe, text.data(), DWORD(text.size()), &put, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (!GetOverlappedResult(m_pipe, &ov, &put, TRUE)) return false;
    }
    return put == text.size();
}

// On a timeout the stop event stays set and the process runs on; the caller decides whether to
// terminate it. The exit code is written only on success.
bool MonitorWorker::Stop(DWORD dwMs, DWORD* pdwExit)
{
    if (!m_process) return false;
    SetEvent(m_stop);
    if (WaitForSingleObject(m_process, dwMs) != WAIT_OBJECT_0) return false;
    if (pdwExit) GetExitCodeProcess(m_process, pdwExit);
    return true;
}

}  // namespace gadrelin
