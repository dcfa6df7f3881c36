// Shared set-up of the window-half tests: the test language DLL, loaded as a
// data file (no code of it runs) and made the resource module.
#pragma once

#include <afxwin.h>

#include <string>

inline std::string CvxTestModuleFolder()
{
    char sz[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, sz, sizeof(sz));
    std::string s(sz);
    return s.substr(0, s.find_last_of('\\') + 1);
}

inline HINSTANCE CvxLoadTestResources()
{
    static HINSTANCE h = [] {
        HINSTANCE hDll = ::LoadLibraryExA((CvxTestModuleFolder() + "MFCT0409.DLL").c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE);
        if (hDll != nullptr) AfxSetResourceHandle(hDll);
        return hDll;
    }();
    return h;
}

// Where screenshots of test windows go (for a person to look at).
inline std::string CvxScreenshotPath(const char* pszName)
{
    std::string dir = CvxTestModuleFolder() + "screenshots";
    ::CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\" + pszName;
}
