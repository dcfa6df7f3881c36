// The peers tools/ftpd starts around a test: where they are and what the
// server holds.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace ftppeer {

inline std::string Env(const char* pszName)
{
    const char* p = std::getenv(pszName);
    return p ? p : "";
}

inline std::string Host() { return Env("CVX_FTP_HOST"); }
inline std::string Root() { return Env("CVX_FTP_ROOT"); }

inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A fresh empty folder under the temporary folder, with a trailing backslash.
inline std::string FreshFolder(const char* pszName)
{
    char sz[MAX_PATH];
    GetTempPathA(sizeof sz, sz);
    std::string strFolder = std::string(sz) + pszName + "\\";
    CreateDirectoryA(strFolder.c_str(), nullptr);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((strFolder + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((strFolder + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    return strFolder;
}

inline bool Exists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct WinsockUp {
    WinsockUp()
    {
        WSADATA wd;
        WSAStartup(MAKEWORD(2, 2), &wd);
    }
    ~WinsockUp() { WSACleanup(); }
};

} // namespace ftppeer
