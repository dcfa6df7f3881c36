// The policy server's DCOM identity as the installation leaves it: the
// server registered from a program folder of this prefix, then the
// management step run for an account of this machine: the AppID's "RunAs",
// the password in the secret store only, both permissions byte for byte,
// and the server still started for a client through COM.
#include "ComRunAs.h"
#include "CvxSetupApp.h"
#include "PolicyServerId.h"
#include "ProcAddress.h"
#include "SetupServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kAppIdKey = std::string("AppID\\") + kPolicyServerAppIdText;

// The DLL is registered inside this process through its own entry point, then the program
// registers itself. The first step that fails skips the rest and gives false. The program's path
// is quoted in case the folder has a space in it.
bool RegisterPolicyServer()
{
    const std::string folder = testkit::ProgramFolder("marlo", {"MarloCfg.exe", "MarloCfgPS.dll"});
    HMODULE ps = LoadLibraryA((folder + "MarloCfgPS.dll").c_str());
    auto reg = ps ? GetProcAddressAs<HRESULT(STDAPICALLTYPE*)()>(ps, "DllRegisterServer") : nullptr;
    return reg && reg() == S_OK && testkit::RunCaptured("\"" + folder + "MarloCfg.exe\" /RegServer").exitCode == 0;
}

// Asks for size and type first, then reads the data. A missing key, a missing value and a value of
// another type all give an empty vector, so a test must rule that out before it compares two
// results.
std::vector<BYTE> Binary(const char* name)
{
    std::vector<BYTE> v;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return v;
    DWORD cb = 0, type = 0;
    if (RegQueryValueExA(h, name, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && type == REG_BINARY) {
        v.resize(cb);
        RegQueryValueExA(h, name, nullptr, nullptr, v.data(), &cb);
    }
    RegCloseKey(h);
    return v;
}

// Copies the SID out, because the callers' SIDs lie in local buffers that end with the call.
std::vector<BYTE> SidBytes(PSID sid)
{
    const BYTE* p = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(p, p + GetLengthSid(sid));
}

// Empty when the name cannot be resolved. ExpectedAcl takes an empty SID to mean a list without
// the account's entry.
std::vector<BYTE> AccountSid(const std::string& account)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cb = sizeof sid, cch = 256;
    char domain[256];
    SID_NAME_USE use;
    if (!LookupAccountNameA(nullptr, account.c_str(), sid, &cb, domain, &cch, &use)) return {};
    return SidBytes(sid);
}

// Only for TokenUser and TokenPrimaryGroup: any other class would be read as a primary group.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS what)
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buf[1000];
    DWORD cb = 0;
    std::vector<BYTE> out;
    if (GetTokenInformation(token, what, buf, sizeof buf, &cb))
        out = SidBytes(what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf)->User.Sid
                                         : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buf)->PrimaryGroup);
    CloseHandle(token);
    return out;
}

void Put(std::vector<BYTE>& v, std::initializer_list<int> bytes)
{
    for (int b : bytes) v.push_back(BYTE(b));
}

// The access list of the Part's table: revision 2, its buffer's size, one
// allow entry with COM's execute right each for the administrators, the
// local system and (when given) the account.
std::vector<BYTE> ExpectedAcl(const std::vector<BYTE>& account)
{
    // The list states its whole buffer as its size, not just the part in use. Without an account
    // the header and two entries take 8 + 24 + 20 = 52 of the 152 bytes.
    const int size = account.empty() ? 152 : 224;
    std::vector<BYTE> v;
    // Words are stored low byte first, so 224 becomes 0xE0, 0. The entry count follows the size.
    Put(v, {2, 0, size & 0xFF, size >> 8, account.empty() ? 2 : 3, 0, 0, 0});
    // The administrators, S-1-5-32-544: the bytes 0x20, 2 are 0x0220, which is 544. The next entry
    // is the local system, S-1-5-18, with one sub-authority and so four bytes shorter.
    Put(v, {0, 0, 24, 0, 1, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0});
    Put(v, {0, 0, 20, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0});
    if (!account.empty()) {
        // Four bytes of entry header and four of access mask come before the SID, so a 28-byte SID
        // makes an entry of 36.
        const int ace = 8 + int(account.size());
        Put(v, {0, 0, ace, 0, 1, 0, 0, 0});
        v.insert(v.end(), account.begin(), account.end());
    }
    // The unused rest of the buffer must be zero, as the comparison covers every byte.
    v.resize(size, 0);
    return v;
}

