// The scan DLLs inside the store: the body-scan DLL CvxBS and the store's
// VSAPI scan DLL CvxVS, both loaded from the folder of the Pestscan
// "Library" value, initialised with the same parameters and engine mutex and
// given the shim's two support tables (body and attachment), whose
// callbacks find their item through the thread map. Bound by the first
// JetInit and unbound by the last JetTerm; a scan holds the pair's lock
// shared (BeginUse, EndUse), so unbinding waits for it.
#pragma once

#include "ScanDllLoad.h"

// The shim's pair: CvxBS is called through DavodIruzAndClean only.
extern ScanDllPair g_scanDlls;

HRESULT BindScanDlls();
HRESULT UnbindScanDlls();

// The nine slots of each table, callable directly for tests.
DavodIruzSupport EseBodySupportTable();
DavodIruzSupport EseAttachSupportTable();
