// Helpers of the outside stand-ins that record what they are given in a
// file: the whole file's bytes, and the running program's own folder.
// Header only; any thread.
#pragma once

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace outside {

// The file's bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The running program's folder, without a trailing backslash.
inline std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.rfind('\\'));
}

} // namespace outside
