// The administrators-only mailslot (see AdminOnlyMailslot.h).
#include "AdminOnlyMailslot.h"

#include <sddl.h>

// Builds an access list as SDDL text and creates a mailslot under it. The list starts with local
// system and Administrators; the process's own account joins when its token can be read and it
// isn't local system, which already has an entry. If that lookup fails, the shorter list is used.
std::string CvxAdminOnlySddl()
{
    std::string sddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return sddl;
    // The SID that TOKEN_USER points to lies behind it in this buffer.
    BYTE buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD cb = 0;
    LPSTR pszSid = nullptr;
    if (GetTokenInformation(hToken, TokenUser, buf, sizeof buf, &cb) &&
        !IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, WinLocalSystemSid) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &pszSid)) {
        sddl += std::string("(A;;GA;;;") + pszSid + ")";
        LocalFree(pszSid);
    }
    CloseHandle(hToken);
    return sddl;
}

HANDLE CvxCreateAdminOnlyMailslot(LPCSTR pszName, DWORD dwMaxMessage, DWORD dwReadTimeout)
{
    PSECURITY_DESCRIPTOR pSD = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(CvxAdminOnlySddl().c_str(), SDDL_REVISION_1, &pSD,
                                                              nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa{sizeof sa, pSD, FALSE};
    HANDLE h = CreateMailslotA(pszName, dwMaxMessage, dwReadTimeout, &sa);
    // LocalFree may change the last error, so CreateMailslotA's code is kept across it.
    DWORD e = GetLastError();
    LocalFree(pSD);
    SetLastError(e);
    return h;
}
