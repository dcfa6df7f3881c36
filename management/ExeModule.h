// CExeModule: the policy server's module. Its lock count (objects and
// class-factory locks) ends the process 5000 ms after it last reached 0
// without new activity: the shutdown monitor thread waits for that and
// posts WM_QUIT to the main thread, which revokes the class objects, serves
// the calls already on their way and leaves only when no object was made
// meanwhile. ReportErrorEvent writes the server's error event. Lock and
// Unlock may be called from any thread.
#pragma once

#include "cvxatl/Module.h"

#include <afx.h>

class CExeModule : public cvxatl::Module {
public:
    LONG Unlock() override;
    // Starts the shutdown monitor; false when the event or thread fails.
    bool StartMonitor();
    void MonitorShutdown();
    // Registers the class objects and serves calls on this (the main) thread
    // until the module is idle and no call came while the objects were
    // being revoked.
    HRESULT ServeUntilIdle();

    void ReportErrorEvent(LPCSTR pszName, LPCSTR pszText, DWORD dwCode);

    DWORD m_dwThreadID = 0;
    HANDLE m_hEventShutdown = nullptr;
    volatile bool m_bActivity = false;
    // The quiet time before the server leaves (5000 ms).
    DWORD m_dwTimeOut = 5000;
    // How long no call may come after the revoke before the server leaves.
    DWORD m_dwLeaveQuiet = 1000;
};

extern CExeModule _Module;

// The server's AppID, class and library identifiers (the type library's
// are in MarloCfg.h).
extern const GUID APPID_MarloCfg;

#define MARLOCFG_EVENT_SOURCE "AVMarloConfig"
#define MARLOCFG_ERROR_EVENT_ID 0xC0000BD2u
