// The Exchange development kit routines the product links statically:
// opening the server's stores and the public-folder tree, finding folders
// by path, finding a profile, making and reading address-book entries of
// the directory, directory listings and the Administrator's extension
// objects. The store, folder, profile and address-book routines call only
// MAPI (mapi32.dll), the others the directory service; any thread that may use the objects
// given may call them. Entry ids and addresses handed out are MAPI buffers.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

// The session's store whose provider (PR_MDB_PROVIDER of the stores table)
// is the Exchange private or public store, opened for writing;
// MAPI_E_NOT_FOUND when the session has none.
HRESULT HrOpenExchangePrivateStore(LPMAPISESSION lpSession, LPMDB* lppMDB);
HRESULT HrOpenExchangePublicStore(LPMAPISESSION lpSession, LPMDB* lppMDB);

// The root of the public-folder tree (PR_IPM_PUBLIC_FOLDERS_ENTRYID) with
// best access; MAPI_E_INVALID_OBJECT when it is not a folder.
HRESULT HrOpenExchangePublicFolders(LPMDB lpPublicStore, LPMAPIFOLDER* lppRootFolder);

// A folder by path below a folder: levels separated by chSep, each the
// display name of a direct subfolder (without case). An empty path names
// the folder itself. MAPI_E_NOT_FOUND when a level is missing.
HRESULT HrMAPIFindSubfolderEx(LPMAPIFOLDER lpRootFolder, CHAR chSep, LPCSTR lpszName, ULONG* lpcbeid,
                              LPENTRYID* lppeid);
inline HRESULT HrMAPIFindSubFolderEx(LPMAPIFOLDER lpRootFolder, CHAR chSep, LPCSTR lpszName, ULONG* lpcbeid,
                                     LPENTRYID* lppeid) {
    return HrMAPIFindSubfolderEx(lpRootFolder, chSep, lpszName, lpcbeid, lppeid);
}

// A folder by path from a store's root; a first level "@PR_..." names a
// folder the store points at ("@PR_IPM_SUBTREE_ENTRYID",
// "@PR_IPM_PUBLIC_FOLDERS_ENTRYID", "@PR_NON_IPM_SUBTREE_ENTRYID",
// "@PR_EFORMS_REGISTRY_ENTRYID", "@PR_IPM_FAVORITES_ENTRYID",
// "@PR_IPM_OUTBOX_ENTRYID", "@PR_IPM_WASTEBASKET_ENTRYID",
// "@PR_IPM_SENTMAIL_ENTRYID"); MAPI_E_NOT_FOUND for any other "@" name.
HRESULT HrMAPIFindFolderEx(LPMDB lpMdb, CHAR chSep, LPCSTR lpszFolderPath, ULONG* lpcbeid, LPENTRYID* lppeid);

// S_OK when a profile of that name exists (without case), MAPI_E_NOT_FOUND
// when none does.
HRESULT HrMAPIProfileExists(LPPROFADMIN lpProfAdmin, LPCSTR lpszProfile);

// The address-book entry id of a directory object by its distinguished
// name ("EX:" in front is allowed); fails as the address book's OpenEntry
// of it fails (MAPI_E_NOT_FOUND for no such object).
HRESULT HrCreateDirEntryIdEx(LPADRBOOK lpAdrBook, LPCSTR lpszAddress, ULONG* lpcbeid, LPENTRYID* lppeid);

// The entry's proxy address of a type ("SMTP"): the primary one (type in
// upper case) or else the first, without the "TYPE:" prefix, in a MAPI
// buffer. MAPI_E_NOT_FOUND when the entry has none of that type.
HRESULT HrGetProxyAddress(LPADRBOOK lpAdrBook, ULONG cbeid, LPENTRYID lpeid, LPCSTR lpszType, LPSTR* lppszAddress);

// Directory listings of the server's directory (lpszServer: one of its
// servers; null or empty: the local one). Each result is a block of
// NUL-terminated texts ended by an empty text, freed with GlobalFree.
// The containers ("Container") below a base DN: its children, or with
// fSubtree its whole subtree; the base itself is not listed.
HRESULT HrEnumContainers(LPCSTR lpszServer, LPCSTR lpszBaseDN, BOOL fSubtree, LPSTR* lppszContainers);
// Objects of the given classes (null-terminated list; none: every class)
// below a base DN, with kEdkExportSubtree its whole subtree: their DNs and,
// in the same order, their "Admin-Display-Name" values (empty without one).
inline constexpr ULONG kEdkExportSubtree = 0x00020000;  // DAPI_EXPORT_SUBTREE
HRESULT HrEnumDirObjects(LPCSTR lpszServer, LPCSTR lpszBaseDN, ULONG ulFlags, LPCSTR* rgpszClasses, LPSTR* lppszDNs,
                         LPSTR* lppszNames);

// Extension objects of the Exchange Administrator: class "Admin-Extension",
// common name extension name + ":" + machine type ("i386", "Alpha", ...),
// in the site's container "/cn=Configuration/cn=Add-Ins". Exists: S_OK, or
// MAPI_E_NOT_FOUND. Install (created, or updated when present) sets
// "Admin-Display-Name", "Admin-Extension-Dll" and "File-Version" (8 bytes:
// the low half, then the high half, little-endian). Install and remove give
// S_OK or E_FAIL (also for a container or common name over 2048
// characters); an unreachable directory or unknown server its error.
HRESULT HrAdminExtensionExists(LPCSTR lpszServer, LPCSTR lpszSiteDN, LPCSTR lpszExtensionName, LPCSTR lpszMachine);
HRESULT HrInstallAdminExtension(LPCSTR lpszServer, LPCSTR lpszSiteDN, LPCSTR lpszDisplayName,
                                LPCSTR lpszExtensionName, DWORD dwFileVersionMS, DWORD dwFileVersionLS,
                                LPCSTR lpszExtensionDll, LPCSTR lpszMachine);
HRESULT HrRemoveAdminExtension(LPCSTR lpszServer, LPCSTR lpszSiteDN, LPCSTR lpszExtensionName, LPCSTR lpszMachine);

// The session's default store (PR_DEFAULT_STORE in its stores table): its
// entry id in a MAPI buffer; MAPI_E_NOT_FOUND when none is marked.
HRESULT HrMAPIFindDefaultMsgStore(LPMAPISESSION lpSession, ULONG* lpcbeid, LPENTRYID* lppeid);
