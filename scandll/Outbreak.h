// The outbreak record of one scanned body, submitted through COBInterface
// (shared/OBInterface.h). Thread-safe: a pure function.
#pragma once

#include <windows.h>
#include "OBInterface.h"
#include <vector>

// The outbreak record of one scanned item (91 bytes and both names).
std::vector<BYTE> BuildOutbreakRecord(const char* pszObject, DWORD dwSize, const char* pszVirus, BOOL bInfected,
                                      BOOL bAltered);
