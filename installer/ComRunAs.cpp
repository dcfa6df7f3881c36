// The policy server's DCOM identity and security: its run-as account in the
// AppID key and the account's password as LSA private data "SCM:{AppID}"
// (the password goes nowhere else: never to a trace, a log or a property),
// and the AppID's launch and access permissions (the administrators, the
// local system and the service account, each with COM's execute right).
// Flat helpers and two Server steps; installer thread only.
#include "ComRunAs.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "PolicyServerId.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "resource.h"

#include <ntsecapi.h>
#include <objbase.h>

#include <cwchar>
#include <vector>

namespace {

constexpr char kModule[] = "CvxSetup";
constexpr DWORD kComRightsExecute = 1;
// The list needs 8 bytes for its header, 24 for the administrators' entry and 20 for the local
// system's, 52 in all. The largest possible SID has 68 bytes and its entry 76, so a list with the
// account needs at most 128 and fits the larger size. Both sizes are multiples of four, as
// InitializeAcl requires. Another entry means doing this sum again.
constexpr DWORD kDaclSize = 152, kDaclSizeWithAccount = 224;

// Zero becomes S_OK; another code keeps its low 16 bits under the Win32 facility, so 5 (access
// denied) becomes 0x80070005.
HRESULT FromWin32(DWORD dw) { return dw == 0 ? S_OK : HRESULT(0x80070000 | (dw & 0xFFFF)); }

// "SCM:" and the AppID in brace form.
std::wstring SecretName(REFGUID appId)
{
    // The brace form takes 38 characters and a zero, so the buffer is ample. Storing and reading
    // both build the name here, which keeps them on the same secret.
    wchar_t guid[81] = {};
    StringFromGUID2(appId, guid, 80);
    return std::wstring(L"SCM:") + guid;
}

std::wstring Wide(LPCSTR psz)
{
    // The length -1 makes the call count the terminating zero: "ab" gives n = 3 and the last
    // resize cuts the string back to two characters. A null pointer and a failed conversion both
    // end as an empty string; the minimum size of 1 keeps that resize from going below zero.
    const int n = MultiByteToWideChar(CP_ACP, 0, psz ? psz : "", -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, psz ? psz : "", -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

}  // namespace

void InitLsaString(PLSA_UNICODE_STRING pString, LPCWSTR pszText)
{
    // The result only points at the caller's text, which must therefore outlive every LSA call
    // that uses it. "abc" gives a length of 8 bytes, null an empty string of 2 bytes. The length
    // is a USHORT, so the text may have at most 32766 characters.
    const size_t n = pszText ? std::wcslen(pszText) : 0;
    pString->Buffer = const_cast<PWSTR>(pszText ? pszText : L"");
    pString->Length = pString->MaximumLength = static_cast<USHORT>((n + 1) * sizeof(wchar_t));
}

NTSTATUS SetCOMRunAsPassword(REFGUID appId, LPCWSTR pszPassword)
{
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_SECRET, &policy);
    if (status != 0) return status;
    // Kept in a variable because the key string points into it until the store call is done.
    const std::wstring name = SecretName(appId);
    LSA_UNICODE_STRING key, data;
    InitLsaString(&key, name.c_str());
    InitLsaString(&data, pszPassword);
    // An empty password differs from a null one: it is stored, as a lone terminating zero, while
    // null passes no data at all.
    status = LsaStorePrivateData(policy, &key, pszPassword ? &data : nullptr);
    LsaClose(policy);
    return status;
}

DWORD GetCOMRunAsAccountInformation(REFGUID appId, LPWSTR* ppszAccount, LPWSTR* ppszPassword)
{
    if (!ppszAccount || !ppszPassword) return ERROR_INVALID_PARAMETER;
    *ppszAccount = *ppszPassword = nullptr;
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    PLSA_UNICODE_STRING pData = nullptr;
    HKEY hKey = nullptr;
    // From here each step runs only while dw is 0, so the first error is the one returned and
    // every path reaches the common clean-up below.
    DWORD dw = LsaNtStatusToWinError(LsaOpenPolicy(nullptr, &attributes, POLICY_GET_PRIVATE_INFORMATION, &policy));
    if (dw == 0) {
        const std::wstring name = SecretName(appId);
        LSA_UNICODE_STRING key;
        InitLsaString(&key, name.c_str());
        dw = LsaNtStatusToWinError(LsaRetrievePrivateData(policy, &key, &pData));
    }
    if (dw == 0) {
        // The length is in bytes and, for data stored by SetCOMRunAsPassword, counts the zero:
        // "abc" has length 8, so n = 4 and five characters are allocated. The extra one, zeroed by
        // LPTR, ends the string even if the stored data had no zero of its own.
        const size_t n = pData && pData->Buffer ? pData->Length / sizeof(wchar_t) : 0;
        *ppszPassword = static_cast<LPWSTR>(LocalAlloc(LPTR, (n + 1) * sizeof(wchar_t)));
        if (!*ppszPassword) dw = ERROR_NOT_ENOUGH_MEMORY;
        else if (n) std::wmemcpy(*ppszPassword, pData->Buffer, n);
    }
    if (dw == 0) {
        wchar_t keyPath[128] = {};
        wchar_t guid[81] = {};
        StringFromGUID2(appId, guid, 80);
        swprintf(keyPath, 128, L"AppID\\%ls", guid);
        dw = RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, KEY_READ, &hKey);
    }
    if (dw == 0) {
        wchar_t runAs[261] = {};
        // The query may fill 520 of the 522 bytes, so the last character stays zero and ends even
        // a value stored without a terminator. A value that is longer or not a REG_SZ counts as
        // absent: the account stays null and dw stays 0.
        DWORD cb = 520, type = 0;
        if (RegQueryValueExW(hKey, L"RunAs", nullptr, &type, reinterpret_cast<BYTE*>(runAs), &cb) == ERROR_SUCCESS &&
            type == REG_SZ) {
            *ppszAccount = static_cast<LPWSTR>(LocalAlloc(LPTR, (std::wcslen(runAs) + 1) * sizeof(wchar_t)));
            if (!*ppszAccount) dw = ERROR_NOT_ENOUGH_MEMORY;
            else std::wcscpy(*ppszAccount, runAs);
        }
    }
    if (pData) {
        // The secret's copy in the LSA buffer is cleared before it goes.
        if (pData->Buffer) SecureZeroMemory(pData->Buffer, pData->Length);
        LsaFreeMemory(pData);
    }
    if (policy) LsaClose(policy);
    if (hKey) RegCloseKey(hKey);
    if (dw != 0) {
        // A password can already be here when a later step failed, for example when the AppID key
        // did not open. It is wiped before its memory goes back, and both pointers are nulled so
        // that the caller has nothing to free.
        if (*ppszPassword) {
            SecureZeroMemory(*ppszPassword, std::wcslen(*ppszPassword) * sizeof(wchar_t));
            LocalFree(*ppszPassword);
        }
        if (*ppszAccount) LocalFree(*ppszAccount);
        *ppszAccount = *ppszPassword = nullptr;
    }
    return dw;
}

