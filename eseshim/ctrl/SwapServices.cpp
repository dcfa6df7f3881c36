// The pre and post services of QuilseCtrl and their stop events.
// Divided: the stop events, CPostService, CPreService (its run loop, the
// swap decision, the handling of a stopped post service).
#include "SwapServices.h"
#include "ClusterManager.h"
#include "DebugOut.h"
#include "ManageESE.h"
#include "OnAccessBlock.h"
#include "StoreControlInternal.h"
#include "WaitTimes.h"

#include <vector>

using storectl::CScHandle;
using storectl::kIS;
using storectl::kPost;
using storectl::kPre;

namespace {

// Runs two services that watch each other through named stop events. The pre service puts the
// matching shim in place as "Ese.Dll" before it reports running, then loops, starting the store
// and the post service when the post event cannot be opened and deciding what follows when that
// event is set. The post service loops until its own event is set, which it also does itself when
// it sees the pre service's event. Both loops advance a counter that user control 128 writes to
// the registry.
const DWORD kUserControlSaveStatus = 128;

// Start results that no retry can mend (path, access or handle errors, a
// disabled or deleted service, a broken dependency, a wrong account).
const HRESULT kFatalStartErrors[] = {
    HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
    HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
    HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE),
    HRESULT_FROM_WIN32(ERROR_SERVICE_NO_THREAD),
    HRESULT_FROM_WIN32(ERROR_SERVICE_REQUEST_TIMEOUT),
    HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED),
    HRESULT_FROM_WIN32(ERROR_SERVICE_LOGON_FAILED),
    HRESULT_FROM_WIN32(ERROR_SERVICE_MARKED_FOR_DELETE),
    HRESULT_FROM_WIN32(ERROR_SERVICE_DEPENDENCY_DELETED),
};

void StepTrace(LPCSTR pszText) { CDebugOut::Trace(pszText); }

} // namespace

HANDLE CreateStopEvent(LPCSTR pszName)
{
    // Whoever may set these events stops the store's guard: the same access
    // as the scanning service's shared block, LocalSystem and Administrators.
    CVsConfigSecurity security;
    if (!security.ok()) {
        SetLastError(security.error());
        return nullptr;
    }
    // Manual reset: once set, the event stays set for every waiter until ResetEvent, so one
    // service's wait does not use up the other's signal. If the name exists already, that event is
    // opened with its state unchanged, which is why the services reset it before their loops.
    return CreateEventA(security.get(), TRUE, FALSE, pszName);
}

// ------------------------------------------------------------------ CPostService

CPostService::CPostService() : CNTService(kPost) {}

CPostService::~CPostService()
{
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

BOOL CPostService::OnInit()
{
    ReadParameters(m_lStart, m_lInc);
    m_iState = m_lStart;
    if (!m_hStopEvent) m_hStopEvent = CreateStopEvent(kPostStopEvent);
    // The post service never fails its start, with or without its event.
    return TRUE;
}

void CPostService::Run()
{
    Trace("entering CPostService::Run()");
    // The object outlives a stopped service while the process runs on, so on a second start the
    // event is still set from the last stop and would end the loop at once.
    if (m_hStopEvent) ResetEvent(m_hStopEvent);
    SetStatus(SERVICE_RUNNING);
    CheckClusterState(kPost, TRUE);
    StepTrace("CVX Store Post>Start");
    HANDLE hPreEvent = nullptr;
    // Without its event (it could not be made) the loop ends at once.
    while (WaitForSingleObject(m_hStopEvent, CvxWaitMs(3000)) == WAIT_TIMEOUT) {
        // The open fails while nobody holds the pre service's event, so it is tried again on each
        // pass.
        if (!hPreEvent) {
            hPreEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, kPreStopEvent);
            Trace("CPostService Opening Event QUILSESERVICEPre_STOP_EVENT");
        }
        // A set event means the pre service is stopping. OnStop then sets this service's own
        // event, and the loop's next wait ends it.
        if (hPreEvent && WaitForSingleObject(hPreEvent, CvxWaitMs(1000)) == WAIT_OBJECT_0) {
            OnStop();
            CloseHandle(hPreEvent);
            hPreEvent = nullptr;
        }
        // Counts passes in steps of "Inc": from Start 10 with Inc 2, three passes give 16.
        m_iState += m_lInc;
    }
    if (hPreEvent) CloseHandle(hPreEvent);
    StepTrace("CVX Store Post>Stop");
    Trace("CPostService run ending. m_iState = %d", static_cast<int>(m_iState));
}

void CPostService::OnStop()
{
    Trace("CPostService::OnStop()");
    if (m_hStopEvent) SetEvent(m_hStopEvent);
}

BOOL CPostService::OnUserControl(DWORD dwOpcode)
{
    if (dwOpcode != kUserControlSaveStatus) return FALSE;
    SaveStatus(m_iState);
    return TRUE;
}

