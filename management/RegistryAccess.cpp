// The registry methods' key list and caller check (see RegistryAccess.h).
// The plug-in's calls carry key names from a central console: without the
// list they would reach any key of the machine with the server's rights.
#include "RegistryAccess.h"

#include "ExchangeNames.h"
#include "ExeModule.h"
#include "PolicyLogFile.h"
#include "ProductKey.h"
#include "UpdateKey.h"

#include <objbase.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

// Two separate gates answer with S_OK or E_ACCESSDENIED. CheckRegistryKey compares the requested
// key with this list; CheckCallerAccess takes a security descriptor from AccessPermission and a
// token from CallerToken and lets AccessCheck decide. If either of these cannot be had, the caller
// is refused.
const char* const kAllowedKeys[] = {CVX_PRODUCT_KEY, CVX_UPDATE_KEY, exchange::kPestscanKey, CVX_LOGDB_KEY};

// Administrators and the local system, when the AppID names no permission.
const char kDefaultPermission[] = "O:BAG:BAD:(A;;0x3;;;SY)(A;;0x3;;;BA)";
const DWORD kComRightsExecute = 1;

// The default is used when the registry value is missing, is not binary or is no valid descriptor.
// The result is empty only if converting the default fails too.
std::vector<BYTE> AccessPermission()
{
    std::vector<BYTE> sd;
    std::string key = "AppID\\" + std::string(CString(cvxatl::GuidText(APPID_MarloCfg).c_str()));
    HKEY h;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
        DWORD cb = 0, type = 0;
        if (RegQueryValueExA(h, "AccessPermission", nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && type == REG_BINARY &&
            cb > 0) {
            sd.resize(cb);
            if (RegQueryValueExA(h, "AccessPermission", nullptr, nullptr, sd.data(), &cb) != ERROR_SUCCESS ||
                !IsValidSecurityDescriptor(sd.data()))
                sd.clear();
        }
        RegCloseKey(h);
    }
    if (sd.empty()) {
        PSECURITY_DESCRIPTOR p = nullptr;
        ULONG cb = 0;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kDefaultPermission, SDDL_REVISION_1, &p, &cb)) {
            sd.assign(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + cb);
            LocalFree(p);
        }
    }
    return sd;
}

// The calling client's token; a call from this process (no client) is
// checked with the process's own token.
HANDLE CallerToken()
{
    HANDLE token = nullptr;
    HRESULT hr = CoImpersonateClient();
    if (SUCCEEDED(hr)) {
        // TRUE opens the token with the process's own rights instead of those of the impersonated
        // client.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) token = nullptr;
        // The thread must return to the server's identity before any further work; the opened
        // token stays usable.
        CoRevertToSelf();
        return token;
    }
    // These three codes are taken to mean that there is no client call. Any other failure must not
    // reach the code below, where a remote caller would be judged by the server's own token.
    if (hr != RPC_E_CALL_COMPLETE && hr != CO_E_NOTINITIALIZED && hr != RPC_E_NO_CONTEXT) {
        PolicyTrace("<CheckCallerAccess> CoImpersonateClient failed = 0x%lx", hr);
        return nullptr;
    }
    HANDLE process = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) {
        // AccessCheck accepts only an impersonation token, and a process token is a primary one.
        if (!DuplicateToken(process, SecurityImpersonation, &token)) token = nullptr;
        CloseHandle(process);
    }
    return token;
}

}  // namespace

HRESULT CheckRegistryKey(DWORD dwKey, LPCSTR pszSubkey)
{
    if (RootKey(dwKey) != HKEY_LOCAL_MACHINE || !pszSubkey) return E_ACCESSDENIED;
    std::string key = pszSubkey;
    while (!key.empty() && key.back() == '\\') key.pop_back();
    // Whole names are compared without regard to case, so a subkey of a listed key is refused as
    // well.
    for (const char* allowed : kAllowedKeys)
        if (_stricmp(key.c_str(), allowed) == 0) return S_OK;
    PolicyTrace("<CheckRegistryKey> key refused: %s", pszSubkey);
    return E_ACCESSDENIED;
}

HRESULT CheckCallerAccess()
{
    std::vector<BYTE> sd = AccessPermission();
    HANDLE token = CallerToken();
    if (sd.empty() || !token) {
        if (token) CloseHandle(token);
        return E_ACCESSDENIED;
    }
    GENERIC_MAPPING mapping = {kComRightsExecute, kComRightsExecute, kComRightsExecute, kComRightsExecute};
    PRIVILEGE_SET privileges{};
    DWORD cbPrivileges = sizeof privileges, granted = 0;
    BOOL bStatus = FALSE;
    // The return value tells only whether the check could run; the verdict is in bStatus, so both
    // are tested.
    BOOL ok = AccessCheck(sd.data(), token, kComRightsExecute, &mapping, &privileges, &cbPrivileges, &granted, &bStatus);
    CloseHandle(token);
    if (!ok || !bStatus) {
        PolicyTrace("<CheckCallerAccess> caller refused (%lu)", ok ? 0ul : GetLastError());
        return E_ACCESSDENIED;
    }
    return S_OK;
}
