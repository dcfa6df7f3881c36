// The peers tools/ftpd starts around a test: where they are and what the
// server holds.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "TestKit.h"

#include <cstdlib>
#include <string>

namespace ftppeer {

inline std::string Env(const char* pszName)
{
    const char* p = std::getenv(pszName);
    return p ? p : "";
}

inline std::string Host() { return Env("CVX_FTP_HOST"); }
inline std::string Root() { return Env("CVX_FTP_ROOT"); }

inline std::string ReadFile(const std::string& strPath) { return testkit::ReadWholeFile(strPath); }

// A fresh empty folder under the temporary folder, with a trailing backslash.
inline std::string FreshFolder(const char* pszName) { return testkit::NewFolder(pszName); }

inline bool Exists(const std::string& strPath) { return testkit::FileExists(strPath); }

struct WinsockUp {
    WinsockUp()
    {
        WSADATA wd;
        WSAStartup(MAKEWORD(2, 2), &wd);
    }
    ~WinsockUp() { WSACleanup(); }
};

} // namespace ftppeer
