// The update service Freshel: CWorkerThread (the base of its two worker
// threads), CUpdServer (the service object: start-up, the one-second tick of
// the service thread, stop) and the process-wide objects the threads share.
// The service object owns its worker objects and deletes them only after
// their threads have ended.
#pragma once

#include "ServiceShell.h"

#include <windows.h>

#include <atomic>

class CConfigObject;
class CConfigureServer;
class CScheduleThread;
class CUpdateDriverBinding;

class CWorkerThread {
public:
    CWorkerThread() = default;
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    virtual DWORD Run() { return 0; }
    BOOL Start();
    void SetStopEvent(HANDLE hStop) { m_hStop = hStop; }
    HANDLE Handle() const { return m_hThread; }
    BOOL IsStopping() const { return m_hStop && WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0; }

protected:
    HANDLE m_hThread = nullptr;
    unsigned m_uThreadId = 0;
    HANDLE m_hStop = nullptr;  // the owner's
};

class CUpdServer : public CServiceShell {
public:
    explicit CUpdServer(LPCSTR pszName);
    ~CUpdServer() override;

    BOOL Initialise() override;
    void Shutdown() override;
    DWORD Run() override;
    void Stop() override;

    const char* InstallFolder() const { return m_szInstall; }
    HMODULE Resources() const { return m_hResources; }
    CScheduleThread* Schedule() const { return m_pSchedule; }

    // The schedule values of the Update key over the caller's presets: a
    // value that is absent keeps its preset; when the key cannot be opened
    // nothing changes and no default applies.
    static void ReadScheduleSettings(DWORD& dwHour, DWORD& dwInterval, char& chUnit, BOOL& bAtStartup, BOOL& bRandomize,
                                     BOOL& bEnabled);
    // ReadScheduleSettings over the presets, then CScheduleThread::SetSchedule.
    static void ApplySchedule(CScheduleThread& thread, DWORD dwHour, DWORD dwInterval, char chUnit);

private:
    void StopWorker(CWorkerThread* pWorker);
    void SyncVersion();

    CConfigureServer* m_pServer = nullptr;
    CScheduleThread* m_pSchedule = nullptr;
    HANDLE m_hStop = nullptr;
    char m_szInstall[MAX_PATH] = {};
    HMODULE m_hResources = nullptr;
    BOOL m_bInitialised = FALSE;
};

// The process-wide objects, made before the entry runs.
CUpdServer& TheUpdServer();
CConfigObject& TheConfig();
CUpdateDriverBinding& TheDriver();

// Logs one record: title string 1 and the text of nTextId (formatted with
// pszArg when given) from the language module.
void UpdLog(int nClass, DWORD dwAlert, DWORD dwEvent, UINT nTextId, LPCSTR pszArg = nullptr);
// The logging settings of the configuration applied to the log front end,
// with the given alert switch.
void ApplyUpdateLogSettings(CConfigObject& cfg, ULONG ulAlert);
// The trace of the service (the trace library), printf-style, at most 1023 characters.
void ServiceTraceF(LPCSTR pszFormat, ...);
