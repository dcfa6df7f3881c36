// MISCUTIL_: the localised names of the public-folder tree (from the public
// store, cached in the registry), ancestry tests on backslash paths,
// trailing-backslash handling and cropping a text to a length. C calling
// convention, exported by name from the shared layer. Thread-safe.
#pragma once

#include <afx.h>

struct IMAPISession;

extern "C" {
BOOL __cdecl MISCUTIL_GetExchangePublicFoldersText(IMAPISession* pSession, LPSTR pszRoot, LPSTR pszTop,
                                                   LPSTR pszPath);
BOOL __cdecl MISCUTIL_IsFolderChildOfEx(LPCSTR pszFolder, LPCSTR pszParent, BOOL bEqualAllowed);
BOOL __cdecl MISCUTIL_IsFolderChildOf(LPCSTR pszFolder, LPCSTR pszParent);
BOOL __cdecl MISCUTIL_IsFolderEqualOrChildOf(LPCSTR pszFolder, LPCSTR pszParent);
LPSTR __cdecl MISCUTIL_TrailingBackSlash(LPSTR pszText, BOOL bAdd);
ULONG __cdecl MISCUTIL_CropStringToLength(LPSTR pszOut, LPCSTR pszIn, ULONG ulMax);
}
void __cdecl MISCUTIL_TrailingBackSlashCS(CString& str, BOOL bAdd);

// The registry cache of the two names ("Public Folders", "All Public Folders").
BOOL miscutil_CachePFSetValues(LPCSTR pszRoot, LPCSTR pszTop);
BOOL miscutil_CachePFGetValues(LPSTR pszRoot, LPSTR pszTop);