// ------------------------------------------------------------------ CPreService

CPreService::CPreService() : CNTService(kPre)
{
    m_hStopEvent = CreateStopEvent(kPreStopEvent);
}

CPreService::~CPreService()
{
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

BOOL CPreService::OnInit()
{
    ReadParameters(m_lStart, m_lInc);
    m_iState = m_lStart;
    // Second try, for when the constructor could not make the event.
    if (!m_hStopEvent) m_hStopEvent = CreateStopEvent(kPreStopEvent);
    if (!m_hStopEvent)
        Trace("CPreService cannot create its stop event <%lu>", static_cast<unsigned long>(GetLastError()));
    else
        ResetEvent(m_hStopEvent);
    // Succeeds even without the event: Run still does the swap and reports running, then its first
    // wait fails and ends the loop.
    return TRUE;
}

// Compares whole HRESULTs. A disabled service (error 1058, 0x80070422) is on the list and makes
// Run give up; an error not listed is tried again on the next pass.
BOOL CPreService::IsFatalStartError(HRESULT hr)
{
    for (HRESULT fatal : kFatalStartErrors)
        if (hr == fatal) return TRUE;
    return FALSE;
}

void CPreService::SwapIfEseMode()
{
    CManageESE manage;
    manage.TraceSteps(TRUE);
    // A running store has its library loaded already, so a swap would come too late.
    if (manage.IsServiceActive(kIS) == 1) {
        StepTrace("CVX Store Pre>### Store is already running");
        return;
    }
    if (manage.CheckEseMode() != S_OK) {
        StepTrace("CVX Store Pre>No Ese mode");
        return;
    }
    StepTrace("CVX Store Pre>Ese mode requested");
    DWORD cch = 0;
    // The first call passes no buffer and asks for the length. With result 1 and a length of 60,
    // path gets 60 characters and the second call fills it; with result 1 and length 0 there is no
    // second call and the test for S_OK below leaves.
    HRESULT hr = manage.FindMatchingEseShim(nullptr, nullptr, &cch);
    std::vector<char> path;
    if (hr == 1 && cch) {
        path.resize(cch);
        hr = manage.FindMatchingEseShim(nullptr, path.data(), &cch);
    }
    if (FAILED(hr)) {
        CString strTrace;
        strTrace.Format("CVX Store Pre>### No compatible Ese found 0x%x", static_cast<unsigned>(hr));
        StepTrace(strTrace);
        return;
    }
    if (hr != S_OK) return;  // no shim supports this "Ese.Dll": the store starts with its own
    // A failed swap leaves the real library as "Ese.Dll" (traced by the swap).
    manage.SwapEseFiles(path.data());
}

void CPreService::Run()
{
    Trace("entering CPreService::Run()");
    ResetEvent(m_hStopEvent);
    StepTrace("CVX Store Pre>Start");
    // Done while the service is still start-pending: a service that depends on this one is not
    // started before SERVICE_RUNNING, and so finds the swap finished.
    SwapIfEseMode();
    SetStatus(SERVICE_RUNNING);
    CheckClusterState(kPre, TRUE);
    Trace("CPreService running. m_iState = %d", static_cast<int>(m_iState));

    CManageESE manage;
    HANDLE hPostEvent = nullptr;
    for (;;) {
        // The post service makes this event in its OnInit, so a failed open is taken below to mean
        // that it is not up.
        if (!hPostEvent) {
            hPostEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, kPostStopEvent);
            Trace("CPreService Opening Event QUILSESERVICEPost_STOP_EVENT");
        }
        // Sets the pace of the loop and watches for the stop in one wait. A failed wait leaves the
        // loop too, so a bad handle cannot make it spin.
        if (WaitForSingleObject(m_hStopEvent, CvxWaitMs(4000)) != WAIT_TIMEOUT) break;
        if (hPostEvent) {
            if (WaitForSingleObject(hPostEvent, 0) == WAIT_OBJECT_0) {
                Trace("CPreService calling HandleStopQUILSEPost()");
                HandleStopQUILSEPost();
                // Given up after each handled stop, so the next pass opens the event afresh by
                // name.
                CloseHandle(hPostEvent);
                hPostEvent = nullptr;
            }
        } else if (!m_bNoRestart) {
            // The post service is not running: the store and then it are started.
            HRESULT hr = manage.StartService(kIS);
            // A store that runs already is as good as one just started. Errors outside the fatal
            // list wait for the next pass; a fatal one sets this service's own stop event, and the
            // next wait ends the loop.
            if (hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING)) {
                hr = manage.StartService(kPost);
                if (FAILED(hr)) {
                    Trace("CPreService::Run() - StartService %s failed <%d>", kPost, static_cast<int>(hr));
                    if (IsFatalStartError(hr)) SetEvent(m_hStopEvent);
                }
            } else if (IsFatalStartError(hr)) {
                SetEvent(m_hStopEvent);
            }
        }
        m_iState += m_lInc;
    }
    StepTrace("CVX Store Pre>Stop");
    if (hPostEvent) CloseHandle(hPostEvent);
}

