// The directory API as the set-up binds it: by name, from the dapi.dll that
// CCvxSetupApp::Initialise loaded, so the DLL loads on a computer without
// it. One binder per use; thread-safe as the functions themselves.
#pragma once

#include "ProcAddress.h"

#include <afx.h>

#include <dapi.h>

struct SetupDapi {
    decltype(&DAPIGetSiteInfoA) pfnGetSiteInfo = nullptr;
    decltype(&DAPIStartA) pfnStart = nullptr;
    decltype(&DAPIReadA) pfnRead = nullptr;
    decltype(&DAPIWriteA) pfnWrite = nullptr;
    decltype(&DAPIEnd) pfnEnd = nullptr;
    decltype(&DAPIFreeMemory) pfnFree = nullptr;

    explicit SetupDapi(HMODULE h)
    {
        pfnGetSiteInfo = GetProcAddressAs<decltype(pfnGetSiteInfo)>(h, "DAPIGetSiteInfoA");
        pfnStart = GetProcAddressAs<decltype(pfnStart)>(h, "DAPIStartA");
        pfnRead = GetProcAddressAs<decltype(pfnRead)>(h, "DAPIReadA");
        pfnWrite = GetProcAddressAs<decltype(pfnWrite)>(h, "DAPIWriteA");
        pfnEnd = GetProcAddressAs<decltype(pfnEnd)>(h, "DAPIEnd");
        pfnFree = GetProcAddressAs<decltype(pfnFree)>(h, "DAPIFreeMemory");
    }
    bool Bound() const { return pfnGetSiteInfo && pfnStart && pfnRead && pfnWrite && pfnEnd && pfnFree; }
    void Free(void* p) const
    {
        if (p) pfnFree(p);
    }
};

// The four attributes the set-up reads of an object whose security
// descriptor it looks at, each an 8-bit text with its length; the fourth
// is "NT-Security-Descriptor".
class SdAttributeList {
public:
    explicit SdAttributeList(LPCSTR pszNamingAttribute);
    PDAPI_ENTRY Entry() { return &m_entry; }

private:
    CString m_names[4];
    ATT_VALUE m_values[4] = {};
    DAPI_ENTRY m_entry = {};
};
