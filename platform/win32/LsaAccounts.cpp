// Account rights and private data of the local security authority: Wine
// stubs them (rights added are never kept, LsaEnumerateAccountRights finds
// none, secrets cannot be stored). These replacements keep both under a
// key of the prefix that only the system and the administrators may open,
// "SECURITY\CvxLsa": "Accounts\<SID>" with the rights as REG_MULTI_SZ
// "Rights", "Secrets\<name>" with the data as REG_BINARY "CurrVal", and
// answer with Windows' status codes. Policies of other computers cannot be
// opened (RPC_NT_SERVER_UNAVAILABLE). Thread-safe: every call works on the
// registry alone, one key at a time.
#include "ImportReplace.h"
#include "Win32Gaps.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <string>
#include <vector>

// Answers the policy, account-rights and private-data calls of the LSA API from the registry. A
// caller first gets a handle from OpenPolicy; the rights and secret functions pass it to Check
// with the access they need, turn the SID or secret name into a key path, and read or write that
// key through OpenKey. Rights are changed as a whole list: read, edited in memory, written back.
// What a handle was granted lives in its Policy object until Close deletes it. The import pointers
// and the plain functions at the end lead to the same implementations, so both kinds of caller see
// the same store.
extern "C" __attribute__((used)) const int cvx_win32_anchor_lsa __asm__("cvx_win32_anchor_lsa") = 0;

