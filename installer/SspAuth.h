// The credential check of the set-up: CheckUserCredentials answers whether
// a domain, account name and password are valid, by an interactive logon
// and, failing that, by one NTLM exchange played on both sides in this
// process through "security.dll" (the Sspi* layer and its keyed
// collection of conversations). A check that ends as the guest account is
// refused. Checks run one at a time (a process-wide lock); the password is
// never traced and its copies are wiped.
#pragma once

#include <afx.h>

#define SECURITY_WIN32
#include <security.h>

// The conversation records by key (0 the client side, 1 the server side).
struct SspiConversation {
    BOOL bNewConversation;
    CredHandle hCredentials;
    BOOL bHaveCredentials;
    BOOL bHaveContext;
    CtxtHandle hContext;
};

BOOL AddEntry(DWORD dwKey, SspiConversation* pValue);
BOOL GetEntry(DWORD dwKey, SspiConversation** ppValue);
BOOL DeleteEntry(DWORD dwKey, SspiConversation** ppValue);

BOOL SspiLoadPackage(DWORD* pcbMaxToken);
BOOL SspiUnloadPackage();
BOOL SspiOpenConversation(DWORD dwKey);
BOOL SspiCloseConversation(DWORD dwKey);
BOOL SspiClientStep(DWORD dwKey, SEC_WINNT_AUTH_IDENTITY_A* pIdentity, BYTE* pIn, DWORD cbIn, BYTE* pOut,
                    DWORD* pcbOut);
BOOL SspiServerStep(DWORD dwKey, BYTE* pIn, DWORD cbIn, BYTE* pOut, DWORD* pcbOut);
// "DOMAIN\name" of who logged on at the server side of a finished exchange.
BOOL SspiServerUserName(DWORD dwKey, CString& strName);

BOOL IsWindowsNT();
BOOL CheckUserCredentials(LPCSTR pszDomain, LPCSTR pszUser, LPCSTR pszPassword);
