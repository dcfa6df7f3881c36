// CUpdateDriverBinding: the update driver Drossel32.dll bound once by the
// update service, from its own folder, with its eight entry points by name.
// Built during static initialisation; read-only afterwards, so any thread.
#pragma once

#include "DrosselApi.h"

#include <windows.h>

class CUpdateDriverBinding {
public:
    CUpdateDriverBinding();
    virtual ~CUpdateDriverBinding();
    CUpdateDriverBinding(const CUpdateDriverBinding&) = delete;
    CUpdateDriverBinding& operator=(const CUpdateDriverBinding&) = delete;

    BOOL IsBound() const { return !m_bError; }

    HMODULE m_hModule = nullptr;
    BOOL m_bError = TRUE;
    PFN_NewerDriverDate m_pfnNewerDriverDate = nullptr;
    PFN_PerformUpdate m_pfnPerformUpdate = nullptr;
    PFN_StopUpdate m_pfnStopUpdate = nullptr;
    PFN_ZorvikLoadLibrary m_pfnZorvikLoadLibrary = nullptr;
    PFN_ZorvikUnloadLibrary m_pfnZorvikUnloadLibrary = nullptr;
    PFN_ZorvikLoginFTPSite m_pfnZorvikLoginFTPSite = nullptr;
    PFN_ZorvikLogoutFTPSite m_pfnZorvikLogoutFTPSite = nullptr;
    PFN_ZorvikGetFile m_pfnZorvikGetFile = nullptr;
};
