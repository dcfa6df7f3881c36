// The service account's logon rights on the Exchange server ("log on as a
// service", "log on as a batch job"), added through the server's security
// policy, and taken back by the removal. A right the account did not hold
// before is recorded in the removal record, so that the removal takes back
// only what the installation gave. The account's SID is looked up on this
// machine.
#include "SetupServer.h"
#include "UninstallNames.h"

#include <ntsecapi.h>

#include <vector>

namespace {

constexpr ACCESS_MASK kPolicyAccess = 0x810;  // create account, look up names
constexpr NTSTATUS kStatusAlreadyHeld = NTSTATUS(0xC0000187);

// Whether the account holds the right already.
bool Holds(LSA_HANDLE hPolicy, PSID sid, LPCWSTR pszRight)
{
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG n = 0;
    if (LsaEnumerateAccountRights(hPolicy, sid, &rights, &n) != 0) return false;
    bool held = false;
    for (ULONG i = 0; i < n && !held; ++i)
        held = rights[i].Length == lstrlenW(pszRight) * sizeof(WCHAR) &&
               memcmp(rights[i].Buffer, pszRight, rights[i].Length) == 0;
    LsaFreeMemory(rights);
    return held;
}

enum class Change { Grant, Revoke };

// pbChanged: the right was added (Grant; not held before) or removed (Revoke).
BOOL ChangeLogonRight(LPCSTR pszServer, LPCSTR pszAccount, LPCWSTR pszRight, Change change, bool* pbChanged)
{
    if (pbChanged) *pbChanged = false;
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
        const bool held = Holds(hPolicy, sid.data(), pszRight);
        NTSTATUS status = 0;
        if (change == Change::Grant && !held) status = LsaAddAccountRights(hPolicy, sid.data(), &right, 1);
        if (change == Change::Revoke && held) status = LsaRemoveAccountRights(hPolicy, sid.data(), FALSE, &right, 1);
        bOk = status == 0 || (change == Change::Grant && status == kStatusAlreadyHeld);
        if (pbChanged) *pbChanged = status == 0 && (change == Change::Grant ? !held : held);
    }
    LsaClose(hPolicy);
    return bOk;
}

}  // namespace

BOOL Server::GrantLogonRight(LPCSTR pszServer, LPCSTR pszAccount, LPCSTR pszRight)
{
    wchar_t right[64] = {};
    MultiByteToWideChar(CP_ACP, 0, pszRight, -1, right, 63);
    bool added = false;
    const BOOL bOk = ChangeLogonRight(pszServer, pszAccount, right, Change::Grant, &added);
    // The record exists only in an installation run; elsewhere nothing is written.
    if (added && !m_strUninstallFile.IsEmpty()) WriteUninstallString(CVX_UNINST_RIGHTS, pszRight, pszAccount);
    return bOk;
}

BOOL Server::GrantServiceLogonRight(LPCSTR pszServer, LPCSTR pszAccount)
{
    return GrantLogonRight(pszServer, pszAccount, CVX_UNINST_SERVICE_LOGON);
}

BOOL Server::GrantBatchLogonRight(LPCSTR pszServer, LPCSTR pszAccount)
{
    return GrantLogonRight(pszServer, pszAccount, CVX_UNINST_BATCH_LOGON);
}

BOOL RevokeLogonRight(LPCSTR pszServer, LPCSTR pszAccount, LPCSTR pszRight)
{
    wchar_t right[64] = {};
    MultiByteToWideChar(CP_ACP, 0, pszRight, -1, right, 63);
    return ChangeLogonRight(pszServer, pszAccount, right, Change::Revoke, nullptr);
}