// The self-relative descriptor's parts by its header's offsets.
struct Descriptor {
    // These defaults are what Read returns for data shorter than a descriptor's header.
    int revision = 0, control = 0;
    std::vector<BYTE> owner, group, acl;
};

// The header is 20 bytes, with the offsets of owner, group and access list at 4, 8 and 16. An
// offset of zero, or a part that would run past the end, leaves that member empty.
Descriptor Read(const std::vector<BYTE>& sd)
{
    Descriptor d;
    if (sd.size() < 20) return d;
    auto dword = [&](size_t at) { return DWORD(sd[at] | sd[at + 1] << 8 | sd[at + 2] << 16 | sd[at + 3] << 24); };
    d.revision = sd[0];
    d.control = sd[2] | sd[3] << 8;
    auto sid = [&](DWORD at) {
        if (!at || at + 8 > sd.size()) return std::vector<BYTE>();
        // The SID's second byte counts its sub-authorities of four bytes each: with two of them
        // the length is 8 + 8 = 16.
        const size_t n = 8 + 4 * size_t(sd[at + 1]);
        return at + n <= sd.size() ? std::vector<BYTE>(sd.begin() + at, sd.begin() + at + n) : std::vector<BYTE>();
    };
    d.owner = sid(dword(4));
    d.group = sid(dword(8));
    const DWORD dacl = dword(16);
    if (dacl && dacl + 8 <= sd.size()) {
        // The list's own size field sets how much is copied, so the zero padding comes along and
        // can be compared with ExpectedAcl.
        const size_t n = sd[dacl + 2] | sd[dacl + 3] << 8;
        if (dacl + n <= sd.size()) d.acl.assign(sd.begin() + dacl, sd.begin() + dacl + n);
    }
    return d;
}

// Keeps the low byte of each character, which is exact for ASCII text. Null gives "", so a test
// that must tell null from empty checks the pointer first.
std::string Narrow(LPCWSTR w)
{
    std::string s;
    for (; w && *w; ++w) s += char(*w);
    return s;
}

class PolicyServerIdentity : public ::testing::Test {
protected:
    // Registered once for the whole suite, so what one test writes under the AppID is still there
    // for the next.
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterPolicyServer()); }
    // The password is in the global theApp. The unknown-account test sets none and relies on
    // finding it empty.
    void TearDown() override { theApp.m_strServicePassword.Empty(); }

    static std::string ThisUser()
    {
        char user[256];
        DWORD cch = sizeof user;
        GetUserNameA(user, &cch);
        return testkit::ComputerName() + "\\" + user;
    }
};

}  // namespace

TEST_F(PolicyServerIdentity, TheAppIdAndItsSharedFormsNameOneValue)
{
    GUID parsed;
    wchar_t text[64] = {};
    MultiByteToWideChar(CP_ACP, 0, kPolicyServerAppIdText, -1, text, 64);
    ASSERT_EQ(CLSIDFromString(text, &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kPolicyServerAppId));
    // The key's default value shows that the registration reached this AppID.
    EXPECT_TRUE(testkit::GetString(kAppIdKey, "", "", HKEY_CLASSES_ROOT) == "MarloCfg");
}

