// The update service's object and worker threads: see UpdServer.h.
//
// Start order: Initialise (language module, configuration, logging) on the
// control manager's thread; Run on the service thread starts the pipe
// server, then ticks once a second. Stop order: the stop event ends every
// wait of the worker threads (the driver's transfer is asked to stop), each
// is joined for up to 10 seconds, and the global scanner lock is released
// whatever state the pipe server was left in.
#include "UpdServer.h"

#include "AVSess.h"
#include "ConfigObject.h"
#include "ConfigureServer.h"
#include "DebugOut.h"
#include "LanguageResource.h"
#include "LogSettings.h"
#include "NTEvent.h"
#include "PropTags.h"
#include "ScheduleRule.h"
#include "ScheduleThread.h"
#include "ServiceNames.h"
#include "SharedCounter.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "UpdateDriverBinding.h"
#include "UpdateKey.h"

#include <process.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <cstdio>

namespace {

// Runs the update service around three process-wide objects: the service, its configuration and
// the update driver's binding. Initialise prepares resources, configuration, logging and the stop
// event; Run then starts the pipe server and the schedule thread and ticks until that event is
// set. On each tick it looks at the shared scan counter, waits out an update made by another
// process, and brings the DAT version in the registry up to date. Stop, called on the control
// thread, sets the event and joins the workers, and Shutdown releases what Initialise acquired.
CUpdServer g_server("Torvane Corvane Update Services");
CConfigObject g_config;
CUpdateDriverBinding g_driver;

// COM is set up per thread, so each worker gets its own initialisation around Run, whose result
// becomes the exit code.
unsigned __stdcall WorkerBody(void* p)
{
    CoInitialize(nullptr);
    DWORD dw = static_cast<CWorkerThread*>(p)->Run();
    CoUninitialize();
    return dw;
}

}  // namespace

CUpdServer& TheUpdServer() { return g_server; }
CConfigObject& TheConfig() { return g_config; }
CUpdateDriverBinding& TheDriver() { return g_driver; }

void ServiceTraceF(LPCSTR pszFormat, ...)
{
    char sz[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in it is not taken as a format again.
    // Text beyond 1023 characters is cut.
    MTraceWithLineAndFileA(__FILE__, __LINE__, "%s", sz);
}

void UpdLog(int nClass, DWORD dwAlert, DWORD dwEvent, UINT nTextId, LPCSTR pszArg)
{
    CString strTitle, strText;
    strTitle.LoadString(1);
    strText.LoadString(nTextId);
    // Only a text with an argument is used as a format; without one, percent signs in the resource
    // string stay as they are. The format is a separate copy because Format writes into strText.
    if (pszArg) {
        CString strFormat = strText;
        strText.Format(strFormat, pszArg);
    }
    GeneralLogData data;
    CSystemLogging::glSysLog(nClass, dwAlert, dwEvent, strTitle, strText, data);
}

void ApplyUpdateLogSettings(CConfigObject& cfg, ULONG ulAlert)
{
    CLogSettings s = ReadLogSettings(cfg);
    // Replaces the configured alert level for this one application of the settings.
    s.ulAlert = ulAlert;
    ApplyLogSettings(s, s.strPath, LogComponentOrder::UserServServer);
}

// ---- CWorkerThread -----------------------------------------------------------

CWorkerThread::~CWorkerThread()
{
    // Closing the handle does not end the thread. The thread body uses this object, so it must
    // have ended before the object is deleted.
    if (m_hThread) CloseHandle(m_hThread);
}

BOOL CWorkerThread::Start()
{
    // Unlike _beginthread, this call leaves the handle open for the owner, which is what lets
    // StopWorker wait on it.
    m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WorkerBody, this, 0, &m_uThreadId));
    return m_hThread != nullptr;
}

// ---- CUpdServer --------------------------------------------------------------

CUpdServer::CUpdServer(LPCSTR pszName) : CServiceShell(pszName) {}

CUpdServer::~CUpdServer()
{
    delete m_pServer;
    delete m_pSchedule;
}

