// One loopback connection through Winsock inside a DLL: listen, connect,
// accept, send, receive. 0 when every step worked, else the failing step.
#include <winsock2.h>
#include <windows.h>
#include <initializer_list>

// Both ends run on one thread: the connection completes against the listen backlog, so connect
// returns before accept is called. The number returned tells the test where it broke, for instance
// 1 for startup and 4 for connecting.
extern "C" __declspec(dllexport) int WinsockRoundTrip()
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    int step = 0;
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0), c = INVALID_SOCKET, a = INVALID_SOCKET;
    // The port stays 0, so bind picks a free one; getsockname writes it back into addr for
    // connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    char buf[4] = {};
    if (l == INVALID_SOCKET) step = 2;
    else if (bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) || listen(l, 1) ||
             getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len)) step = 3;
    else if ((c = socket(AF_INET, SOCK_STREAM, 0)) == INVALID_SOCKET ||
             connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) step = 4;
    else if ((a = accept(l, nullptr, nullptr)) == INVALID_SOCKET) step = 5;
    else if (send(c, "abc", 3, 0) != 3 || recv(a, buf, 3, 0) != 3) step = 6;
    // Unopened sockets still hold INVALID_SOCKET.
    for (SOCKET s : {a, c, l})
        if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return step;
}