TEST_F(PolicyServerIdentity, TheServerRunsAsTheAccountWithItsPermissionsAndStillStarts)
{
    const std::string account = ThisUser();
    // Spaces and quotes must come back from the store unchanged.
    const std::string password = "Pass word \"7\"";
    Server server;
    server.Account = account.c_str();
    theApp.m_strServicePassword = password.c_str();
    EXPECT_EQ(server.ConfigureMARLOIntegration(testkit::ComputerName().c_str()), S_OK);

    LPWSTR runAs = nullptr, stored = nullptr;
    ASSERT_EQ(GetCOMRunAsAccountInformation(kPolicyServerAppId, &runAs, &stored), 0u);
    EXPECT_EQ(Narrow(runAs), account);
    EXPECT_EQ(Narrow(stored), password);
    LocalFree(runAs);
    LocalFree(stored);

    const std::vector<BYTE> access = Binary("AccessPermission"), launch = Binary("LaunchPermission");
    ASSERT_FALSE(access.empty());
    // Both permissions must be the same bytes, so taking one of them apart covers both.
    EXPECT_EQ(access, launch);
    const Descriptor d = Read(access);
    EXPECT_EQ(d.revision, 1);
    // Self-relative, a list present, owner and group defaulted.
    EXPECT_EQ(d.control, 0x8007);
    EXPECT_EQ(d.owner, TokenSid(TokenUser));
    EXPECT_EQ(d.group, TokenSid(TokenPrimaryGroup));
    const std::vector<BYTE> accountSid = AccountSid(account);
    // An empty SID here would make ExpectedAcl build the list of two entries and hide the real
    // cause of a mismatch.
    ASSERT_FALSE(accountSid.empty());
    EXPECT_EQ(d.acl, ExpectedAcl(accountSid));

    // The server starts for a client under these permissions.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(L"MarloCfg.CVXConfigWrapper", &clsid), S_OK);
    IUnknown* pUnknown = nullptr;
    // CLSCTX_LOCAL_SERVER rules out an in-process object, so COM has to use the server program
    // with the identity and permissions just written.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&pUnknown)),
              S_OK);
    if (pUnknown) pUnknown->Release();
    CoUninitialize();
}

TEST_F(PolicyServerIdentity, AnUnknownAccountLeavesTwoEntriesAndAnEmptyPasswordIsStoredEmpty)
{
    Server server;
    server.Account = "NOSUCHDOMAIN\\nobody";
    // An account that cannot be resolved does not fail the step; the list just lacks the third
    // entry.
    EXPECT_EQ(server.ConfigureMARLOIntegration(testkit::ComputerName().c_str()), S_OK);
    EXPECT_EQ(Read(Binary("LaunchPermission")).acl, ExpectedAcl({}));
    LPWSTR runAs = nullptr, stored = nullptr;
    ASSERT_EQ(GetCOMRunAsAccountInformation(kPolicyServerAppId, &runAs, &stored), 0u);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Narrow(stored), "");
    LocalFree(runAs);
    LocalFree(stored);
}

TEST_F(PolicyServerIdentity, WithoutAnIdentityOrAKeyNothingIsHandedOutOrWritten)
{
    // Neither pointer starts as null, so the null checks below prove that the failing call cleared
    // them.
    LPWSTR runAs = reinterpret_cast<LPWSTR>(1), stored = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(GetCOMRunAsAccountInformation(kPolicyServerAppId, nullptr, &stored), DWORD(ERROR_INVALID_PARAMETER));
    // Another AppID was never given a password.
    const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(GetCOMRunAsAccountInformation(other, &runAs, &stored), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(runAs, nullptr);
    EXPECT_EQ(stored, nullptr);
    // An AppID that is not registered gets no permissions.
    Server server;
    // 0x80070002 is ERROR_FILE_NOT_FOUND as an HRESULT. The check after it shows that the attempt
    // did not create the key.
    EXPECT_EQ(server.CreateDCOMSecurity("x", "{12345678-1234-1234-0102-030405060708}"), HRESULT(0x80070002));
    HKEY h = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, "AppID\\{12345678-1234-1234-0102-030405060708}", 0, KEY_READ, &h),
              ERROR_SUCCESS);
}
