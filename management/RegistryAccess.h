// What the configuration wrapper's registry methods may reach: keys under
// HKEY_LOCAL_MACHINE that are one of the product's four (the product key,
// its Update key, the store's Pestscan key, the log database's key), and only
// for a caller that the server's access permission admits. Main thread.
#pragma once

#include <windows.h>

// A predefined root key given as its 32-bit number (0x80000002 is
// HKEY_LOCAL_MACHINE; sign-extended as the handles are on 64-bit builds).
inline HKEY RootKey(DWORD dwKey) { return HKEY(LONG_PTR(LONG(dwKey))); }

// S_OK, or E_ACCESSDENIED for another root or key.
HRESULT CheckRegistryKey(DWORD dwKey, LPCSTR pszSubkey);
// S_OK when the calling client (impersonated; an in-process caller: this
// process) is granted COM's execute right by the AppID's "AccessPermission"
// (else by the machine's administrators and local system only);
// E_ACCESSDENIED otherwise.
HRESULT CheckCallerAccess();

// The registry setters of both wrappers (configuration and task): the key
// and caller checks above, then the value written (the key created first
// when fCreate is not 0).
HRESULT PolicySetRegDWORDValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, DWORD dwValue, LONG fCreate);
HRESULT PolicySetRegSTRINGValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, LPWSTR pszwValue, LONG fCreate);
HRESULT PolicySetRegBINARYValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BYTE* pbValue, DWORD dwSize,
                                LONG fCreate);
