// The scanning service's restart on failure, as both of its registrations
// set it: `Mirlo32 install` and the set-up's service step. Every failure
// restarts it after CVX_SCAN_RESTART_DELAY_MS; the count of failures starts
// again after a day without one. Thread-safe: one service-manager call.
#pragma once
#include <windows.h>

#define CVX_SCAN_RESTART_DELAY_MS 1000
#define CVX_SCAN_FAILURE_RESET_S 86400

// hService needs SERVICE_CHANGE_CONFIG (and SERVICE_START for a restart
// action, as Windows asks). FALSE with the manager's last error.
inline BOOL CvxSetScanServiceRecovery(SC_HANDLE hService)
{
    // A service that ended without stopping is started again at once: mail
    // goes on arriving, and the scan DLLs keep its cases for it.
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, CVX_SCAN_RESTART_DELAY_MS},
                            {SC_ACTION_RESTART, CVX_SCAN_RESTART_DELAY_MS},
                            {SC_ACTION_RESTART, CVX_SCAN_RESTART_DELAY_MS}};
    SERVICE_FAILURE_ACTIONSA fa{CVX_SCAN_FAILURE_RESET_S, nullptr, nullptr, 3, actions};
    return ChangeServiceConfig2A(hService, SERVICE_CONFIG_FAILURE_ACTIONS, &fa);
}