namespace {

constexpr NTSTATUS kSuccess = 0;
constexpr NTSTATUS kAccessDenied = NTSTATUS(0xC0000022);
constexpr NTSTATUS kInvalidParameter = NTSTATUS(0xC000000D);
constexpr NTSTATUS kInvalidHandle = NTSTATUS(0xC0000008);
constexpr NTSTATUS kNotFound = NTSTATUS(0xC0000034);
constexpr NTSTATUS kNoSuchPrivilege = NTSTATUS(0xC0000060);
constexpr NTSTATUS kNoMemory = NTSTATUS(0xC0000017);
constexpr NTSTATUS kServerUnavailable = NTSTATUS(0xC0020017);
constexpr NTSTATUS kInternalError = NTSTATUS(0xC00000E5);

constexpr char kRoot[] = "SECURITY\\CvxLsa";
constexpr char kProtected[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
constexpr DWORD kPolicyMagic = 0x4C736150;  // "PasL"
// The largest value a USHORT Length can hold. RetrievePrivateData tests the registry's DWORD size
// against it before casting that size to USHORT, which would otherwise cut a longer value short.
constexpr size_t kMaxSecretBytes = 65535;

// The object behind a policy handle: the LSA_HANDLE is the pointer itself. OpenPolicy allocates it
// and Close deletes it; `access` is fixed at opening and is what Check compares with later.
struct Policy {
    DWORD magic;
    ACCESS_MASK access;
};

// Returns nullptr for a handle OpenPolicy did not make. Close then passes such a handle on to
// Wine, while the other functions report kInvalidHandle through Check.
Policy* Ours(LSA_HANDLE h)
{
    auto* p = static_cast<Policy*>(h);
    // Only handles this module made: Wine's own are small fixed values.
    if (!p || reinterpret_cast<ULONG_PTR>(p) < 0x10000 || IsBadReadPtr(p, sizeof *p) || p->magic != kPolicyMagic)
        return nullptr;
    return p;
}

// Length counts bytes, not characters, and the buffer need not end in a zero: a Length of 10 gives
// 5 characters.
std::wstring Text(const LSA_UNICODE_STRING& s) { return std::wstring(s.Buffer, s.Length / sizeof(WCHAR)); }

// The first call only measures, the second fills. The length is passed explicitly, so no
// terminator is counted in n; empty text measures 0 and gives an empty string.
std::string Narrow(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

bool IsOwnComputer(const std::wstring& name)
{
    // Accepts the UNC form as well: "\\HOST" is compared as "HOST". A name that is empty, or only
    // backslashes, means this computer.
    std::wstring n = name;
    while (!n.empty() && n[0] == L'\\') n.erase(0, 1);
    return n.empty() || CvxIsOwnComputerName(Narrow(n).c_str());
}

// The logon rights Windows knows beside the privileges.
bool IsKnownRight(const std::wstring& name)
{
    static const wchar_t* const rights[] = {
        L"SeInteractiveLogonRight", L"SeNetworkLogonRight", L"SeBatchLogonRight", L"SeServiceLogonRight",
        L"SeDenyInteractiveLogonRight", L"SeDenyNetworkLogonRight", L"SeDenyBatchLogonRight",
        L"SeDenyServiceLogonRight", L"SeRemoteInteractiveLogonRight", L"SeDenyRemoteInteractiveLogonRight"};
    for (const wchar_t* r : rights)
        if (name == r) return true;
    // Logon rights are not privileges and have no LUID, so this lookup would refuse them; that is
    // why the table is searched first.
    LUID luid;
    return LookupPrivilegeValueW(nullptr, name.c_str(), &luid) != FALSE;
}

// Opens (creating with the protected list) a key below the root.
HKEY OpenKey(const std::string& sub, bool create)
{
    std::string path = std::string(kRoot) + "\\" + sub;
    HKEY h = nullptr;
    // A key that does not exist gives nullptr here, which ReadRights takes as no rights and
    // RetrievePrivateData as no such secret.
    if (!create) return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &h) == 0 ? h : nullptr;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    ConvertStringSecurityDescriptorToSecurityDescriptorA(kProtected, SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr);
    // Opens the key if it is already there; the descriptor matters only when the key is new.
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             sa.lpSecurityDescriptor ? &sa : nullptr, &h, nullptr);
    if (sa.lpSecurityDescriptor) LocalFree(sa.lpSecurityDescriptor);
    return r == 0 ? h : nullptr;
}

// Gives for example "Accounts\S-1-5-32-544", relative to kRoot. Callers test the SID with
// IsValidSid first, as the conversion needs a well-formed one.
std::string AccountKey(PSID sid)
{
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "";
    std::string s = std::string("Accounts\\") + text;
    LocalFree(text);
    return s;
}

std::vector<std::wstring> ReadRights(const std::string& key)
{
    std::vector<std::wstring> rights;
    HKEY h = OpenKey(key, false);
    if (!h) return rights;
    DWORD cb = 0, type = 0;
    if (RegQueryValueExW(h, L"Rights", nullptr, &type, nullptr, &cb) == 0 && type == REG_MULTI_SZ && cb) {
        // Two zero characters more than the value needs, so the walk below meets an empty string
        // and stops even if the stored data lacks its terminators. "A\0B\0\0" is 10 bytes and gets
        // 7 characters.
        std::vector<WCHAR> buf(cb / sizeof(WCHAR) + 2, 0);
        if (RegQueryValueExW(h, L"Rights", nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &cb) == 0)
            for (const WCHAR* p = buf.data(); *p; p += lstrlenW(p) + 1) rights.emplace_back(p);
    }
    RegCloseKey(h);
    return rights;
}

NTSTATUS WriteRights(const std::string& key, const std::vector<std::wstring>& rights)
{
    // An account without rights has no key at all. Deleting one that is already absent counts as
    // success, so removing rights from an unknown account succeeds.
    if (rights.empty()) {
        std::string path = std::string(kRoot) + "\\" + key;
        LONG r = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
        return r == 0 || r == ERROR_FILE_NOT_FOUND ? kSuccess : kInternalError;
    }
    std::wstring multi;
    // Adds the zero as a character; a string literal L"\0" would append nothing. "A" and "B"
    // become A, 0, B, 0 and the closing 0 below: 5 characters, 10 bytes.
    for (const auto& r : rights) multi += r + L'\0';
    multi += L'\0';
    HKEY h = OpenKey(key, true);
    if (!h) return kInternalError;
    LONG r = RegSetValueExW(h, L"Rights", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                            DWORD(multi.size() * sizeof(WCHAR)));
    RegCloseKey(h);
    return r == 0 ? kSuccess : kInternalError;
}

// Returns kSuccess, which is 0, when the handle may do what is asked, so callers can write "if (s
// = Check(...)) return s" and pass any other status straight on.
NTSTATUS Check(LSA_HANDLE hPolicy, ACCESS_MASK needed)
{
    Policy* p = Ours(hPolicy);
    if (!p) return kInvalidHandle;
    return (p->access & needed) == needed || (p->access & (GENERIC_ALL | POLICY_ALL_ACCESS)) == POLICY_ALL_ACCESS
               ? kSuccess
               : kAccessDenied;
}

// A buffer the caller frees with LsaFreeMemory (Wine's frees from the process heap).
void* LsaBuffer(size_t cb) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cb ? cb : 1); }

