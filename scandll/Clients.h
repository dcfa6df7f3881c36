// The clients of a scan DLL built on this code (CvxBS, and CvxVS which links
// it): the module's attach and detach, and the client count over one
// CGScanner per process: the first DavodIruzInit2 loads the engine, the last
// DavodIruzTerm unloads it. Initialisation and termination are serialised by
// the load lock; any thread.
#pragma once

#include "BodyScanApi.h"

class CGScanner;

// The module's DllMain: attach and detach.
BOOL BsDllMain(HINSTANCE hInst, DWORD dwReason);

// 0 on success, -1 on failure (the client block is allocated through the
// support table's allocate slot and freed through its free slot).
LONG BsInitClient(const char* pszInstallPath, const char* pszParameters, DavodIruzSupport* pSupport,
                  HANDLE hEngineMutex, DLLConfig** ppClient);
void BsTermClient(DLLConfig* pClient);

// The process's scanner while a client holds it, else null.
CGScanner* BsScanner();
