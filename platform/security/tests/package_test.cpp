// The security package as a program finds it: "security.dll" loaded by
// name from the prefix's system folder (ours, set native), one NTLM
// exchange played on both sides in this process against the domain of the
// account database.
#define SECURITY_WIN32
#include "AccountDb.h"

#include <windows.h>
#include <security.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plays whole NTLM logons against the package and checks both the server's final status and the
// account name it reports. The test first fills the account database, then gets the function table
// from the DLL, and hands that table with each row of its cases to Play. Play keeps a client and a
// server context side by side and passes each one's token buffer straight to the other, in a fixed
// order of four calls. The result starts as an internal error, which no case expects, so an
// exchange that breaks off early cannot pass.
struct Exchange {
    SECURITY_STATUS last = SEC_E_INTERNAL_ERROR;
    std::string name;  // who the server side says logged on
};

Exchange Play(PSecurityFunctionTableA t, const std::string& user, const std::string& domain, const std::string& pw)
{
    Exchange e;
    SEC_WINNT_AUTH_IDENTITY_A id = {};
    id.User = (unsigned char*)user.c_str();
    id.UserLength = ULONG(user.size());
    id.Domain = (unsigned char*)domain.c_str();
    id.DomainLength = ULONG(domain.size());
    id.Password = (unsigned char*)pw.c_str();
    id.PasswordLength = ULONG(pw.size());
    id.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
    CredHandle client, server;
    TimeStamp ts;
    if (t->AcquireCredentialsHandleA(nullptr, (SEC_CHAR*)"NTLM", SECPKG_CRED_OUTBOUND, nullptr, &id, nullptr, nullptr,
                                     &client, &ts) != SEC_E_OK)
        return e;
    t->AcquireCredentialsHandleA(nullptr, (SEC_CHAR*)"NTLM", SECPKG_CRED_INBOUND, nullptr, nullptr, nullptr, nullptr,
                                 &server, &ts);
    // The size equals the cbMaxToken the test checks, so any token the package makes fits: a
    // carries client tokens, b the server's.
    std::vector<char> a(2888), b(2888);
    SecBuffer ba = {ULONG(a.size()), SECBUFFER_TOKEN, a.data()}, bb = {ULONG(b.size()), SECBUFFER_TOKEN, b.data()};
    SecBufferDesc da = {SECBUFFER_VERSION, 1, &ba}, db = {SECBUFFER_VERSION, 1, &bb};
    CtxtHandle cc, sc;
    unsigned long attrs;
    SECURITY_STATUS s1 = t->InitializeSecurityContextA(&client, nullptr, (SEC_CHAR*)"AuthSamp", 0, 0, 0x10, nullptr, 0,
                                                       &cc, &da, &attrs, &ts);
    bb.cbBuffer = ULONG(b.size());
    SECURITY_STATUS s2 = t->AcceptSecurityContext(&server, nullptr, &da, 0, 0x10, &sc, &db, &attrs, &ts);
    // The first client call left its token's length in cbBuffer. The server has now read that
    // token, so the full 2888 bytes are offered again for the client's second one. Done before the
    // server's call, this would pass it the unused tail as part of the token.
    ba.cbBuffer = ULONG(a.size());
    SECURITY_STATUS s3 = t->InitializeSecurityContextA(&client, &cc, (SEC_CHAR*)"AuthSamp", 0, 0, 0x10, &db, 0, &cc,
                                                       &da, &attrs, &ts);
    bb.cbBuffer = ULONG(b.size());
    e.last = t->AcceptSecurityContext(&server, &sc, &da, 0, 0x10, &sc, &db, &attrs, &ts);
    // These hold for a wrong password too, as the client cannot tell; only the server's second
    // call decides the logon. EXPECT lets the clean-up below still run.
    EXPECT_EQ(s1, SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(s2, SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(s3, SEC_E_OK);
    SecPkgContext_NamesA names = {};
    // A name is asked for only after a completed logon, so a denied one leaves it empty. The
    // package allocates the string, which is copied before it is given back.
    if (e.last == SEC_E_OK && t->QueryContextAttributesA(&sc, SECPKG_ATTR_NAMES, &names) == SEC_E_OK) {
        e.name = names.sUserName;
        t->FreeContextBuffer(names.sUserName);
    }
    t->DeleteSecurityContext(&cc);
    t->DeleteSecurityContext(&sc);
    t->FreeCredentialHandle(&client);
    t->FreeCredentialHandle(&server);
    return e;
}

}  // namespace

TEST(NtlmPackage, ProvesTheRightPasswordAndNamesWhoLoggedOn)
{
    ASSERT_TRUE(CvxAccountsSetDomain("CORVDOM", "CORVDC"));
    ASSERT_TRUE(CvxAccountsAddUser("svcexch", "Right-Pw1", 0));
    HMODULE h = LoadLibraryA("security.dll");
    ASSERT_TRUE(h);
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(GetProcAddress(h, "InitSecurityInterfaceA"));
    ASSERT_TRUE(init);
    PSecurityFunctionTableA t = init();
    ASSERT_TRUE(t);
    PSecPkgInfoA info = nullptr;
    ASSERT_EQ(t->QuerySecurityPackageInfoA((SEC_CHAR*)"NTLM", &info), SEC_E_OK);
    EXPECT_EQ(info->cbMaxToken, 2888u);
    t->FreeContextBuffer(info);
    EXPECT_EQ(t->QuerySecurityPackageInfoA((SEC_CHAR*)"Kerberos", &info), SEC_E_SECPKG_NOT_FOUND);

    // The second row shows that case does not matter, that an empty domain will do, and that the
    // stored spelling is reported. With guest on, an unknown user becomes Guest whatever the
    // password, but a known user with a wrong one is still denied.
    struct Case {
        BOOL guest;
        const char *user, *domain, *password;
        SECURITY_STATUS status;
        const char* name;
    } cases[] = {
        {FALSE, "svcexch", "CORVDOM", "Right-Pw1", SEC_E_OK, "CORVDOM\\svcexch"},
        {FALSE, "SVCEXCH", "", "Right-Pw1", SEC_E_OK, "CORVDOM\\svcexch"},
        {FALSE, "svcexch", "CORVDOM", "Right-Pw2", SEC_E_LOGON_DENIED, ""},
        {TRUE, "svcexch", "CORVDOM", "Right-Pw2", SEC_E_LOGON_DENIED, ""},
        {FALSE, "nobody", "CORVDOM", "x", SEC_E_LOGON_DENIED, ""},
        {TRUE, "nobody", "CORVDOM", "x", SEC_E_OK, "CORVDOM\\Guest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.password);
        // Set for each row, so no row depends on the one before it.
        ASSERT_TRUE(CvxAccountsSetGuest(c.guest));
        Exchange e = Play(t, c.user, c.domain, c.password);
        EXPECT_EQ(e.last, c.status);
        EXPECT_EQ(e.name, c.name);
    }
    FreeLibrary(h);
}
