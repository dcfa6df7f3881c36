// The store's scan registration and the scanning mode: the store's Pestscan
// key, the body-scan service "GadrelinService", the ESE-mode fallback. Called
// on the service thread only.
#pragma once

#include "ConfigObject.h"
#include "ServiceNames.h"

#include <windows.h>

#define MIRLO_BODYSCAN_SERVICE CVX_BODYSCAN_SERVICE
enum : DWORD { MIRLO_VSAPI_VERSION = 4035 };
// How long the start sequence waits for the body-scan service to reach a state.
enum : DWORD { MIRLO_BODYSCAN_WAIT = 120000 };
// How long the start keeps trying to bring the body-scan service to run: its
// stop (each worker's stop with it) may outlast the wait above on a loaded
// server, and a start refused while it still stops is asked again.
enum : DWORD { MIRLO_BODYSCAN_START_WAIT = 600000 };
// The event of a body-scan service that could not be brought to run.
inline constexpr DWORD kEventBodyScanNotStarted = 0xC0000440;

// The product's "Mode" (0 when absent or unreadable).
DWORD ReadProductMode();
// The store's scan DLL as "Library" names it: "CVXVS2.DLL" in the program
// folder when that file exists, else "CVXVS.DLL".
CString VsapiLibraryPath(LPCSTR pszProgramFolder);
BOOL SetStoreScanEnabled(DWORD dwFallback);
BOOL ControlBodyScanService(BOOL bRun);
// Starts the body-scan service, waiting out a stop still pending and asking
// again while the start is refused with 1056, within MIRLO_BODYSCAN_START_WAIT
// (a stop request ends it with ERROR_CANCELLED). 0 when it runs or starts,
// else the Win32 error of the last attempt.
DWORD StartBodyScanService(HANDLE hStopEvent);
// Brings the body-scan service to RUNNING (TRUE) or STOPPED, reporting
// START_PENDING meanwhile; gives up after MIRLO_BODYSCAN_WAIT (traced) and
// when the stop event is set.
HRESULT SetBodyScanServiceState(BOOL bRunning, HANDLE hStopEvent);

// What the fallback makes of "Mode" (bit 0x4 set and the shim inactive):
// 3 when scanning through the store's interface is possible, else 1.
BOOL VsapiScanningPossible(HRESULT hrVersion, DWORD dwMajorMinor, DWORD dwServicePack, HRESULT hrHotfix);
// Also saves the scan methods into the configuration, only when one was loaded.
void CheckEseModeFallback(DWORD* pdwMode, CConfigObject& cfg, BOOL bConfigLoaded);
