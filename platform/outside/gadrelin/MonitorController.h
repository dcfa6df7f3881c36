// The controller side of a store monitor worker, as the body-scan service
// program drives one: it creates the worker's pipe "\\.\pipe\TRSKMON%d"
// (duplex, byte stream), its stop event "TRSKMON%d" and the start event
// "/EVENT/CORVANE/STARTED", starts the worker with its mailbox range and list
// file, reads the worker's lines and sends it commands. One thread reads
// (ReadLine); Stop may come from another; the object ends the worker when
// destroyed.
#pragma once

#include <windows.h>

#include <string>

namespace gadrelin {

inline constexpr char kMonitorStartedEvent[] = "/EVENT/CORVANE/STARTED";
std::string MonitorObjectName(int nFirst);  // "TRSKMON%d"

class MonitorWorker {
public:
    MonitorWorker() = default;
    ~MonitorWorker();
    MonitorWorker(const MonitorWorker&) = delete;
    MonitorWorker& operator=(const MonitorWorker&) = delete;

    // Creates the pipe and the events, then runs
    // "<program> /START:<first> /END:<last> /FILE=<listFile> <extra>".
    bool Start(const std::string& program, int nFirst, int nLast, const std::string& listFile,
               const std::string& extra = "");
    // The worker has set the start event.
    bool WaitStarted(DWORD dwMs);
    // The next line from the worker, without its line feed; false on a
    // time-out or a broken pipe.
    bool ReadLine(std::string& line, DWORD dwMs);
    // One command line; a line feed is added.
    bool Send(const std::string& command);
    // Sets the stop event and waits for the worker's end; its exit code.
    bool Stop(DWORD dwMs, DWORD* pdwExit = nullptr);
    HANDLE Process() const { return m_process; }

private:
    bool WaitConnected(DWORD dwMs);

    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;
    HANDLE m_started = nullptr;
    HANDLE m_process = nullptr;
    HANDLE m_io = nullptr;  // manual-reset event for overlapped pipe calls
    bool m_connected = false;
    bool m_connectPending = false;
    OVERLAPPED m_connect{};
    std::string m_pending;  // bytes read past the last line handed out
};

}  // namespace gadrelin
