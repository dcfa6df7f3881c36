// Win32 side of the directory pipe.
#include "DirPipe.h"

namespace dir {

namespace {

// Moves exact byte counts over the directory pipe for both of its ends. The client end,
// PipeTransact, uses a blocking handle: it connects, sends header and payload, reads the reply's
// header and then as many bytes as that announces. The server end runs overlapped operations
// through one shared loop, where a chunk waits for completion, the stop event or the timeout. Both
// ends ask for at most 64 KiB at a time, and a short transfer just leads to another round.
bool ReadAllSync(HANDLE h, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        DWORD got = 0;
        DWORD chunk = n > 0x10000 ? 0x10000 : DWORD(n);
        // ERROR_MORE_DATA comes with valid bytes in the buffer, so it counts as progress.
        if (!ReadFile(h, p, chunk, &got, nullptr) && GetLastError() != ERROR_MORE_DATA) return false;
        if (got == 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

bool WriteAllSync(HANDLE h, const void* buf, size_t n) {
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        DWORD put = 0;
        DWORD chunk = n > 0x10000 ? 0x10000 : DWORD(n);
        if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

// Waits for one overlapped operation; cancels it on stop or timeout.
bool Complete(HANDLE pipe, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD timeoutMs, DWORD& done) {
    // FALSE with ERROR_IO_PENDING is the usual start of an overlapped call, not a failure.
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {ov.hEvent, stop};
    // When both handles are signalled the lower index wins, so finished I/O is reported as
    // finished even while stopping.
    DWORD w = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeoutMs);
    if (w != WAIT_OBJECT_0) {
        // The cancelled operation may still write to ov, which lives in the caller's frame, so the
        // blocking GetOverlappedResult has to come before the return.
        CancelIo(pipe);
        GetOverlappedResult(pipe, &ov, &done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &done, FALSE) != 0;
}

// Calls op for successive chunks until n bytes are done; 150000 bytes go as 65536, 65536 and 18928
// when each chunk completes in full. The timeout starts anew for each chunk, and n of 0 succeeds
// without any I/O.
template <typename Op>
bool Overlapped(HANDLE pipe, size_t n, HANDLE stop, DWORD timeoutMs, Op op) {
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ev) return false;
    bool ok = true;
    size_t at = 0;
    while (ok && at < n) {
        OVERLAPPED ov{};
        ov.hEvent = ev;
        ResetEvent(ev);
        DWORD chunk = n - at > 0x10000 ? 0x10000 : DWORD(n - at);
        DWORD done = 0;
        ok = Complete(pipe, ov, op(at, chunk, &ov), stop, timeoutMs, done) && done > 0;
        at += done;
    }
    CloseHandle(ev);
    return ok;
}

}  // namespace

DWORD PipeTransact(Op op, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply) {
    HANDLE h = INVALID_HANDLE_VALUE;
    // Every instance taken: wait for one, for at most 10 s in all.
    const DWORD begin = GetTickCount();
    for (;;) {
        h = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD e = GetLastError();
        if (e != ERROR_PIPE_BUSY) return e;
        // Unsigned subtraction survives the wrap of GetTickCount: begin 0xFFFFFF00 and now 0x100
        // give 0x200, which is 512 ms.
        DWORD spent = GetTickCount() - begin;
        if (spent >= 10000) return ERROR_PIPE_BUSY;
        // The result is ignored because another client may take the free instance first, so the
        // loop must try CreateFileA again anyway. The argument is at least 1 here; 0 would select
        // the pipe's default wait.
        WaitNamedPipeA(kPipeName, 10000 - spent);
    }
    auto head = EncodeHeader(uint16_t(op), uint32_t(payload.size()));
    DWORD rc = 0;
    std::array<uint8_t, kHeaderSize> rh{};
    if (!WriteAllSync(h, head.data(), head.size()) || !WriteAllSync(h, payload.data(), payload.size()) ||
        !ReadAllSync(h, rh.data(), rh.size())) {
        rc = GetLastError() ? GetLastError() : ERROR_BROKEN_PIPE;
    } else {
        auto hdr = DecodeHeader(rh);
        if (!hdr || hdr->op != (uint16_t(op) | kReplyBit)) {
            rc = ERROR_INVALID_DATA;
        } else {
            reply.resize(hdr->length);
            if (!ReadAllSync(h, reply.data(), reply.size())) rc = ERROR_BROKEN_PIPE;
        }
    }
    CloseHandle(h);
    return rc;
}

bool PipeReadExact(HANDLE pipe, void* buf, size_t n, HANDLE stop, DWORD timeoutMs) {
    auto* p = static_cast<uint8_t*>(buf);
    return Overlapped(pipe, n, stop, timeoutMs, [&](size_t at, DWORD chunk, OVERLAPPED* ov) {
        return ReadFile(pipe, p + at, chunk, nullptr, ov);
    });
}

bool PipeWriteAll(HANDLE pipe, const void* buf, size_t n, HANDLE stop, DWORD timeoutMs) {
    auto* p = static_cast<const uint8_t*>(buf);
    return Overlapped(pipe, n, stop, timeoutMs, [&](size_t at, DWORD chunk, OVERLAPPED* ov) {
        return WriteFile(pipe, p + at, chunk, nullptr, ov);
    });
}

}  // namespace dir
