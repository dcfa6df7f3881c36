// ZYTdb_ins.dll: the log database's schema library, as far as the set-up
// relies on it. The set-up finds it through the "SchemaDLL" value of the
// LogDB shared-components key, loads it by that path and calls its two
// entries with the quarantine database's path. Any thread.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Both answer TRUE on success and 0 on failure (GetLastError tells why).
// DoCreateDatabase makes a new, empty database at the path (its folder is
// created when missing); an existing file is left alone and refused.
// DoCheckDatabase accepts only a file that is such a database.
typedef BOOL(WINAPI* PFN_ZYTDB_CREATE)(LPCWSTR pszPath);
typedef BOOL(WINAPI* PFN_ZYTDB_CHECK)(LPCWSTR pszPath);
BOOL WINAPI DoCreateDatabase(LPCWSTR pszPath);
BOOL WINAPI DoCheckDatabase(LPCWSTR pszPath);

#ifdef __cplusplus
}
#endif

// The library's file name and its exports' names.
#define ZYTDB_SCHEMA_DLL "ZYTdb_ins.dll"
#define ZYTDB_CREATE_ENTRY "DoCreateDatabase"
#define ZYTDB_CHECK_ENTRY "DoCheckDatabase"
// The first bytes of a database file the library made.
#define ZYTDB_SIGNATURE "ZYTQDB\x1a\x01"