HRESULT Server::ConfigureMARLOIntegration(LPCSTR pszServer)
{
    try {
        CDebugOut::Trace("Server::ConfigureMARLOIntegration START");
        // A refused logon right is shown to the user, if there is a message box to show it with,
        // and the remaining steps still run.
        if (!GrantBatchLogonRight(pszServer, Account)) {
            CString text;
            text.LoadString(IDS_BATCH_LOGON_FAILED);
            if (theApp.m_pMsgBox) theApp.m_pMsgBox->Show(text, MB_ICONSTOP, IDOK, 101);
        }
        GUID appId;
        const std::wstring appIdText = Wide(kPolicyServerAppIdText);
        // The text must be the AppID in brace form, since it is parsed here and also used
        // unchanged as the key's name below.
        if (SUCCEEDED(CLSIDFromString(appIdText.c_str(), &appId))) {
            std::wstring password = Wide(theApp.m_strServicePassword);
            SetCOMRunAsPassword(appId, password.c_str());
            // The LSA string pointed into this copy, so it can be wiped only after the store call
            // has returned.
            SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
            // The server runs as the account the password belongs to.
            const std::wstring key = L"AppID\\" + appIdText, account = Wide(Account);
            HKEY h = nullptr;
            // The key is opened, not created. With an empty account or no such key, "RunAs" stays
            // as it was.
            if (!Account.IsEmpty() && RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_WRITE, &h) == ERROR_SUCCESS) {
                const LONG rc = RegSetValueExW(h, L"RunAs", 0, REG_SZ, reinterpret_cast<const BYTE*>(account.c_str()),
                                               DWORD((account.size() + 1) * sizeof(wchar_t)));
                TraceFormatted("Server::ConfigureMARLOIntegration - RunAs %s returned %ld", Account.GetString(), long(rc));
                RegCloseKey(h);
            }
        }
        CreateDCOMSecurity(Account, kPolicyServerAppIdText);
        CDebugOut::Trace("Server::ConfigureMARLOIntegration END");
        return S_OK;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return E_FAIL;
}

