// Helpers of the store-control tests, beside the diagnostics tests' own
// (DiagTestUtil.h): registry values outside the product key, test services
// (store_test_service.exe) installed into the test's own prefix, service
// states and bounded waits on what the services report, clusterctl.
#pragma once

#include "DiagTestUtil.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "WaitTimes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace storetest {

using Names = std::vector<std::string>;

inline std::string BinFolder() { return testkit::BinDir(); }
inline std::string SystemFolder() { return testkit::SystemDir(); }
inline std::string ComputerName() { return testkit::ComputerName(); }

inline void SetDword(const char* key, const char* name, DWORD v) { ASSERT_TRUE(testkit::SetDword(key, name, v)) << key; }

inline void SetString(const char* key, const char* name, const std::string& v)
{
    ASSERT_TRUE(testkit::SetString(key, name, v)) << key;
}

inline void DeleteValue(const char* key, const char* name) { testkit::DeleteValue(key, name); }

// Shortens the product's waits for this process (read at its first wait).
inline void ShortenWaits(DWORD divisor) { testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, divisor); }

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

inline DWORD State(const std::string& name) { return testkit::ServiceState(name); }

// Waits, bounded, until the service reports the state.
inline bool WaitState(const std::string& name, DWORD state, DWORD timeoutMs = testkit::kWaitMs)
{
    return testkit::WaitServiceState(name, state, timeoutMs);
}

inline bool Start(const std::string& name) { return testkit::StartAndWait(name); }

// Stops a service; one that is still starting is let finish first (a
// start-pending service refuses the stop).
inline bool Stop(const std::string& name) { return testkit::StopAndWait(name); }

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
