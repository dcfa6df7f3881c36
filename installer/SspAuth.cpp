// The SSPI layer of the credential check and the check itself (SspAuth.h).
// Divided into: the collection of conversation records, the package
// (security.dll and its function table), one step of each side, and
// CheckUserCredentials. Failures print their message to the standard
// error stream, as the layer always did; nothing prints or traces a
// password.
#include "SspAuth.h"

#include "DebugOut.h"

#include <cvxmfc/ExceptionReport.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Tells whether Windows accepts a user name and password, by a direct logon first and otherwise by
// an NTLM handshake in which this process plays both client and server. Each side has a
// conversation record, found in a linked list by its key (0 client, 1 server in the check), which
// keeps its credentials and context from one step to the next. The steps need an open conversation
// and the function table of the loaded package. Conversations must be closed before the package is
// unloaded, because their handles are released through that table. One recursive lock covers the
// list, the library handle and the table.
struct CollectionEntry {
    DWORD dwKey;
    SspiConversation* pValue;
    CollectionEntry* pNext;
};

// Everything below is used by one check at a time: CheckUserCredentials
// holds this lock for its whole run, and the other entry points take it too.
std::recursive_mutex g_lock;
// New entries go in front, so with a key added twice the later record is the one found and deleted
// first.
CollectionEntry* g_pHead = nullptr;
HMODULE g_hSecurity = nullptr;
// Null means that no package is ready; the steps test it before use. The table belongs to the
// library and is invalid once that is freed.
PSecurityFunctionTableA g_pTable = nullptr;
constexpr char kPackage[] = "NTLM";
constexpr char kTarget[] = "AuthSamp";

using Hold = std::lock_guard<std::recursive_mutex>;

// A step's token buffers: one input (optional) and one output.
struct Tokens {
    SecBuffer in = {}, out = {};
    // The descriptors point at the buffers of this same object. A copy of a Tokens would still
    // point into the original, so it is meant to stay a local of one step.
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 1, &in}, outDesc = {SECBUFFER_VERSION, 1, &out};
    Tokens(BYTE* pIn, DWORD cbIn, BYTE* pOut, DWORD cbOut)
    {
        in = {cbIn, SECBUFFER_TOKEN, pIn};
        // The size is the capacity when the call starts and the token's length when it returns,
        // which is why the steps read their result length from here.
        out = {cbOut, SECBUFFER_TOKEN, pOut};
    }
};

BOOL Complete(SspiConversation* pConv, SECURITY_STATUS status, Tokens& t)
{
    // Only these two results ask for the token to be finished before it goes to the other side;
    // any other success passes straight through.
    if (status != SEC_I_COMPLETE_NEEDED && status != SEC_I_COMPLETE_AND_CONTINUE) return TRUE;
    if (!g_pTable->CompleteAuthToken) {
        fprintf(stderr, "Complete not supported.\n");
        return FALSE;
    }
    SECURITY_STATUS s = g_pTable->CompleteAuthToken(&pConv->hContext, &t.outDesc);
    if (s < 0) {
        fprintf(stderr, "complete failed: %u\n", unsigned(s));
        return FALSE;
    }
    return TRUE;
}

// A SID of the domain's guest account (relative id 501).
bool IsGuest(const CString& strAccount)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    char szDomain[256];
    DWORD cbSid = sizeof sid, cchDomain = sizeof szDomain;
    SID_NAME_USE use;
    // An account that cannot be told apart from the guest counts as it.
    if (!LookupAccountNameA(nullptr, strAccount, sid, &cbSid, szDomain, &cchDomain, &use)) return true;
    // The last part of a SID is the account's relative id, so a renamed guest is still recognised.
    // In S-1-5-21-x-y-z-501 the count is 5 and index 4 holds 501. The count is tested first
    // because n - 1 has no meaning for 0.
    UCHAR n = *GetSidSubAuthorityCount(sid);
    return n && *GetSidSubAuthority(sid, n - 1) == DOMAIN_USER_RID_GUEST;
}

