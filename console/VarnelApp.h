// CVarnelApp: the console's application object. It holds the option record
// of the next run, the run's state (scan state and scan active), the
// single-instance mutex of its mode, the language library and the trace
// destination. UI thread.
#pragma once

#include <afxwin.h>

#include "ConsoleOptions.h"
#include "PickerHost.h"
#include "ScanSettings.h"

namespace varnel {
class TraceToDB;
}

// Scan states.
enum : LONG { kScanIdle = 0, kScanRunning = 1, kScanPaused = 2, kScanStopSent = 3 };

class CVarnelApp : public CWinApp, public CConfigWinApp {
public:
    CVarnelApp();

    BOOL InitInstance() override;
    int ExitInstance() override;

    CConfigObject* GetConfigObject() override { return nullptr; }
    CString GetObjectName() override { return m_strObjectName; }

    void SetScanState(LONG nState) { m_nScanState = nState; }
    // Runs the restart helper for the server ("PLIMSETT.EXE" in the console's folder).
    void RestartService();
    // The console's own folder, ending in a backslash.
    static CString ProgramFolder();

    CSettings m_settings;
    HANDLE m_hMutex = nullptr;
    varnel::TraceToDB* m_pTrace = nullptr;
    CString m_strObjectName;
    CString m_strServer;
    CString m_strTitle;
    BOOL m_bSAdmin = FALSE;
    BOOL m_bScanActive = FALSE;
    LONG m_nScanState = kScanIdle;
    BOOL m_bStartOnly = FALSE;
    BOOL m_bWaitForHelper = FALSE;
    HMODULE m_hLangDll = nullptr;
    CStringList m_EngineExtensions{10};

    // The new-scan command (NewScanCommand.cpp).
    afx_msg void OnNewScan();
    void PrefillNewScan(class COnDemand& dlg);
    void ApplyNewScan(class COnDemand& dlg);
    bool GetEngineExtensions(CStringList& list);
    // The server of the server combo (the application's server when there is no window).
    CString CurrentServer() const;

    DECLARE_MESSAGE_MAP()

private:
    // Another console of this mode runs: bring it to the front.
    void ActivateRunningConsole();
    BOOL m_bOleInit = FALSE;
};

CVarnelApp* VarnelApp();
