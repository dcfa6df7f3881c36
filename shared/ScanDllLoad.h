// Loading of the scan DLLs (the body-scan DLL and the store's VSAPI scan DLL)
// by their callers, the ESE shim, the store monitor worker and the DLL tests:
// the store's Pestscan values, the load of one DLL from the folder of
// "Library" with its entry points, and the pair of both DLLs with its engine
// mutex, its support tables and the lock a scan call holds on it. The free
// functions run on any thread with no state of their own; a ScanDllPair is
// bound and unbound by its owner with its lock taken whole.
#pragma once

#include <windows.h>

#include "BodyScanApi.h"

#include <shared_mutex>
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

inline constexpr char kBodyScanFile[] = "CVXBS.DLL";
inline constexpr char kStoreScanFile[] = "CVXVS.DLL";

// The body-scan DLL and its entries; Load resolves every one or none.
struct BodyScanDll {
    HMODULE hModule = nullptr;
    PFN_BsDavodIruzInit2 pfnInit2 = nullptr;
    PFN_BsDavodIruzTerm pfnTerm = nullptr;
    PFN_BsDavodIruzAndClean pfnAndClean = nullptr;
    PFN_BsDavodIruzAndClean2 pfnAndClean2 = nullptr;
    PFN_BsGetBodyScanFlags pfnGetBodyScanFlags = nullptr;
    // folder + pszFile, as LoadScanDllEntries. Without bAndClean2 the DLL
    // need not export DavodIruzAndClean2 (the ESE shim calls only
    // DavodIruzAndClean), and pfnAndClean2 stays empty.
    HRESULT Load(const std::string& folder, const char* pszFile = kBodyScanFile, bool bAndClean2 = true);
};

// The store's scan DLL and its entries; Load resolves every one or none.
struct StoreScanDll {
    HMODULE hModule = nullptr;
    PFN_DavodIruzInit2 pfnInit2 = nullptr;
    PFN_DavodIruzTerm pfnTerm = nullptr;
    PFN_DavodIruzAndClean2 pfnAndClean2 = nullptr;
    HRESULT Load(const std::string& folder, const char* pszFile = kStoreScanFile);
};

// Both DLLs of one caller, initialised with the same install path,
// parameters and engine mutex, each with its own support table. A scan call
// holds the lock (shared or whole, as the caller serialises its scans);
// Release runs with the lock held whole, so no call is in flight.
class ScanDllPair {
public:
    BodyScanDll body;
    StoreScanDll store;
    HANDLE hEngineMutex = nullptr;
    DavodIruzSupport bodySupport{};
    DavodIruzSupport storeSupport{};
    DLLConfig* pBodyConfig = nullptr;
    void* pStoreConfig = nullptr;
    bool bBodyInit = false;  // only an initialised client is ended
    bool bStoreInit = false;

    // The unnamed engine mutex both DLLs share.
    HRESULT CreateEngineMutex();
    // With both DLLs loaded: the body-scan client, then the store's; E_FAIL
    // when one refuses (bBodyInit tells which).
    HRESULT InitClients(const std::string& library, const std::string& parameters, const DavodIruzSupport& bodyTable,
                        const DavodIruzSupport& storeTable);
    // Ends the initialised clients (an exception from a DLL passes through,
    // leaving the pair as it was), frees both DLLs and the mutex and clears
    // the pair; the client pointers are cleared only when bClearClients.
    void Release(bool bClearClients = true);

    void BeginUse() { m_use.lock_shared(); }
    void EndUse() { m_use.unlock_shared(); }
    void LockWhole() { m_use.lock(); }
    // Up to cTries attempts dwWait ms apart; false when a call still holds it.
    bool TryLockWhole(int cTries, DWORD dwWait);
    void UnlockWhole() { m_use.unlock(); }

private:
    std::shared_mutex m_use;
};
