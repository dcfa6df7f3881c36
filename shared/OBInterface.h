// COBInterface: the outbreak shared-memory DLL ZytShMem, found through
// "OBInstallPath" of the section "OUTBREAK" of "OUTBREAK.INI" in the Windows
// folder; optional. One class for the body-scan DLL and the store monitor
// worker. Its calls may come from any thread (the outside DLL takes
// concurrent calls).
#pragma once

#include <windows.h>
#include <vector>

class COBInterface {
public:
    COBInterface();
    virtual ~COBInterface();
    COBInterface(const COBInterface&) = delete;
    COBInterface& operator=(const COBInterface&) = delete;

    BOOL IsLoaded() const { return m_bLoaded; }
    // Allocates, fills (record bytes), unlocks and submits one block.
    BOOL Submit(const std::vector<BYTE>& record);

private:
    HMODULE m_hModule = nullptr;
    BOOL m_bLoaded = FALSE;
    int(__cdecl* m_pfnInitialize)() = nullptr;
    void(__cdecl* m_pfnUninitialize)() = nullptr;
    HANDLE(__cdecl* m_pfnAlloc)(UINT, DWORD) = nullptr;
    void*(__cdecl* m_pfnLock)(HANDLE) = nullptr;
    BOOL(__cdecl* m_pfnUnlock)(HANDLE) = nullptr;
    HANDLE(__cdecl* m_pfnFree)(HANDLE) = nullptr;
    int(__cdecl* m_pfnSubmit)(HANDLE) = nullptr;
    FARPROC m_pfnHandle = nullptr, m_pfnReAlloc = nullptr, m_pfnSize = nullptr;
};
