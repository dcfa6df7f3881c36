// Client of the store's pipe.
#include "StoreClient.h"

using namespace storepipe;

// Talks to the store over one pipe, opened for overlapped I/O so that a pending read can be given
// up on a timeout or the stop event. Send writes one encoded frame and ReadFrame reads a 4-byte
// prefix and then the body it announces. Call joins the two and sets aside notices that arrive
// before the reply; WaitNotice hands those out before it reads the pipe. Connect must succeed
// first, and it retries while all pipe instances are busy, since another client can take a freed
// one.
bool StoreClient::Connect(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        m_pipe = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        if (m_pipe != INVALID_HANDLE_VALUE) return true;
        DWORD left = timeoutMs - (GetTickCount() - start);
        if (GetTickCount() - start >= timeoutMs) return false;
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeA(kPipeName, left);
        else return false;
    }
}

void StoreClient::Close()
{
    if (m_pipe != INVALID_HANDLE_VALUE) CloseHandle(m_pipe);
    m_pipe = INVALID_HANDLE_VALUE;
}

bool StoreClient::ReadFrame(std::vector<uint8_t>& body, DWORD timeoutMs)
{
    auto readExact = [&](uint8_t* p, DWORD n) {
        while (n) {
            OVERLAPPED ov{};
            ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            DWORD got = 0;
            BOOL ok = ReadFile(m_pipe, p, n, &got, &ov);
            if (!ok && GetLastError() == ERROR_IO_PENDING) {
                HANDLE waits[2] = {ov.hEvent, m_stop};
                // The read's event is listed first, so a finished read wins over a stop signalled
                // at the same time. The timeout applies to each wait, not to the whole frame.
                if (WaitForMultipleObjects(m_stop ? 2 : 1, waits, FALSE, timeoutMs) != WAIT_OBJECT_0) {
                    CancelIo(m_pipe);
                    // Waits until the cancelled read has really ended, because the system may
                    // write to ov and the buffer until then.
                    GetOverlappedResult(m_pipe, &ov, &got, TRUE);
                    CloseHandle(ov.hEvent);
                    return false;
                }
                ok = GetOverlappedResult(m_pipe, &ov, &got, FALSE);
            }
            CloseHandle(ov.hEvent);
            if (!ok || got == 0) return false;
            p += got;
            n -= got;
        }
        return true;
    };
    uint8_t prefix[4];
    if (!readExact(prefix, 4)) return false;
    auto len = FrameLength(prefix);
    if (!len) return false;
    body.resize(*len);
    return readExact(body.data(), *len);
}

bool StoreClient::Send(Encoder& request)
{
    if (m_pipe == INVALID_HANDLE_VALUE) return false;
    const auto& frame = request.Finish();
    OVERLAPPED ov{};
    // Each operation has its own event, since a read may be pending on the same handle in another
    // thread.
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    BOOL ok = WriteFile(m_pipe, frame.data(), static_cast<DWORD>(frame.size()), &done, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(m_pipe, &ov, &done, TRUE);
    CloseHandle(ov.hEvent);
    return ok && done == frame.size();
}

bool StoreClient::Call(Encoder& request, long& status, std::vector<uint8_t>& body, size_t& fieldsAt)
{
    if (!Send(request)) return false;
    for (;;) {
        if (!ReadFrame(body, m_replyTimeout)) return false;
        Reader r(body);
        Header h;
        if (!ReadHeader(r, h)) return false;
        if (h.op == kNotify) {
            // Copied, not moved, as body is reused for the next frame.
            m_notices.push_back(body);
            continue;
        }
        uint32_t st = 0;
        if (!(h.op & kReplyBit) || !r.U32(st)) return false;
        status = static_cast<long>(st);
        // The fields follow the header and the 4-byte status, at byte 12 of the body.
        fieldsAt = 12;
        return true;
    }
}

bool StoreClient::WaitNotice(DWORD timeoutMs, uint32_t& event, uint64_t& folder, uint64_t& message)
{
    std::vector<uint8_t> body;
    // Queued notices arrived earlier, so taking them first keeps the order.
    if (!m_notices.empty()) {
        body = std::move(m_notices.front());
        m_notices.pop_front();
    } else if (!ReadFrame(body, timeoutMs)) {
        return false;
    }
    Reader r(body);
    Header h;
    uint32_t store = 0;
    // The store number is read only to move the reader on to the folder. A frame that is not a
    // notice gives false.
    return ReadHeader(r, h) && h.op == kNotify && r.U32(event) && r.U32(store) && r.U64(folder) && r.U64(message);
}
