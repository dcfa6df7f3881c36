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
    // One request being answered: its fields, its result fields, and the
    // connection it came on. A handler returns the reply's status; it
    // writes no result fields when the request's fields do not read.
    struct Request {
        Connection* c;
        storepipe::Reader& in;
        storepipe::Encoder& out;
    };
    using Handler = long (PipeServer::*)(Request& q);
    struct Route {
        uint16_t op;
        Handler handler;
    };
    static const Route kRoutes[];

    void AcceptLoop();
    void Serve(Connection* c);
    bool Handle(Connection* c, std::span<const uint8_t> body, std::vector<uint8_t>& reply);
    // "u32 store, u64 id" read, then the store's list (always) or its one
    // object (when found) written.
    template <class T>
    long AnswerList(Request& q, long (MessageStore::*get)(storepipe::Store, uint64_t, std::vector<T>&));
    template <class T>
    long AnswerOne(Request& q, long (MessageStore::*get)(storepipe::Store, uint64_t, T&));
    long ListStores(Request& q);
    long ListMailboxes(Request& q);
    long CreateMailbox(Request& q);
    long GetHierarchy(Request& q);
    long CreateFolder(Request& q);
    long GetContents(Request& q);
    long OpenMessage(Request& q);
    long WriteMessage(Request& q);
    long DeleteMessage(Request& q);
    long UpdateMessage(Request& q);
    long CopyMessage(Request& q);
    long DeleteFolder(Request& q);
    long Ping(Request& q);
    long GetAcl(Request& q);
    long ModifyAcl(Request& q);
    long GetFolder(Request& q);
    long ReadAttachment(Request& q);
    long Subscribe(Request& q);
    long DeliverMime(Request& q);
    bool Write(Connection* c, const std::vector<uint8_t>& frame);

    MessageStore& m_store;
    Delivery& m_delivery;
    HANDLE m_stop = nullptr;
    HANDLE m_next = INVALID_HANDLE_VALUE; // the instance waiting for a client
    std::thread m_accept;
    std::mutex m_lock;
    std::list<std::unique_ptr<Connection>> m_conns;
};
