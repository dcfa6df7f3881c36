// Helpers of the store-control tests, beside the diagnostics tests' own
// (DiagTestUtil.h): registry values outside the product key, test services
// (store_test_service.exe) installed into the test's own prefix, service
// states and bounded waits on what the services report, clusterctl.
#pragma once

#include "DiagTestUtil.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace storetest {

using Names = std::vector<std::string>;

inline std::string BinFolder() { return diagtest::BinDir() + "\\"; }

inline std::string SystemFolder()
{
    char path[MAX_PATH] = {};
    GetSystemDirectoryA(path, MAX_PATH);
    return std::string(path) + "\\";
}

inline std::string ComputerName()
{
    char n[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD c = sizeof n;
    GetComputerNameA(n, &c);
    return n;
}

inline void SetDword(const char* key, const char* name, DWORD v)
{
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(k);
}

inline void SetString(const char* key, const char* name, const std::string& v)
{
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1));
    RegCloseKey(k);
}

inline void DeleteValue(const char* key, const char* name)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueA(k, name);
    RegCloseKey(k);
}

// Shortens the product's waits for this process (read at its first wait).
inline void ShortenWaits(DWORD divisor) { diagtest::SetProductDword("TestWaitDivisor", divisor); }

inline Names FromMultiSz(const char* p)
{
    Names out;
    for (; p && *p; p += strlen(p) + 1) out.emplace_back(p);
    return out;
}

inline std::string MultiSz(const Names& names)
{
    std::string s;
    for (auto& n : names) s += n + '\0';
    s += '\0';
    return s;
}

inline const char kStartLog[] = "C:\\store-test-start.log";

class Scm {
public:
    Scm() : h(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    ~Scm() { if (h) CloseServiceHandle(h); }
    SC_HANDLE h;
};

// Creates (or reconfigures) a test service: own process, the given start
// type and service dependencies (names; empty: none).
inline void InstallTestService(const std::string& name, const Names& depends, const std::string& options = {},
                               DWORD startType = SERVICE_DEMAND_START)
{
    Scm scm;
    ASSERT_TRUE(scm.h);
    std::string cmd = "\"" + BinFolder() + "store_test_service.exe\" " + name + " " + kStartLog;
    if (!options.empty()) cmd += " " + options;
    std::string deps = MultiSz(depends);
    SC_HANDLE s = CreateServiceA(scm.h, name.c_str(), (name + " display").c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr,
                                 nullptr, deps.data(), nullptr, nullptr);
    if (!s && GetLastError() == ERROR_SERVICE_EXISTS) {
        s = OpenServiceA(scm.h, name.c_str(), SERVICE_ALL_ACCESS);
        ASSERT_TRUE(s) << name << " " << GetLastError();
        ASSERT_TRUE(ChangeServiceConfigA(s, SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_NO_CHANGE, cmd.c_str(),
                                         nullptr, nullptr, deps.data(), nullptr, nullptr, nullptr))
            << name << " " << GetLastError();
    }
    ASSERT_TRUE(s) << name << " " << GetLastError();
    CloseServiceHandle(s);
}

inline DWORD State(const std::string& name)
{
    Scm scm;
    SC_HANDLE s = OpenServiceA(scm.h, name.c_str(), SERVICE_QUERY_STATUS);
    if (!s) return 0;
    SERVICE_STATUS st{};
    DWORD r = QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    CloseServiceHandle(s);
    return r;
}

// Waits, bounded, until the service reports the state.
inline bool WaitState(const std::string& name, DWORD state, DWORD timeoutMs = 60000)
{
    DWORD start = GetTickCount();
    while (State(name) != state) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

inline bool Start(const std::string& name)
{
    Scm scm;
    SC_HANDLE s = OpenServiceA(scm.h, name.c_str(), SERVICE_START);
    if (!s) return false;
    BOOL ok = StartServiceA(s, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
    CloseServiceHandle(s);
    return ok && WaitState(name, SERVICE_RUNNING);
}

// Stops a service; one that is still starting is let finish first (a
// start-pending service refuses the stop).
inline bool Stop(const std::string& name)
{
    if (State(name) == SERVICE_START_PENDING && !WaitState(name, SERVICE_RUNNING)) return false;
    Scm scm;
    SC_HANDLE s = OpenServiceA(scm.h, name.c_str(), SERVICE_STOP);
    if (!s) return false;
    SERVICE_STATUS st;
    ControlService(s, SERVICE_CONTROL_STOP, &st);
    CloseServiceHandle(s);
    return WaitState(name, SERVICE_STOPPED);
}

inline Names Dependencies(const std::string& name)
{
    Scm scm;
    SC_HANDLE s = OpenServiceA(scm.h, name.c_str(), SERVICE_QUERY_CONFIG);
    if (!s) return {};
    DWORD cb = 0;
    QueryServiceConfigA(s, nullptr, 0, &cb);
    std::vector<BYTE> buf(cb ? cb : 1);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    Names out;
    if (QueryServiceConfigA(s, cfg, cb, &cb)) out = FromMultiSz(cfg->lpDependencies);
    CloseServiceHandle(s);
    return out;
}

// clusterctl.exe ("+" joins several commands).
inline int ClusterCtl(const std::string& args) { return diagtest::RunProgram("clusterctl.exe", args); }

// Replaces a file of the prefix; the old one is unlinked first, since the
// prefix's files may be hard links to the template's.
inline bool ReplacePrefixFile(const std::string& target, const std::string& source)
{
    DeleteFileA(target.c_str());
    return CopyFileA(source.c_str(), target.c_str(), TRUE) != FALSE;
}

// Records what the store control reports to its progress callback.
struct Progress {
    static inline std::vector<std::pair<std::string, DWORD>> calls;
    static void Callback(LPCSTR name, DWORD stopping) { calls.emplace_back(name ? name : "", stopping); }
    static Names Reported(DWORD stopping)
    {
        Names out;
        for (auto& c : calls)
            if (c.second == stopping) out.push_back(c.first);
        return out;
    }
};

} // namespace storetest
