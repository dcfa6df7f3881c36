// The directory service's pipe listener: accepts clients on
// "\\.\pipe\MSExchangeDS", one thread per connection, each frame handed to
// the DirServer. Start and Stop are called from the service's control
// thread only; the handler is called from the client threads.
#pragma once

#include "DirPipe.h"
#include "DirServer.h"

#include <atomic>
#include <list>
#include <memory>
#include <thread>

namespace dir {

class DirPipeServer {
public:
    explicit DirPipeServer(DirServer& handler) : m_handler(handler) {}
    ~DirPipeServer() { Stop(); }

    // Listening when it returns 0 (the first pipe instance exists).
    DWORD Start();
    void Stop();

private:
    struct Client {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void AcceptLoop(HANDLE first);  // keeps several instances listening
    void Serve(HANDLE pipe);
    void Reap(bool all);

    DirServer& m_handler;
    HANDLE m_stop = nullptr;
    std::thread m_accept;
    std::list<Client> m_clients;  // touched by the accept thread, then by Stop after it ended
};

}  // namespace dir
