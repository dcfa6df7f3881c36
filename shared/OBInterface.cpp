// COBInterface (see OBInterface.h).
#include "OBInterface.h"
#include "ProcAddress.h"
#include <cstring>
#include <string>

// Every early return leaves m_bLoaded FALSE, so construction still succeeds and Submit then just
// returns FALSE.
COBInterface::COBInterface()
{
    char szWin[MAX_PATH];
    UINT n = GetWindowsDirectoryA(szWin, MAX_PATH);
    // Zero means failure; a value of MAX_PATH or more is the size needed, in which case szWin
    // holds no usable path.
    if (n == 0 || n >= MAX_PATH)
        return;
    std::string ini(szWin, n);
    // Only a root folder such as "C:\" comes back with its backslash; "C:\WINDOWS" needs one
    // added.
    if (ini.back() != '\\')
        ini += '\\';
    ini += "OUTBREAK.INI";
    char szPath[MAX_PATH] = {};
    GetPrivateProfileStringA("OUTBREAK", "OBInstallPath", "", szPath, MAX_PATH, ini.c_str());
    if (!szPath[0])
        return;
    // No separator is inserted, so the configured path must end in a backslash: "C:\OB\" gives
    // "C:\OB\ZytShMem.dll".
    std::string dll = std::string(szPath) + "ZytShMem.dll";
    m_hModule = LoadLibraryA(dll.c_str());
    if (!m_hModule)
        return;
    auto get = [&](const char* name) { return GetProcAddress(m_hModule, name); };
    m_pfnInitialize = GetProcAddressAs<int(__cdecl*)()>(m_hModule, "PP_Initialize");
    m_pfnUninitialize = GetProcAddressAs<void(__cdecl*)()>(m_hModule, "PP_Uninitialize");
    m_pfnAlloc = GetProcAddressAs<HANDLE(__cdecl*)(UINT, DWORD)>(m_hModule, "ZytMemAlloc");
    m_pfnLock = GetProcAddressAs<void*(__cdecl*)(HANDLE)>(m_hModule, "ZytMemLock");
    m_pfnUnlock = GetProcAddressAs<BOOL(__cdecl*)(HANDLE)>(m_hModule, "ZytMemUnlock");
    m_pfnFree = GetProcAddressAs<HANDLE(__cdecl*)(HANDLE)>(m_hModule, "ZytMemFree");
    m_pfnSubmit = GetProcAddressAs<int(__cdecl*)(HANDLE)>(m_hModule, "PP_SubmitNewData");
    m_pfnHandle = get("ZytMemHandle");
    m_pfnReAlloc = get("ZytMemReAlloc");
    m_pfnSize = get("ZytMemSize");
    // The && chain calls m_pfnInitialize last, only once all ten exports were found; a non-zero
    // result counts as success.
    if (m_pfnInitialize && m_pfnUninitialize && m_pfnAlloc && m_pfnLock && m_pfnUnlock && m_pfnFree && m_pfnSubmit &&
        m_pfnHandle && m_pfnReAlloc && m_pfnSize && m_pfnInitialize() != 0) {
        m_bLoaded = TRUE;
        return;
    }
    FreeLibrary(m_hModule);
    m_hModule = nullptr;
}

COBInterface::~COBInterface()
{
    if (m_bLoaded) {
        // Must come before FreeLibrary, because the function lives in that module.
        m_pfnUninitialize();
        FreeLibrary(m_hModule);
    }
}

BOOL COBInterface::Submit(const std::vector<BYTE>& record)
{
    if (!m_bLoaded)
        return FALSE;
    HANDLE h = m_pfnAlloc(0, static_cast<DWORD>(record.size()));
    if (!h)
        return FALSE;
    void* p = m_pfnLock(h);
    if (!p) {
        // The block has not been submitted yet, so it is released here.
        m_pfnFree(h);
        return FALSE;
    }
    std::memcpy(p, record.data(), record.size());
    m_pfnUnlock(h);
    m_pfnSubmit(h);
    // TRUE means the block was handed over; what m_pfnSubmit returned is not passed on.
    return TRUE;
}
