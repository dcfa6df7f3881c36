// What the package tests share: Wine's msiexec run over the built package
// with a verbose log, the set-up's temporary folder, the service account,
// a file's access list.
#pragma once

#include "TestKit.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace packagekit {

// The access list of a file or folder in the string form; empty when it
// cannot be read.
inline std::string DaclOf(const std::string& path)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return "";
    LPSTR text = nullptr;
    std::string out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

// A package of the build.
inline std::string Package(const char* name = "Corvane.msi") { return testkit::BinDir() + name; }

// The service account: this machine's own user.
inline std::string User()
{
    char user[256];
    DWORD cch = sizeof user;
    if (!GetUserNameA(user, &cch)) return "";
    return user;
}

// The temporary folder, with its closing backslash: the set-up and the
// removal keep their logs there.
inline std::string TempFolder()
{
    char buf[MAX_PATH];
    GetTempPathA(MAX_PATH, buf);
    return buf;
}

// Runs "msiexec <args> /qn" with a verbose log and returns its exit code;
// the log is read into *pLog.
inline int RunMsiexec(const std::string& args, std::string* pLog)
{
    const std::string log = testkit::NewFolder("msilog") + "msi.log";
    auto r = testkit::RunCaptured("msiexec " + args + " /qn /l*v \"" + log + "\"", 240000);
    *pLog = testkit::ReadWholeFile(log);
    return r.exitCode;
}

}  // namespace packagekit
