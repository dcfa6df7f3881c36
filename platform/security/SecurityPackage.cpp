// security.dll of the stand-in machine: the SSPI function table with one
// package, "NTLM", whose three-token exchange proves a domain user's
// password against the account database (platform/win32/AccountDb.h)
// without sending it: the server's challenge carries the user's salt, the
// client answers with HMAC-SHA-256(SHA-256(salt || password), challenge,
// user, domain). A user the domain does not know logs on as the guest
// while the guest is enabled, as Windows' NTLM does; a known user with a
// wrong password is refused. Passwords are held only in a credential
// handle and wiped when it is freed. Handles are heap records checked by
// a tag; each context belongs to one thread at a time, as SSPI expects.
#define SECURITY_WIN32
#include "AccountDb.h"
#include "NtlmToken.h"

#include <windows.h>
#include <security.h>

#include <cstring>
#include <string>

namespace {

// Runs a logon exchange behind the SSPI function table. Both sides first acquire a credential; the
// client's InitContext and the server's AcceptContext are then called twice each, the first call
// without a context. The client's claim goes out, a salt and a random challenge come back, and the
// client's proof is compared with one computed from the stored key. The step in each context
// enforces this order, and QueryContext reports the names once the server has accepted them.
constexpr ULONG_PTR kCredTag = 0x43564352;  // "CVCR"
constexpr ULONG_PTR kCtxTag = 0x43564358;   // "CVCX"
constexpr char kPackage[] = "NTLM";

struct Credential {
    bool outbound = false;
    std::string user, domain, password;
    // Runs before the string members are destroyed, while the password's memory is still owned.
    ~Credential() { SecureZeroMemory(password.data(), password.size()); }
};

// The step goes to 1 after the first token is written. On the client 2 means the proof was sent;
// on the server 2 means an answer was taken and 3 that a logon succeeded.
struct Context {
    bool server = false;
    int step = 0;
    std::string user, domain;  // the client's claim; after the last step, who logged on
    ntlm::Token challenge;
};

// FreeCreds clears the tag, so using the same handle again gives null here rather than a freed
// pointer.
Credential* CredOf(PCredHandle h)
{
    return h && h->dwUpper == kCredTag ? reinterpret_cast<Credential*>(h->dwLower) : nullptr;
}
Context* CtxOf(PCtxtHandle h) { return h && h->dwUpper == kCtxTag ? reinterpret_cast<Context*>(h->dwLower) : nullptr; }

// The text is counted and need not end in a NUL; a null pointer gives an empty string.
std::string Text(const unsigned char* p, unsigned long n) { return p ? std::string(reinterpret_cast<const char*>(p), n) : ""; }

// The attribute bits are masked off, so a token buffer marked read-only still matches. The first
// match is used.
SecBuffer* TokenBuffer(PSecBufferDesc desc)
{
    if (!desc || !desc->pBuffers) return nullptr;
    for (unsigned long i = 0; i < desc->cBuffers; ++i)
        if ((desc->pBuffers[i].BufferType & ~SECBUFFER_ATTRMASK) == SECBUFFER_TOKEN) return &desc->pBuffers[i];
    return nullptr;
}

// The buffer's size is its capacity on entry and the token's length on success. Nothing is written
// when it is too small.
SECURITY_STATUS PutToken(PSecBufferDesc out, const ntlm::Token& t)
{
    SecBuffer* b = TokenBuffer(out);
    if (!b || !b->pvBuffer) return SEC_E_INVALID_TOKEN;
    auto bytes = ntlm::Encode(t);
    if (b->cbBuffer < bytes.size()) return SEC_E_BUFFER_TOO_SMALL;
    memcpy(b->pvBuffer, bytes.data(), bytes.size());
    b->cbBuffer = ULONG(bytes.size());
    return SEC_E_OK;
}

// A well-formed token of another type is refused like a malformed one, which keeps the exchange in
// order.
std::optional<ntlm::Token> GetToken(PSecBufferDesc in, uint32_t type)
{
    SecBuffer* b = TokenBuffer(in);
    if (!b || !b->pvBuffer) return std::nullopt;
    auto t = ntlm::Decode(std::span<const uint8_t>(static_cast<const uint8_t*>(b->pvBuffer), b->cbBuffer));
    if (!t || t->type != type) return std::nullopt;
    return t;
}

// The server's last step has no token to send, and the zero length tells the caller so.
void ClearOutput(PSecBufferDesc out)
{
    if (SecBuffer* b = TokenBuffer(out)) b->cbBuffer = 0;
}

// The domain's account a client names, or nothing (not the domain's).
std::optional<cvxaccounts::Account> DomainUser(const std::string& user, const std::string& domain)
{
    auto d = cvxaccounts::ReadDomain();
    // An empty domain stands for this one; any other name must match it.
    if (!d || (!domain.empty() && !cvxaccounts::SameText(domain, d->name))) return std::nullopt;
    auto a = cvxaccounts::FindByName(user);
    // An account that is not a user counts as unknown, which on the server leads to the guest
    // branch.
    if (!a || a->type != cvxaccounts::kTypeUser) return std::nullopt;
    return a;
}

// ---- the table's functions -------------------------------------------------

SECURITY_STATUS SEC_ENTRY QueryPackageInfo(SEC_CHAR* name, PSecPkgInfoA* info)
{
    if (!info) return SEC_E_INVALID_PARAMETER;
    if (!name || lstrcmpiA(name, kPackage) != 0) return SEC_E_SECPKG_NOT_FOUND;
    static const char comment[] = "NTLM of the stand-in domain";
    // One block holds the structure and both strings with their terminators, so a single
    // FreeBuffer call releases everything.
    size_t cb = sizeof(SecPkgInfoA) + sizeof kPackage + sizeof comment;
    auto* p = static_cast<SecPkgInfoA*>(LocalAlloc(LPTR, cb));
    if (!p) return SEC_E_INSUFFICIENT_MEMORY;
    char* tail = reinterpret_cast<char*>(p + 1);
    memcpy(tail, kPackage, sizeof kPackage);
    memcpy(tail + sizeof kPackage, comment, sizeof comment);
    p->fCapabilities = SECPKG_FLAG_CONNECTION | SECPKG_FLAG_NEGOTIABLE | SECPKG_FLAG_ACCEPT_WIN32_NAME;
    p->wVersion = 1;
    p->wRPCID = 10;  // RPC_C_AUTHN_WINNT
    p->cbMaxToken = ULONG(ntlm::kMaxToken);
    p->Name = tail;
    p->Comment = tail + sizeof kPackage;
    *info = p;
    return SEC_E_OK;
}

// Matches the LocalAlloc in QueryPackageInfo and QueryContext; both hand their block to the
// caller.
SECURITY_STATUS SEC_ENTRY FreeBuffer(PVOID p)
{
    if (p) LocalFree(p);
    return SEC_E_OK;
}

// An outbound credential needs an explicit ANSI identity, while an inbound one ignores it. The
// handle is filled only on success, and the caller then owns it until FreeCreds.
SECURITY_STATUS SEC_ENTRY AcquireCreds(SEC_CHAR*, SEC_CHAR* package, unsigned long use, void*, void* authData,
                                       SEC_GET_KEY_FN, void*, PCredHandle cred, PTimeStamp expiry)
{
    if (!cred) return SEC_E_INVALID_PARAMETER;
    if (!package || lstrcmpiA(package, kPackage) != 0) return SEC_E_SECPKG_NOT_FOUND;
    // Exactly one direction is allowed; a credential for both is refused.
    if (use != SECPKG_CRED_OUTBOUND && use != SECPKG_CRED_INBOUND) return SEC_E_UNSUPPORTED_FUNCTION;
    auto* c = new (std::nothrow) Credential;
    if (!c) return SEC_E_INSUFFICIENT_MEMORY;
    c->outbound = use == SECPKG_CRED_OUTBOUND;
    if (c->outbound) {
        auto* id = static_cast<SEC_WINNT_AUTH_IDENTITY_A*>(authData);
        // Only given credentials: the machine's own user has no password here.
        if (!id || id->Flags != SEC_WINNT_AUTH_IDENTITY_ANSI) {
            delete c;
            return SEC_E_NO_CREDENTIALS;
        }
        // The texts are copied, so the caller may wipe or free its identity afterwards.
        c->user = Text(id->User, id->UserLength);
        c->domain = Text(id->Domain, id->DomainLength);
        c->password = Text(id->Password, id->PasswordLength);
    }
    cred->dwLower = reinterpret_cast<ULONG_PTR>(c);
    cred->dwUpper = kCredTag;
    // The largest signed 64-bit value, meaning that the credential does not expire.
    if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FreeCreds(PCredHandle cred)
{
    Credential* c = CredOf(cred);
    if (!c) return SEC_E_INVALID_HANDLE;
    cred->dwUpper = 0;
    delete c;
    return SEC_E_OK;
}

SECURITY_STATUS NewContext(PCtxtHandle out, bool server, Context** pp)
{
    if (!out) return SEC_E_INVALID_PARAMETER;
    auto* x = new (std::nothrow) Context;
    if (!x) return SEC_E_INSUFFICIENT_MEMORY;
    x->server = server;
    out->dwLower = reinterpret_cast<ULONG_PTR>(x);
    out->dwUpper = kCtxTag;
    *pp = x;
    return SEC_E_OK;
}

// Client side. Without a context it creates one and writes the user and domain; with one it reads
// the challenge and writes the proof.
SECURITY_STATUS SEC_ENTRY InitContext(PCredHandle cred, PCtxtHandle ctx, SEC_CHAR*, unsigned long, unsigned long,
                                      unsigned long, PSecBufferDesc in, unsigned long, PCtxtHandle newCtx,
                                      PSecBufferDesc out, unsigned long* attrs, PTimeStamp expiry)
{
    Credential* c = CredOf(cred);
    if (!c || !c->outbound) return SEC_E_INVALID_HANDLE;
    if (attrs) *attrs = 0;
    if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    if (!ctx) {
        Context* x = nullptr;
        if (SECURITY_STATUS st = NewContext(newCtx, false, &x)) return st;
        x->user = c->user;
        x->domain = c->domain;
        ntlm::Token t;
        t.type = 1;
        t.user = c->user;
        t.domain = c->domain;
        if (SECURITY_STATUS st = PutToken(out, t)) return st;
        x->step = 1;
        return SEC_I_CONTINUE_NEEDED;
    }
    Context* x = CtxOf(ctx);
    // The challenge is taken once: after a successful answer the step is 2 and another call is
    // refused.
    if (!x || x->server || x->step != 1) return SEC_E_INVALID_HANDLE;
    auto challenge = GetToken(in, 2);
    if (!challenge) return SEC_E_INVALID_TOKEN;
    BYTE key[cvxaccounts::kKeyBytes];
    ntlm::Token t;
    t.type = 3;
    t.user = c->user;
    t.domain = c->domain;
    // The proof covers the names exactly as they are sent, because the server rebuilds this input
    // from the received spelling.
    auto input = ntlm::ProofInput(*challenge, t.user, t.domain);
    bool ok = cvxaccounts::DeriveKey(challenge->salt.data(), c->password.c_str(), key) &&
              cvxaccounts::Hmac(key, input.data(), input.size(), t.proof.data());
    // Wiped before the result is looked at, so the failure path leaves no key on the stack either.
    SecureZeroMemory(key, sizeof key);
    if (!ok) return SEC_E_INTERNAL_ERROR;
    if (SECURITY_STATUS st = PutToken(out, t)) return st;
    // Both handles then name the same context, so it may be deleted through only one of them.
    if (newCtx && newCtx != ctx) *newCtx = *ctx;
    // Set last: if the output buffer was too small, the step is still 1 and the call can be
    // repeated.
    x->step = 2;
    return SEC_E_OK;
}

// Server side. The first call stores the client's claim and sends salt and challenge; the second
// checks the proof and decides who has logged on.
SECURITY_STATUS SEC_ENTRY AcceptContext(PCredHandle cred, PCtxtHandle ctx, PSecBufferDesc in, unsigned long,
                                        unsigned long, PCtxtHandle newCtx, PSecBufferDesc out, unsigned long* attrs,
                                        PTimeStamp expiry)
{
    Credential* c = CredOf(cred);
    if (!c || c->outbound) return SEC_E_INVALID_HANDLE;
    if (attrs) *attrs = 0;
    if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    if (!ctx) {
        auto negotiate = GetToken(in, 1);
        if (!negotiate) return SEC_E_INVALID_TOKEN;
        Context* x = nullptr;
        if (SECURITY_STATUS st = NewContext(newCtx, true, &x)) return st;
        x->user = negotiate->user;
        x->domain = negotiate->domain;
        x->challenge.type = 2;
        BYTE key[cvxaccounts::kKeyBytes];
        // An unknown user gets a salt all the same, so the answer does not
        // tell which names exist.
        if (!DomainUser(x->user, x->domain) || !cvxaccounts::SaltAndKey(x->user, x->challenge.salt.data(), key))
            cvxaccounts::Random(x->challenge.salt.data(), x->challenge.salt.size());
        // Only the salt is needed in this call; the second one fetches the key again.
        SecureZeroMemory(key, sizeof key);
        if (!cvxaccounts::Random(x->challenge.challenge.data(), x->challenge.challenge.size())) return SEC_E_INTERNAL_ERROR;
        if (SECURITY_STATUS st = PutToken(out, x->challenge)) return st;
        x->step = 1;
        return SEC_I_CONTINUE_NEEDED;
    }
    Context* x = CtxOf(ctx);
    if (!x || !x->server || x->step != 1) return SEC_E_INVALID_HANDLE;
    auto answer = GetToken(in, 3);
    // The names must equal those of the first token, since the salt was chosen for them.
    if (!answer || answer->user != x->user || answer->domain != x->domain) return SEC_E_INVALID_TOKEN;
    ClearOutput(out);
    // Set before the verdict, so each challenge allows one answer: after a wrong password the
    // client has to start a new exchange.
    x->step = 2;
    auto d = cvxaccounts::ReadDomain();
    if (!d) return SEC_E_LOGON_DENIED;
    if (auto a = DomainUser(x->user, x->domain)) {
        BYTE salt[cvxaccounts::kSaltBytes], key[cvxaccounts::kKeyBytes], want[cvxaccounts::kKeyBytes];
        auto input = ntlm::ProofInput(x->challenge, answer->user, answer->domain);
        // The key is looked up by the account's stored name, while the input keeps the client's
        // spelling, as the client's own computation did.
        bool ok = cvxaccounts::SaltAndKey(a->name, salt, key) && cvxaccounts::Hmac(key, input.data(), input.size(), want);
        // Starts at 1 when the key or the HMAC failed, and OR can never bring it back to 0, so the
        // unset bytes of want cannot lead to a logon. The loop visits all bytes without an early
        // exit, so its duration does not show where the first difference is.
        BYTE diff = ok ? 0 : 1;
        for (size_t i = 0; i < sizeof want; ++i) diff |= BYTE(want[i] ^ answer->proof[i]);
        SecureZeroMemory(key, sizeof key);
        if (diff) return SEC_E_LOGON_DENIED;
        // The stored spelling replaces the claimed one, so QueryContext reports the account's real
        // name.
        x->user = a->name;
        x->domain = d->name;
    } else if (d->guest) {
        // Reached only when the name is not a user of the domain; a known user with a wrong proof
        // has already been refused above. The proof is not looked at here.
        x->user = "Guest";
        x->domain = d->name;
    } else {
        return SEC_E_LOGON_DENIED;
    }
    x->step = 3;
    if (newCtx && newCtx != ctx) *newCtx = *ctx;
    return SEC_E_OK;
}

// Tokens are complete when they are written, so only the handle is checked.
SECURITY_STATUS SEC_ENTRY CompleteToken(PCtxtHandle ctx, PSecBufferDesc)
{
    return CtxOf(ctx) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

// Clears the tag in the handle passed in. A copy made through newCtx keeps its tag and must not be
// used afterwards.
SECURITY_STATUS SEC_ENTRY DeleteContext(PCtxtHandle ctx)
{
    Context* x = CtxOf(ctx);
    if (!x) return SEC_E_INVALID_HANDLE;
    ctx->dwUpper = 0;
    delete x;
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY QueryContext(PCtxtHandle ctx, unsigned long attribute, void* buffer)
{
    Context* x = CtxOf(ctx);
    if (!x) return SEC_E_INVALID_HANDLE;
    if (attribute != SECPKG_ATTR_NAMES) return SEC_E_UNSUPPORTED_FUNCTION;
    if (!buffer) return SEC_E_INVALID_PARAMETER;
    if (x->server && x->step != 3) return SEC_E_INVALID_HANDLE;  // nobody has logged on yet
    // For a domain "CORP" and a guest logon this gives "CORP\Guest". On the client these are the
    // names given in its credential.
    std::string name = x->domain + "\\" + x->user;
    auto* p = static_cast<char*>(LocalAlloc(LPTR, name.size() + 1));
    if (!p) return SEC_E_INSUFFICIENT_MEMORY;
    memcpy(p, name.c_str(), name.size() + 1);
    // The caller owns the string and releases it through the table's FreeContextBuffer.
    static_cast<SecPkgContext_NamesA*>(buffer)->sUserName = p;
    return SEC_E_OK;
}

// Slots that are not assigned stay null, so a caller has to stay with the functions set here. All
// callers receive a pointer to this one table.
SecurityFunctionTableA g_table = [] {
    SecurityFunctionTableA t = {};
    t.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
    t.AcquireCredentialsHandleA = AcquireCreds;
    t.FreeCredentialHandle = FreeCreds;
    t.InitializeSecurityContextA = InitContext;
    t.AcceptSecurityContext = AcceptContext;
    t.CompleteAuthToken = CompleteToken;
    t.DeleteSecurityContext = DeleteContext;
    t.QueryContextAttributesA = QueryContext;
    t.FreeContextBuffer = FreeBuffer;
    t.QuerySecurityPackageInfoA = QueryPackageInfo;
    return t;
}();

}  // namespace

// Exported by its plain name through security.def, as callers look it up.
extern "C" PSecurityFunctionTableA SEC_ENTRY InitSecurityInterfaceA() { return &g_table; }