// A new conversation's credentials, for the use given (outbound: the
// client's, with its identity; inbound: the server's).
BOOL AcquireOnce(SspiConversation* p, ULONG use, SEC_WINNT_AUTH_IDENTITY_A* pIdentity, TimeStamp& expiry)
{
    // The identity matters on the first step only. If that step gets its credentials and then
    // fails, a repeat uses the same handle instead of acquiring a second one.
    if (!p->bNewConversation || p->bHaveCredentials) return TRUE;
    SECURITY_STATUS s = g_pTable->AcquireCredentialsHandleA(nullptr, const_cast<SEC_CHAR*>(kPackage), use, nullptr,
                                                            pIdentity, nullptr, nullptr, &p->hCredentials, &expiry);
    if (s < 0) {
        fprintf(stderr, "AcquireCreds failed: %u\n", unsigned(s));
        return FALSE;
    }
    // This flag is what makes SspiCloseConversation free the handle.
    p->bHaveCredentials = TRUE;
    return TRUE;
}

}  // namespace

// ---- the collection ----------------------------------------------------------

BOOL AddEntry(DWORD dwKey, SspiConversation* pValue)
{
    Hold hold(g_lock);
    auto* p = new (std::nothrow) CollectionEntry{dwKey, pValue, g_pHead};
    // On failure the record still belongs to the caller, and SspiOpenConversation deletes it.
    if (!p) return FALSE;
    g_pHead = p;
    return TRUE;
}

// The record stays in the list, which keeps it alive, so the caller must not delete it. When the
// key is unknown, *ppValue is left as it was.
BOOL GetEntry(DWORD dwKey, SspiConversation** ppValue)
{
    Hold hold(g_lock);
    for (CollectionEntry* p = g_pHead; p; p = p->pNext)
        if (p->dwKey == dwKey) {
            *ppValue = p->pValue;
            return TRUE;
        }
    return FALSE;
}

BOOL DeleteEntry(DWORD dwKey, SspiConversation** ppValue)
{
    Hold hold(g_lock);
    // Walking over the links instead of the entries makes the first entry no special case: if it
    // matches, pp is the address of g_pHead and the head itself moves on. The record passes to the
    // caller; only the list entry is deleted.
    for (CollectionEntry** pp = &g_pHead; *pp; pp = &(*pp)->pNext)
        if ((*pp)->dwKey == dwKey) {
            CollectionEntry* p = *pp;
            *pp = p->pNext;
            *ppValue = p->pValue;
            delete p;
            return TRUE;
        }
    return FALSE;
}

// ---- the package ---------------------------------------------------------------

BOOL SspiLoadPackage(DWORD* pcbMaxToken)
{
    Hold hold(g_lock);
    // The failures further down leave the library loaded, so SspiUnloadPackage is to be called
    // after a failed load as well.
    g_hSecurity = LoadLibraryA("security.dll");
    if (!g_hSecurity) {
        fprintf(stderr, "Couldn't load dll: %u\n", unsigned(GetLastError()));
        return FALSE;
    }
    auto pfnInit = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void (*)()>(GetProcAddress(g_hSecurity, SECURITY_ENTRYPOINT_ANSIA)));
    if (!pfnInit) {
        fprintf(stderr, "Couldn't get sec init routine: %u\n", unsigned(GetLastError()));
        return FALSE;
    }
    g_pTable = pfnInit();
    if (!g_pTable) {
        fprintf(stderr, "Couldn't init package\n");
        return FALSE;
    }
    PSecPkgInfoA pInfo = nullptr;
    SECURITY_STATUS s = g_pTable->QuerySecurityPackageInfoA(const_cast<SEC_CHAR*>(kPackage), &pInfo);
    if (s < 0 || !pInfo) {
        fprintf(stderr, "Couldn't query package info for %s, error %u\n", kPackage, unsigned(s));
        return FALSE;
    }
    *pcbMaxToken = pInfo->cbMaxToken;
    // The package allocated this block, so it must be returned through the package's own function,
    // after the size has been copied out.
    g_pTable->FreeContextBuffer(pInfo);
    return TRUE;
}

BOOL SspiUnloadPackage()
{
    Hold hold(g_lock);
    if (g_hSecurity) FreeLibrary(g_hSecurity);
    g_hSecurity = nullptr;
    g_pTable = nullptr;
    return TRUE;
}

BOOL SspiOpenConversation(DWORD dwKey)
{
    auto* p = new (std::nothrow) SspiConversation{};
    if (!p) return FALSE;
    // This makes the first step acquire credentials and start a context instead of continuing one.
    p->bNewConversation = TRUE;
    if (AddEntry(dwKey, p)) return TRUE;
    delete p;
    return FALSE;
}

