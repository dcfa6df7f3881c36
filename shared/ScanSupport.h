// The slots that every caller of the scan DLLs (the ESE shim, the store
// monitor worker, the DLL tests' caller) fills alike in each of its support
// tables: the version, the three on the process heap, the item name a
// replace slot sets and the replace slot's rule. Any thread; no state of
// their own. The item's bytes and their slots: ScanItemBuffer.h.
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

// The replace slot's rule for every item: a name that starts with '0' only
// renames the item (to the rest of the name); any other name empties the
// item through empty() first (false: the slot answers 1) and becomes its
// name. setName(const WCHAR*) keeps the new name.
template <class Empty, class SetName> DWORD ScanSupportReplace(const WCHAR* pwszName, Empty empty, SetName setName)
{
    if (!pwszName) return 1;
    if (pwszName[0] == L'0') {
        setName(pwszName + 1);
        return 0;
    }
    if (!empty()) return 1;
    setName(pwszName);
    return 0;
}
