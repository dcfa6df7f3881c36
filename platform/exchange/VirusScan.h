// The store's virus-scanning interface: the scan DLL's three entry points and
// the nine-slot support-callback table a caller passes to DavodIruzInit2.
// Shared by the store and by every scan DLL; the caller owns the table for as
// long as its client stays initialised.
#pragma once
#include <windows.h>

extern "C" {

// All slots are callee-pops. The read and write positions are independent.
struct DavodIruzSupport {
    DWORD(WINAPI* pfnVersion)();                                 // 0: returns 1
    void*(WINAPI* pfnAlloc)(DWORD cb);                           // 1
    void*(WINAPI* pfnRealloc)(void* pv, DWORD cb);               // 2
    DWORD(WINAPI* pfnFree)(void* pv);                            // 3
    DWORD(WINAPI* pfnSize)();                                    // 4: size of the current item
    DWORD(WINAPI* pfnRead)(void* buf, DWORD cb, DWORD* pcbRead); // 5: 0, or 1 at the end
    DWORD(WINAPI* pfnSeek)(DWORD which, LONG delta);             // 6: 1 = read position
    DWORD(WINAPI* pfnReplace)(const WCHAR* name);                // 7: "0..." renames only
    DWORD(WINAPI* pfnWrite)(const void* buf, DWORD cb);          // 8: appends at the write position
};

typedef LONG(WINAPI* PFN_DavodIruzInit2)(const char* library, const char* parameters,
                                         DavodIruzSupport* support, HANDLE engineMutex,
                                         void** client);
typedef void(WINAPI* PFN_DavodIruzTerm)(void* client);
// (client, item name, pointer to a 32-bit word, buffer, buffer size, 0, 0)
typedef LONG(WINAPI* PFN_DavodIruzAndClean2)(void* client, const WCHAR* name, DWORD* word,
                                             char* buffer, DWORD cbBuffer, DWORD reserved1,
                                             DWORD reserved2);

} // extern "C"

// Results that mean the item was changed and carries the name given through
// the replace slot.
inline constexpr LONG kScanReplaced = static_cast<LONG>(0x80040202);
inline constexpr LONG kScanCleaned = static_cast<LONG>(0x80040204);
