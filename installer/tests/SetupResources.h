// Test support: the set-up resource library as the strings' source of a
// test suite (the DLL loads it from the package; a test from BinDir()).
#pragma once

#include "TestKit.h"

#include <afxwin.h>

inline HMODULE LoadSetupResources()
{
    HMODULE h = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    AfxSetResourceHandle(h);
    return h;
}

inline void FreeSetupResources(HMODULE h)
{
    AfxSetResourceHandle(AfxGetInstanceHandle());
    if (h) FreeLibrary(h);
}
