// The configuration of a service as the service manager reports it, for
// the set-up's tests (dependencies joined by "|", each followed by one).
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

struct ServiceConfig {
    DWORD startType = 0;
    std::string display, path, deps;
};

inline ServiceConfig Config(const std::string& name)
{
    ServiceConfig c;
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = scm ? OpenServiceA(scm, name.c_str(), SERVICE_QUERY_CONFIG) : nullptr;
    if (s) {
        DWORD cb = 0;
        QueryServiceConfigA(s, nullptr, 0, &cb);
        std::string buf(cb, '\0');
        auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
        if (QueryServiceConfigA(s, q, cb, &cb)) {
            c.startType = q->dwStartType;
            c.display = q->lpDisplayName ? q->lpDisplayName : "";
            c.path = q->lpBinaryPathName ? q->lpBinaryPathName : "";
            for (const char* p = q->lpDependencies; p && *p; p += strlen(p) + 1) c.deps += std::string(p) + "|";
        }
        CloseServiceHandle(s);
    }
    if (scm) CloseServiceHandle(scm);
    return c;
}
