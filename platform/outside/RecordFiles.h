// Helpers of the outside stand-ins that record what they are given in a
// file: the whole file's bytes, a record line appended, and the running
// program's own folder.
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

// Appends one line (CR and LF inside it become blanks) and CR LF to the
// file, made when missing; false when it cannot be written.
inline bool AppendRecordLine(const std::string& path, std::string line)
{
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    BOOL ok = WriteFile(f, line.data(), DWORD(line.size()), &put, nullptr);
    CloseHandle(f);
    return ok != FALSE;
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
