// What the stand-in scan DLL of the callers' tests records (see FakeScanDll.cpp).
#pragma once

#include "../../platform/exchange/VirusScan.h"

struct FakeScanRecord {
    char szLibrary[300];
    char szParameters[300];
    DavodIruzSupport* pSupport;
    HANDLE hMutex;
    void* pClient;
    void* pTermClient;
    int nInits;
    int nTerms;
    LONG lInitResult;
    // When a name is set, DavodIruzAndClean2 replaces the item under that
    // name with cbReplacement bytes of 'R' and answers "replaced".
    WCHAR szReplaceName[80];
    DWORD cbReplacement;
    int nScans;
    // The last scanned item's size as the size slot gave it, and the bytes
    // the read slot gave up to its end.
    DWORD cbSize;
    DWORD cbRead;
};

typedef FakeScanRecord*(WINAPI* PFN_FakeScanRecordOf)();
typedef void(WINAPI* PFN_FakeScanSetInitResult)(LONG);
