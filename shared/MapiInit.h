// MAPI initialisation of the configuration model, bound by name from
// mapi32.dll (the system's MAPI), so programs that never load a
// configuration do not need MAPI. Thread-safe.
#pragma once

#include <windows.h>

// MAPIInitialize with version 0 and the given flags; E_FAIL when mapi32.dll
// or the entry cannot be found.
HRESULT CvxMapiInitialize(ULONG ulFlags);
void CvxMapiUninitialize();

#define CVX_MAPI_MULTITHREAD_NOTIFICATIONS 0x00000001u
#define CVX_MAPI_NT_SERVICE 0x00010000u
