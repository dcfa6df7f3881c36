// The store's SMTP listener on a loopback port: accepts connections and runs
// one SmtpSession per connection on its own thread. Start and Stop from the
// service thread.
#pragma once
#include "Delivery.h"

#include <winsock2.h>

#include <list>
#include <mutex>
#include <thread>

class SmtpListener {
public:
    SmtpListener(Delivery& delivery, MessageStore& store, size_t maxMessage)
        : m_delivery(delivery), m_store(store), m_maxMessage(maxMessage) {}
    ~SmtpListener() { Stop(); }
    // Binds 127.0.0.1:port (0 takes a free port); the bound port, or 0.
    unsigned short Start(unsigned short port);
    void Stop();

private:
    void AcceptLoop();
    void Serve(SOCKET s);

    Delivery& m_delivery;
    MessageStore& m_store;
    size_t m_maxMessage;
    SOCKET m_listen = INVALID_SOCKET;
    std::thread m_accept;
    std::mutex m_lock;
    std::list<SOCKET> m_clients;
    std::list<std::thread> m_threads;
    bool m_stopping = false;
};
