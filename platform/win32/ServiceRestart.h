// Restart on failure, shared by the replacements in ServiceRestart.cpp and
// the guard program cvxsvcguard.exe: where the failure actions are kept
// (as Windows keeps them: "FailureActions" under the service's key, a
// SERVICE_FAILURE_ACTIONS image with 32-bit pointer fields, followed by the
// SC_ACTION array), the count of failures, and the names of the two events
// between a service process and its guard. Thread-safe: pure functions and
// registry calls.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace cvxrestart {

inline constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
inline constexpr char kActionsValue[] = "FailureActions";
// Failures counted since the last reset: count, then the time of the last
// one (seconds since 1970), two DWORDs.
inline constexpr char kFailureValue[] = "CvxFailureCount";
inline constexpr char kGuardProgram[] = "cvxsvcguard.exe";

struct FailureActions {
    DWORD resetPeriod = 0;  // seconds without failure after which the count starts again
    std::vector<SC_ACTION> actions;
};

// The stored image: reset period, reboot message, command, count, actions
// (the three pointer fields 0 or 1 as placeholders), then the actions.
inline std::string ToImage(const FailureActions& f)
{
    DWORD head[5] = {f.resetPeriod, 0, 0, DWORD(f.actions.size()), f.actions.empty() ? 0u : 1u};
    std::string img(reinterpret_cast<const char*>(head), sizeof head);
    for (const SC_ACTION& a : f.actions) {
        DWORD w[2] = {DWORD(a.Type), a.Delay};
        img.append(reinterpret_cast<const char*>(w), sizeof w);
    }
    return img;
}

inline bool FromImage(const std::string& img, FailureActions& f)
{
    if (img.size() < 20) return false;
    DWORD head[5];
    std::memcpy(head, img.data(), sizeof head);
    if (head[3] > 1000 || img.size() < 20 + size_t(head[3]) * 8) return false;
    f.resetPeriod = head[0];
    f.actions.clear();
    for (DWORD i = 0; i < head[3]; ++i) {
        DWORD w[2];
        std::memcpy(w, img.data() + 20 + i * 8, sizeof w);
        f.actions.push_back(SC_ACTION{SC_ACTION_TYPE(w[0]), w[1]});
    }
    return true;
}

inline bool ReadActions(const std::string& service, FailureActions& f)
{
    std::string path = kServicesKey + service;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = false;
    if (RegQueryValueExA(k, kActionsValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
        std::string img(size, '\0');
        ok = RegQueryValueExA(k, kActionsValue, nullptr, &type, reinterpret_cast<BYTE*>(img.data()), &size) ==
                 ERROR_SUCCESS &&
             FromImage(img.substr(0, size), f);
    }
    RegCloseKey(k);
    return ok;
}

inline bool HasRestart(const FailureActions& f)
{
    for (const SC_ACTION& a : f.actions)
        if (a.Type == SC_ACTION_RESTART) return true;
    return false;
}

// Events of one service process (by its id): set by the process when it
// reports STOPPED; set by the guard once it watches the process.
inline std::string StoppedEventName(DWORD pid) { return "CvxServiceGuard." + std::to_string(pid) + ".Stopped"; }
inline std::string ReadyEventName(DWORD pid) { return "CvxServiceGuard." + std::to_string(pid) + ".Ready"; }

} // namespace cvxrestart