namespace {

// Everything CreateDCOMSecurity allocates, freed on every path.
struct DcomParts {
    // The security descriptor built in BuildDescriptor holds pointers to the owner, group, SIDs
    // and list kept here, so these must stay in place and unresized until the self-relative copy
    // is made. That copy is the only result used afterwards.
    HANDLE token = nullptr;
    std::vector<BYTE> user = std::vector<BYTE>(1000), group = std::vector<BYTE>(1000);
    PSID admins = nullptr, system = nullptr;
    std::vector<BYTE> account, acl;
    std::vector<BYTE> selfRelative;
    ~DcomParts()
    {
        if (admins) FreeSid(admins);
        if (system) FreeSid(system);
        if (token) CloseHandle(token);
    }
};

// A failed call of the build: traced with its code, which ends the step.
HRESULT Failed(LPCSTR pszCall)
{
    // The last error is read before the trace, which could change it; for the same reason nothing
    // may run between the failed call and this function.
    const HRESULT hr = FromWin32(GetLastError());
    TraceFormatted("Server::CreateDCOMSecurity - %s returned 0x%lx", pszCall, static_cast<unsigned long>(hr));
    return hr;
}

HRESULT BuildDescriptor(LPCSTR pszAccount, DcomParts& p)
{
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &p.token)) return Failed("OpenProcessToken");
    DWORD cb = 0;
    if (!GetTokenInformation(p.token, TokenUser, p.user.data(), DWORD(p.user.size()), &cb))
        return Failed("GetTokenInformation");
    // The primary group is optional: without it the descriptor is built with no group set.
    const bool bGroup =
        GetTokenInformation(p.token, TokenPrimaryGroup, p.group.data(), DWORD(p.group.size()), &cb) != FALSE;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &p.admins))
        return Failed("AllocateAndInitializeSid1");
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &p.system))
        return Failed("AllocateAndInitializeSid2");
    // An account this computer cannot find is left out of the list.
    DWORD cbSid = 0, cchDomain = 0;
    SID_NAME_USE use;
    // Called with no buffer only to learn the SID's size; the call itself fails, and cbSid stays 0
    // when the name is not found.
    LookupAccountNameA(nullptr, pszAccount, nullptr, &cbSid, nullptr, &cchDomain, &use);
    if (cbSid) {
        p.account.resize(cbSid);
        char domain[260];
        // The first call left the needed domain length in this variable, so it is set back to the
        // real size of the buffer.
        cchDomain = sizeof domain;
        if (!LookupAccountNameA(nullptr, pszAccount, p.account.data(), &cbSid, domain, &cchDomain, &use))
            p.account.clear();
    }
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION))
        return Failed("InitializeSecurityDescriptor");
    p.acl.assign(p.account.empty() ? kDaclSize : kDaclSizeWithAccount, 0);
    PACL pAcl = reinterpret_cast<PACL>(p.acl.data());
    if (!InitializeAcl(pAcl, DWORD(p.acl.size()), ACL_REVISION2)) return Failed("InitializeAcl");
    if (!AddAccessAllowedAce(pAcl, ACL_REVISION2, kComRightsExecute, p.admins)) return Failed("AddAccessAllowedAce1");
    if (!AddAccessAllowedAce(pAcl, ACL_REVISION2, kComRightsExecute, p.system)) return Failed("AddAccessAllowedAce2");
    if (!p.account.empty() && !AddAccessAllowedAce(pAcl, ACL_REVISION2, kComRightsExecute, p.account.data()))
        return FromWin32(GetLastError());
    if (!SetSecurityDescriptorOwner(&sd, reinterpret_cast<TOKEN_USER*>(p.user.data())->User.Sid, TRUE))
        return Failed("SetSecurityDescriptorOwner");
    if (bGroup &&
        !SetSecurityDescriptorGroup(&sd, reinterpret_cast<TOKEN_PRIMARY_GROUP*>(p.group.data())->PrimaryGroup, TRUE))
        return Failed("SetSecurityDescriptorGroup");
    // The list is marked as present, so whoever is not named in it is refused. A descriptor with
    // no list would let everybody in.
    if (!SetSecurityDescriptorDacl(&sd, TRUE, pAcl, FALSE)) return Failed("SetSecurityDescriptorDacl");
    if (!IsValidSecurityDescriptor(&sd)) return Failed("IsValidSecurityDescriptor");
    DWORD cbSelf = 0;
    // This call only asks for the size. The registry needs the self-relative form, one block with
    // offsets, because the pointers of the form built above mean nothing once stored.
    MakeSelfRelativeSD(&sd, nullptr, &cbSelf);
    try {
        // Caught here so that the caller gets E_OUTOFMEMORY and the completion trace is still
        // written.
        p.selfRelative.resize(cbSelf);
    } catch (const std::bad_alloc&) {
        CDebugOut::Trace("Server::SetDCOMSecurity - OUT OF MEMORY");
        return E_OUTOFMEMORY;
    }
    if (!MakeSelfRelativeSD(&sd, p.selfRelative.data(), &cbSelf)) return Failed("MakeSelfRelativeSD");
    return S_OK;
}

}  // namespace

