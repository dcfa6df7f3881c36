// The store's virus-scanning interface: loads the scan DLL named by the
// Pestscan key when it is enabled, gives it the store's support-callback
// table, and scans an attachment whose recorded scan version is older than
// the key's "Version". Callers serialise calls (the store's lock); the
// current item lives per thread for the support callbacks.
#pragma once
#include "../VirusScan.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ScanOutcome {
    bool scanned = false;       // the DLL was called
    uint32_t version = 0;       // the key's version the scan was made under
    bool changed = false;       // replaced or cleaned: data and name below
    std::vector<uint8_t> data;
    std::u16string name;        // new name given through the replace slot, or empty
    long result = 0;
};

class VirusScanInterface {
public:
    ~VirusScanInterface() { Unload(); }
    // recordedVersion -1: never scanned.
    ScanOutcome ScanIfDue(int64_t recordedVersion, std::span<const uint8_t> data, const std::u16string& name);
    void Unload();

private:
    bool EnsureLoaded(const std::string& library, const std::string& parameters);

    HMODULE m_dll = nullptr;
    std::string m_library;
    void* m_client = nullptr;
    HANDLE m_engineMutex = nullptr;
    PFN_DavodIruzInit2 m_init = nullptr;
    PFN_DavodIruzTerm m_term = nullptr;
    PFN_DavodIruzAndClean2 m_clean = nullptr;
};
