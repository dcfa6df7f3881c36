// Loading of the scan DLLs (the body-scan DLL and the store's VSAPI scan DLL)
// by their callers, the ESE shim and the store monitor worker: the store's
// Pestscan values and the load of one DLL from the folder of "Library" with
// its entry points. Any thread; no state of its own.
#pragma once

#include <windows.h>

#include <string>

struct PestscanValues {
    bool bKeyOpened = false;   // the Pestscan key exists
    bool bLibraryRead = false; // "Library" could be read
    DWORD dwLibraryError = 0;  // why it could not
    std::string library;       // at most 261 bytes
    std::string parameters;    // "" when "Parameters" cannot be read
};

PestscanValues ReadPestscanValues();

// Drive and folder of a library path ("" for a bare name).
std::string ScanDllFolder(const std::string& library);

// Loads folder + file (the bare file name from the search order when the
// folder is empty) and resolves the names into entries. On any failure the
// module is freed, the handle and entries are cleared and the result is the
// HRESULT of the last error. A module already loaded is left as it is.
HRESULT LoadScanDllEntries(const std::string& folder, const char* pszFile, HMODULE& hModule,
                           const char* const* ppszNames, FARPROC* pEntries, int nEntries);
