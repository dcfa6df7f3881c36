// Folders the shim's tests work in: the build's program folder, the system
// folder and fresh temporary folders.
#pragma once

#include <windows.h>

#include <string>

inline std::string BinFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(0, p.rfind('\\') + 1);
}

inline std::string SystemFolder()
{
    char path[MAX_PATH];
    GetSystemDirectoryA(path, MAX_PATH);
    return std::string(path) + "\\";
}

// A new folder below the temporary folder, ending in "\".
inline std::string NewFolder(const char* stem)
{
    static int n = 0;
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string d = std::string(tmp) + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) + "\\";
    CreateDirectoryA(d.c_str(), nullptr);
    return d;
}
