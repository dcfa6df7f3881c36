// WinSock helpers: see SocketIo.h.
#include "SocketIo.h"

#include "WaitTimes.h"

#include <cctype>

namespace wendo {

// Connects, sends and receives on blocking sockets while keeping each receive bounded and
// stoppable. ConnectTo resolves the host and sets the time-outs; a CExchange then meters the
// receives that belong together, and ReadLine draws single bytes through it. Receives and accepts
// wait in short slices, so the stop flag and the clocks are checked in between.
bool ResolveHost(const char* pszHost, in_addr& addr)
{
    if (!pszHost || !*pszHost) return false;
    if (!std::isdigit(static_cast<unsigned char>(pszHost[0]))) {
        hostent* pHost = gethostbyname(pszHost);
        if (!pHost || pHost->h_addrtype != AF_INET || !pHost->h_addr_list[0]) return false;
        // Copied at once, because WinSock owns the returned structure and reuses it for the
        // thread's next lookup.
        memcpy(&addr, pHost->h_addr_list[0], sizeof addr);
        return true;
    }
    unsigned long ul = inet_addr(pszHost);
    if (ul == INADDR_NONE) return false;
    addr.s_addr = ul;
    return true;
}

namespace {

// A receive waits this long at a time, so its exchange's bounds and the stop
// flag are looked at between.
constexpr DWORD kSliceMs = 250;

}  // namespace

void SetTimeouts(SOCKET s)
{
    DWORD dw = CvxWaitMs(kSocketTimeoutMs);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&dw), sizeof dw);
    dw = kSliceMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dw), sizeof dw);
}

CExchange::CExchange(DWORD dwLimitMs, std::uint64_t cbMax, const std::atomic<bool>* pStop, bool bStoppable)
    : m_dwStart(GetTickCount()), m_dwLimitMs(CvxWaitMs(dwLimitMs)), m_dwIdleMs(CvxWaitMs(kSocketTimeoutMs)),
      m_cbMax(cbMax), m_pStop(bStoppable ? pStop : nullptr)
{
}

int CExchange::Receive(SOCKET s, char* p, int cb)
{
    // An ended exchange stays ended: later calls fail at once and the first reason is kept.
    if (m_end != End::None) return -1;
    DWORD dwIdle = GetTickCount();
    for (;;) {
        if (m_pStop && *m_pStop) {
            m_end = End::Stopped;
            return -1;
        }
        DWORD dwNow = GetTickCount();
        // Unsigned differences stay right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
        // is 512 ms. The idle clock restarts with each call, the other runs from construction, so
        // a peer trickling single bytes still meets the limit.
        if (dwNow - m_dwStart >= m_dwLimitMs || dwNow - dwIdle >= m_dwIdleMs) {
            m_end = End::TimedOut;
            return -1;
        }
        int n = recv(s, p, cb, 0);
        if (n > 0) {
            m_cbSeen += static_cast<std::uint64_t>(n);
            // Exactly m_cbMax bytes are allowed; the receive that passes the budget fails as a
            // whole.
            if (m_cbSeen > m_cbMax) {
                m_end = End::TooLong;
                return -1;
            }
            return n;
        }
        if (n == 0) return 0;
        // A timed-out slice just loops; another error fails without setting m_end, so Ended stays
        // None.
        if (WSAGetLastError() != WSAETIMEDOUT) return -1;
    }
}

ConnectResult ConnectTo(const char* pszHost, unsigned short nPort, SOCKET& s)
{
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return ConnectResult::Failed;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    if (!ResolveHost(pszHost, sa.sin_addr)) {
        // On both failure paths s is left as INVALID_SOCKET, so the caller has nothing to close.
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
        // send may take only part of the text, so the rest is offered again from the new offset.
        int n = send(s, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n == SOCKET_ERROR || n == 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadLine(SOCKET s, std::string& line, CExchange& x)
{
    line.clear();
    for (;;) {
        char ch;
        int n = x.Receive(s, &ch, 1);
        if (n != 1) return false;
        if (line.size() < kMaxLine) line += ch;
        if (ch == '\n') return true;
    }
}

SOCKET AcceptWithin(SOCKET sListen, const std::atomic<bool>* pStop)
{
    const DWORD dwStart = GetTickCount(), dwLimit = CvxWaitMs(kSocketTimeoutMs);
    while (GetTickCount() - dwStart < dwLimit && !(pStop && *pStop)) {
        // select overwrites the set, so it is rebuilt for each slice of 250000 microseconds.
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(sListen, &fds);
        timeval tv = {0, static_cast<long>(kSliceMs) * 1000};
        int n = select(0, &fds, nullptr, nullptr, &tv);
        if (n == 1) return accept(sListen, nullptr, nullptr);
        if (n != 0) break;
    }
    return INVALID_SOCKET;
}

void CloseSocket(SOCKET& s)
{
    if (s != INVALID_SOCKET && s != 0) closesocket(s);
    // Resetting the variable makes a second close harmless.
    s = INVALID_SOCKET;
}

} // namespace wendo
