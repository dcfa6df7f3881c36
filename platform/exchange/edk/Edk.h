// The Exchange development kit routines the product links statically:
// making and reading address-book entries of the directory, and directory
// listings. The address-book routines call only MAPI (mapi32.dll), the
// listings the directory service; any thread that may use the objects
// given may call them. Entry ids and addresses handed out are MAPI buffers.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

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
