// What the stand-in scan DLL of the shim's tests records (see FakeScanDll.cpp).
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
};

typedef FakeScanRecord*(WINAPI* PFN_FakeScanRecordOf)();
typedef void(WINAPI* PFN_FakeScanSetInitResult)(LONG);
