// The configuration of a service as the service manager reports it, for
// the set-up's tests (dependencies joined by "|", each followed by one; the
// failure actions as "reset N" and " restart/DELAY", " none/0", ...).
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// Turns a service's settings into plain values that a test can compare. Config opens the service
// with query rights only, reads the failure actions and then the basic configuration, and copies
// both before the handles close. A step that fails leaves its fields at their defaults, so a
// missing service gives start type 0 and empty texts.
struct ServiceConfig {
    DWORD startType = 0;
    std::string display, path, deps, recovery;
};

inline ServiceConfig Config(const std::string& name)
{
    ServiceConfig c;
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = scm ? OpenServiceA(scm, name.c_str(), SERVICE_QUERY_CONFIG) : nullptr;
    if (s) {
        DWORD cb = 0;
        // The first call only asks for the size. The structure's pointers lead into buf, so
        // everything is copied while buf lives.
        QueryServiceConfig2A(s, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &cb);
        std::string buf(cb, '\0');
        auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buf.data());
        if (cb && QueryServiceConfig2A(s, SERVICE_CONFIG_FAILURE_ACTIONS, reinterpret_cast<BYTE*>(buf.data()), cb,
                                       &cb)) {
            // A reset of 86400 with one restart after 60000 gives "reset 86400 restart/60000".
            c.recovery = "reset " + std::to_string(fa->dwResetPeriod);
            for (DWORD i = 0; i < fa->cActions; ++i) {
                const SC_ACTION& a = fa->lpsaActions[i];
                const char* type = a.Type == SC_ACTION_RESTART ? "restart" : a.Type == SC_ACTION_NONE ? "none" : "other";
                c.recovery += std::string(" ") + type + "/" + std::to_string(a.Delay);
            }
        }
    }
    if (s) {
        DWORD cb = 0;
        QueryServiceConfigA(s, nullptr, 0, &cb);
        std::string buf(cb, '\0');
        auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
        if (QueryServiceConfigA(s, q, cb, &cb)) {
            c.startType = q->dwStartType;
            c.display = q->lpDisplayName ? q->lpDisplayName : "";
            c.path = q->lpBinaryPathName ? q->lpBinaryPathName : "";
            // The names are null-separated and an empty one ends them: RPCSS and Tcpip become
            // "RPCSS|Tcpip|".
            for (const char* p = q->lpDependencies; p && *p; p += strlen(p) + 1) c.deps += std::string(p) + "|";
        }
        CloseServiceHandle(s);
    }
    if (scm) CloseServiceHandle(scm);
    return c;
}
