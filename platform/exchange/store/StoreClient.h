// Client side of the store's pipe (StorePipe.h): one connection, requests
// answered in order. Notices that arrive between replies are queued. Not for
// concurrent use by several threads.
#pragma once
#include "../StorePipe.h"

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

class StoreClient {
public:
    ~StoreClient() { Close(); }
    // Connects, waiting up to timeoutMs for a free pipe instance.
    bool Connect(DWORD timeoutMs = 10000);
    void Close();

    // Sends a request and reads its reply. On success `status` is the
    // server's HRESULT and `fields` reads the reply's fields.
    bool Call(storepipe::Encoder& request, long& status, std::vector<uint8_t>& replyBody, size_t& fieldsAt);
    // Waits for the next notice (event, store, folder, message).
    bool WaitNotice(DWORD timeoutMs, uint32_t& event, uint64_t& folder, uint64_t& message);

    // Frame level, for a reader thread of its own: Send writes a request
    // (it may run on another thread than ReadFrame); ReadFrame returns the
    // next frame body. Both give up when the stop event is set.
    bool Send(storepipe::Encoder& request);
    bool ReadFrame(std::vector<uint8_t>& body, DWORD timeoutMs);
    void SetStopEvent(HANDLE stop) { m_stop = stop; }
    void SetReplyTimeout(DWORD ms) { m_replyTimeout = ms; }
    uint32_t NextRequestId() { return m_nextId++; }

private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;
    DWORD m_replyTimeout = 120000;
    uint32_t m_nextId = 1;
    std::deque<std::vector<uint8_t>> m_notices;
};
