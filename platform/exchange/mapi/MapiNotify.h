// Advise sinks of one session: a connection to the store's pipe per store
// kind (private, public) subscribed to its notices, a reader thread per
// connection that turns matching notices into NOTIFICATIONs, and one
// notification thread that calls the sinks in order. Unadvise waits for a
// call in progress on that sink (unless it is made from the sink itself).
// MAPITestFlushNotifications (exported) waits until every notice the store
// sent before the call has been delivered.
#pragma once
#include "StoreClient.h"

#include <windows.h>
#include <mapidefs.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace mapicore {

class Notifier : public std::enable_shared_from_this<Notifier> {
public:
    // Its threads keep it alive until Shutdown, which the session core calls.
    static std::shared_ptr<Notifier> Create();
    void Shutdown();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // folder 0: the whole store (of `mailbox` for the private store).
    HRESULT Advise(uint8_t store, uint64_t mailbox, uint64_t folder, ULONG mask, IMAPIAdviseSink* sink,
                   ULONG* connection);
    HRESULT Unadvise(ULONG connection);
    // Every notice sent by the store before this call delivered, or false after the timeout.
    bool Flush(DWORD timeoutMs);

private:
    struct Registration {
        uint8_t store;
        uint64_t mailbox, folder;
        ULONG mask;
        IMAPIAdviseSink* sink;
    };
    struct Link {
        StoreClient client;
        std::thread reader;
        bool alive = false;
        bool subscribed = false;
        uint32_t subscribeId = 0;
        uint32_t pingAnswered = 0; // request id of the last ping reply read
    };
    struct Item {
        ULONG connection;
        LPNOTIFICATION notification; // one MAPI buffer
    };
    Notifier() = default;
    HRESULT EnsureLink(uint8_t store, std::unique_lock<std::mutex>& g);
    void ReadLoop(uint8_t store);
    void DispatchLoop();
    void OnNotice(uint8_t store, const storepipe::Notice& n);

    std::mutex m_lock;
    std::condition_variable m_changed;
    HANDLE m_stop = nullptr;
    std::map<uint8_t, std::unique_ptr<Link>> m_links;
    std::map<ULONG, Registration> m_regs;
    ULONG m_nextConnection = 1;
    std::deque<Item> m_queue;
    ULONG m_delivering = 0; // connection whose sink is being called, 0 none
    std::thread m_dispatch;
    DWORD m_dispatchThreadId = 0;
    bool m_quit = false;
};

} // namespace mapicore
