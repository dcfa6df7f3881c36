// The account database (AccountDb.h) over HKLM "SECURITY\CvxAccounts":
// values "Domain", "DomainSid", "Controller", "Guest", "NextRid"; per
// account "Accounts\<name>" with "Rid", "Type", "Flags", "Salt", "Key"
// (users) or "Members" (groups); per local group "LocalGroups\<name>" with
// "Members". Hashes through bcrypt (SHA-256, HMAC-SHA-256, random numbers).
// bcrypt and RegDeleteTree are declared for Vista and later; Wine has them.
#undef _WIN32_WINNT
// Keeps accounts in registry keys and answers look-ups from them; no state is held in memory, so
// each call opens its keys anew. The CvxAccounts* functions write: the domain must be set first,
// because adding accounts or groups and switching the guest fail until ReadDomain finds one. Reads
// go through Open and the typed Get helpers, which turn a missing or wrongly typed value into an
// empty or fallback result. FindByName is the central look-up: FindByRid, SaltAndKey and, through
// it, CheckPassword depend on its checks. The guest has no key of its own and is made up from the
// domain's switch.
#define _WIN32_WINNT 0x0600
#include "AccountDb.h"

#include <bcrypt.h>
#include <sddl.h>

#include <cstring>

namespace cvxaccounts {

namespace {

constexpr char kRoot[] = "SECURITY\\CvxAccounts";
// A protected DACL, so nothing is inherited from the parent key: full key access for SYSTEM and
// the Administrators, passed on to subkeys (CI).
constexpr char kProtected[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
// Accounts are numbered upwards from here (1100, 1101, ...), clear of the guest's fixed 501.
constexpr DWORD kFirstRid = 1100;

// Owns one registry handle and closes it at the end of the scope. Pass it by reference: a copy
// would close the same handle a second time.
struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h) RegCloseKey(h);
    }
};

// Opens a key below the root, or the root itself for an empty sub. Without create it asks for read
// access and fails if the key is missing; with create it makes a missing key or opens the existing
// one for writing. Hand in a fresh Key, since a handle already in k would be overwritten without
// being closed.
bool Open(const std::string& sub, Key& k, bool create = false)
{
    std::string path = sub.empty() ? std::string(kRoot) : std::string(kRoot) + "\\" + sub;
    if (!create) return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k.h) == 0;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    ConvertStringSecurityDescriptorToSecurityDescriptorA(kProtected, SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr);
    // The security descriptor counts only when the key is newly made; an existing key keeps the
    // one it has.
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             sa.lpSecurityDescriptor ? &sa : nullptr, &k.h, nullptr);
    if (sa.lpSecurityDescriptor) LocalFree(sa.lpSecurityDescriptor);
    return r == 0;
}

std::string GetText(HKEY h, const char* name)
{
    char buf[512] = "";
    // One byte is held back for the NUL, because registry text need not be stored with one. A
    // value of more than 511 bytes fails the query and reads as empty.
    DWORD cb = sizeof buf - 1, type = 0;
    if (RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) != 0 || type != REG_SZ) return {};
    buf[cb < sizeof buf ? cb : sizeof buf - 1] = 0;
    return buf;
}

DWORD GetDword(HKEY h, const char* name, DWORD fallback = 0)
{
    DWORD v = 0, cb = sizeof v, type = 0;
    return RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == 0 && type == REG_DWORD
               ? v
               : fallback;
}

bool GetBinary(HKEY h, const char* name, BYTE* out, DWORD cb)
{
    DWORD got = cb, type = 0;
    // The size must match exactly: a longer value fails the query, a shorter one fails got == cb.
    return RegQueryValueExA(h, name, nullptr, &type, out, &got) == 0 && type == REG_BINARY && got == cb;
}

std::vector<std::string> GetList(HKEY h, const char* name)
{
    std::vector<std::string> out;
    DWORD cb = 0, type = 0;
    if (RegQueryValueExA(h, name, nullptr, &type, nullptr, &cb) != 0 || type != REG_MULTI_SZ) return out;
    // Two spare zero bytes end the list even when the stored data lacks its closing NULs, so the
    // walk below stops inside the buffer.
    std::vector<char> buf(cb + 2, 0);
    if (RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &cb) != 0) return out;
    for (const char* p = buf.data(); *p; p += strlen(p) + 1) out.emplace_back(p);
    return out;
}

