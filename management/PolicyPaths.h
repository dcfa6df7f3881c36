// Paths the console hands the policy server: the path macros at their start
// ("<SYSTEM_ROOT>\Temp") and the conversion of a drive path into the UNC
// form of this computer (or of the store's cluster name). Plus the two
// registry reads they rest on. Any thread.
#pragma once

#include <windows.h>

#include <afx.h>

BOOL GetConfigDir(CString& strDir);
// The TCP/IP host name, with "." and the (DHCP) domain when there is one.
BOOL GetFullHostName(CString& strName);
// S_OK (output untouched when there is no macro), E_INVALIDARG for a '<'
// elsewhere than at the start or without '>', E_UNEXPECTED for an unknown
// macro or a failed lookup.
HRESULT ExpandPathMacros(LPCSTR pszPath, CString& strOut);
// S_OK converted, S_FALSE switched off ("Marlo_disableUNCconversion").
HRESULT ConvertPathToUNC(LPCSTR pszPath, CString& strOut);
