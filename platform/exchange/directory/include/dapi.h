// The directory API of the stand-in directory service (dapi.dll): sessions,
// reading and writing objects by distinguished name, site information, batch
// import and export through files. Structures keep the documented layouts;
// every function may be called from any thread (sessions are independent).
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DAPI_SIGNATURE 0x46414400u

typedef LPVOID DAPI_HANDLE;
typedef DAPI_HANDLE *LPDAPI_HANDLE;

// Value types of ATT_VALUE.
typedef enum _DAPI_DATA_TYPE {
    DAPI_NO_VALUE = 0,
    DAPI_STRING8,
    DAPI_UNICODE,
    DAPI_BINARY,
    DAPI_INT,
    DAPI_LONG,
    DAPI_BOOL
} DAPI_DATA_TYPE;

typedef union _DAPI_VALUE {
    LPSTR pszA;
    LPWSTR pszW;
    LPBYTE lpBinary;
    INT iValue;
    BOOL bool_;
} DAPI_VALUE;

// One value; further values of a multi-valued attribute hang on pNextValue.
// size: bytes of a binary value, characters of a text (without its NUL).
typedef struct _ATT_VALUE {
    DAPI_DATA_TYPE DapiType;
    DAPI_VALUE Value;
    UINT size;
    struct _ATT_VALUE *pNextValue;
} ATT_VALUE, *PATT_VALUE;

typedef enum _DAPI_ENTRY_TYPE {
    VALUE_ARRAY = 0,
    TEXT_VALUE_ARRAY,
    TEXT_LINE
} DAPI_ENTRY_TYPE;

// A list of attributes (names) or of their values, one ATT_VALUE each.
typedef struct _DAPI_ENTRY {
    UINT unAttributes;
    DAPI_ENTRY_TYPE ulEvalTag;
    PATT_VALUE rgEntryValues;
} DAPI_ENTRY, *PDAPI_ENTRY;

#define DAPI_MAX_SUBST 8

// An error record. The text of dwDAPIError is in the message table of
// hinstDAPI; rgpszSubst holds its inserts %1..%n.
typedef struct _DAPI_EVENTA {
    DWORD dwDAPIError;
    LPSTR rgpszSubst[DAPI_MAX_SUBST];
    UINT unSubst;
    LPSTR pszAttribute;
    LPSTR pszHoldLine;
    HINSTANCE hinstDAPI;
    struct _DAPI_EVENTA *pNextEvent;
} DAPI_EVENTA, *PDAPI_EVENTA;
typedef DAPI_EVENTA DAPI_EVENT;
typedef PDAPI_EVENTA PDAPI_EVENT;

typedef struct _DAPI_PARMSA {
    DWORD dwDAPISignature;
    DWORD dwFlags;
    LPSTR pszDSAName;
    LPSTR pszBasePoint;
    LPSTR pszContainer;
    LPSTR pszNTDomain;
    LPSTR pszCreateTemplate;
    PDAPI_ENTRY pAttributes;
} DAPI_PARMSA, *PDAPI_PARMSA;
typedef DAPI_PARMSA DAPI_PARMS;
typedef PDAPI_PARMSA PDAPI_PARMS;

typedef struct _DAPI_SITE_INFOA {
    DWORD dwFlags;
    LPSTR pszCountry;
    LPSTR pszDSA;
    LPSTR pszDisplayName;
    LPSTR pszOrganization;
    LPSTR pszSite;
    LPSTR pszSiteDN;
    LPSTR pszServerDN;
    LPSTR pszOrganizationDN;
} DAPI_SITE_INFOA, *PDAPI_SITE_INFOA;
typedef DAPI_SITE_INFOA DAPI_SITE_INFO;
typedef PDAPI_SITE_INFOA PDAPI_SITE_INFO;

