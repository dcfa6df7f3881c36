// The service account's logon rights on the Exchange server ("log on as a
// service", "log on as a batch job"), added through the server's security
// policy. The account's SID is looked up on this machine.
#include "SetupServer.h"

#include <ntsecapi.h>

#include <vector>

namespace {

constexpr ACCESS_MASK kPolicyAccess = 0x810;  // create account, look up names
constexpr NTSTATUS kStatusAlreadyHeld = NTSTATUS(0xC0000187);

BOOL GrantLogonRight(LPCSTR pszServer, LPCSTR pszAccount, LPCWSTR pszRight)
{
    char szAccount[256];
    lstrcpynA(szAccount, pszAccount ? pszAccount : "", sizeof szAccount);
    WCHAR wszServer[256] = {};
    if (pszServer) MultiByteToWideChar(CP_ACP, 0, pszServer, -1, wszServer, 255);
    wszServer[255] = 0;
    LSA_UNICODE_STRING server = {USHORT(lstrlenW(wszServer) * sizeof(WCHAR)), USHORT(sizeof wszServer), wszServer};

    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE hPolicy = nullptr;
    if (LsaOpenPolicy(wszServer[0] ? &server : nullptr, &attributes, kPolicyAccess, &hPolicy) != 0) return FALSE;

    std::vector<BYTE> sid(128);
    std::vector<char> domain(16);
    BOOL bOk = FALSE;
    for (int nTry = 0; nTry < 4; ++nTry) {
        DWORD cbSid = DWORD(sid.size()), cchDomain = DWORD(domain.size());
        SID_NAME_USE use;
        if (LookupAccountNameA(nullptr, szAccount, sid.data(), &cbSid, domain.data(), &cchDomain, &use)) {
            bOk = TRUE;
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || (cbSid <= sid.size() && cchDomain <= domain.size())) break;
        sid.resize(cbSid > sid.size() ? cbSid : sid.size());
        domain.resize(cchDomain > domain.size() ? cchDomain : domain.size());
    }
    if (bOk) {
        LSA_UNICODE_STRING right = {USHORT(lstrlenW(pszRight) * sizeof(WCHAR)),
                                    USHORT((lstrlenW(pszRight) + 1) * sizeof(WCHAR)), const_cast<LPWSTR>(pszRight)};
        NTSTATUS status = LsaAddAccountRights(hPolicy, sid.data(), &right, 1);
        bOk = status == 0 || status == kStatusAlreadyHeld;
    }
    LsaClose(hPolicy);
    return bOk;
}

}  // namespace

BOOL Server::GrantServiceLogonRight(LPCSTR pszServer, LPCSTR pszAccount)
{
    return GrantLogonRight(pszServer, pszAccount, L"SeServiceLogonRight");
}

BOOL Server::GrantBatchLogonRight(LPCSTR pszServer, LPCSTR pszAccount)
{
    return GrantLogonRight(pszServer, pszAccount, L"SeBatchLogonRight");
}