BOOL CUpdServer::Initialise()
{
    SetLanguageDllMessageBox(FALSE);
    if (!LoadLanguageResourceDll(&m_hResources, nullptr, "FRSH") || !m_hResources) return FALSE;
    // Must come before the first UpdLog, whose title and text are loaded from this module.
    AfxSetResourceHandle(m_hResources);
    ServiceTraceF("<CUpdServer::Initialise>Creating Session");
    {
        // The block ends the session's lifetime before logging starts; the site and server names
        // are stored before the configuration is loaded.
        AVSess session("");
        g_config.m_strSiteDN = session.GetSiteDN();
        g_config.m_strServerName = session.GetServerName();
        ServiceTraceF("<CUpdServer::Initialise>Loading Config Object");
        g_config.DoLoadReally();
    }
    CSystemLogging::InitializeLogSystem(new CNTEvent(CVX_UPDATE_SERVICE), kComponentServices);
    // No alerts go out from this process at its start.
    ApplyUpdateLogSettings(g_config, 0);
    ServiceTraceF("<CUpdServer::Initialise>sysLog settings ok");
    char szPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    if (n == 0 || n >= sizeof szPath) return FALSE;
    std::string path(szPath, n);
    // Keeps the trailing backslash, so file names can be appended directly: "C:\Upd\svc.exe" gives
    // "C:\Upd\".
    path = path.substr(0, path.find_last_of('\\') + 1);
    if (path.size() >= sizeof m_szInstall) return FALSE;
    std::strcpy(m_szInstall, path.c_str());
    // Manual reset, so once set it releases all waiting threads and stays set for later checks.
    m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_bInitialised = m_hStop != nullptr;
    return m_bInitialised;
}

DWORD CUpdServer::Run()
{
    m_pServer = new CConfigureServer(m_szInstall, m_hResources);
    // The worker needs the event before it starts; this holds for the schedule thread below as
    // well.
    m_pServer->SetStopEvent(m_hStop);
    if (!m_pServer->Start()) {
        UpdLog(kLogSystemFailure, 0, 0xC0000427, 26);
        ServiceTraceF("<CUpdServer::Run>Server thread failed to start");
        return static_cast<DWORD>(-1);
    }
    m_pSchedule = new CScheduleThread(m_szInstall);
    m_pSchedule->SetStopEvent(m_hStop);
    // The zeros are starting values that the registry settings replace.
    ApplySchedule(*m_pSchedule, 0, 0, 0);
    if (!m_pSchedule->Start()) {
        UpdLog(kLogSystemFailure, 0, 0xC0000428, 27);
        ServiceTraceF("<CUpdServer::Run>Schedule thread failed to start");
        return static_cast<DWORD>(-1);
    }
    CSharedCounter counter;
    counter.CreateShare(CVX_SCANCOUNT_NAME);
    if (WaitForSingleObject(m_hStop, 1000) == WAIT_OBJECT_0) return 0;
    for (unsigned n = 0;; ) {
        // True on the first tick, so the registry is synchronised soon after the start, then on
        // every 3600th. A tick waits 1010 ms, which makes the period at least 3636 seconds. The
        // count also runs while the service is paused.
        BOOL bHourly = n % 3600 == 0;
        ++n;
        if (!IsPaused()) {
            BOOL bSync = bHourly;
            if (counter.IsGlobalLocked()) {
                ServiceTraceF("Detected a shared counter update");
                // If this service's own pipe server holds the lock, the tick does not wait. For a
                // foreign lock it polls twice a second, first until the counter reaches zero, then
                // until the lock is released.
                if (!m_pServer->OwnsLock()) {
                    while (counter.IsGlobalLocked() && !counter.IsZero() && WaitForSingleObject(m_hStop, 500) != WAIT_OBJECT_0) {
                    }
                    ServiceTraceF("Detected a foreign shared counter update");
                    while (counter.IsGlobalLocked() && WaitForSingleObject(m_hStop, 500) != WAIT_OBJECT_0) {
                    }
                    ServiceTraceF("Finished waiting for (foreign) update to complete");
                    // The waits also end on a stop; only a lock that was really released calls for
                    // a synchronisation.
                    if (WaitForSingleObject(m_hStop, 0) != WAIT_OBJECT_0) bSync = TRUE;
                }
            }
            if (bSync) {
                ServiceTraceF("Reving the dats in the registry");
                // Checked again, because the lock may still be held by this service or have been
                // taken anew since the waits.
                if (!counter.IsGlobalLocked()) {
                    std::string datFolder = m_pServer->DatFolder();
                    BOOL bExtra = GetFileAttributesA((std::string(m_szInstall) + "EXTRA.DAT").c_str()) != INVALID_FILE_ATTRIBUTES;
                    if (bExtra) ServiceTraceF("Found an extra.dat %s", m_szInstall);
                    RevDATVersionInRegistry(m_szInstall, bExtra, FALSE);
                }
            }
        }
        Sleep(10);
        if (WaitForSingleObject(m_hStop, 1000) == WAIT_OBJECT_0) break;
    }
    return 0;
}

