// Domain accounts for the functions Wine answers without a domain: the
// account look-ups (LookupAccountNameA/LookupAccountSidA), the LAN Manager
// calls for group members, the domain controller and the workstation's
// domain, and the interactive logon (Wine's LogonUserA accepts any
// password). Everything the account database (AccountDb.h) does not know
// goes to Wine unchanged, except LogonUserA, which refuses what it cannot
// check. Another computer's name fails as Windows fails it (1722); the
// domain's controller counts as this machine for the domain's accounts.
// Thread-safe: each call reads the registry afresh.
#include "AccountDb.h"
#include "ImportReplace.h"
#include "Win32Gaps.h"

#include <lm.h>

#include <cstring>
#include <string>
#include <vector>

// Answers account, group, domain and logon calls from the account database and passes what lies
// outside it to the system's own functions. Each replacement reads the domain first, and most then
// use ServesDomain to decide whether the named server is one they speak for. LookupName and
// LookupSid translate between names and SIDs, and LocalMembers uses LookupName to find its
// members' SIDs. The list calls share Page, which packs entries and their data into one network
// buffer that the caller frees. Logon checks the password against the database and hands out a
// copy of the process's own token.
extern "C" __attribute__((used)) const int cvx_win32_anchor_domain __asm__("cvx_win32_anchor_domain") = 0;

using namespace cvxaccounts;