// Has its own thread so that Run's can return to its loop and answer the stop that taking the
// resource offline brings. The parameter is the service object, which lives as long as the
// process.
DWORD WINAPI CPreService::TakeOfflineThread(void* pParam)
{
    static_cast<CPreService*>(pParam)->CheckClusterState(kPre, FALSE);
    return 0;
}

// Decides, once the post service's event is set, whether this service stops too, leaves the node
// to the cluster or starts the post service again. Called on Run's thread, which does nothing else
// until it returns.
void CPreService::HandleStopQUILSEPost()
{
    Trace("CPreService::HandleStopQUILSEPost() entering");
    OSVERSIONINFOA vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    bool bNT4 = GetVersionExA(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_NT && vi.dwMajorVersion == 4;
    bool bCluster = CClusterManager::CanOpenCluster(nullptr);
    CClusterManager::FreeClusterData();

    CScHandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm.m_h) return;
    CScHandle post(OpenServiceA(scm, kPost, SERVICE_ALL_ACCESS));
    if (!post.m_h) return;
    CManageESE manage;
    manage.WaitForServiceStop(kPost, CvxWaitMs(10000));
    Trace("CPreService::HandleStopQUILSEPost(): QUILSEpost stopped");

    HANDLE hStore = manage.FindProcessByModule("store.exe");
    if (hStore) {
        Trace("CPreService::HandleStopQUILSEPost(): Waiting for Store.exe until it is stopped");
        HANDLE waits[2] = {hStore, m_hStopEvent};
        // Ends when the store process exits or this service is told to stop. Which of the two it
        // was is not kept; the cluster case below tests both handles again.
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        bool bStopToo = true;
        // Off a cluster this service stops in either case. On a cluster it also stops if the store
        // is still alive or the stop event is set within a further second. Only a store that is
        // gone with no stop asked for counts as a failover.
        if (!bCluster) {
            if (bNT4) Sleep(CvxWaitMs(2500));
        } else if (WaitForSingleObject(hStore, 0) == WAIT_TIMEOUT ||
                   WaitForSingleObject(m_hStopEvent, CvxWaitMs(1000)) == WAIT_OBJECT_0) {
            // Stopped by the service manager, or the store still runs: no failover.
        } else {
            // The store went down on this node: the cluster moves the group,
            // this service's resource included, and nothing restarts here.
            HANDLE hThread = CreateThread(nullptr, 0, TakeOfflineThread, this, 0, nullptr);
            if (hThread) CloseHandle(hThread);
            // Keeps Run from starting the store again on this node while the service stays up
            // until the cluster stops it.
            m_bNoRestart = TRUE;
            bStopToo = false;
        }
        if (bStopToo) {
            // The store's own end brings no call of Handler, so the pending state is reported
            // here.
            SetStatus(SERVICE_STOP_PENDING);
            Trace("CPreService::HandleStopQUILSEPost(): MSExchangeIS stopped --> stop too");
            OnStop();
        }
        CloseHandle(hStore);
        return;
    }

    // No store process was found, so the service's state decides. A timeout counts as a store on
    // its way down; any other result means it is not stopping, and the post service is started
    // again.
    DWORD dw = manage.WaitForServiceStop(kIS, CvxWaitMs(500000));
    if (dw == ERROR_SUCCESS || dw == ERROR_TIMEOUT) {
        Trace("CPreService::HandleStopQUILSEPost(): MSExchangeIS stopped/stopping");
        OnStop();
        return;
    }
    Trace("CPreService::HandleStopQUILSEPost(): MSExchangeIS not stopped --> restart QUILSEpost");
    Sleep(CvxWaitMs(1000));
    Trace("CPreService::HandleStopQUILSEPost(): starting QUILSEpost");
    CScHandle postStart(OpenServiceA(scm, kPost, SERVICE_START | SERVICE_QUERY_STATUS));
    if (postStart.m_h && ::StartServiceA(postStart, 0, nullptr)) {
        // The post service resets its event before it reports running. Waiting for that keeps Run
        // from opening the event while it is still set and taking the old stop for a new one.
        manage.WaitForServiceStart(kPost, CvxWaitMs(100000));
    } else {
        Trace("CPreService::HandleStopQUILSEPost(): starting QUILSEpost failed <%d>",
              static_cast<int>(GetLastError()));
    }
}

void CPreService::OnStop()
{
    Trace("CPreService::OnStop()");
    // Ends the pre service's loop or its wait for the store, and is also the signal on which the
    // post service stops itself.
    SetEvent(m_hStopEvent);
}

BOOL CPreService::OnUserControl(DWORD dwOpcode)
{
    if (dwOpcode != kUserControlSaveStatus) return FALSE;
    SaveStatus(m_iState);
    return TRUE;
}
