// CNTService: the service framework (entry, handler, status reports), the
// services' registry values and the cluster step that brings a service's
// "Generic Service" resource online or takes it offline.
#include "NTService.h"
#include "ClusterManager.h"
#include "DebugOut.h"
#include "RegWrite.h"
#include "StoreControl.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

// Carries a service from its entry point to its stopped state. ServiceMain registers the handler,
// runs OnInit through Initialize and then stays in Run, while Handler, on the dispatcher's thread,
// turns control codes into calls of the virtual On functions. SetStatus stores a state and reports
// it under m_csStatus, so the two threads don't mix their reports. The remaining functions keep a
// service's start values and last state in the registry and ask the cluster service to move its
// resource.
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

void TraceV(LPCSTR pszService, LPCSTR pszFormat, va_list args)
{
    char szLine[1024];
    int n = std::snprintf(szLine, sizeof szLine, "[%s](%lu): ", pszService,
                          static_cast<unsigned long>(GetCurrentThreadId()));
    // snprintf returns the length it needed, so a prefix that would not fit is dropped with its
    // text. The text itself is cut to the room left: a 22-character prefix leaves 1002 bytes, or
    // 1001 characters and the terminator.
    if (n < 0 || n >= static_cast<int>(sizeof szLine)) return;
    std::vsnprintf(szLine + n, sizeof szLine - n, pszFormat, args);
    CDebugOut::Trace(szLine);
}

} // namespace

void FormatServiceTrace(LPCSTR pszService, LPCSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    TraceV(pszService, pszFormat, args);
    va_end(args);
}

CString ServiceKeyPath(LPCSTR pszService, LPCSTR pszSub)
{
    return CString(kServicesKey) + pszService + pszSub;
}

CNTService::CNTService(LPCSTR pszServiceName)
{
    InitializeCriticalSection(&m_csStatus);
    // Copies at most 63 characters and always terminates; the handler registration and the
    // registry paths use this copy.
    lstrcpynA(m_szServiceName, pszServiceName, sizeof m_szServiceName);
    m_status.dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    // With stop alone accepted, the service manager sends no pause, continue or shutdown control;
    // interrogate and user controls still arrive.
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
}

CNTService::~CNTService()
{
    DeleteCriticalSection(&m_csStatus);
}

void CNTService::Trace(LPCSTR pszFormat, ...) const
{
    va_list args;
    va_start(args, pszFormat);
    TraceV(m_szServiceName, pszFormat, args);
    va_end(args);
}

void CNTService::ServiceMain(LPHANDLER_FUNCTION pfnHandler)
{
    Trace("Entering CNTService::ServiceMain()");
    EnterCriticalSection(&m_csStatus);
    // Set without a report, because the status handle exists only after the next call.
    m_status.dwCurrentState = SERVICE_START_PENDING;
    LeaveCriticalSection(&m_csStatus);
    m_hServiceStatus = RegisterServiceCtrlHandlerA(m_szServiceName, pfnHandler);
    // Without a handle no state can be reported, not even a stop.
    if (!m_hServiceStatus) return;
    if (Initialize()) {
        EnterCriticalSection(&m_csStatus);
        // Must be set before Run, whose base loop ends as soon as the flag is FALSE.
        m_bIsRunning = TRUE;
        m_status.dwWin32ExitCode = 0;
        m_status.dwCheckPoint = 0;
        m_status.dwWaitHint = 0;
        LeaveCriticalSection(&m_csStatus);
        Run();
    }
    SetStatus(SERVICE_STOPPED);
    Trace("Leaving CNTService::ServiceMain()");
}

