// The archive library TORARCHIV.DLL as the update driver binds it: six
// entry points by name (callee-pops) over a work space and a find record
// that the caller zeroes and keeps. One definition for the library and its
// callers; one work space serves one thread at a time.
#pragma once

#include <windows.h>

extern "C" {

enum : DWORD { TORARC_WORKSPACE_SIZE = 1088, TORARC_FIND_SIZE = 20 };

// Find results: a member is current, no further member, an error.
enum : int { TORARC_FOUND = 0, TORARC_NOMORE = 1, TORARC_ERROR = 2 };

// Non-zero: the work space is prepared for the archive.
typedef int(WINAPI* PFN_torArcSetWorkSpace)(void* pWorkSpace, const char* pszArchive);
// Non-zero: the archive is open and its directory read.
typedef int(WINAPI* PFN_torArcOpenArch)(void* pWorkSpace, void* pFind, const char* pszArchive);
typedef int(WINAPI* PFN_torArcFindFirst)(void* pWorkSpace, void* pFind);
typedef int(WINAPI* PFN_torArcFindNext)(void* pWorkSpace, void* pFind);
// Non-zero: the current member was written into the folder under its name.
typedef int(WINAPI* PFN_torArcExtract)(void* pWorkSpace, void* pFind, const char* pszFolder);
typedef int(WINAPI* PFN_torArcCloseArch)(void* pWorkSpace);

}  // extern "C"