NTSTATUS NTAPI OpenPolicy(PLSA_UNICODE_STRING system, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK access, PLSA_HANDLE phPolicy)
{
    if (!phPolicy) return kInvalidParameter;
    if (system && system->Buffer && !IsOwnComputer(Text(*system))) return kServerUnavailable;
    // Check looks for specific POLICY_ bits, which neither of these generic requests contains.
    // Without the expansion, a handle opened with MAXIMUM_ALLOWED alone would be refused
    // everywhere.
    if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= POLICY_ALL_ACCESS;
    *phPolicy = new Policy{kPolicyMagic, access};
    return kSuccess;
}

NTSTATUS NTAPI Close(LSA_HANDLE h)
{
    if (Policy* p = Ours(h)) {
        p->magic = 0;
        delete p;
        return kSuccess;
    }
    static const auto wine = CvxSystemFn<decltype(&LsaClose)>("advapi32.dll", "LsaClose");
    return wine ? wine(h) : kInvalidHandle;
}

// Nothing is written until every name has passed IsKnownRight, so one unknown right leaves the
// account as it was. New names join `held` at once, which also drops repeats within the request:
// held {A} with request {B, A, B} ends as {A, B}.
NTSTATUS NTAPI AddAccountRights(LSA_HANDLE hPolicy, PSID sid, PLSA_UNICODE_STRING rights, ULONG count)
{
    if (NTSTATUS s = Check(hPolicy, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES)) return s;
    if (!sid || !IsValidSid(sid) || (count && !rights)) return kInvalidParameter;
    std::string key = AccountKey(sid);
    std::vector<std::wstring> held = ReadRights(key);
    for (ULONG i = 0; i < count; ++i) {
        std::wstring r = Text(rights[i]);
        if (!IsKnownRight(r)) return kNoSuchPrivilege;
        bool have = false;
        for (const auto& h : held) have = have || h == r;
        if (!have) held.push_back(r);
    }
    return WriteRights(key, held);
}

NTSTATUS NTAPI RemoveAccountRights(LSA_HANDLE hPolicy, PSID sid, BOOLEAN all, PLSA_UNICODE_STRING rights, ULONG count)
{
    if (NTSTATUS s = Check(hPolicy, POLICY_LOOKUP_NAMES)) return s;
    if (!sid || !IsValidSid(sid) || (!all && count && !rights)) return kInvalidParameter;
    std::string key = AccountKey(sid);
    // With `all` set the list starts empty and the loop is skipped, so `rights` is not looked at
    // and WriteRights deletes the account's key.
    std::vector<std::wstring> held = all ? std::vector<std::wstring>{} : ReadRights(key);
    for (ULONG i = 0; !all && i < count; ++i) {
        std::wstring r = Text(rights[i]);
        if (!IsKnownRight(r)) return kNoSuchPrivilege;
        // erase returns the element after the removed one, so the iterator moves on only when
        // nothing was erased. A known right the account does not hold is passed over without an
        // error.
        for (auto it = held.begin(); it != held.end();) it = *it == r ? held.erase(it) : it + 1;
    }
    return WriteRights(key, held);
}

