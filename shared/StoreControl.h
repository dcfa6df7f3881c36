// The store-control C interface (AvVersions_...): Exchange version and
// hot-fix checks, the ESE shim's services, and stopping and restarting the
// information store with its dependents, locally or as cluster resources.
// Server names: null or empty is the local computer. One stop or start runs
// at a time in a process; only AvVersions_CancelOperation may be called from
// another thread meanwhile.
#pragma once

#include <windows.h>

// Result codes (HRESULT-style; 0 success, 1 the normal negative answer).
#define AVV_E_UNREACHABLE ((HRESULT)0x80040004L)       // server cannot be reached
#define AVV_E_NOVERSION ((HRESULT)0x800401EAL)         // no version information, or no such file
#define AVV_E_NODAPI ((HRESULT)0x800401F5L)            // directory library or entry point missing
#define AVV_E_TOOOLD ((HRESULT)0x80010110L)            // older file, or administration program only
#define AVV_E_TIMEOUT ((HRESULT)0x8001011FL)           // time-out or cancelled
#define AVV_E_NOSERVICE ((HRESULT)0x80070426L)         // a required Exchange service does not exist
#define AVV_E_CLUSTER_UNAVAILABLE ((HRESULT)0x80071390L) // cluster service there, cluster cannot be opened
#define AVV_E_CLUSTER_OPEN ((HRESULT)0x8007138DL)      // cluster cannot be opened during a stop or start
#define AVV_E_CLUSTER_RESOURCE ((HRESULT)0x8007138EL)  // resource not found, opened or brought to its state

// Progress callback: the display name of a service (or a resource's name)
// and 1 while stopping, 0 while starting; called before each is acted on.
typedef void (*AVVERSIONS_PROGRESS)(LPCSTR pszName, DWORD dwStopping);

extern "C" {

// Exchange version: pdwVersion[0] = build << 16 | revision, pdwVersion[1] = major << 16 | minor.
HRESULT AvVersions_GetExchangeVersion(LPCSTR pszServer, DWORD* pdwVersion, DWORD* pdwServicePack);
// Seven store files against the store hot-fix (set 1): 0 equal, 1 newer, AVV_E_TOOOLD older.
HRESULT AvVersions_CheckHotfixFiles(LPCSTR pszServer, DWORD dwSet);

// ESE shim: 0 a shim supports the installed "Ese.Dll", 1 none does.
HRESULT AvVersions_FindMatchingEseShim(LPCSTR pszServer);
HRESULT AvVersions_InstallEseControlServices(LPCSTR pszServer);
HRESULT AvVersions_RemoveEseControlServices();
HRESULT AvVersions_CheckEseControlActive();

BOOL AvVersions_IsClusterNode();
// Replaces the server name by the network name of the store's cluster
// resource; cchServer is the buffer's size in characters.
HRESULT AvVersions_GetClusterName(LPSTR pszServer, DWORD cchServer);
HRESULT AvVersions_GetClusterResourceName(LPCSTR pszService, LPSTR pszResource, DWORD cchResource);
HRESULT AvVersions_CheckStoreService(LPCSTR pszServer);
HRESULT AvVersions_StopStoreService(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress);
// dwMode 1 leaves "Mirlo32Service" and "RODAZService" stopped. A given
// multi-string of service names replaces the remembered list.
HRESULT AvVersions_StartStoreService(LPCSTR pszServer, AVVERSIONS_PROGRESS pfnProgress, DWORD dwMode,
                                     LPCSTR pszServices);
// The remembered list as a multi-string; *pcch in characters.
HRESULT AvVersions_GetStoppedServices(LPSTR pszBuffer, DWORD* pcch);
void AvVersions_CancelOperation();
// Clears the cancel flag, so that a caller can undo a cancelled stop or start.
void AvVersions_ResetCancel();

} // extern "C"