BOOL CNTService::Initialize()
{
    Trace("Entering CNTService::Initialize()");
    SetStatus(SERVICE_START_PENDING);
    BOOL bOk = OnInit();
    // Read straight after OnInit, before another call can change it. If OnInit fails this is the
    // exit code reported with the stopped state, so an override that returns FALSE should leave
    // the last error set; on success ServiceMain puts 0 in its place.
    DWORD dwErr = GetLastError();
    EnterCriticalSection(&m_csStatus);
    m_status.dwWin32ExitCode = dwErr;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
    LeaveCriticalSection(&m_csStatus);
    if (!bOk) {
        SetStatus(SERVICE_STOPPED);
        return FALSE;
    }
    Trace("Leaving CNTService::Initialize()");
    return TRUE;
}

void CNTService::Handler(DWORD dwOpcode)
{
    Trace("CNTService::Handler(%lu)", static_cast<unsigned long>(dwOpcode));
    switch (dwOpcode) {
    case SERVICE_CONTROL_STOP:
        // The pending state goes out before OnStop so that the manager sees the stop was taken.
        // This case returns without the report below: ServiceMain reports the stopped state once
        // Run has ended.
        SetStatus(SERVICE_STOP_PENDING);
        OnStop();
        m_bIsRunning = FALSE;
        return;
    case SERVICE_CONTROL_PAUSE:
        OnPause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        OnContinue();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        OnInterrogate();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        OnShutdown();
        break;
    default:
        // Codes from 128 up are the user-defined ones. The result is not looked at, and any other
        // unknown code just gets the current status reported again.
        if (dwOpcode >= 128) OnUserControl(dwOpcode);
        break;
    }
    EnterCriticalSection(&m_csStatus);
    Trace("Updating status (%lu, %lu)", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(m_hServiceStatus)),
          static_cast<unsigned long>(m_status.dwCurrentState));
    Report();
    LeaveCriticalSection(&m_csStatus);
}

void CNTService::SetStatus(DWORD dwState)
{
    EnterCriticalSection(&m_csStatus);
    Trace("CNTService::SetStatus(%lu, %lu)", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(m_hServiceStatus)),
          static_cast<unsigned long>(dwState));
    m_status.dwCurrentState = dwState;
    // A settled state carries no progress. A pending one must show a growing check point, or the
    // manager takes the service for hung: from 0, the first pending report says 1 and the next 2,
    // each allowing 20000 ms until the following one.
    if (dwState == SERVICE_STOPPED || dwState == SERVICE_RUNNING || dwState == SERVICE_PAUSED) {
        m_status.dwCheckPoint = 0;
        m_status.dwWaitHint = 0;
    } else {
        ++m_status.dwCheckPoint;
        m_status.dwWaitHint = 20000;
    }
    Report();
    LeaveCriticalSection(&m_csStatus);
}

void CNTService::Report()
{
    if (!SetServiceStatus(m_hServiceStatus, &m_status))
        Trace("CNTService::SetStatus(%lu, %lu) failed with 0x%lx",
              static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(m_hServiceStatus)),
              static_cast<unsigned long>(m_status.dwCurrentState), static_cast<unsigned long>(GetLastError()));
}

void CNTService::Run()
{
    SetStatus(SERVICE_RUNNING);
    Trace("Entering CNTService::Run()");
    // The flag is looked at every 5 seconds, so a stop can take that long to show. An override
    // that waits on an event needs its OnStop to set that event.
    while (m_bIsRunning) {
        Trace("Sleeping...");
        Sleep(5000);
    }
    Trace("Leaving CNTService::Run()");
}

BOOL CNTService::OnInit()
{
    Trace("CNTService::OnInit()");
    return TRUE;
}

void CNTService::OnStop() { Trace("CNTService::OnStop()"); }
void CNTService::OnInterrogate() { Trace("CNTService::OnInterrogate()"); }
void CNTService::OnPause() { Trace("CNTService::OnPause()"); }
void CNTService::OnContinue() { Trace("CNTService::OnContinue()"); }
void CNTService::OnShutdown() { Trace("CNTService::OnShutdown()"); }

BOOL CNTService::OnUserControl(DWORD dwOpcode)
{
    Trace("CNTService::OnUserControl(%8.8lXH)", static_cast<unsigned long>(dwOpcode));
    return FALSE;
}