NTSTATUS NTAPI EnumerateAccountRights(LSA_HANDLE hPolicy, PSID sid, PLSA_UNICODE_STRING* pRights, PULONG pCount)
{
    if (NTSTATUS s = Check(hPolicy, POLICY_LOOKUP_NAMES)) return s;
    if (!sid || !IsValidSid(sid) || !pRights || !pCount) return kInvalidParameter;
    *pRights = nullptr;
    *pCount = 0;
    std::vector<std::wstring> held = ReadRights(AccountKey(sid));
    if (held.empty()) return kNotFound;
    // One block holds the array and then the strings, so a single LsaFreeMemory releases it all.
    // On x86_64, SeInteractiveLogonRight (23 characters) and SeServiceLogonRight (19) take 2 * 16
    // + 48 + 40 = 120 bytes.
    size_t cb = held.size() * sizeof(LSA_UNICODE_STRING);
    for (const auto& r : held) cb += (r.size() + 1) * sizeof(WCHAR);
    auto* out = static_cast<LSA_UNICODE_STRING*>(LsaBuffer(cb));
    if (!out) return kNoMemory;
    auto* text = reinterpret_cast<WCHAR*>(out + held.size());
    for (size_t i = 0; i < held.size(); ++i) {
        lstrcpyW(text, held[i].c_str());
        // Length leaves out the terminator and MaximumLength includes it: 46 and 48 for a name of
        // 23 characters.
        out[i] = {USHORT(held[i].size() * sizeof(WCHAR)), USHORT((held[i].size() + 1) * sizeof(WCHAR)), text};
        text += held[i].size() + 1;
    }
    *pRights = out;
    *pCount = ULONG(held.size());
    return kSuccess;
}

std::string SecretKey(PLSA_UNICODE_STRING name)
{
    // A secret's name may hold any character but a backslash, which would
    // leave the secrets' key.
    std::string n = Narrow(Text(*name));
    // An empty result means the name is refused; callers turn it into kInvalidParameter. Without
    // that test, deleting or opening would aim at the root key itself.
    return n.empty() || n.find('\\') != std::string::npos ? "" : "Secrets\\" + n;
}

NTSTATUS NTAPI StorePrivateData(LSA_HANDLE hPolicy, PLSA_UNICODE_STRING name, PLSA_UNICODE_STRING data)
{
    if (NTSTATUS s = Check(hPolicy, POLICY_CREATE_SECRET)) return s;
    if (!name || !name->Buffer) return kInvalidParameter;
    std::string key = SecretKey(name);
    if (key.empty()) return kInvalidParameter;
    // A null `data` deletes the secret, and a missing one gives kNotFound. A `data` with Length 0
    // is different: it stores an empty value, which can be retrieved afterwards.
    if (!data) {
        std::string path = std::string(kRoot) + "\\" + key;
        return RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()) == 0 ? kSuccess : kNotFound;
    }
    if (data->Length > kMaxSecretBytes || (data->Length && !data->Buffer)) return kInvalidParameter;
    HKEY h = OpenKey(key, true);
    if (!h) return kInternalError;
    LONG r = RegSetValueExA(h, "CurrVal", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data->Buffer), data->Length);
    RegCloseKey(h);
    return r == 0 ? kSuccess : kInternalError;
}