// Stores a "\0"-separated list that ends with an empty name; a null pointer stores an empty list.
// For "a\0b\0\0" the loop stops at n = 4, and one more NUL makes the 5 bytes of a REG_MULTI_SZ.
bool SetList(HKEY h, const char* name, LPCSTR pszList)
{
    size_t n = 0;
    while (pszList && pszList[n]) n += strlen(pszList + n) + 1;
    std::string bytes(pszList ? pszList : "", n);
    bytes.push_back('\0');
    // An empty list gets a second NUL, so the value still consists of an empty string and the
    // terminator.
    if (n == 0) bytes.push_back('\0');
    return RegSetValueExA(h, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())) == 0;
}

// Appends the RID to the domain SID's text and converts the result: "S-1-5-21-1-2-3" and 1100 give
// the binary form of S-1-5-21-1-2-3-1100. An empty domain SID leaves "-1100", which does not
// convert, so the result is empty.
std::vector<BYTE> SidOf(const std::string& domainSid, DWORD rid)
{
    std::string text = domainSid + "-" + std::to_string(rid);
    PSID p = nullptr;
    if (!ConvertStringSidToSidA(text.c_str(), &p)) return {};
    std::vector<BYTE> sid(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + GetLengthSid(p));
    LocalFree(p);
    return sid;
}

// Digests a followed by b in one pass: HMAC-SHA-256 when key is given, plain SHA-256 when it is
// null. The && chain stops at the first failing step, and the handles opened so far are released
// below, the hash before its provider.
bool Hash(const BYTE* key, size_t cbKey, const void* a, size_t cbA, const void* b, size_t cbB, BYTE out[kKeyBytes])
{
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                          key ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, const_cast<BYTE*>(key), ULONG(cbKey), 0) == 0 &&
              BCryptHashData(hash, static_cast<BYTE*>(const_cast<void*>(a)), ULONG(cbA), 0) == 0 &&
              (!cbB || BCryptHashData(hash, static_cast<BYTE*>(const_cast<void*>(b)), ULONG(cbB), 0) == 0) &&
              BCryptFinishHash(hash, out, ULONG(kKeyBytes), 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    return ok;
}

// The guest's salt: fixed, as its password is empty anyway.
const BYTE kGuestSalt[kSaltBytes] = {'C', 'v', 'x', 'G', 'u', 'e', 's', 't'};

}  // namespace

bool SameText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// Splits at the last backslash: "CORP\ann" gives "ann", and a name without one comes back whole.
std::string NamePart(const std::string& account)
{
    size_t at = account.rfind('\\');
    return at == std::string::npos ? account : account.substr(at + 1);
}

std::string DomainPart(const std::string& account)
{
    size_t at = account.rfind('\\');
    // "\ann" gives an empty domain too, so callers treat it like a bare name.
    return at == std::string::npos ? std::string() : account.substr(0, at);
}

