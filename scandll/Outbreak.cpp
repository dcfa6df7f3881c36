// COBInterface and the outbreak record (see Outbreak.h).
#include "Outbreak.h"
#include "BsTrace.h"
#include "ProcAddress.h"
#include <cstring>
#include <string>

COBInterface::COBInterface()
{
    char szWin[MAX_PATH];
    UINT n = GetWindowsDirectoryA(szWin, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    std::string ini(szWin, n);
    if (ini.back() != '\\')
        ini += '\\';
    ini += "OUTBREAK.INI";
    char szPath[MAX_PATH] = {};
    GetPrivateProfileStringA("OUTBREAK", "OBInstallPath", "", szPath, MAX_PATH, ini.c_str());
    if (!szPath[0])
        return;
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
        m_pfnFree(h);
        return FALSE;
    }
    std::memcpy(p, record.data(), record.size());
    m_pfnUnlock(h);
    m_pfnSubmit(h);
    return TRUE;
}

std::vector<BYTE> BuildOutbreakRecord(const char* pszObject, DWORD dwSize, const char* pszVirus, BOOL bInfected,
                                      BOOL bAltered)
{
    auto wide = [](const char* s) {
        std::wstring w;
        if (s && *s) {
            WCHAR buf[MAX_PATH + 1] = {};
            int n = MultiByteToWideChar(CP_OEMCP, 0, s, -1, buf, MAX_PATH);
            if (n > 0)
                w.assign(buf, static_cast<size_t>(n - 1));
            else
                w.assign(buf, MAX_PATH);  // cut to the first 260 characters
        }
        return w;
    };
    std::wstring object = wide(pszObject), virus = wide(pszVirus);
    // 84 bytes of words, both names with terminators, and the record's
    // trailing byte: 91 with two empty names would be 88 + 3.
    size_t size = 91 + 2 * (object.size() + virus.size());
    std::vector<BYTE> r(size, 0);
    auto put = [&](size_t at, DWORD v) { std::memcpy(&r[at], &v, 4); };
    const wchar_t source[] = L"ZYTCVX";
    for (size_t i = 0; i < 6; ++i) {
        WCHAR c = static_cast<WCHAR>(source[i]);
        std::memcpy(&r[2 * i], &c, 2);
    }
    put(32, 0xFFFFFFFF);
    put(36, 1);
    put(48, 84);
    put(52, dwSize);
    DWORD virusAt = static_cast<DWORD>(84 + 2 * (object.size() + 1));
    put(56, virusAt);
    put(60, bInfected ? 1 : 0);
    put(64, bAltered ? 1 : 0);
    for (size_t i = 0; i < object.size(); ++i) {
        WCHAR c = static_cast<WCHAR>(object[i]);
        std::memcpy(&r[84 + 2 * i], &c, 2);
    }
    for (size_t i = 0; i < virus.size(); ++i) {
        WCHAR c = static_cast<WCHAR>(virus[i]);
        std::memcpy(&r[virusAt + 2 * i], &c, 2);
    }
    return r;
}
