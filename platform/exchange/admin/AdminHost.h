// The Exchange Administrator's extension interface, one definition for the
// host (admin.exe) and the extensions it loads: the block and the function
// table handed to ADMIN_Initialize, the extension's table, the object
// information given to the sheet callback and the sheet records it returns.
// Every call is made on the host's user-interface thread.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

struct IMAPISession;

// Results of the host's blob calls.
enum : DWORD {
    ADMIN_S_OK = 0,
    ADMIN_E_NO_BLOB = 10,       // no blob of that name (a write: write again with flag 1 to create it)
    ADMIN_E_FAILED = 11,        // the directory refused or could not be reached
    ADMIN_E_BAD_BLOB = 12,      // a bad argument or a blob without a name
    ADMIN_E_READ_ONLY = 13,     // the sheet is read-only for this user
};

// Flag of the write call: create the blob when it is missing.
enum : DWORD { ADMIN_WRITE_CREATE = 1 };

// The first argument of ADMIN_Initialize: three pointers of the host.
struct ADMIN_HOSTBLOCK {
    IMAPISession* pSession;  // the Administrator's MAPI session (null without one)
    void* pReserved1;
    void* pReserved2;
};

// Slots of the host's function table (13 pointers); all WINAPI.
typedef DWORD(WINAPI* ADMIN_PFN_BLOBSIZE)(HWND hPage, LPCWSTR pszName, ULONG* pcb);
typedef DWORD(WINAPI* ADMIN_PFN_READBLOB)(HWND hPage, LPCWSTR pszName, BYTE* pBuffer, ULONG cb);
typedef DWORD(WINAPI* ADMIN_PFN_WRITEBLOB)(HWND hPage, const BYTE* pBlob, ULONG cb, DWORD dwFlags);
typedef DWORD(WINAPI* ADMIN_PFN_PAGEWND)(HWND hPage);
typedef DWORD(WINAPI* ADMIN_PFN_PAGECONTROL)(HWND hPage, int nControl);

struct ADMIN_HOSTTABLE {
    ADMIN_PFN_BLOBSIZE pfnBlobSize;      // 0
    ADMIN_PFN_READBLOB pfnReadBlob;      // 1
    ADMIN_PFN_WRITEBLOB pfnWriteBlob;    // 2
    void* pReserved3;                    // 3
    void* pReserved4;                    // 4
    ADMIN_PFN_PAGEWND pfnDataChanged;    // 5
    ADMIN_PFN_PAGECONTROL pfnObjectIcon; // 6: the object's icon into a static control
    ADMIN_PFN_PAGECONTROL pfnObjectName; // 7: the object's name into a control
    void* pReserved[5];                  // 8 .. 12
};

// The object whose sheet is built (28 bytes on 32 bits).
struct ADMIN_OBJECTINFO {
    DWORD cbSize;
    LPWSTR pszObjectDN;    // directory name of the object
    LPWSTR pszObjectName;  // its common name
    void* pReserved;
    DWORD dwLanguage;      // the sheet's language; the extension writes its own
    DWORD dwReserved1;
    DWORD dwReserved2;
};

// One page of the sheet (24 bytes on 32 bits).
struct ADMIN_SHEETRECORD {
    HINSTANCE hTemplateModule;  // module of the dialog template and title string
    DWORD dwTemplateId;
    DLGPROC pfnDlgProc;
    DWORD dwTitleId;
    LPARAM lParam;              // given back in the page's PROPSHEETPAGE at WM_INITDIALOG
    WORD wLanguage;
    WORD wReserved;
};

// Flags of the sheet callback.
enum : DWORD { ADMIN_SHEET_READONLY = 1 };

typedef BOOL(WINAPI* ADMIN_PFN_INITSHEET)(ADMIN_OBJECTINFO* pInfo, DWORD dwFlags, ADMIN_SHEETRECORD** ppRecords,
                                           ULONG* pcRecords, LONG_PTR* pContext);
typedef BOOL(WINAPI* ADMIN_PFN_VOID)();
typedef LONG(WINAPI* ADMIN_PFN_LONG)();
typedef BOOL(WINAPI* ADMIN_PFN_PAGE)(HWND hPage);
typedef void(WINAPI* ADMIN_PFN_FREESHEET)();

// What the extension gives back (a first word 13, then ten entries).
struct ADMIN_EXTENSIONTABLE {
    DWORD_PTR dwCount;                 // 13
    ADMIN_PFN_VOID pfnStart;           // 1: TRUE
    ADMIN_PFN_VOID pfnStop;            // 2: TRUE
    ADMIN_PFN_INITSHEET pfnInitSheet;  // 3
    ADMIN_PFN_LONG pfnReserved4;       // 4: 0
    ADMIN_PFN_LONG pfnReserved5;       // 5: -1
    ADMIN_PFN_PAGE pfnHasHelp;         // 6
    ADMIN_PFN_PAGE pfnHelp;            // 7
    ADMIN_PFN_PAGE pfnSave;            // 8: controls into the extension's data; FALSE keeps the sheet open
    ADMIN_PFN_PAGE pfnCommit;          // 9: the extension's data to the server
    ADMIN_PFN_FREESHEET pfnFreeSheet;  // 10: the sheet records are no longer used
};

typedef BOOL(WINAPI* ADMIN_PFN_INITIALIZE)(ADMIN_HOSTBLOCK* pBlock, ADMIN_HOSTTABLE* pHost,
                                            ADMIN_EXTENSIONTABLE** ppExtension);

#define ADMIN_INITIALIZE_NAME "ADMIN_Initialize"

#if !defined(_WIN64)
static_assert(sizeof(ADMIN_HOSTBLOCK) == 12 && sizeof(ADMIN_HOSTTABLE) == 52 && sizeof(ADMIN_OBJECTINFO) == 28 &&
                  sizeof(ADMIN_SHEETRECORD) == 24,
              "the sizes the host and its extensions agree on");
#endif