BOOL SspiCloseConversation(DWORD dwKey)
{
    Hold hold(g_lock);
    SspiConversation* p = nullptr;
    if (!DeleteEntry(dwKey, &p)) return FALSE;
    // Without the table the handles cannot be released and only the record is deleted. The two
    // flags are separate because a step can fail after the credentials and before the context.
    if (g_pTable) {
        if (p->bHaveContext) g_pTable->DeleteSecurityContext(&p->hContext);
        if (p->bHaveCredentials) g_pTable->FreeCredentialHandle(&p->hCredentials);
    }
    delete p;
    return TRUE;
}

// ---- the steps -------------------------------------------------------------------

BOOL SspiClientStep(DWORD dwKey, SEC_WINNT_AUTH_IDENTITY_A* pIdentity, BYTE* pIn, DWORD cbIn, BYTE* pOut,
                    DWORD* pcbOut)
{
    // *pcbOut is the size of pOut on entry and the length of the token on success; on failure it
    // is unchanged.
    Hold hold(g_lock);
    SspiConversation* p = nullptr;
    if (!GetEntry(dwKey, &p) || !g_pTable) return FALSE;
    TimeStamp expiry;
    if (!AcquireOnce(p, SECPKG_CRED_OUTBOUND, pIdentity, expiry)) return FALSE;
    Tokens t(pIn, cbIn, pOut, *pcbOut);
    ULONG ulAttributes = 0;
    // The first call has no context and no input. Later ones pass the stored context together with
    // the server's last token.
    SECURITY_STATUS s = g_pTable->InitializeSecurityContextA(
        &p->hCredentials, p->bNewConversation ? nullptr : &p->hContext, const_cast<SEC_CHAR*>(kTarget), 0, 0,
        SECURITY_NATIVE_DREP, p->bNewConversation ? nullptr : &t.inDesc, 0, &p->hContext, &t.outDesc, &ulAttributes,
        &expiry);
    // Only negative values are errors. A result asking for another round is positive and counts as
    // success, so the caller must know how many steps the handshake takes.
    if (s < 0) {
        fprintf(stderr, "init context failed: %u\n", unsigned(s));
        return FALSE;
    }
    // Set before the token is completed, so that a failure there still gets the context deleted on
    // closing.
    p->bHaveContext = TRUE;
    if (!Complete(p, s, t)) return FALSE;
    *pcbOut = t.out.cbBuffer;
    p->bNewConversation = FALSE;
    return TRUE;
}

BOOL SspiServerStep(DWORD dwKey, BYTE* pIn, DWORD cbIn, BYTE* pOut, DWORD* pcbOut)
{
    Hold hold(g_lock);
    SspiConversation* p = nullptr;
    if (!GetEntry(dwKey, &p) || !g_pTable) return FALSE;
    TimeStamp expiry;
    if (!AcquireOnce(p, SECPKG_CRED_INBOUND, nullptr, expiry)) return FALSE;
    Tokens t(pIn, cbIn, pOut, *pcbOut);
    ULONG ulAttributes = 0;
    // Unlike the client, the server needs an input token on its first call too, so a client step
    // must come before it.
    SECURITY_STATUS s =
        g_pTable->AcceptSecurityContext(&p->hCredentials, p->bNewConversation ? nullptr : &p->hContext, &t.inDesc, 0,
                                        SECURITY_NATIVE_DREP, &p->hContext, &t.outDesc, &ulAttributes, &expiry);
    if (s < 0) {
        fprintf(stderr, "init context failed: %u\n", unsigned(s));
        return FALSE;
    }
    p->bHaveContext = TRUE;
    if (!Complete(p, s, t)) return FALSE;
    *pcbOut = t.out.cbBuffer;
    p->bNewConversation = FALSE;
    return TRUE;
}

BOOL SspiServerUserName(DWORD dwKey, CString& strName)
{
    Hold hold(g_lock);
    SspiConversation* p = nullptr;
    SecPkgContext_NamesA names = {};
    if (!GetEntry(dwKey, &p) || !g_pTable || !p->bHaveContext || !g_pTable->QueryContextAttributesA ||
        g_pTable->QueryContextAttributesA(&p->hContext, SECPKG_ATTR_NAMES, &names) != SEC_E_OK || !names.sUserName)
        return FALSE;
    // The name is copied before its buffer goes back to the package.
    strName = names.sUserName;
    g_pTable->FreeContextBuffer(names.sUserName);
    return TRUE;
}

// ---- the check -----------------------------------------------------------------