void CNTService::ReadParameters(LONG& lStart, LONG& lInc) const
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath(m_szServiceName, "\\Parameters"), 0, KEY_QUERY_VALUE,
                      &hKey) != ERROR_SUCCESS)
        return;
    // Each value stands alone: with only "Inc" present, lStart keeps what the caller put in.
    for (auto [pszName, plValue] : {std::pair<LPCSTR, LONG*>{"Start", &lStart}, {"Inc", &lInc}}) {
        LONG lValue = 0;
        // Goes in as the room and comes back as the size. A longer value fails the query and a
        // shorter one fails the size test; reading into lValue keeps a partial result away from
        // the caller.
        DWORD cb = sizeof lValue;
        // Whatever the value's type, only a 4-byte value counts.
        if (RegQueryValueExA(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&lValue), &cb) ==
                ERROR_SUCCESS &&
            cb == sizeof lValue)
            *plValue = lValue;
    }
    RegCloseKey(hKey);
}

void CNTService::SaveStatus(LONG lState) const
{
    Trace("Saving current status");
    CString strKey = ServiceKeyPath(m_szServiceName, "\\Status");
    Trace("Creating key: %s", static_cast<LPCSTR>(strKey));
    HKEY hKey;
    // Opens the key if it exists, else creates it. Registry calls return their error directly, so
    // r is traced and not GetLastError(); a failure here is only traced.
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, strKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr);
    if (r != ERROR_SUCCESS) {
        Trace("Failed to create Status key (%lu)", static_cast<unsigned long>(r));
        return;
    }
    Trace("Saving 'Current' as %ld", static_cast<long>(lState));
    r = CvxRegSetDword(hKey, "Current", static_cast<DWORD>(lState));
    RegCloseKey(hKey);
    if (r != ERROR_SUCCESS) Trace("Failed to save 'Current' (%lu)", static_cast<unsigned long>(r));
}

HRESULT CNTService::CheckClusterState(LPCSTR pszService, BOOL bBringOnline)
{
    if (!CClusterManager::CanOpenCluster(nullptr)) {
        CClusterManager::FreeClusterData();
        return S_OK;  // not a cluster node
    }
    HCLUSTER hCluster = CClusterManager::OpenCluster(nullptr);
    if (!hCluster) return AVV_E_CLUSTER_OPEN;
    HRESULT hr = S_OK;
    CString strResource;
    if (!CClusterManager::FindServiceResource(hCluster, strResource, pszService)) {
        hr = AVV_E_CLUSTER_RESOURCE;
        CString strTrace;
        strTrace.Format("CVX Store Pre/Post>CheckClusterState %s 0x%08x", pszService, static_cast<unsigned>(hr));
        CDebugOut::Trace(strTrace);
    } else {
        // The wrapper's life ends with this block, before the cluster handle it came from is
        // closed.
        CClusterResource res(CClusterManager::OpenClusterResource(hCluster, strResource));
        if (!res.m_hResource) {
            hr = AVV_E_CLUSTER_RESOURCE;
        } else {
            // The request is made and not awaited: the cluster service acts on it.
            CLUSTER_RESOURCE_STATE state = CClusterManager::GetClusterResourceState(res.m_hResource, nullptr, nullptr);
            // A request is made only when the resource is not already where it should be. Asked to
            // go online, an offline or failed resource gets the request, while one that is online
            // or still going offline is left alone. The result of the request is not kept, so hr
            // stays S_OK.
            if (bBringOnline && (state == ClusterResourceOffline || state == ClusterResourceFailed))
                CClusterManager::OnlineClusterResource(res.m_hResource);
            else if (!bBringOnline && (state == ClusterResourceOnline || state == ClusterResourceOnlinePending))
                CClusterManager::OfflineClusterResource(res.m_hResource);
        }
    }
    CClusterManager::CloseCluster(hCluster);
    CClusterManager::FreeClusterData();
    return hr;
}