void CUpdServer::ReadScheduleSettings(DWORD& dwHour, DWORD& dwInterval, char& chUnit, BOOL& bAtStartup,
                                      BOOL& bRandomize, BOOL& bEnabled)
{
    HKEY hKey;
    // Without the key the caller's values stand as they are, and the defaults are not applied
    // either.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
    DWORD dw = 0;
    updkey::ReadNumber(hKey, updkey::kDays, dwInterval);
    updkey::ReadNumber(hKey, updkey::kHours, dwHour);
    std::string unit;
    if (updkey::ReadString(hKey, updkey::kUnitType, unit) && !unit.empty()) chUnit = unit[0];
    // The flags go through dw, so a value that cannot be read leaves the caller's setting and a
    // non-zero number counts as TRUE.
    if (updkey::ReadNumber(hKey, updkey::kSchedType, dw)) bEnabled = dw != 0;
    if (updkey::ReadNumber(hKey, updkey::kAtSystemStartup, dw)) bAtStartup = dw != 0;
    if (updkey::ReadNumber(hKey, updkey::kRandomize, dw)) bRandomize = dw != 0;
    RegCloseKey(hKey);
    updsched::Settings s;
    s.hour = dwHour, s.interval = dwInterval;
    updsched::ApplyDefaults(s);
    dwHour = s.hour;
    dwInterval = s.interval;
}

void CUpdServer::ApplySchedule(CScheduleThread& thread, DWORD dwHour, DWORD dwInterval, char chUnit)
{
    // With nothing in the registry the schedule therefore stays disabled.
    BOOL bAtStartup = FALSE, bRandomize = FALSE, bEnabled = FALSE;
    ReadScheduleSettings(dwHour, dwInterval, chUnit, bAtStartup, bRandomize, bEnabled);
    thread.SetSchedule(dwHour, dwInterval, chUnit, bAtStartup, bRandomize, bEnabled);
}

void CUpdServer::StopWorker(CWorkerThread* pWorker)
{
    if (!pWorker) return;
    // A worker that was never created or failed to start has nothing to join.
    if (HANDLE h = pWorker->Handle(); h && WaitForSingleObject(h, 10000) != WAIT_OBJECT_0) {
        ServiceTraceF("<CUpdServer::Stop> worker thread did not end; terminated");
        // A terminated thread releases nothing it holds, which is why Stop frees the scanner lock
        // itself.
        TerminateThread(h, 0);
    }
}

void CUpdServer::Stop()
{
    // Set before the pipe server is woken, so that it finds the stop request when its wait
    // returns.
    if (m_hStop) SetEvent(m_hStop);
    // A running download stops; the pipe server's waits end on the event.
    if (g_driver.IsBound()) g_driver.m_pfnStopUpdate();
    CConfigureServer::WakeServer();
    CWorkerThread* pServer = m_pServer;
    StopWorker(pServer);
    // The lock never outlasts the service, whatever the pipe server was doing.
    if (m_pServer) m_pServer->ReleaseLock();
    StopWorker(m_pSchedule);
}

void CUpdServer::Shutdown()
{
    if (!m_bInitialised) {
        if (m_hResources) FreeLibrary(m_hResources);
        return;
    }
    // The closing entry needs both the log system and the string resources, so it is written
    // before either goes.
    UpdLog(kLogInformation, 0, 1038, 35);
    CSystemLogging::CloseLoggingSystem();
    // MFC must let go of the module before it is unloaded, or later resource loads would use a
    // stale handle.
    AfxSetResourceHandle(nullptr);
    FreeLibrary(m_hResources);
    m_hResources = nullptr;
    CloseHandle(m_hStop);
    m_hStop = nullptr;
}
