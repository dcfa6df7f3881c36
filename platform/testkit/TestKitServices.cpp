// The test kit's service waits (see TestKit.h). An object of its own, so that
// only programs that wait on services import the service functions: where a
// program links the Wine gap layer (cvxwin32) first, these calls are its.
#include "TestKit.h"

namespace testkit {

// ---- services

namespace {

class Scm {
public:
    explicit Scm(const std::string& name, DWORD access)
    {
        m_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        m_svc = m_scm ? OpenServiceA(m_scm, name.c_str(), access) : nullptr;
    }
    ~Scm()
    {
        if (m_svc) CloseServiceHandle(m_svc);
        if (m_scm) CloseServiceHandle(m_scm);
    }
    Scm(const Scm&) = delete;
    Scm& operator=(const Scm&) = delete;
    SC_HANDLE Service() const { return m_svc; }

private:
    SC_HANDLE m_scm = nullptr, m_svc = nullptr;
};

}  // namespace

DWORD ServiceState(const std::string& name)
{
    Scm scm(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS st{};
    return scm.Service() && QueryServiceStatus(scm.Service(), &st) ? st.dwCurrentState : 0;
}

namespace {

// After a start of our own, a wait for RUNNING fails once the service has
// stopped again after another state, or has not left STOPPED within
// kStartGraceMs (a start the service manager took but the service refused).
constexpr DWORD kStartGraceMs = 2000;

bool WaitState(SC_HANDLE service, DWORD state, DWORD timeoutMs, bool afterStart)
{
    const DWORD start = GetTickCount();
    bool seenOther = false, failed = false;
    bool reached = WaitUntil([&] {
        SERVICE_STATUS st{};
        if (!QueryServiceStatus(service, &st)) return failed = true;
        if (st.dwCurrentState == state) return true;
        if (afterStart && st.dwCurrentState == SERVICE_STOPPED &&
            (seenOther || GetTickCount() - start > kStartGraceMs))
            return failed = true;
        seenOther = seenOther || st.dwCurrentState != SERVICE_STOPPED;
        return false;
    }, timeoutMs);
    return reached && !failed;
}

}  // namespace

bool WaitServiceState(SC_HANDLE service, DWORD state, DWORD timeoutMs)
{
    return WaitState(service, state, timeoutMs, false);
}

bool WaitServiceStarted(SC_HANDLE service, DWORD timeoutMs)
{
    return WaitState(service, SERVICE_RUNNING, timeoutMs, true);
}

bool WaitServiceState(const std::string& name, DWORD state, DWORD timeoutMs)
{
    Scm scm(name, SERVICE_QUERY_STATUS);
    return scm.Service() && WaitServiceState(scm.Service(), state, timeoutMs);
}

bool StartAndWait(const std::string& name, DWORD timeoutMs)
{
    Scm scm(name, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!scm.Service()) return false;
    if (!StartServiceA(scm.Service(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
    return WaitServiceStarted(scm.Service(), timeoutMs);
}

bool StopAndWait(const std::string& name, DWORD timeoutMs)
{
    Scm scm(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
    return scm.Service() && StopServiceAndWait(scm.Service(), timeoutMs);
}

bool StopServiceAndWait(SC_HANDLE service, DWORD timeoutMs)
{
    // A service still starting refuses the stop (ERROR_SERVICE_CANNOT_ACCEPT_CTRL),
    // and so does one whose control handler is not registered yet: the stop
    // is sent again until it is taken.
    bool taken = false, failed = false;
    bool stopped = WaitUntil([&] {
        SERVICE_STATUS st{};
        if (!QueryServiceStatus(service, &st)) return failed = true;
        if (st.dwCurrentState == SERVICE_STOPPED) return true;
        if (taken || st.dwCurrentState == SERVICE_START_PENDING || st.dwCurrentState == SERVICE_STOP_PENDING)
            return false;
        if (ControlService(service, SERVICE_CONTROL_STOP, &st)) {
            taken = true;
        } else {
            DWORD e = GetLastError();
            if (e == ERROR_SERVICE_NOT_ACTIVE) return true;
            if (e != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return failed = true;
        }
        return false;
    }, timeoutMs);
    return stopped && !failed;
}

}  // namespace testkit