bool Random(void* out, size_t cb)
{
    // The system-preferred flag requires the null algorithm handle.
    return BCryptGenRandom(nullptr, static_cast<BYTE*>(out), ULONG(cb), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool DeriveKey(const BYTE salt[kSaltBytes], const char* pszPassword, BYTE key[kKeyBytes])
{
    // A null password hashes like an empty one. The terminating NUL is not part of the digest.
    return Hash(nullptr, 0, salt, kSaltBytes, pszPassword, pszPassword ? strlen(pszPassword) : 0, key);
}

bool Hmac(const BYTE key[kKeyBytes], const void* data, size_t cb, BYTE out[kKeyBytes])
{
    return Hash(key, kKeyBytes, data, cb, nullptr, 0, out);
}

std::optional<Domain> ReadDomain()
{
    Key k;
    if (!Open("", k)) return std::nullopt;
    Domain d;
    d.name = GetText(k.h, "Domain");
    d.controller = GetText(k.h, "Controller");
    d.guest = GetDword(k.h, "Guest") != 0;
    std::string sid = GetText(k.h, "DomainSid");
    // A database without a name or SID counts as no domain, which covers one whose set-up stopped
    // before the SID was written.
    if (d.name.empty() || sid.empty()) return std::nullopt;
    PSID p = nullptr;
    if (!ConvertStringSidToSidA(sid.c_str(), &p)) return std::nullopt;
    d.sid.assign(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + GetLengthSid(p));
    LocalFree(p);
    return d;
}

namespace {

std::string DomainSidText()
{
    Key k;
    return Open("", k) ? GetText(k.h, "DomainSid") : std::string();
}

std::optional<Account> Guest()
{
    auto d = ReadDomain();
    if (!d || !d->guest) return std::nullopt;
    // The SID is built from the stored text, as SidOf appends the RID to text and Domain holds the
    // binary form.
    return Account{"Guest", kGuestRid, kTypeUser, 0, SidOf(DomainSidText(), kGuestRid)};
}

}  // namespace

std::optional<Account> FindByName(const std::string& name)
{
    // A backslash would turn the name into a path to a nested key.
    if (name.empty() || name.find('\\') != std::string::npos) return std::nullopt;
    if (SameText(name, "Guest")) return Guest();
    Key k;
    // Registry key names ignore case, so "ANN" opens the key "Ann"; the enumeration below then
    // recovers the stored spelling.
    if (!Open("Accounts\\" + name, k)) return std::nullopt;
    Account a;
    // The stored spelling: the key's own name.
    Key all;
    a.name = name;
    if (Open("Accounts", all)) {
        char sub[256];
        for (DWORD i = 0;; ++i) {
            // The call overwrites cch with the length of the name found, so it is set again for
            // each key. 256 characters hold the longest key name, 255, and its NUL.
            DWORD cch = sizeof sub;
            if (RegEnumKeyExA(all.h, i, sub, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
            if (SameText(sub, name)) {
                a.name = sub;
                break;
            }
        }
    }
    a.rid = GetDword(k.h, "Rid");
    a.type = GetDword(k.h, "Type");
    a.flags = GetDword(k.h, "Flags");
    a.sid = SidOf(DomainSidText(), a.rid);
    // An entry without a RID is not an account. NewAccount may therefore take over a key that was
    // created but never numbered.
    if (!a.rid || a.sid.empty()) return std::nullopt;
    return a;
}

std::optional<Account> FindByRid(DWORD rid)
{
    // The guest has no key under "Accounts", so the scan below could not find it.
    if (rid == kGuestRid) return Guest();
    Key all;
    if (!Open("Accounts", all)) return std::nullopt;
    char sub[256];
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof sub;
        if (RegEnumKeyExA(all.h, i, sub, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
        Key k;
        // Goes through FindByName, so both look-ups apply the same checks and return the same
        // fields.
        if (Open(std::string("Accounts\\") + sub, k) && GetDword(k.h, "Rid") == rid) return FindByName(sub);
    }
    return std::nullopt;
}

std::vector<std::string> GroupMembers(const std::string& group)
{
    Key k;
    if (!Open("Accounts\\" + group, k) || GetDword(k.h, "Type") != kTypeGroup) return {};
    return GetList(k.h, "Members");
}

std::optional<std::vector<std::string>> LocalGroupMembers(const std::string& group)
{
    Key k;
    // An unknown group gives nullopt and a known one without members an empty list; LocalMembers
    // in DomainAccounts.cpp uses the difference to decide whether Wine answers.
    if (group.empty() || !Open("LocalGroups\\" + group, k)) return std::nullopt;
    return GetList(k.h, "Members");
}

// Fails for groups, unknown names and a disabled guest. On failure salt may already be filled, so
// use the buffers only after true.
bool SaltAndKey(const std::string& name, BYTE salt[kSaltBytes], BYTE key[kKeyBytes])
{
    auto a = FindByName(name);
    if (!a || a->type != kTypeUser) return false;
    if (a->rid == kGuestRid) {
        memcpy(salt, kGuestSalt, kSaltBytes);
        return DeriveKey(salt, "", key);
    }
    Key k;
    return Open("Accounts\\" + a->name, k) && GetBinary(k.h, "Salt", salt, kSaltBytes) &&
           GetBinary(k.h, "Key", key, kKeyBytes);
}

bool CheckPassword(const std::string& name, const char* pszPassword)
{
    BYTE salt[kSaltBytes], key[kKeyBytes], given[kKeyBytes];
    if (!SaltAndKey(name, salt, key) || !DeriveKey(salt, pszPassword, given)) return false;
    BYTE diff = 0;
    // Gathers the differences of all 32 bytes rather than stopping at the first, so the time taken
    // does not tell how much of the key matched.
    for (size_t i = 0; i < kKeyBytes; ++i) diff |= BYTE(key[i] ^ given[i]);
    SecureZeroMemory(given, sizeof given);
    return diff == 0;
}

}  // namespace cvxaccounts

using namespace cvxaccounts;

extern "C" {

BOOL WINAPI CvxAccountsSetDomain(LPCSTR pszDomain, LPCSTR pszController)
{
    if (!pszDomain || !*pszDomain || !pszController || !*pszController) return FALSE;
    // The old accounts go first: their SIDs belong to the previous domain SID, and numbering
    // starts over.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRoot);
    Key k;
    if (!Open("", k, true)) return FALSE;
    // A domain SID of its own for each database: S-1-5-21-x-y-z.
    DWORD r[3];
    if (!Random(r, sizeof r)) return FALSE;
    // Each part keeps 31 bits of a random number, so 0x80000005 becomes 5.
    std::string sid = "S-1-5-21-" + std::to_string(r[0] & 0x7FFFFFFF) + "-" + std::to_string(r[1] & 0x7FFFFFFF) + "-" +
                      std::to_string(r[2] & 0x7FFFFFFF);
    DWORD zero = 0, next = kFirstRid;
    // The name, controller and SID come before the two numbers. If writing stops after the SID,
    // readers still get sound defaults: guest off and numbering from kFirstRid.
    return RegSetValueExA(k.h, "Domain", 0, REG_SZ, reinterpret_cast<const BYTE*>(pszDomain), DWORD(strlen(pszDomain) + 1)) == 0 &&
           RegSetValueExA(k.h, "Controller", 0, REG_SZ, reinterpret_cast<const BYTE*>(pszController),
                          DWORD(strlen(pszController) + 1)) == 0 &&
           RegSetValueExA(k.h, "DomainSid", 0, REG_SZ, reinterpret_cast<const BYTE*>(sid.c_str()), DWORD(sid.size() + 1)) == 0 &&
           RegSetValueExA(k.h, "Guest", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4) == 0 &&
           RegSetValueExA(k.h, "NextRid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&next), 4) == 0;
}

namespace {

// A new account key with the next RID.
bool NewAccount(LPCSTR pszName, DWORD type, Key& account)
{
    // "Guest" is refused by name, because FindByName does not report the guest while it is
    // switched off.
    if (!pszName || !*pszName || strchr(pszName, '\\') || SameText(pszName, "Guest") || FindByName(pszName)) return false;
    Key root;
    if (!Open("", root, true) || !ReadDomain()) return false;
    // The first account takes 1100 and leaves 1101 in "NextRid".
    DWORD rid = GetDword(root.h, "NextRid", kFirstRid), next = rid + 1;
    if (!Open(std::string("Accounts\\") + pszName, account, true)) return false;
    // The counter moves on before the account receives its number, so a failure in between skips a
    // RID instead of giving it out twice.
    return RegSetValueExA(root.h, "NextRid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&next), 4) == 0 &&
           RegSetValueExA(account.h, "Rid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rid), 4) == 0 &&
           RegSetValueExA(account.h, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), 4) == 0;
}

}  // namespace

BOOL WINAPI CvxAccountsAddUser(LPCSTR pszName, LPCSTR pszPassword, DWORD dwFlags)
{
    Key k;
    BYTE salt[kSaltBytes], key[kKeyBytes];
    // NewAccount runs first and rejects bad or taken names before any key is derived. A fresh salt
    // for each user gives two users with the same password different keys.
    if (!NewAccount(pszName, kTypeUser, k) || !Random(salt, sizeof salt) || !DeriveKey(salt, pszPassword, key))
        return FALSE;
    bool ok = RegSetValueExA(k.h, "Salt", 0, REG_BINARY, salt, sizeof salt) == 0 &&
              RegSetValueExA(k.h, "Key", 0, REG_BINARY, key, sizeof key) == 0 &&
              RegSetValueExA(k.h, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwFlags), 4) == 0;
    SecureZeroMemory(key, sizeof key);
    return ok;
}

// Member names are stored as given, without checking that such users exist, so a group may be
// added before its users.
BOOL WINAPI CvxAccountsAddGroup(LPCSTR pszName, LPCSTR pszMembers)
{
    Key k;
    return NewAccount(pszName, kTypeGroup, k) && SetList(k.h, "Members", pszMembers);
}

BOOL WINAPI CvxAccountsSetLocalGroup(LPCSTR pszName, LPCSTR pszMembers)
{
    Key k;
    // Opens an existing group as well as a new one; the list given replaces the former members
    // rather than adding to them.
    return pszName && *pszName && ReadDomain() && Open(std::string("LocalGroups\\") + pszName, k, true) &&
           SetList(k.h, "Members", pszMembers);
}

BOOL WINAPI CvxAccountsSetGuest(BOOL bEnabled)
{
    Key k;
    DWORD v = bEnabled ? 1 : 0;
    // The domain is checked before Open may create the root key, so switching the guest without a
    // domain leaves the registry untouched.
    return ReadDomain() && Open("", k, true) &&
           RegSetValueExA(k.h, "Guest", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == 0;
}

}  // extern "C"
