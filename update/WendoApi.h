// The download library's exports (prefix WENDO_) and the progress callback
// its callers pass. One caller thread makes every call but
// WENDO_StopDownload, which may come from any thread.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// First text, second text, type, value. The library reports type 0: the
// remote path, an empty text and the transfer progress (0 to 85, then 100).
typedef void (*WENDO_PROGRESS)(const char* pszText1, const char* pszText2, int nType, int nValue);

// Result codes of WENDO_DRV_Download and WENDO_DownloadSpecificFile.
enum {
    WENDO_OK = 0,
    WENDO_UNREACHABLE = 14,
    WENDO_LOCAL_WRITE = 15,
    WENDO_PROXY_AUTH = 16,
    WENDO_STOPPED = 17,
    WENDO_FAILED = 19,
    WENDO_NOTHING_NEWER = 20,
};

int WENDO_DRV_Initialise(WENDO_PROGRESS pfnProgress, int nValue);
void WENDO_SetUserInfo(const char* pszUser, const char* pszPassword, const char* pszHost, const char* pszBasePath);
void WENDO_SetProxies(const char* pszHost1, int nPort1, const char* pszHost2, int nPort2, const char* pszProxyHost,
                      int nProxyPort, const char* pszCredentials, int bUseProxy);
int WENDO_DRV_Download(int bTar, const char* pszEngineVersion, const char* pszDatVersion, int nReserved,
                       const char* pszFolder, const char* pszReserved);
int WENDO_FTPLogin(void);
int WENDO_DownloadSpecificFile(const char* pszFile, const char* pszFolder);
void WENDO_FTPLogout(void);
// Buffers of at least 256 characters; pszText4 may be null.
int WENDO_GetFileStatus(int nIndex, char* pszFile, char* pszText1, char* pszKind, int* pnValue, char* pszText2,
                        char* pszText3, char* pszText4);
void WENDO_Cleanup(void);
void WENDO_StopDownload(void);
int WENDO_GetLastError(void);
// Writes the Base64 text of "user:password" (at most 255 characters of it)
// into pszOut of cchOut characters; the characters written, or 0 and an
// empty text when it does not fit.
int WENDO_ProxyAuthenticate(const char* pszUser, const char* pszPassword, char* pszOut, size_t cchOut);
// Buffers of at least 256 characters.
void WENDO_ProxyDeauthenticate(char* pszUser, char* pszPassword, const char* pszBase64);

#ifdef __cplusplus
}
#endif
