// CMirlo32App: the scanning service "Mirlo32Service". One application
// object per process; its service thread runs the start sequence, waits for
// the stop event and runs the stop sequence. The settings lock serialises
// every reload, copy to the on-access block and save of the configuration.
#pragma once

#include "AdminMailslot.h"
#include "ConfigObject.h"
#include "OnAccessBlock.h"
#include "OutbreakActions.h"
#include "QtineLinks.h"
#include "ScheduleThread.h"
#include "ServiceNames.h"
#include "VnapPerf.h"

#include <afxwin.h>
#include <mapix.h>

class AVSess;
class CStartup;
class CVsConfigSecurity;
class TraceDestination;

#define MIRLO_SERVICE_NAME CVX_SCAN_SERVICE
#define MIRLO_DISPLAY_NAME "Torvane Corvane for Exchange 5.5"
#define MIRLO_ADMIN_MAILSLOT CVX_ADMIN_MAILSLOT_LOCAL
// A configuration the directory cannot give at start is asked for this many
// times at the start, then by the listener, each time after this wait (ms,
// scaled by CvxWaitMs).
#define MIRLO_START_LOAD_ATTEMPTS 20
#define MIRLO_LOAD_RETRY_MS 3000


class CMirlo32App : public CWinApp, public CConfigDirectoryNames {
public:
    CMirlo32App();
    ~CMirlo32App() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    static void WINAPI service_main(DWORD dwArgc, LPSTR* lpszArgv);
    void RequestStop();
    void ServiceStart();
    void ServiceStop();
    HRESULT StartScannerChild();

    // Publishing the configuration. A load the directory fails keeps the
    // settings of the last load; until one load succeeded nothing is
    // published or saved (m_lConfigLoaded), so a service that starts while
    // the directory cannot be read leaves the block as its predecessor
    // published it and its cases wait in the work folder.
    HRESULT LoadConfiguration();
    BOOL ConfigLoaded() const { return m_lConfigLoaded != 0; }
    // Another try of a load the start could not make; published when it works.
    void LoadMissingConfiguration();
    static BOOL GetEngineExtensions(CStringList* pList);
    BOOL CopyConfigToShared(BOOL bStartup = FALSE);
    // Writes again a copy of the block that an earlier publication could not write.
    void RetryConfigCopy();
    void SaveConfigCopy();
    // Marks the block as left by a deliberate stop (see VSSTATE_STOPPED).
    void MarkDeliberateStop();
    BOOL SaveSettings(BOOL bFullReload);
    void SaveConfigToDirectory();
    void HandOverLogging(BOOL bStartup);

    // The on-access block.
    BOOL InitSharedConfig();

    // The store's scan registration and the scanning mode.
    BOOL EnsureVsapiRegistryValues();
    BOOL EnsureVsapiRegistryValuesHelper(HKEY hKey, BOOL bAll);
    void LoadPerfCounters();
    void UnLoadPerfCounters();

    void GetInstalledForms();

    CString GetDirectoryTextA() override { return m_strSiteDN; }
    CString GetDirectoryTextB() override { return m_strServerName; }

    static void GetLastErrorText(LPSTR pszBuf, DWORD dwSize);

