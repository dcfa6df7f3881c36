// What cvxwin32 offers beside the Win32 functions it replaces (those keep
// their names and are declared by <windows.h>): the own-computer UNC mapping
// for code that needs the mapped path itself. All functions are thread-safe.
#pragma once
#include <windows.h>

extern "C" {

// Maps the local computer's own UNC forms ("\\NAME\mailslot\x",
// "\\NAME\pipe\x", "\\NAME\C$\rest", "\\NAME\ADMIN$\rest", "\\NAME\SHARE\rest" for a
// share of the server service's Shares key; NAME being the
// computer name, its DNS name or ".", in any case) to local names. Any other
// path is copied unchanged. Returns ERROR_SUCCESS, ERROR_BAD_NETPATH for
// another computer's UNC path, ERROR_INSUFFICIENT_BUFFER (*pcchNeeded set,
// with the NUL) or ERROR_INVALID_PARAMETER.
DWORD WINAPI CvxMapOwnUncPath(LPCSTR pszPath, LPSTR pszOut, DWORD cchOut, LPDWORD pcchNeeded);

// TRUE when pszName (with or without leading backslashes) names this
// computer: its NetBIOS name, DNS host name, full DNS name or ".".
BOOL WINAPI CvxIsOwnComputerName(LPCSTR pszName);
}
