// The account database of the stand-in machine: the domain it belongs to
// (name, SID, controller), the domain's users with their passwords (kept
// as a salted SHA-256 key, never in the clear) and groups with members,
// the members of local groups, and the guest switch. Tests and the demo set
// it up with the CvxAccounts* functions; the account, network and logon
// replacements of this library and the security package (platform/security)
// read it. Kept in the prefix's registry under HKLM "SECURITY\CvxAccounts"
// (system and administrators only), so every process of the machine sees
// it. Thread-safe: every call works on the registry alone.
#pragma once
#include <windows.h>

#ifdef __cplusplus
#include <optional>
#include <string>
#include <vector>
extern "C" {
#endif

// Makes the machine a member of a new, empty domain (any earlier database
// is removed); the controller is a computer name without "\\".
BOOL WINAPI CvxAccountsSetDomain(LPCSTR pszDomain, LPCSTR pszController);
// A domain user; dwFlags CVX_ACCOUNT_NO_INTERACTIVE refuses its
// interactive logon (its password still verifies over the network).
BOOL WINAPI CvxAccountsAddUser(LPCSTR pszName, LPCSTR pszPassword, DWORD dwFlags);
// A domain group and its members (user names of the domain, "\0"-separated,
// ending with an empty name).
BOOL WINAPI CvxAccountsAddGroup(LPCSTR pszName, LPCSTR pszMembers);
// The members of a local group of this machine (such as "Administrators"),
// each "DOMAIN\name", in the same list form; they replace Wine's answer.
BOOL WINAPI CvxAccountsSetLocalGroup(LPCSTR pszName, LPCSTR pszMembers);
// The domain's guest account ("Guest", RID 501, empty password) on or off.
BOOL WINAPI CvxAccountsSetGuest(BOOL bEnabled);

#define CVX_ACCOUNT_NO_INTERACTIVE 0x1

#ifdef __cplusplus
}

namespace cvxaccounts {

constexpr DWORD kGuestRid = 501;
constexpr DWORD kTypeUser = 1, kTypeGroup = 2;
constexpr size_t kKeyBytes = 32, kSaltBytes = 16;

struct Domain {
    std::string name, controller;
    std::vector<BYTE> sid;
    bool guest = false;
};

struct Account {
    std::string name;  // as stored
    DWORD rid = 0;
    DWORD type = 0;
    DWORD flags = 0;
    std::vector<BYTE> sid;
};

// The domain, when the machine is a member of one.
std::optional<Domain> ReadDomain();
// A domain account by name (any case) or by RID; the guest is found while
// it is enabled only.
std::optional<Account> FindByName(const std::string& name);
std::optional<Account> FindByRid(DWORD rid);
// The user names of a domain group.
std::vector<std::string> GroupMembers(const std::string& group);
// The members ("DOMAIN\name") of a local group the database names.
std::optional<std::vector<std::string>> LocalGroupMembers(const std::string& group);
// The salt and key of a user (the guest's come from its empty password).
bool SaltAndKey(const std::string& name, BYTE salt[kSaltBytes], BYTE key[kKeyBytes]);
// key = SHA-256(salt || password); proof = HMAC-SHA-256(key, data).
bool DeriveKey(const BYTE salt[kSaltBytes], const char* pszPassword, BYTE key[kKeyBytes]);
bool Hmac(const BYTE key[kKeyBytes], const void* data, size_t cb, BYTE out[kKeyBytes]);
bool Random(void* out, size_t cb);
// True when a password is a user's (constant time in the key).
bool CheckPassword(const std::string& name, const char* pszPassword);
// The text after the last "\" and the text before it ("" without one).
std::string NamePart(const std::string& account);
std::string DomainPart(const std::string& account);
bool SameText(const std::string& a, const std::string& b);

}  // namespace cvxaccounts
#endif
