// The slots that every caller of the scan DLLs (the ESE shim, the store
// monitor worker) fills alike in each of its support tables: the version,
// the three on the process heap, and the item name a replace slot sets.
// Any thread; no state of their own.
#pragma once

#include <windows.h>

DWORD WINAPI ScanSupportVersion();
void* WINAPI ScanSupportAlloc(DWORD cb);
void* WINAPI ScanSupportRealloc(void* pv, DWORD cb);
DWORD WINAPI ScanSupportFree(void* pv);

// The room of a caller's item name, without its NUL.
#define SCAN_ITEMNAME_MAX 260

// The name in the ANSI code page into an item name of SCAN_ITEMNAME_MAX + 1
// bytes; empty when it does not convert.
void ScanSupportSetName(char* pszName, const WCHAR* pwszName);