HRESULT Server::CreateDCOMSecurity(LPCSTR pszAccount, LPCSTR pszAppId)
{
    CDebugOut::Trace("Server::CreateDCOMSecurity - Entered");
    DcomParts parts;
    HRESULT hr = BuildDescriptor(pszAccount, parts);
    if (SUCCEEDED(hr)) {
        HKEY h = nullptr;
        const CString key = CString("AppID\\") + pszAppId;
        LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_WRITE, &h);
        if (rc == ERROR_SUCCESS) {
            const BYTE* pb = parts.selfRelative.data();
            const DWORD cb = DWORD(parts.selfRelative.size());
            // One descriptor serves both permissions. Both values are tried even if the first
            // fails, and the access permission's error is returned before the launch permission's.
            const LONG rcAccess = RegSetValueExA(h, "AccessPermission", 0, REG_BINARY, pb, cb);
            const LONG rcLaunch = RegSetValueExA(h, "LaunchPermission", 0, REG_BINARY, pb, cb);
            rc = rcAccess != ERROR_SUCCESS ? rcAccess : rcLaunch;
            RegCloseKey(h);
        }
        hr = FromWin32(DWORD(rc));
        TraceFormatted("Server::CreateDCOMSecurity - setting permissions returned 0x%lx", static_cast<unsigned long>(hr));
    }
    TraceFormatted("Server::CreateDCOMSecurity - Completed with 0x%lx", static_cast<unsigned long>(hr));
    return hr;
}