// Write modes (DAPIWrite flags); a "Mode" attribute among the values
// ("Create", "Modify", "Update", "Delete") takes precedence.
#define DAPI_WRITE_MODIFY_ALLOWED 0x10000000u
#define DAPI_WRITE_CREATE_ALLOWED 0x20000000u
#define DAPI_WRITE_UPDATE (DAPI_WRITE_MODIFY_ALLOWED | DAPI_WRITE_CREATE_ALLOWED)
#define DAPI_WRITE_DELETE 0x40000000u
#define DAPI_WRITE_MODE_MASK 0x70000000u

// Batch export: whole subtree below the base point (else the base object
// and its direct children).
#define DAPI_EXPORT_SUBTREE 0x00020000u

typedef BOOL(CALLBACK *DAPI_ERROR_CALLBACK)(LPVOID lpvAppDefined, PDAPI_EVENTA pEvent);

typedef struct _DAPI_CALLBACK {
    LPVOID lpvAppDefined;
    DAPI_ERROR_CALLBACK pfnErrorCallback;
} DAPI_CALLBACK;

typedef struct _BIMPORT_PARMSA {
    DWORD dwDAPISignature;
    DWORD dwFlags;
    HWND hwndParent;
    LPSTR pszImportFile;
    UINT uCodePage;
    LPSTR pszDSAName;
    LPSTR pszBasePoint;
    LPSTR pszContainer;
    CHAR chColSep;
    CHAR chQuote;
    CHAR chMVSep;
    CHAR creserved;
    DAPI_CALLBACK ErrorCallback;
    LPSTR pszNTDomain;
    LPSTR pszCreateTemplate;
} BIMPORT_PARMSA, *PBIMPORT_PARMSA;
typedef BIMPORT_PARMSA BIMPORT_PARMS;

typedef struct _BEXPORT_PARMSA {
    DWORD dwDAPISignature;
    DWORD dwFlags;
    HWND hwndParent;
    LPSTR pszExportFile;
    PDAPI_ENTRY pAttributes;
    LPSTR pszDSAName;
    LPSTR pszBasePoint;
    LPSTR pszParent;
    UINT uCodePage;
    CHAR chColSep;
    CHAR chQuote;
    CHAR chMVSep;
    CHAR creserved;
    DAPI_CALLBACK ErrorCallback;
    LPSTR *rgpszClasses;  // null-terminated list of classes to export; null: all
} BEXPORT_PARMSA, *PBEXPORT_PARMSA;
typedef BEXPORT_PARMSA BEXPORT_PARMS;

#include "dapi_codes.h"

PDAPI_EVENTA WINAPI DAPIStartA(LPDAPI_HANDLE lphDAPISession, PDAPI_PARMSA pDAPIParms);
void WINAPI DAPIEnd(LPDAPI_HANDLE lphDAPISession);
PDAPI_EVENTA WINAPI DAPIReadA(DAPI_HANDLE hDAPISession, DWORD dwFlags, LPSTR pszObjectName,
                              PDAPI_ENTRY pAttList, PDAPI_ENTRY *ppValues,
                              PDAPI_ENTRY *ppAttributes);
PDAPI_EVENTA WINAPI DAPIWriteA(DAPI_HANDLE hDAPISession, DWORD dwFlags, PDAPI_ENTRY pAttributes,
                               PDAPI_ENTRY pValues, PULONG pulUSN, LPSTR *ppszCreatedAccount,
                               LPSTR *ppszPassword);
PDAPI_EVENTA WINAPI DAPIGetSiteInfoA(DWORD dwFlags, LPSTR pszDSA, PDAPI_SITE_INFOA *ppSiteInfo);
void WINAPI DAPIFreeMemory(LPVOID lpVoid);
DWORD WINAPI BatchImportA(PBIMPORT_PARMSA pBatchParms);
DWORD WINAPI BatchExportA(PBEXPORT_PARMSA pBatchParms);

#define DAPIStart DAPIStartA
#define DAPIRead DAPIReadA
#define DAPIWrite DAPIWriteA
#define DAPIGetSiteInfo DAPIGetSiteInfoA
#define BatchImport BatchImportA
#define BatchExport BatchExportA

#ifdef __cplusplus
}
#endif
