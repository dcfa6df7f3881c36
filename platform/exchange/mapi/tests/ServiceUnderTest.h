// A service of the test's prefix (the stand-in server's MSExchangeDS or
// MSExchangeIS) started and stopped through the service control manager,
// waiting (bounded) for the state the service reports; and the prefix's
// computer name, which names the seeded server. Test-only; one thread.
#pragma once

#include <windows.h>

#include "TestKit.h"

#include <string>

inline std::string TestComputerName() { return testkit::ComputerName(); }

class ServiceUnderTest {
public:
    explicit ServiceUnderTest(const char* name) {
        m_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        m_svc = m_scm ? OpenServiceA(m_scm, name, SERVICE_ALL_ACCESS) : nullptr;
    }
    ~ServiceUnderTest() {
        if (m_svc) CloseServiceHandle(m_svc);
        if (m_scm) CloseServiceHandle(m_scm);
    }
    ServiceUnderTest(const ServiceUnderTest&) = delete;
    ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

    bool Start() {
        if (!m_svc) return false;
        if (!StartServiceA(m_svc, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
        return testkit::WaitServiceStarted(m_svc);
    }
    bool Stop() { return m_svc && testkit::StopServiceAndWait(m_svc); }
    // False when the state is not reached within the bound.
    bool WaitState(DWORD state, DWORD timeoutMs = testkit::kWaitMs) {
        return m_svc && testkit::WaitServiceState(m_svc, state, timeoutMs);
    }

private:
    SC_HANDLE m_scm = nullptr, m_svc = nullptr;
};
