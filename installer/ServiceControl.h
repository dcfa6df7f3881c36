// Flat service helpers of the set-up, on the local computer (null or empty
// server name) or another one: state, stop and wait, delete, replace,
// start, the process list of the performance data, and the store's VSAPI
// switch. Results are 0 or E_FAIL unless said otherwise.
#pragma once

#include <windows.h>

// The store monitor worker's process instance name.
#define CVX_STORE_WORKER_PROCESS "TENDO32"

// A stop that did not end in time: a success code of its own.
inline constexpr HRESULT kStopTimedOut = 0x00040001;

BOOL IsServiceRunning(LPCSTR pszServer, LPCSTR pszService);
// 0 also when the service does not exist; kStopTimedOut when it did not
// stop within 10 s (it is left as it is).
HRESULT StopServiceAndWait(LPCSTR pszServer, LPCSTR pszService);
HRESULT DeleteServiceAndWait(LPCSTR pszServer, LPCSTR pszService);
// pszDependencies: double-zero-terminated or null. The password is only
// handed to the service manager. An automatic service that was created but
// did not start: kAutoStartFailed (traced with the manager's error).
inline constexpr HRESULT kAutoStartFailed = HRESULT(0x80070420);  // ERROR_SERVICE_NEVER_STARTED
HRESULT ReplaceService(LPCSTR pszServer, LPCSTR pszService, LPCSTR pszDisplay, LPCSTR pszFolder, LPCSTR pszFile,
                       LPCSTR pszDependencies, LPCSTR pszAccount, LPCSTR pszPassword, DWORD dwStartType);
HRESULT StartServiceOnServer(LPCSTR pszServer, LPCSTR pszService);
// The scanning service's restart on failure (the same actions as
// `Mirlo32 install`); the manager's error as an HRESULT.
HRESULT SetScanServiceRestart(LPCSTR pszServer, LPCSTR pszService);
BOOL IsProcessRunning(LPCSTR pszServer, LPCSTR pszProcess);
// "Enabled" under the store's Pestscan key; the registry's error of opening
// the key or writing the value (S_OK when written), E_FAIL when the server's registry cannot be reached.
HRESULT EnableHookService(LPCSTR pszServer, DWORD dwFlag);
