// The support-table slots every scan-DLL caller shares (see ScanSupport.h).
#include "ScanSupport.h"

// Serves scan DLLs' memory requests from the process heap, so a block from one slot can be resized
// or freed through the others.
DWORD WINAPI ScanSupportVersion() { return 1; }

void* WINAPI ScanSupportAlloc(DWORD cb) { return HeapAlloc(GetProcessHeap(), 0, cb); }

void* WINAPI ScanSupportRealloc(void* pv, DWORD cb)
{
    // HeapReAlloc needs an existing block, so a null pointer becomes a first allocation.
    return pv ? HeapReAlloc(GetProcessHeap(), 0, pv, cb) : HeapAlloc(GetProcessHeap(), 0, cb);
}

DWORD WINAPI ScanSupportFree(void* pv) { return pv ? HeapFree(GetProcessHeap(), 0, pv) : FALSE; }

void ScanSupportSetName(char* pszName, const WCHAR* pwszName)
{
    // Length -1 converts the NUL too; a name too long for the buffer fails and ends up empty, not
    // cut.
    if (!WideCharToMultiByte(CP_ACP, 0, pwszName, -1, pszName, SCAN_ITEMNAME_MAX + 1, nullptr, nullptr))
        pszName[0] = 0;
    pszName[SCAN_ITEMNAME_MAX] = 0;
}
