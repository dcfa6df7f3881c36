// Blocking WinSock helpers of the FTP and proxy clients: connecting by name
// or dotted address, the 60000 ms time-outs, whole sends, line reads and
// the transfer progress counter. Each socket is driven by one thread.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "WendoApi.h"

namespace wendo {

enum { kSocketTimeoutMs = 60000, kMaxLine = 1024 };

// Bounds of one exchange, on its whole length and time (each shortened by
// the tests' wait divisor): a reply or a header block, a listing, a file.
inline constexpr DWORD kReplyLimitMs = 60000, kListingLimitMs = 600000, kFileLimitMs = 3600000;
inline constexpr std::uint64_t kMaxReplyBytes = 65536, kMaxListingBytes = 4u << 20, kMaxFileBytes = 256u << 20;

// One exchange on a socket: the receives share its deadline and byte budget,
// and each ends within a short slice of the client's stop flag being set.
// A receive also fails after kSocketTimeoutMs without a byte.
class CExchange {
public:
    enum class End { None, Stopped, TimedOut, TooLong };
    CExchange(DWORD dwLimitMs, std::uint64_t cbMax, const std::atomic<bool>* pStop, bool bStoppable = true);
    // Up to cb bytes; > 0 bytes received, 0 the peer closed, < 0 failed or
    // ended (see Ended).
    int Receive(SOCKET s, char* p, int cb);
    End Ended() const { return m_end; }

private:
    DWORD m_dwStart, m_dwLimitMs, m_dwIdleMs;
    std::uint64_t m_cbMax, m_cbSeen = 0;
    const std::atomic<bool>* m_pStop;
    End m_end = End::None;
};

enum class ConnectResult { Ok, Unresolved, Failed };

// The host's address: by name when it does not begin with a decimal digit,
// else as a dotted address.
bool ResolveHost(const char* pszHost, in_addr& addr);
void SetTimeouts(SOCKET s);
ConnectResult ConnectTo(const char* pszHost, unsigned short nPort, SOCKET& s);
bool SendAll(SOCKET s, const std::string& text);
// One line of the exchange, byte by byte, up to and with its line feed; a
// longer line keeps its first kMaxLine bytes and the rest is read and
// dropped. False when the peer closed before a line feed, the receive
// failed or the exchange ended.
bool ReadLine(SOCKET s, std::string& line, CExchange& x);
// Waits up to the time-out for a connection on the listening socket; a stop
// ends the wait.
SOCKET AcceptWithin(SOCKET sListen, const std::atomic<bool>* pStop);
void CloseSocket(SOCKET& s);

// The progress value of one transfer: starts at 0, grows by 0.08 a report
// while below 85.
class CTransferProgress {
public:
    int Next()
    {
        int n = static_cast<int>(m_f);
        if (m_f < 85.0f) m_f += 0.08f;
        return n;
    }

private:
    float m_f = 0.0f;
};

} // namespace wendo
