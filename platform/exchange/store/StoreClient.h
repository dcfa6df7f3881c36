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

private:
    bool ReadFrame(std::vector<uint8_t>& body, DWORD timeoutMs);
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    uint32_t m_nextId = 1;
    std::deque<std::vector<uint8_t>> m_notices;
};