BOOL IsWindowsNT()
{
    // Worked out on the first call and kept; if the version cannot be read, the answer stays
    // FALSE.
    static const BOOL bNT = [] {
        OSVERSIONINFOA info = {sizeof info};
        return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    }();
    return bNT;
}

BOOL CheckUserCredentials(LPCSTR pszDomain, LPCSTR pszUser, LPCSTR pszPassword)
{
    // The functions called below take the same lock again, which works only because it is
    // recursive.
    Hold hold(g_lock);
    BOOL bValid = FALSE;
    std::vector<BYTE> a, b;
    // Wiped after the try, on an exception as well.
    std::vector<char> password;
    try {
        CString strDomain(pszDomain ? pszDomain : ""), strUser(pszUser ? pszUser : "");
        // With the full size reserved, the vector never moves while it is filled and leaves no
        // stray copy that the wipe at the end would miss. For "abc" 4 bytes are reserved and used,
        // and the length passed on later is 3.
        password.reserve((pszPassword ? strlen(pszPassword) : 0) + 1);
        if (pszPassword) password.assign(pszPassword, pszPassword + strlen(pszPassword));
        password.push_back(0);
        HANDLE hToken = nullptr;
        // A refusal is not final: the logon can also fail because the account lacks the right to
        // log on this way, so the handshake still gets its turn.
        if (IsWindowsNT() && LogonUserA(strUser, strDomain, password.data(), LOGON32_LOGON_INTERACTIVE,
                                        LOGON32_PROVIDER_DEFAULT, &hToken)) {
            CloseHandle(hToken);
            bValid = TRUE;
        } else {
            DWORD cbMax = 0;
            // A maximum of 0 counts as a failure, since the token buffers would be empty. Whatever
            // was opened before a failure is closed below; closing a key that was never opened
            // just returns FALSE.
            BOOL bOk = SspiOpenConversation(0) && SspiOpenConversation(1) && SspiLoadPackage(&cbMax) && cbMax;
            if (bOk) {
                a.assign(cbMax, 0);
                b.assign(cbMax, 0);
                SEC_WINNT_AUTH_IDENTITY_A id = {};
                // The identity holds pointers into the strings and the password vector, not
                // copies, so these must stay unchanged until the last client step.
                id.User = reinterpret_cast<unsigned char*>(strUser.GetBuffer(0));
                id.UserLength = ULONG(strUser.GetLength());
                id.Domain = reinterpret_cast<unsigned char*>(strDomain.GetBuffer(0));
                id.DomainLength = ULONG(strDomain.GetLength());
                id.Password = reinterpret_cast<unsigned char*>(password.data());
                id.PasswordLength = ULONG(password.size() - 1);
                id.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
                DWORD cbA = cbMax, cbB = cbMax;
                // The four calls carry NTLM's three messages, negotiate, challenge and
                // authenticate, and the fourth verifies the last one. Client tokens travel in a,
                // server tokens in b. The sizes are set back to cbMax because a step overwrites
                // them: after a 40-byte token the next call would otherwise be told that the
                // buffer holds 40 bytes.
                bOk = SspiClientStep(0, &id, nullptr, 0, a.data(), &cbA);
                bOk = bOk && SspiServerStep(1, a.data(), cbA, b.data(), &(cbB = cbMax));
                bOk = bOk && SspiClientStep(0, &id, b.data(), cbB, a.data(), &(cbA = cbMax));
                bOk = bOk && SspiServerStep(1, a.data(), cbA, b.data(), &(cbB = cbMax));
                // Windows lets an unknown name in as the guest: that proves nothing.
                CString strWho;
                bValid = bOk && SspiServerUserName(1, strWho) && !IsGuest(strWho);
            }
            SspiCloseConversation(0);
            SspiCloseConversation(1);
            SspiUnloadPackage();
        }
    } catch (...) {
        // Repeating the clean-up does no harm if part of it has run already. The result is reset
        // because it may have been TRUE when a later step threw.
        CDebugOut::Trace(CvxExceptionReport("Unknown", "Security", __LINE__));
        SspiCloseConversation(0);
        SspiCloseConversation(1);
        SspiUnloadPackage();
        bValid = FALSE;
    }
    // Unlike a plain memset, this is not optimised away when the memory is not read again. The
    // token buffers are still empty if the direct logon succeeded, and a size of 0 wipes nothing.
    SecureZeroMemory(password.data(), password.size());
    SecureZeroMemory(a.data(), a.size());
    SecureZeroMemory(b.data(), b.size());
    return bValid;
}
