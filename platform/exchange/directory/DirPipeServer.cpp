// The directory service's pipe listener.
#include "DirPipeServer.h"

#include "include/dapi_codes.h"

namespace dir {

namespace {

// Accepts pipe connections and answers framed requests until told to stop. Start creates the stop
// event and the first instance before the accept thread runs, so a failure to listen reaches the
// caller. The accept thread keeps a few instances waiting, gives a connected one to a new client
// thread and refills its slot. A client thread reads a header and its payload, then writes back
// what the handler returns. The stop event is manual-reset and watched in the accept wait and the
// pipe transfers, so one signal ends them all.
constexpr DWORD kIdleMs = 60000;  // a client that sends nothing is dropped
// Limit for payloads and replies; the wait for a header uses kIdleMs, since a client may rest
// between frames.
constexpr DWORD kIoMs = 30000;
constexpr int kListening = 8;

// Byte mode keeps no message boundaries, so frames are told apart by the header's length alone.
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
    // m_stop stays set on this path; Stop then closes it and finds no accept thread to join.
    if (first == INVALID_HANDLE_VALUE) return GetLastError();
    m_accept = std::thread([this, first] { AcceptLoop(first); });
    return 0;
}

// The order matters: the accept thread must end before Reap touches m_clients, which has no lock,
// and the event must stay open until the client threads waiting on it are joined. A second call
// finds m_stop null and returns, so the destructor may follow an explicit Stop.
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
            // The join must precede the erase, because destroying a joinable std::thread
            // terminates the program. Without all, only threads whose flag is set get here, so the
            // accept loop is hardly held up.
            it->thread.join();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

// Several instances listen at once, so clients arriving together find one
// free instead of waiting for the listener to make the next.
void DirPipeServer::AcceptLoop(HANDLE first) {
    struct Slot {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        // Must keep its address while a connect is pending, so slots are reused in place and never
        // moved.
        OVERLAPPED ov{};
        bool pending = false;
        bool connectedNow = false;  // the client came before ConnectNamedPipe
    };
    Slot slots[kListening];
    auto listen = [](Slot& s) {
        if (s.pipe == INVALID_HANDLE_VALUE) s.pipe = NewInstance();
        if (s.pipe == INVALID_HANDLE_VALUE) return false;
        s.ov = OVERLAPPED{};
        s.ov.hEvent = s.event;
        ResetEvent(s.event);
        s.connectedNow = false;
        // With ERROR_PIPE_CONNECTED no operation is pending and nothing will signal the event, so
        // it is set by hand to wake the loop.
        if (ConnectNamedPipe(s.pipe, &s.ov) || GetLastError() == ERROR_PIPE_CONNECTED) {
            s.connectedNow = true;
            SetEvent(s.event);
        } else if (GetLastError() != ERROR_IO_PENDING) {
            CloseHandle(s.pipe);
            s.pipe = INVALID_HANDLE_VALUE;
            return false;
        }
        s.pending = true;
        return true;
    };
    HANDLE waits[kListening + 1];
    waits[0] = m_stop;
    for (int i = 0; i < kListening; ++i) {
        slots[i].event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        waits[i + 1] = slots[i].event;
        if (i == 0) slots[i].pipe = first;
        listen(slots[i]);
    }
    for (;;) {
        DWORD w = WaitForMultipleObjects(kListening + 1, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) break;
        // Index 0 is the stop event, so a wait result of 3 means slots[2].
        Slot& s = slots[w - WAIT_OBJECT_0 - 1];
        DWORD n = 0;
        bool connected = s.connectedNow || (s.pending && GetOverlappedResult(s.pipe, &s.ov, &n, FALSE) != 0);
        s.pending = false;
        Reap(false);
        if (connected) {
            HANDLE pipe = s.pipe;
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_clients.push_back({std::thread([this, pipe, done] {
                                     Serve(pipe);
                                     done->store(true);
                                 }),
                                 done});
        } else if (s.pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(s.pipe);
        }
        s.pipe = INVALID_HANDLE_VALUE;
        // When no new instance can be made, listen returns before its own reset. The event would
        // then still be signalled from the last connect and the wait would return at once, over
        // and over.
        if (!listen(s)) ResetEvent(s.event);  // this slot stays idle; the others still listen
    }
    for (auto& s : slots) {
        if (s.pipe != INVALID_HANDLE_VALUE) {
            if (s.pending && !s.connectedNow) {
                // CancelIo only reaches operations begun by the calling thread, which fits here
                // because the accept thread started the connects. Waiting for the result keeps ov
                // valid until the system has finished with it.
                CancelIo(s.pipe);
                DWORD n;
                GetOverlappedResult(s.pipe, &s.ov, &n, TRUE);
            }
            CloseHandle(s.pipe);
        }
        CloseHandle(s.event);
    }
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
        // For a malformed header op is still 0, so that reply carries only the reply bit.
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
