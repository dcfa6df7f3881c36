// The update driver's binding: see UpdateDriverBinding.h.
#include "UpdateDriverBinding.h"

#include "ProcAddress.h"

#include <cstring>
#include <string>

// Takes the entry points by name from the DLL beside the running program. m_bError starts as TRUE
// and falls only when every pointer was found, so each early return leaves IsBound() false.
CUpdateDriverBinding::CUpdateDriverBinding()
{
    char szPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    // On truncation GetModuleFileNameA returns the buffer size, so a cut path ends here instead of
    // yielding a wrong folder.
    if (n == 0 || n >= sizeof szPath) return;
    std::string path(szPath, n);
    // Keeps the backslash: "C:\A\svc.exe" becomes "C:\A\drossel32.dll".
    path = path.substr(0, path.find_last_of('\\') + 1) + "drossel32.dll";
    m_hModule = LoadLibraryA(path.c_str());
    if (!m_hModule) return;
    m_pfnPerformUpdate = GetProcAddressAs<PFN_PerformUpdate>(m_hModule, "PerformUpdate");
    m_pfnStopUpdate = GetProcAddressAs<PFN_StopUpdate>(m_hModule, "StopUpdate");
    m_pfnNewerDriverDate = GetProcAddressAs<PFN_NewerDriverDate>(m_hModule, "NewerDriverDate");
    m_pfnZorvikLoadLibrary = GetProcAddressAs<PFN_ZorvikLoadLibrary>(m_hModule, "ZorvikLoadLibrary");
    m_pfnZorvikUnloadLibrary = GetProcAddressAs<PFN_ZorvikUnloadLibrary>(m_hModule, "ZorvikUnloadLibrary");
    m_pfnZorvikLoginFTPSite = GetProcAddressAs<PFN_ZorvikLoginFTPSite>(m_hModule, "ZorvikLoginFTPSite");
    m_pfnZorvikLogoutFTPSite = GetProcAddressAs<PFN_ZorvikLogoutFTPSite>(m_hModule, "ZorvikLogoutFTPSite");
    m_pfnZorvikGetFile = GetProcAddressAs<PFN_ZorvikGetFile>(m_hModule, "ZorvikGetFile");
    // One missing export marks the whole binding as failed, although the module stays loaded and
    // the pointers that were found stay set.
    m_bError = !(m_pfnPerformUpdate && m_pfnStopUpdate && m_pfnNewerDriverDate && m_pfnZorvikLoadLibrary &&
                 m_pfnZorvikUnloadLibrary && m_pfnZorvikLoginFTPSite && m_pfnZorvikLogoutFTPSite && m_pfnZorvikGetFile);
}

CUpdateDriverBinding::~CUpdateDriverBinding()
{
    if (m_hModule) FreeLibrary(m_hModule);
}
