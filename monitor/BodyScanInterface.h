// CBodyScanInterface: the worker's binding of the scan DLLs (the body-scan
// DLL and the store's scan DLL) around every scan call. Init and Term run
// on the main thread at start and exit.
#pragma once

#include <windows.h>

class CBodyScanInterface {
public:
    static HRESULT Init();
    static void Term();
};
