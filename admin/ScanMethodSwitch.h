// The on-access scanning-method switch of a server: the methods' "Mode"
// bits and names, the server's current "Mode", and the switch itself, which
// stops the information store with the product's services, puts the ESE
// shim's services in place (or takes them away), records the new "Mode" and
// starts everything again on one worker thread while the progress window
// 209 shows the steps. The on-access summary page's commit and the
// configuration import run it. The worker is cancelled cooperatively and
// always joined; a switch that fails after the store was stopped puts the
// old "Mode" back and starts the store again. User-interface thread, but
// for the worker's own steps.
#pragma once

#include <afxwin.h>

#include <functional>

// The "Mode" bit of one method (0 for none or an unknown value) and its name.
DWORD ScanMethodBits(DWORD dwMethod);
UINT ScanMethodNameId(DWORD dwMethod);

// The server's "Mode" as the switch reads it: false when the product key or
// the shim's key opens but its value cannot be read (nothing may change
// then); a registry that cannot be reached, or a key that does not open,
// counts as a mode of 0.
struct CServerMode {
    bool bReachable = false;
    DWORD dwMode = 0;
};
bool ReadServerMode(const CString& strServer, CServerMode& mode);
// Writes "Mode" of the product key (traced when it cannot).
void WriteServerMode(const CString& strServer, DWORD dwMode);

// One switch to the new bits over the page's window: the progress window,
// the store check, the worker, its message box on failure. TRUE when the
// server now scans by the new methods.
BOOL RunScanMethodSwitch(CWnd* pPage, const CString& strServer, DWORD dwNewBits, DWORD dwOldBits);

// The worker's part of a switch, on the calling thread, over store-control
// steps that a test may replace: the steady check, the store's stop and
// start, and the ESE swap services' installation and removal. Whatever
// fails, or throws, past the first change is rolled back completely: the
// old "Mode", the swap services as they were, the store started again; the
// message says what failed and the state it left.
class CProgressReport;
struct CScanMethodSwitchSteps {
    std::function<BOOL(LPCSTR, LPCSTR)> isSteady;  // server, service
    std::function<HRESULT(LPCSTR)> stopStore, startStore, installEse, removeEse;
    static CScanMethodSwitchSteps StoreControl();
};
struct CScanMethodSwitchOutcome {
    BOOL bOk = FALSE;
    CString strMessage;  // shown with a stop icon when not empty
};
CScanMethodSwitchOutcome RunScanMethodSwitchWorker(const CString& strServer, DWORD dwNewBits, DWORD dwOldBits,
                                                   CProgressReport& report, const CScanMethodSwitchSteps& steps);

// The two records of the methods (class 103, title string 554).
void LogScanMethods(DWORD dwAttMethod, DWORD dwMsgMethod);

// The service checks of the switch, on the server's service manager.
// Running or stopped: steady; pending or not to be opened: not.
BOOL IsServiceSteady(LPCSTR pszServer, LPCSTR pszService);
// 0 once the service runs, ERROR_TIMEOUT, the service's exit code when its
// start fell back, or the error of the service manager. cancelled, when
// given and true, ends the wait early with ERROR_CANCELLED.
DWORD WaitForServiceRunning(LPCSTR pszServer, LPCSTR pszService, const std::function<bool()>& cancelled = {});
