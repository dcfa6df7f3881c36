// MAPI entry points of the shared layer, bound by name from mapi32.dll (the
// system's MAPI), so programs that never use MAPI do not load it and the
// layer builds against any MAPI of the platform. Thread-safe.
#pragma once

#include <windows.h>

#include <mapix.h>

// MAPIInitialize with version 0 and the given flags; E_FAIL when mapi32.dll
// or the entry cannot be found.
HRESULT CvxMapiInitialize(ULONG ulFlags);
void CvxMapiUninitialize();

// The rest; each returns MAPI_E_CALL_FAILED (or does nothing) when missing.
HRESULT CvxMAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* ppProfAdmin);
HRESULT CvxMAPILogonEx(ULONG_PTR ulUIParam, LPSTR pszProfile, LPSTR pszPassword, ULONG ulFlags,
                       LPMAPISESSION* ppSession);
HRESULT CvxHrQueryAllRows(LPMAPITABLE pTable, LPSPropTagArray pTags, LPSRowSet* ppRows);
void CvxFreeProws(LPSRowSet pRows);
void CvxMAPIFreeBuffer(LPVOID p);
SCODE CvxMAPIAllocateBuffer(ULONG cb, LPVOID* pp);
SCODE CvxMAPIAllocateMore(ULONG cb, LPVOID pObject, LPVOID* pp);
HRESULT CvxHrGetOneProp(LPMAPIPROP pObj, ULONG ulPropTag, LPSPropValue* ppProp);

#define CVX_MAPI_MULTITHREAD_NOTIFICATIONS 0x00000001u
#define CVX_MAPI_NT_SERVICE 0x00010000u
