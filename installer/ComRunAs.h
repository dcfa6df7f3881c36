// The policy server's run-as identity (ComRunAs.cpp): the password kept as
// the LSA private data "SCM:" and the AppID in brace form, the account read
// from the AppID's "RunAs". Flat; installer thread only.
#pragma once

#include <windows.h>

#include <ntsecapi.h>

// Length and maximum length both the characters and the terminating zero,
// in bytes.
void InitLsaString(PLSA_UNICODE_STRING pString, LPCWSTR pszText);
// The LSA status: that of opening the policy, else that of storing; a null
// password deletes the secret.
NTSTATUS SetCOMRunAsPassword(REFGUID appId, LPCWSTR pszPassword);
// A Win32 error; both outputs LocalAlloc'd (freed with LocalFree), the
// account null when the AppID has no "RunAs"; both null on failure.
DWORD GetCOMRunAsAccountInformation(REFGUID appId, LPWSTR* ppszAccount, LPWSTR* ppszPassword);
// The removal's half of the policy server's registration
// (PolicyServerSetup.cpp): the run-as secret deleted, the server and its
// proxy DLL in the program folder unregistered, the AppID key gone. The
// first failure, else 0.
HRESULT UnregisterPolicyServer(LPCSTR pszProgramFolder);