namespace {

// The first call measures with the NUL: "abc" gives 4, so the string gets 3 characters and the
// second call's NUL lands on the string's own terminator. Null, or text that does not convert,
// gives an empty string.
std::string Narrow(LPCWSTR w)
{
    if (!w) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    return w;
}

// Server names arrive with or without leading backslashes: "\\PC1" and "PC1" both become "PC1".
std::string Bare(std::string server)
{
    while (!server.empty() && server[0] == '\\') server.erase(0, 1);
    return server;
}

// This machine, or the domain's controller (which serves the domain's accounts).
bool ServesDomain(const std::string& server, const Domain& d)
{
    std::string s = Bare(server);
    // An empty server name means the local machine.
    return s.empty() || CvxIsOwnComputerName(s.c_str()) || SameText(s, d.controller);
}

// The account a name means in the domain: "DOMAIN\name" of the domain, or
// a bare name Wine does not know.
std::optional<Account> DomainAccount(const Domain& d, const std::string& text)
{
    std::string domain = DomainPart(text);
    // A name qualified with some other domain is not looked up here, even if its last part matches
    // a user.
    if (!domain.empty() && !SameText(domain, d.name)) return std::nullopt;
    return FindByName(NamePart(text));
}

// The RID of a SID of the domain, or 0.
DWORD RidInDomain(PSID sid, const Domain& d)
{
    if (!IsValidSid(sid)) return 0;
    auto* pd = reinterpret_cast<SID*>(const_cast<BYTE*>(d.sid.data()));
    auto* ps = static_cast<SID*>(sid);
    // An account SID is the domain SID plus one sub-authority: for the domain S-1-5-21-1-2-3, the
    // SID S-1-5-21-1-2-3-1100 gives 1100. The domain SID itself is one part too short and gives 0.
    if (ps->SubAuthorityCount != pd->SubAuthorityCount + 1) return 0;
    if (memcmp(&ps->IdentifierAuthority, &pd->IdentifierAuthority, sizeof ps->IdentifierAuthority)) return 0;
    for (BYTE i = 0; i < pd->SubAuthorityCount; ++i)
        if (ps->SubAuthority[i] != pd->SubAuthority[i]) return 0;
    return ps->SubAuthority[pd->SubAuthorityCount];
}

// Copies text into a caller's buffer of *pcch characters: Windows' rule
// (the size with the NUL on a short buffer, without it on success).
bool PutText(const std::string& text, LPSTR out, LPDWORD pcch)
{
    if (!pcch) return false;
    // "CORP" needs 5 characters: a buffer of 4 fails and reports 5, a buffer of 5 succeeds and
    // reports 4. A null buffer serves as a question for the size.
    if (!out || *pcch <= text.size()) {
        *pcch = DWORD(text.size() + 1);
        return false;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    *pcch = DWORD(text.size());
    return true;
}

// Whatever is not a group counts as a user, the guest included.
SID_NAME_USE UseOf(const Account& a) { return a.type == kTypeGroup ? SidTypeGroup : SidTypeUser; }

// Names qualified with the database's domain are answered from the database alone. Bare names and
// those of other domains go to Wine first, and only a bare name that Wine cannot map falls back to
// the database.
BOOL WINAPI LookupName(LPCSTR system, LPCSTR name, PSID sid, LPDWORD pcbSid, LPSTR domain, LPDWORD pcchDomain,
                       PSID_NAME_USE use)
{
    // Fetched from the DLL by name, so that handing a call on does not lead back into this
    // replacement; the static keeps the pointer after the first call.
    static const auto real = CvxSystemFn<decltype(&LookupAccountNameA)>("advapi32.dll", "LookupAccountNameA");
    auto d = ReadDomain();
    std::string text = name ? name : "";
    if (d && ServesDomain(system ? system : "", *d)) {
        bool qualified = !DomainPart(text).empty();
        // A bare name is Wine's first (this machine's accounts).
        if (!qualified || !SameText(DomainPart(text), d->name)) {
            // The controller's name is not one Wine could reach, so it is replaced by the local
            // machine; this computer's own name is passed on as it came.
            std::string local = system && !CvxIsOwnComputerName(Bare(system).c_str()) ? std::string() : std::string(system ? system : "");
            if (real(local.empty() ? nullptr : local.c_str(), name, sid, pcbSid, domain, pcchDomain, use)) return TRUE;
            // A short buffer means Wine does know the name, so its error and sizes must reach the
            // caller instead of a database answer.
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER || qualified) return FALSE;
        }
        if (auto a = DomainAccount(*d, text)) {
            if (!pcbSid || !pcchDomain) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // Both buffers are checked before either can fail the call, so one call with empty
            // buffers reports both sizes.
            bool sidFits = sid && *pcbSid >= a->sid.size();
            *pcbSid = DWORD(a->sid.size());
            bool domainFits = PutText(d->name, domain, pcchDomain);
            if (!sidFits || !domainFits) {
                // PutText left the length without the NUL because the domain fitted; the call as a
                // whole fails for the SID, so the count must be the required size again.
                if (domainFits) *pcchDomain = DWORD(d->name.size() + 1);
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            memcpy(sid, a->sid.data(), a->sid.size());
            if (use) *use = UseOf(*a);
            return TRUE;
        }
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    return real(system, name, sid, pcbSid, domain, pcchDomain, use);
}

// A SID below the domain's is settled here, even when no account has its RID; the rest go to Wine.
BOOL WINAPI LookupSid(LPCSTR system, PSID sid, LPSTR name, LPDWORD pcchName, LPSTR domain, LPDWORD pcchDomain,
                      PSID_NAME_USE use)
{
    static const auto real = CvxSystemFn<decltype(&LookupAccountSidA)>("advapi32.dll", "LookupAccountSidA");
    auto d = ReadDomain();
    if (d && ServesDomain(system ? system : "", *d)) {
        if (DWORD rid = RidInDomain(sid, *d)) {
            auto a = FindByRid(rid);
            if (!a) {
                SetLastError(ERROR_NONE_MAPPED);
                return FALSE;
            }
            // Works on copies of the counts, with 0 for a null pointer. PutText cannot succeed
            // with 0, so past the check below both pointers are known to be set.
            DWORD cchName = pcchName ? *pcchName : 0, cchDomain = pcchDomain ? *pcchDomain : 0;
            bool nameFits = PutText(a->name, name, &cchName), domainFits = PutText(d->name, domain, &cchDomain);
            if (!nameFits || !domainFits) {
                // Both sizes are reported with their NUL, even for the text that fitted, since the
                // caller has to repeat the whole call.
                if (pcchName) *pcchName = DWORD(a->name.size() + 1);
                if (pcchDomain) *pcchDomain = DWORD(d->name.size() + 1);
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            *pcchName = cchName;
            *pcchDomain = cchDomain;
            if (use) *use = UseOf(*a);
            return TRUE;
        }
        // As in LookupName, any server name but this computer's own becomes the local machine.
        std::string local = system && CvxIsOwnComputerName(Bare(system).c_str()) ? system : "";
        return real(local.empty() ? nullptr : local.c_str(), sid, name, pcchName, domain, pcchDomain, use);
    }
    return real(system, sid, name, pcchName, domain, pcchDomain, use);
}

// ---- LAN Manager calls ---------------------------------------------------

using NetAllocFn = NET_API_STATUS(WINAPI*)(DWORD, LPVOID*);
// Callers release the results with NetApiBufferFree, so the buffers must come from its matching
// allocator.
NetAllocFn NetAlloc() { return CvxSystemFn<NetAllocFn>("netapi32.dll", "NetApiBufferAllocate"); }

// One page of entries of `fixed` bytes each plus their wide texts (and
// SIDs), filled by `put`, from *resume on, within prefmax bytes (at least
// one entry); NERR_Success or ERROR_MORE_DATA as Windows pages.
template <class Put>
NET_API_STATUS Page(size_t count, size_t fixed, const std::vector<size_t>& extra, DWORD prefmax, LPBYTE* buf,
                    LPDWORD read, LPDWORD total, PDWORD_PTR resume, Put put)
{
    // *resume is the index of the next entry; one past the end is cut back to count and gives an
    // empty page.
    size_t first = resume ? size_t(*resume) : 0, n = 0, bytes = 0;
    if (first > count) first = count;
    while (first + n < count) {
        size_t need = fixed + extra[first + n];
        // The test on n lets the first entry through even if it exceeds prefmax; otherwise a
        // caller's loop would never advance. With fixed = 4, extras of 10 and prefmax = 30, two
        // entries take 28 bytes, a third would make 42, so the page holds two and *resume becomes
        // 2.
        if (n && prefmax != MAX_PREFERRED_LENGTH && bytes + need > prefmax) break;
        bytes += need;
        ++n;
    }
    *read = DWORD(n);
    *total = DWORD(count - first);
    *buf = nullptr;
    if (n) {
        LPVOID p = nullptr;
        if (NET_API_STATUS st = NetAlloc()(DWORD(bytes), &p)) return st;
        memset(p, 0, bytes);
        // The fixed entries form an array at the front and their data follows. put moves tail on
        // by what it writes, which must not exceed the entry's extra, or the last entries would
        // run past the buffer.
        BYTE* tail = static_cast<BYTE*>(p) + fixed * n;
        for (size_t i = 0; i < n; ++i) put(static_cast<BYTE*>(p) + fixed * i, first + i, tail);
        *buf = static_cast<LPBYTE>(p);
    }
    bool more = first + n < count;
    // Back to 0 after the last page, so a further call starts from the beginning.
    if (resume) *resume = more ? DWORD_PTR(first + n) : 0;
    return more ? ERROR_MORE_DATA : NERR_Success;
}

// Copies the text with its NUL and moves tail past it; callers must count size() + 1 characters
// for it.
LPWSTR PlaceText(const std::wstring& w, BYTE*& tail)
{
    auto* p = reinterpret_cast<LPWSTR>(tail);
    memcpy(p, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    tail += (w.size() + 1) * sizeof(WCHAR);
    return p;
}

NET_API_STATUS WINAPI LocalMembers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE* buf, DWORD prefmax,
                                        LPDWORD read, LPDWORD total, PDWORD_PTR resume)
{
    // A direct call would reach the function of the same name defined at the end of this file, and
    // so come back here.
    static const auto real = CvxSystemFn<decltype(&NetLocalGroupGetMembers)>("netapi32.dll", "NetLocalGroupGetMembers");
    auto d = ReadDomain();
    auto members = d ? LocalGroupMembers(Narrow(group)) : std::nullopt;
    if (!members || !ServesDomain(Narrow(server), *d)) {
        // Wine lists the current user for any name; only a local group has members.
        static const auto lookup = CvxSystemFn<decltype(&LookupAccountNameW)>("advapi32.dll", "LookupAccountNameW");
        BYTE sid[SECURITY_MAX_SID_SIZE];
        WCHAR dom[256];
        DWORD cbSid = sizeof sid, cchDom = 256;
        SID_NAME_USE use = SidTypeUnknown;
        // Local groups carry the SID type alias; users, domain groups and unknown names are
        // refused before Wine is asked for members.
        if (!group || !lookup(server, group, sid, &cbSid, dom, &cchDom, &use) || use != SidTypeAlias)
            return NERR_GroupNotFound;
        return real(server, group, level, buf, prefmax, read, total, resume);
    }
    if (!buf || !read || !total) return ERROR_INVALID_PARAMETER;
    if (level != 0 && level != 3) return ERROR_INVALID_LEVEL;
    // Each member's SID as its look-up gives it (for level 0).
    std::vector<std::vector<BYTE>> sids;
    std::vector<std::wstring> names;
    std::vector<size_t> extra;
    for (const std::string& m : *members) {
        std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
        char dom[256];
        DWORD cbSid = DWORD(sid.size()), cchDom = sizeof dom;
        SID_NAME_USE use;
        // The look-up runs for level 3 as well, but there a failure does no harm: the entry needs
        // just the name.
        if (!LookupName(nullptr, m.c_str(), sid.data(), &cbSid, dom, &cchDom, &use)) sid.clear();
        else sid.resize(cbSid);
        // Level 0 has nothing to return for a member without a SID. It is skipped before all three
        // lists, whose indexes must stay in step, and so is missing from the total too.
        if (level == 0 && sid.empty()) continue;
        sids.push_back(sid);
        names.push_back(Wide(m));
        // SIDs are rounded up to 8 bytes to keep the next one aligned: one with five
        // sub-authorities has 28 bytes and takes 32. The writer below must advance by the same
        // amount.
        extra.push_back(level == 0 ? ((sid.size() + 7) & ~size_t(7)) : (names.back().size() + 1) * sizeof(WCHAR));
    }
    size_t fixed = level == 0 ? sizeof(LOCALGROUP_MEMBERS_INFO_0) : sizeof(LOCALGROUP_MEMBERS_INFO_3);
    return Page(names.size(), fixed, extra, prefmax, buf, read, total, resume, [&](BYTE* e, size_t i, BYTE*& tail) {
        if (level == 0) {
            memcpy(tail, sids[i].data(), sids[i].size());
            reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(e)->lgrmi0_sid = tail;
            tail += (sids[i].size() + 7) & ~size_t(7);
        } else {
            reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(e)->lgrmi3_domainandname = PlaceText(names[i], tail);
        }
    });
}

NET_API_STATUS WINAPI GroupUsers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE* buf, DWORD prefmax, LPDWORD read,
                                 LPDWORD total, PDWORD_PTR resume)
{
    static const auto real = CvxSystemFn<decltype(&NetGroupGetUsers)>("netapi32.dll", "NetGroupGetUsers");
    auto d = ReadDomain();
    if (!d) return real(server, group, level, buf, prefmax, read, total, resume);
    // With a domain set, another computer's groups are not passed to Wine; the call fails as for
    // an unreachable server.
    if (!ServesDomain(Narrow(server), *d)) return RPC_S_SERVER_UNAVAILABLE;
    if (!buf || !read || !total) return ERROR_INVALID_PARAMETER;
    if (level != 0) return ERROR_INVALID_LEVEL;
    // The name must be bare, since FindByName rejects a backslash. The stored spelling it returns
    // is used for the members.
    auto a = FindByName(Narrow(group));
    if (!a || a->type != kTypeGroup) return NERR_GroupNotFound;
    std::vector<std::wstring> users;
    std::vector<size_t> extra;
    for (const std::string& m : GroupMembers(a->name)) {
        users.push_back(Wide(m));
        extra.push_back((users.back().size() + 1) * sizeof(WCHAR));
    }
    return Page(users.size(), sizeof(GROUP_USERS_INFO_0), extra, prefmax, buf, read, total, resume,
                [&](BYTE* e, size_t i, BYTE*& tail) {
                    reinterpret_cast<GROUP_USERS_INFO_0*>(e)->grui0_name = PlaceText(users[i], tail);
                });
}

NET_API_STATUS WINAPI GetDCName(LPCWSTR server, LPCWSTR domain, LPBYTE* buf)
{
    static const auto real = CvxSystemFn<decltype(&NetGetDCName)>("netapi32.dll", "NetGetDCName");
    auto d = ReadDomain();
    std::string want = Narrow(domain);
    // A null or empty domain name asks for the machine's own domain; a foreign one goes to Wine.
    if (!d || (!want.empty() && !SameText(want, d->name))) return real(server, domain, buf);
    if (!buf) return ERROR_INVALID_PARAMETER;
    // The database keeps the controller without backslashes, but callers expect them: "DC1" is
    // returned as "\\DC1".
    std::wstring name = L"\\\\" + Wide(d->controller);
    LPVOID p = nullptr;
    if (NET_API_STATUS st = NetAlloc()(DWORD((name.size() + 1) * sizeof(WCHAR)), &p)) return st;
    memcpy(p, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *buf = static_cast<LPBYTE>(p);
    return NERR_Success;
}

NET_API_STATUS WINAPI WkstaInfo(LMSTR server, DWORD level, LPBYTE* buf)
{
    static const auto real = CvxSystemFn<decltype(&NetWkstaGetInfo)>("netapi32.dll", "NetWkstaGetInfo");
    // Wine answers first at every level; only a successful level 100 answer is then rebuilt with
    // the domain's name.
    NET_API_STATUS st = real(server, level, buf);
    auto d = ReadDomain();
    if (st != NERR_Success || level != 100 || !d || !buf || !*buf) return st;
    // A member of the domain: its LAN group is the domain.
    auto* old = reinterpret_cast<WKSTA_INFO_100*>(*buf);
    // Copied out now, because the computer name lies in Wine's buffer, which is freed below.
    std::wstring computer = old->wki100_computername ? old->wki100_computername : L"", group = Wide(d->name);
    // The 2 stands for the two NULs: "PC1" and "CORP" need (3 + 4 + 2) * 2 = 18 bytes after the
    // structure.
    size_t bytes = sizeof(WKSTA_INFO_100) + (computer.size() + group.size() + 2) * sizeof(WCHAR);
    LPVOID p = nullptr;
    // Without memory for the new buffer, Wine's answer is returned unaltered and still belongs to
    // the caller.
    if (NetAlloc()(DWORD(bytes), &p)) return st;
    auto* info = static_cast<WKSTA_INFO_100*>(p);
    *info = *old;
    BYTE* tail = static_cast<BYTE*>(p) + sizeof(WKSTA_INFO_100);
    info->wki100_computername = PlaceText(computer, tail);
    info->wki100_langroup = PlaceText(group, tail);
    NetApiBufferFree(*buf);
    *buf = static_cast<LPBYTE>(p);
    return st;
}

// ---- logon -----------------------------------------------------------------

BOOL WINAPI Logon(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD type, DWORD provider, PHANDLE token)
{
    (void)provider;
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    auto d = ReadDomain();
    std::string name = user ? user : "", dom = domain ? domain : "";
    // A domain written in the user name takes precedence over the domain argument: "CORP\ann" is
    // looked up in CORP whatever domain says.
    if (!DomainPart(name).empty()) {
        dom = DomainPart(name);
        name = NamePart(name);
    }
    // An empty domain means the database's own. Any other one leaves no account, and the logon
    // fails below.
    auto a = d && (dom.empty() || SameText(dom, d->name)) ? FindByName(name) : std::nullopt;
    // Only what the database can check logs on; this machine's own
    // accounts have no password Wine would check.
    if (!a || a->type != kTypeUser || !CheckPassword(a->name, password ? password : "")) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    // Tested after the password, so a refused logon type is reported only to someone who gave the
    // right one. Other logon types, such as network, pass.
    if (type == LOGON32_LOGON_INTERACTIVE && ((a->flags & CVX_ACCOUNT_NO_INTERACTIVE) || a->rid == kGuestRid)) {
        SetLastError(ERROR_LOGON_TYPE_NOT_GRANTED);
        return FALSE;
    }
    // The stand-in machine runs everything as one user: the token is that
    // user's, for a caller that only needs a token to close.
    HANDLE self = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &self)) return FALSE;
    // Makes a separate primary token for the caller to close; the process's own handle can then be
    // closed at once.
    BOOL ok = DuplicateTokenEx(self, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, token);
    CloseHandle(self);
    return ok;
}

}  // namespace

// The number equals the bytes of the 32-bit stdcall arguments: seven parameters of 4 bytes make
// 28, LogonUserA's six make 24. It has to change together with the signature.
CVX_REPLACE_IMPORT(LookupAccountNameA, 28, LookupName)
CVX_REPLACE_IMPORT(LookupAccountSidA, 28, LookupSid)
CVX_REPLACE_IMPORT(LogonUserA, 24, Logon)

// netapi32's functions are declared without dllimport: callers reach them
// by their plain names as well.
extern "C" {
// These definitions and the import replacements below lead to the same functions, so both kinds of
// caller get the same answers.
NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR s, LPCWSTR g, DWORD l, LPBYTE* b, DWORD m, LPDWORD r, LPDWORD t,
                                              PDWORD_PTR h)
{
    return LocalMembers(s, g, l, b, m, r, t, h);
}
NET_API_STATUS WINAPI NetGroupGetUsers(LPCWSTR s, LPCWSTR g, DWORD l, LPBYTE* b, DWORD m, LPDWORD r, LPDWORD t,
                                       PDWORD_PTR h)
{
    return GroupUsers(s, g, l, b, m, r, t, h);
}
NET_API_STATUS WINAPI NetGetDCName(LPCWSTR s, LPCWSTR d, LPBYTE* b) { return GetDCName(s, d, b); }
NET_API_STATUS WINAPI NetWkstaGetInfo(LMSTR s, DWORD l, LPBYTE* b) { return WkstaInfo(s, l, b); }
}
CVX_REPLACE_IMPORT(NetLocalGroupGetMembers, 32, LocalMembers)
CVX_REPLACE_IMPORT(NetGroupGetUsers, 32, GroupUsers)
CVX_REPLACE_IMPORT(NetGetDCName, 12, GetDCName)
CVX_REPLACE_IMPORT(NetWkstaGetInfo, 12, WkstaInfo)
