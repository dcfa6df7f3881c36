// SMTP listener of the store.
#include "SmtpListener.h"

#include "SmtpSession.h"

#include <ws2tcpip.h>

// Serves mail clients on a loopback socket. Start opens the socket and launches the accept thread,
// which gives each client a thread running Serve, where received bytes pass through an
// smtp::Session and its replies go back. Stop uses the sockets and threads recorded under m_lock
// to wake and join them. Start reads the address back with getsockname, so asking for port 0 still
// returns the port the system picked.
unsigned short SmtpListener::Start(unsigned short port)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listen == INVALID_SOCKET) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int len = sizeof a;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 16) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        closesocket(m_listen);
        m_listen = INVALID_SOCKET;
        return 0;
    }
    m_accept = std::thread([this] { AcceptLoop(); });
    return ntohs(a.sin_port);
}

void SmtpListener::Stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopping) return;
        m_stopping = true;
        if (m_listen != INVALID_SOCKET) closesocket(m_listen);
        // shutdown only wakes a blocked recv or send; the handle stays open because Serve closes
        // it.
        for (SOCKET s : m_clients) shutdown(s, SD_BOTH);
    }
    // The accept thread is joined first, since it alone adds to m_threads. The lock is already
    // released because Serve needs it to finish.
    if (m_accept.joinable()) m_accept.join();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
    WSACleanup();
}

void SmtpListener::AcceptLoop()
{
    for (;;) {
        SOCKET s = accept(m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        std::lock_guard<std::mutex> g(m_lock);
        // A client accepted while Stop was running has missed the shutdown loop, and its thread
        // could keep the join waiting.
        if (m_stopping) {
            closesocket(s);
            return;
        }
        m_clients.push_back(s);
        m_threads.emplace_back([this, s] { Serve(s); });
    }
}

void SmtpListener::Serve(SOCKET s)
{
    smtp::Hooks hooks;
    hooks.isLocal = [this](const std::string& a) { return m_store.FindMailbox(a).has_value(); };
    hooks.deliver = [this](const smtp::Envelope& env) {
        DeliveryResult r = m_delivery.DeliverMime(env.sender, env.recipients, env.data);
        return std::to_string(r.smtpCode) + " " + r.text;
    };
    smtp::Session session(hooks, m_maxMessage, "localhost");
    auto sendAll = [&](const std::string& text) {
        size_t off = 0;
        while (off < text.size()) {
            int n = send(s, text.data() + off, static_cast<int>(text.size() - off), 0);
            if (n <= 0) return false;
            off += n;
        }
        return true;
    };
    if (sendAll(session.Greeting())) {
        char buf[16384];
        for (;;) {
            int n = recv(s, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::string out;
            bool more = session.Feed({reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n)}, out);
            // Replies go out before the quit check, so the answer to QUIT still gets sent.
            if (!out.empty() && !sendAll(out)) break;
            if (!more) break;
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    // Unlisting and closing under one lock keeps Stop from calling shutdown on a handle that is
    // already closed or reused.
    m_clients.remove(s);
    closesocket(s);
}
