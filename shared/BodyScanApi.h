// The body-scan DLL CvxBS as its callers (the ESE shim and the store monitor
// worker) load it: the exports (callee-pops, by name), the per-client block,
// the work-file records, the scan flags and the result codes. One definition
// for the DLL and its callers; the support table is the store's
// DavodIruzSupport.
#pragma once

#include <windows.h>
#include "../platform/exchange/VirusScan.h"

struct IMessage;

extern "C" {

// The per-client block DavodIruzInit2 allocates through the table's alloc
// slot and DavodIruzTerm frees through its free slot.
struct DLLConfig {
    DavodIruzSupport* pSupport;
};

// One work item of the message (argument 8 of DavodIruzAndClean2); 16 bytes
// on 32-bit Windows.
struct BodyScanWorkFile {
    const char* pszName;  // "alert_..." or "clean_..."
    HANDLE hFile;         // the content before replacement, or 0 / INVALID_HANDLE_VALUE
    DWORD dwReserved1;
    DWORD dwReserved2;
};

typedef LONG(WINAPI* PFN_BsDavodIruzInit2)(const char* pszInstallPath, const char* pszParameters,
                                           DavodIruzSupport* pSupport, HANDLE hEngineMutex, DLLConfig** ppClient);
typedef LONG(WINAPI* PFN_BsDavodIruzInit)(const char* pszInstallPath, const char* pszParameters,
                                          DavodIruzSupport* pSupport, DLLConfig** ppClient);
typedef void(WINAPI* PFN_BsDavodIruzTerm)(DLLConfig* pClient);
typedef LONG(WINAPI* PFN_BsDavodIruzAndClean2)(DLLConfig* pClient, const WCHAR* pwszName, const char* pszSubject,
                                               const char* pszSubject2, const char* pszSender,
                                               const char** ppszRecipients, DWORD dwRecipients,
                                               BodyScanWorkFile* pWorkFiles, DWORD dwWorkFiles, DWORD dwFlags,
                                               IMessage* pSource, void* pOut1, void* pOut2, DWORD dwReserved);
typedef LONG(WINAPI* PFN_BsDavodIruzAndClean)(DLLConfig* pClient, const WCHAR* pwszName, const char* pszSubject,
                                              const char* pszSubject2, const char* pszSender,
                                              const char** ppszRecipients, DWORD dwRecipients,
                                              BodyScanWorkFile* pWorkFiles, DWORD dwWorkFiles, DWORD dwFlags,
                                              void* pOut1, void* pOut2, DWORD dwReserved);
typedef DWORD(WINAPI* PFN_BsGetBodyScanFlags)();
typedef DWORD(WINAPI* PFN_BsGetScanExtensions)();

} // extern "C"

// Scan flags (argument 10).
enum : DWORD { BSF_NO_BODY = 1, BSF_NO_SUBJECT = 2, BSF_NO_RESOLUTION = 4 };

// Result codes.
inline constexpr LONG BSR_UNCHANGED = 0;
inline constexpr LONG BSR_CHANGED = static_cast<LONG>(0x80040200);
inline constexpr LONG BSR_SUBJECT_BLOCKED = static_cast<LONG>(0x80040201);
inline constexpr LONG BSR_LOGGED = static_cast<LONG>(0x80040203);
