// The store's named-pipe server for MAPI clients (protocol in StorePipe.h):
// one thread accepts connections, one thread per connection answers its
// requests in order and carries the notices it subscribed to. Start and Stop
// from the service thread.
#pragma once
#include "Delivery.h"
#include "MessageStore.h"

#include <windows.h>

#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PipeServer {
public:
    PipeServer(MessageStore& store, Delivery& delivery) : m_store(store), m_delivery(delivery) {}
    ~PipeServer() { Stop(); }
    bool Start();
    void Stop();
    // Sends a notice to every subscriber of the store, or of that folder
    // (the folder holding the object, or the folder itself).
    void Notify(storepipe::Store store, uint64_t folder, uint64_t object,
                uint32_t event = storepipe::kObjectCreated, uint32_t objectType = storepipe::kTypeMessage,
                uint64_t oldFolder = 0);
    // A folder-modified notice (its hierarchy or contents changed).
    void NotifyFolderModified(storepipe::Store store, uint64_t folder);

private:
    struct Connection {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        std::mutex writeLock;
        bool subscribed = false;
        uint32_t store = 0;
        uint64_t folder = 0;
        std::thread thread;
    };
    void AcceptLoop();
    void Serve(Connection* c);
    bool Handle(Connection* c, std::span<const uint8_t> body, std::vector<uint8_t>& reply);
    bool Write(Connection* c, const std::vector<uint8_t>& frame);

    MessageStore& m_store;
    Delivery& m_delivery;
    HANDLE m_stop = nullptr;
    HANDLE m_next = INVALID_HANDLE_VALUE; // the instance waiting for a client
    std::thread m_accept;
    std::mutex m_lock;
    std::list<std::unique_ptr<Connection>> m_conns;
};
