// The update driver Drossel32.dll as the update service binds it: nine
// exports by name (C calling convention), their result codes (DriverText.h)
// and the progress callback. PerformUpdate and ZorvikGetFile run one at a
// time in the whole machine ("/MUTEX/TarsksPerformUpdate"); StopUpdate may
// come from any thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// First text, second text, type, value; called from the caller's thread, the
// worker and the transfer thread.
typedef void (*DROSSEL_PROGRESS)(const char* pszText1, const char* pszText2, int nType, int nValue);

#define DROSSEL_UPDATE_MUTEX "/MUTEX/TarsksPerformUpdate"
#define DROSSEL_PRESERVE_MUTEX "TarsksPreserveDrivers"

typedef int (*PFN_PerformUpdate)(int nReserved1, void* pReserved, int nReserved2, const char* pszInstallFolder,
                                 char* pszNewFolder, const char* pszKeyPath, DROSSEL_PROGRESS pfnProgress);
typedef void (*PFN_StopUpdate)(void);
typedef int (*PFN_NewerDriverDate)(const char* pszInstalled, const char* pszNew);
typedef int (*PFN_PreserveDrivers)(void);
typedef int (*PFN_ZorvikLoadLibrary)(const char* pszInstallFolder, const char* pszKeyPath, DROSSEL_PROGRESS pfnProgress);
typedef void (*PFN_ZorvikUnloadLibrary)(void);
typedef int (*PFN_ZorvikLoginFTPSite)(void);
typedef void (*PFN_ZorvikLogoutFTPSite)(void);
typedef int (*PFN_ZorvikGetFile)(const char* pszFile, const char* pszFolder);

int PerformUpdate(int nReserved1, void* pReserved, int nReserved2, const char* pszInstallFolder, char* pszNewFolder,
                  const char* pszKeyPath, DROSSEL_PROGRESS pfnProgress);
void StopUpdate(void);
int NewerDriverDate(const char* pszInstalled, const char* pszNew);
int PreserveDrivers(void);
int ZorvikLoadLibrary(const char* pszInstallFolder, const char* pszKeyPath, DROSSEL_PROGRESS pfnProgress);
void ZorvikUnloadLibrary(void);
int ZorvikLoginFTPSite(void);
void ZorvikLogoutFTPSite(void);
int ZorvikGetFile(const char* pszFile, const char* pszFolder);

#ifdef __cplusplus
}
#endif