    HANDLE m_hMapObj = nullptr;
    CRITICAL_SECTION m_csSettings;
    volatile LONG m_bStopping = FALSE;
    CRITICAL_SECTION m_csQuarantine;
    HANDLE m_hQuarantineThread = nullptr;
    PFN_IncCounter m_lpIncCounter = nullptr;
    HANDLE m_hStopEvent = nullptr;
    char m_szProgramFolder[MAX_PATH] = {};
    VSCONFIG* m_pConfig = nullptr;
    BOOL m_bBlockExisted = FALSE;  // the block was there before this start
    volatile LONG m_lConfigLoaded = FALSE;  // a load of this process succeeded
    BOOL m_bPublished = FALSE;              // this process has published
    BOOL m_bCopyPending = FALSE;            // the block's copy is behind it (under m_csSettings)
    HANDLE m_hChildProcess = nullptr;
    HANDLE m_hChildThread = nullptr;
    CStartup* m_pStartup = nullptr;
    IMAPISession* m_pSession = nullptr;
    CString m_strSiteDN;
    CString m_strServerName;
    CConfigObject m_Config;
    HANDLE m_hListenerThread = nullptr;
    HANDLE m_hMailslot = INVALID_HANDLE_VALUE;
    HINSTANCE m_hLanguage = nullptr;
    HINSTANCE m_hPerfDll = nullptr;
    BOOL m_bStopWord = FALSE;  // "stop" on the command line; nothing acts on it
    // What the quarantine thread, the schedule thread and the outbreak pipe
    // server are given of this object (filled by the start sequence).
    CQtineLinks m_qtineLinks;
    CScheduleLinks m_scheduleLinks;
    COutbreakActions* m_pOutbreak = nullptr;

private:
    // How a step of the start sequence ended: go on, a stop was asked, or
    // the start is abandoned (a step failed, the manager took no report).
    enum class StartStep { Done, Stop, Fail };
    // The pieces of ServiceStart, in its order.
    StartStep PrepareStart(CVsConfigSecurity*& pSec, HANDLE& hRunning);
    StartStep OpenStartSession(AVSess*& pSess, BOOL& bSession);
    StartStep StartWorkers();
    StartStep LoadStartConfiguration();
    void StartSchedule();
    void StartListener();
    void StartQuarantine();
    void StartOutbreakServer();
    void ApplyScanMode(HKEY& hProductKey);
    BOOL StopAsked() const { return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0; }
};

extern CMirlo32App* g_pMirlo32App;
// The listener stop event (set by the stop sequence).
extern HANDLE g_hListenerStop;
extern TraceDestination* g_pDbLogger;
// The status reported to the service control manager; reports are off
// ("display", "debug") while g_bNoReports is set.
extern SERVICE_STATUS g_ssStatus;
extern SERVICE_STATUS_HANDLE g_sshStatusHandle;
extern BOOL g_bNoReports;

// Wait hints (ms) the service reports with a pending state: how long its next
// step may take before the service control manager may think it hung.
enum : DWORD {
    MIRLO_HINT_STEP = 3000,             // a short step of the start
    MIRLO_HINT_BODYSCAN = 20000,        // the body-scan service brought to a stop
    MIRLO_HINT_BODYSCAN_ASK = 5000,     // the body-scan service opened and asked
    MIRLO_HINT_BODYSCAN_POLL = 2000,    // one more look at the body-scan service
    MIRLO_HINT_LOGON_RETRY = 6000,      // one more logon attempt
    MIRLO_HINT_LOAD_RETRY = 6000,       // one more load of the configuration
    MIRLO_HINT_LOGGED_ON = 30000,       // forms and configuration after the logon
    MIRLO_HINT_LONG = 125000,           // the threads' start; the threads' end at a stop
    MIRLO_HINT_STOP_STEP = 2000,        // a short step of the stop
    MIRLO_HINT_SCANNER_EXIT = 1000,     // one more look at the ending scanner child
    MIRLO_HINT_STOPPED = 1000,          // the stop's last report before STOPPED
};
BOOL ReportStatusToSCMgr(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint);
// One trace line of at most 1023 characters through the trace library.
void ServiceTrace(LPCSTR pszFormat, ...);
void GetDateTimeText(CString& strOut);
// One event through the logging front end: texts are language strings.
void LogServiceEvent(int nClass, DWORD dwAlertId, DWORD dwEventId, UINT nText, UINT nData, UINT nExtra = 0);
// A language string (empty when missing).
CString LanguageString(UINT nId);

// The registry list of excluded form files (ExcludedForms.cpp).
void WriteExcludedForms(const CStringList& names);

// The listener thread's entry (AdminMailslot.cpp).
UINT ListenToAdmin(CMirlo32App* pApp);
// "\\.\mailslot\TRSKUPDATE" (1024-byte messages, read time-out 0), open to
// the local system account, the Administrators group and the service's own
// account only; INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE CreateAdminMailslot();
