// WinSock helpers: see SocketIo.h.
#include "SocketIo.h"

#include <cctype>

namespace wendo {

bool ResolveHost(const char* pszHost, in_addr& addr)
{
    if (!pszHost || !*pszHost) return false;
    if (!std::isdigit(static_cast<unsigned char>(pszHost[0]))) {
        hostent* pHost = gethostbyname(pszHost);
        if (!pHost || pHost->h_addrtype != AF_INET || !pHost->h_addr_list[0]) return false;
        memcpy(&addr, pHost->h_addr_list[0], sizeof addr);
        return true;
    }
    unsigned long ul = inet_addr(pszHost);
    if (ul == INADDR_NONE) return false;
    addr.s_addr = ul;
    return true;
}

void SetTimeouts(SOCKET s)
{
    DWORD dw = kSocketTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&dw), sizeof dw);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dw), sizeof dw);
}

ConnectResult ConnectTo(const char* pszHost, unsigned short nPort, SOCKET& s)
{
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return ConnectResult::Failed;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    if (!ResolveHost(pszHost, sa.sin_addr)) {
        CloseSocket(s);
        return ConnectResult::Unresolved;
    }
    SetTimeouts(s);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) {
        CloseSocket(s);
        return ConnectResult::Failed;
    }
    return ConnectResult::Ok;
}

bool SendAll(SOCKET s, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        int n = send(s, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n == SOCKET_ERROR || n == 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadLine(SOCKET s, std::string& line)
{
    line.clear();
    for (;;) {
        char ch;
        int n = recv(s, &ch, 1, 0);
        if (n != 1) return false;
        if (line.size() < kMaxLine) line += ch;
        if (ch == '\n') return true;
    }
}

SOCKET AcceptWithin(SOCKET sListen)
{
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(sListen, &fds);
    timeval tv = {kSocketTimeoutMs / 1000, 0};
    if (select(0, &fds, nullptr, nullptr, &tv) != 1) return INVALID_SOCKET;
    return accept(sListen, nullptr, nullptr);
}

void CloseSocket(SOCKET& s)
{
    if (s != INVALID_SOCKET && s != 0) closesocket(s);
    s = INVALID_SOCKET;
}

} // namespace wendo
