// DirExists: whether a folder exists, creating it and its missing parents
// first when asked. Traces through DIAGTRACE. Any thread.
#pragma once

#include <windows.h>

BOOL DirExists(const char* pszPath, BOOL bCreate);
