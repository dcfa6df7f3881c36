// A minimal SMTP client over loopback to the stand-in store's listener, for
// tests that deliver mail from outside. Test-only; one thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "../../ExchangeNames.h"

#include <cstdlib>
#include <string>
#include <vector>

// Delivers one message over loopback and returns true only if each reply carried the expected
// code. The port comes from the registry value of the running store; each command then waits for
// its reply before the next goes out.
inline bool SendSmtp(const std::string& from, const std::vector<std::string>& to, const std::string& data)
{
    HKEY k;
    DWORD port = 0, cb = sizeof port;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kStoreRuntimeKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegQueryValueExA(k, exchange::kSmtpBoundPortValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&port), &cb);
    RegCloseKey(k);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // Holds bytes received beyond the current line for the next reply, since recv may split or
    // join lines.
    std::string pending;
    auto reply = [&]() -> int {
        // A reply ends with a line "NNN text" (no dash after the code).
        for (;;) {
            size_t eol;
            while ((eol = pending.find("\r\n")) != std::string::npos) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                if (line.size() >= 4 && line[3] == ' ') return std::atoi(line.c_str());
            }
            char buf[512];
            int n = recv(s, buf, sizeof buf, 0);
            if (n <= 0) return -1;
            pending.append(buf, n);
        }
    };
    auto say = [&](const std::string& line) {
        send(s, line.data(), static_cast<int>(line.size()), 0);
        return reply();
    };
    // The && chain stops at the first unexpected code: a refused recipient, for instance, skips
    // DATA, while QUIT is still sent.
    bool ok = reply() == 220 && say("HELO test\r\n") == 250 && say("MAIL FROM:<" + from + ">\r\n") == 250;
    for (const auto& t : to) ok = ok && say("RCPT TO:<" + t + ">\r\n") == 250;
    // The text goes out without dot-stuffing, so no line of data may begin with a dot.
    ok = ok && say("DATA\r\n") == 354 && say(data + "\r\n.\r\n") == 250;
    say("QUIT\r\n");
    closesocket(s);
    return ok;
}