NTSTATUS NTAPI RetrievePrivateData(LSA_HANDLE hPolicy, PLSA_UNICODE_STRING name, PLSA_UNICODE_STRING* pData)
{
    if (NTSTATUS s = Check(hPolicy, POLICY_GET_PRIVATE_INFORMATION)) return s;
    if (!name || !name->Buffer || !pData) return kInvalidParameter;
    *pData = nullptr;
    std::string key = SecretKey(name);
    if (key.empty()) return kInvalidParameter;
    HKEY h = OpenKey(key, false);
    if (!h) return kNotFound;
    DWORD cb = 0, type = 0;
    LONG r = RegQueryValueExA(h, "CurrVal", nullptr, &type, nullptr, &cb);
    if (r != 0 || type != REG_BINARY || cb > kMaxSecretBytes) {
        RegCloseKey(h);
        return kNotFound;
    }
    // Header, data and two spare bytes in one block for the caller to free. The block is zeroed,
    // so text is followed by a zero character that Length does not count: 6 bytes of data on
    // x86_64 take 16 + 6 + 2 = 24.
    auto* out = static_cast<LSA_UNICODE_STRING*>(LsaBuffer(sizeof(LSA_UNICODE_STRING) + cb + sizeof(WCHAR)));
    if (!out) {
        RegCloseKey(h);
        return kNoMemory;
    }
    auto* bytes = reinterpret_cast<BYTE*>(out + 1);
    // cb still holds the measured size, so a value that has grown since then fails here instead of
    // overrunning the block.
    r = RegQueryValueExA(h, "CurrVal", nullptr, nullptr, bytes, &cb);
    RegCloseKey(h);
    if (r != 0) {
        HeapFree(GetProcessHeap(), 0, out);
        return kNotFound;
    }
    *out = {USHORT(cb), USHORT(cb), reinterpret_cast<PWSTR>(bytes)};
    *pData = out;
    return kSuccess;
}

}  // namespace

// The numbers are the i686 stack bytes, each argument rounded up to 4, and are checked at compile
// time there. LsaRemoveAccountRights has five arguments, so its one-byte BOOLEAN still counts as 4
// and the total is 20.
CVX_REPLACE_IMPORT(LsaOpenPolicy, 16, OpenPolicy)
CVX_REPLACE_IMPORT(LsaClose, 4, Close)
CVX_REPLACE_IMPORT(LsaAddAccountRights, 16, AddAccountRights)
CVX_REPLACE_IMPORT(LsaRemoveAccountRights, 20, RemoveAccountRights)
CVX_REPLACE_IMPORT(LsaEnumerateAccountRights, 16, EnumerateAccountRights)
CVX_REPLACE_IMPORT(LsaStorePrivateData, 12, StorePrivateData)
CVX_REPLACE_IMPORT(LsaRetrievePrivateData, 12, RetrievePrivateData)

// The toolchain declares these without dllimport: callers call the plain
// names, which must be ours too (or the import library's thunks come in).
extern "C" {
NTSTATUS NTAPI LsaOpenPolicy(PLSA_UNICODE_STRING s, PLSA_OBJECT_ATTRIBUTES a, ACCESS_MASK m, PLSA_HANDLE h)
{
    return OpenPolicy(s, a, m, h);
}
NTSTATUS NTAPI LsaClose(LSA_HANDLE h) { return Close(h); }
NTSTATUS NTAPI LsaAddAccountRights(LSA_HANDLE h, PSID sid, PLSA_UNICODE_STRING r, ULONG n)
{
    return AddAccountRights(h, sid, r, n);
}
NTSTATUS NTAPI LsaRemoveAccountRights(LSA_HANDLE h, PSID sid, BOOLEAN all, PLSA_UNICODE_STRING r, ULONG n)
{
    return RemoveAccountRights(h, sid, all, r, n);
}
NTSTATUS NTAPI LsaEnumerateAccountRights(LSA_HANDLE h, PSID sid, PLSA_UNICODE_STRING* r, PULONG n)
{
    return EnumerateAccountRights(h, sid, r, n);
}
NTSTATUS NTAPI LsaStorePrivateData(LSA_HANDLE h, PLSA_UNICODE_STRING k, PLSA_UNICODE_STRING d)
{
    return StorePrivateData(h, k, d);
}
NTSTATUS NTAPI LsaRetrievePrivateData(LSA_HANDLE h, PLSA_UNICODE_STRING k, PLSA_UNICODE_STRING* d)
{
    return RetrievePrivateData(h, k, d);
}
}
