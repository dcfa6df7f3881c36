// Folder access lists kept beside Wine's (FolderSecurity.cpp), for the other
// replaced file functions: a folder made with a descriptor keeps its DACL, a
// removed one loses it.
#pragma once
#include <windows.h>

// Keeps the DACL of sd (when it has one) for the folder at path.
void CvxKeepFolderSecurity(LPCSTR path, PSECURITY_DESCRIPTOR sd);
void CvxForgetFolderSecurity(LPCSTR path);
