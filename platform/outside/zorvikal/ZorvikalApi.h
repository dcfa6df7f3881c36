// The patch library ZORVIKAL.DLL as its callers bind it by name: three
// exports, C calling convention. UpdateOpen(0) returns nonzero when the
// library is ready; UpdateApply(patch file, source folder, destination
// folder) returns 0 when the patch was applied; UpdateClose() ends the run.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*PFN_UpdateOpen)(int nReserved);
typedef int (*PFN_UpdateApply)(const char* pszPatch, const char* pszSourceFolder, const char* pszDestFolder);
typedef void (*PFN_UpdateClose)(void);

// UpdateApply's failures.
#define ZORVIKAL_E_NOTOPEN 1     // no UpdateOpen before
#define ZORVIKAL_E_PATCH 2       // the patch file cannot be read or is damaged
#define ZORVIKAL_E_SOURCE 3      // a source file is missing or not the one the patch was made from
#define ZORVIKAL_E_RESULT 4      // a result differs from the one the patch names
#define ZORVIKAL_E_WRITE 5       // a result could not be written

#ifdef __cplusplus
}
#endif
