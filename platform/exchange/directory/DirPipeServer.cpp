// The directory service's pipe listener.
#include "DirPipeServer.h"

#include "include/dapi_codes.h"

namespace dir {

namespace {

constexpr DWORD kIdleMs = 60000;  // a client that sends nothing is dropped
constexpr DWORD kIoMs = 30000;

HANDLE NewInstance() {
    return CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                            1 << 16, 1 << 16, 0, nullptr);
}

}  // namespace

DWORD DirPipeServer::Start() {
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_stop) return GetLastError();
    HANDLE first = NewInstance();
    if (first == INVALID_HANDLE_VALUE) return GetLastError();
    m_accept = std::thread([this, first] { AcceptLoop(first); });
    return 0;
}

void DirPipeServer::Stop() {
    if (!m_stop) return;
    SetEvent(m_stop);
    if (m_accept.joinable()) m_accept.join();
    Reap(true);
    CloseHandle(m_stop);
    m_stop = nullptr;
}

void DirPipeServer::Reap(bool all) {
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (all || it->done->load()) {
            it->thread.join();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void DirPipeServer::AcceptLoop(HANDLE pipe) {
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    while (pipe != INVALID_HANDLE_VALUE) {
        OVERLAPPED ov{};
        ov.hEvent = ev;
        ResetEvent(ev);
        bool connected = ConnectNamedPipe(pipe, &ov) != 0;
        DWORD e = GetLastError();
        if (!connected && e == ERROR_IO_PENDING) {
            HANDLE waits[2] = {ev, m_stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(pipe);
                DWORD n;
                GetOverlappedResult(pipe, &ov, &n, TRUE);
                CloseHandle(pipe);
                break;
            }
            DWORD n;
            connected = GetOverlappedResult(pipe, &ov, &n, FALSE) != 0;
        } else if (!connected && e == ERROR_PIPE_CONNECTED) {
            connected = true;
        }
        if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) {
            CloseHandle(pipe);
            break;
        }
        Reap(false);
        if (connected) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_clients.push_back({std::thread([this, pipe, done] {
                                     Serve(pipe);
                                     done->store(true);
                                 }),
                                 done});
        } else {
            CloseHandle(pipe);
        }
        pipe = NewInstance();
    }
    CloseHandle(ev);
}

// One connection: frames until the client hangs up, a frame is malformed,
// or the service stops.
void DirPipeServer::Serve(HANDLE pipe) {
    for (;;) {
        std::array<uint8_t, kHeaderSize> head{};
        if (!PipeReadExact(pipe, head.data(), head.size(), m_stop, kIdleMs)) break;
        auto hdr = DecodeHeader(head);
        std::vector<uint8_t> reply;
        uint16_t op = 0;
        if (!hdr) {
            reply = EncodeStatus({DAPI_E_PROTOCOL, {"malformed frame"}});
        } else {
            op = hdr->op;
            std::vector<uint8_t> payload(hdr->length);
            if (!PipeReadExact(pipe, payload.data(), payload.size(), m_stop, kIoMs)) break;
            reply = m_handler.Handle(op, payload);
        }
        auto rh = EncodeHeader(uint16_t(op | kReplyBit), uint32_t(reply.size()));
        if (!PipeWriteAll(pipe, rh.data(), rh.size(), m_stop, kIoMs) ||
            !PipeWriteAll(pipe, reply.data(), reply.size(), m_stop, kIoMs))
            break;
        // After a bad frame the stream position is unknown: hang up, but
        // without discarding the reply (closing keeps it readable).
        if (!hdr) {
            CloseHandle(pipe);
            return;
        }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

}  // namespace dir
