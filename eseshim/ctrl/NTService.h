// CNTService: the service framework of QuilseCtrl, one object per service of
// the shared process. ServiceMain and Run run on the service's own thread,
// Handler on the dispatcher's; they share only the running flag and the
// status, which one lock per object guards.
#pragma once

#include <afx.h>
#include <windows.h>

// Traces "[service](thread id): text" through the shared trace file.
void FormatServiceTrace(LPCSTR pszService, LPCSTR pszFormat, ...);

// Where the program's services keep their values:
// "SYSTEM\CurrentControlSet\Services\<name>" + pszSub.
CString ServiceKeyPath(LPCSTR pszService, LPCSTR pszSub);

class CNTService {
public:
    explicit CNTService(LPCSTR pszServiceName);
    virtual ~CNTService();

    virtual void Run();
    virtual BOOL OnInit();
    virtual void OnStop();
    virtual void OnInterrogate();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();
    virtual BOOL OnUserControl(DWORD dwOpcode);
    // Brings the service's "Generic Service" cluster resource online, or takes
    // it offline; 0 also on a computer that is no cluster node.
    virtual HRESULT CheckClusterState(LPCSTR pszService, BOOL bBringOnline);

    // The bodies of the process's per-service entry points.
    void ServiceMain(LPHANDLER_FUNCTION pfnHandler);
    void Handler(DWORD dwOpcode);

    BOOL Initialize();
    void SetStatus(DWORD dwState);
    DWORD Win32ExitCode() const { return m_status.dwWin32ExitCode; }
    LPCSTR Name() const { return m_szServiceName; }

    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

protected:
    void Trace(LPCSTR pszFormat, ...) const;
    // "Start" and "Inc" of the "\Parameters" key, as 4-byte values; absent
    // values leave the defaults.
    void ReadParameters(LONG& lStart, LONG& lInc) const;
    // User control 128: "Current" := lState under the "\Status" key.
    void SaveStatus(LONG lState) const;
    BOOL IsRunning() const { return m_bIsRunning; }

    char m_szServiceName[64] = {};
    SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
    SERVICE_STATUS m_status = {};
    volatile BOOL m_bIsRunning = FALSE;

private:
    void Report();  // m_status to the service manager; the lock is held
    CRITICAL_SECTION m_csStatus;
};
