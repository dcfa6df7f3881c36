// Blocking WinSock helpers of the FTP and proxy clients: connecting by name
// or dotted address, the 60000 ms time-outs, whole sends, line reads and
// the transfer progress counter. Each socket is driven by one thread.
#pragma once

#include <winsock2.h>

#include <string>

#include "WendoApi.h"

namespace wendo {

enum { kSocketTimeoutMs = 60000, kMaxLine = 1024 };

enum class ConnectResult { Ok, Unresolved, Failed };

// The host's address: by name when it does not begin with a decimal digit,
// else as a dotted address.
bool ResolveHost(const char* pszHost, in_addr& addr);
void SetTimeouts(SOCKET s);
ConnectResult ConnectTo(const char* pszHost, unsigned short nPort, SOCKET& s);
bool SendAll(SOCKET s, const std::string& text);
// One line, byte by byte, up to and with its line feed; a longer line keeps
// its first kMaxLine bytes and the rest is read and dropped. False when the
// peer closed before a line feed or the receive failed.
bool ReadLine(SOCKET s, std::string& line);
// Waits up to the time-out for a connection on the listening socket.
SOCKET AcceptWithin(SOCKET sListen);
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
