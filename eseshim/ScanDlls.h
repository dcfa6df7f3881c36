// The scan DLLs inside the store: the body-scan DLL CvxBS and the store's
// VSAPI scan DLL CvxVS, both loaded from the folder of the Pestscan
// "Library" value, initialised with the same parameters and engine mutex and
// given the shim's two support tables (body and attachment), whose
// callbacks find their item through the thread map. Bound by the first
// JetInit and unbound by the last JetTerm; a scan holds the binding shared
// between BeginScanDllUse and EndScanDllUse, so unbinding waits for it.
#pragma once

#include "BodyScanApi.h"
#include "ScanDllLoad.h"

struct ScanDllBinding {
    HMODULE hBodyScan = nullptr;
    PFN_BsDavodIruzInit2 pfnBsInit2 = nullptr;
    PFN_BsDavodIruzTerm pfnBsTerm = nullptr;
    PFN_BsDavodIruzAndClean pfnBsAndClean = nullptr;
    PFN_BsGetBodyScanFlags pfnBsGetBodyScanFlags = nullptr;
    DLLConfig* pBodyConfig = nullptr;

    HMODULE hStoreScan = nullptr;
    PFN_DavodIruzInit2 pfnVsInit2 = nullptr;
    PFN_DavodIruzTerm pfnVsTerm = nullptr;
    PFN_DavodIruzAndClean2 pfnVsAndClean2 = nullptr;
    void* pStoreConfig = nullptr;

    HANDLE hEngineMutex = nullptr;
    DavodIruzSupport bodySupport{};
    DavodIruzSupport attachSupport{};
    BOOL bBodyInitialised = FALSE;   // only an initialised client is ended
    BOOL bStoreInitialised = FALSE;
};
extern ScanDllBinding g_scanDlls;

HRESULT BindScanDlls();
HRESULT UnbindScanDlls();
HRESULT LoadBodyScanDll();
HRESULT LoadStoreScanDll();

// A scan call's hold on the binding (shared; the unbinding takes it whole).
void BeginScanDllUse();
void EndScanDllUse();

// The nine slots of each table, callable directly for tests.
DavodIruzSupport EseBodySupportTable();
DavodIruzSupport EseAttachSupportTable();
