// Account rights and private data kept by the replaced LSA functions: added,
// listed, removed, with Windows' status codes for what is refused; Wine's
// own functions keep nothing.
#include "ImportReplace.h"

#include <gtest/gtest.h>
#include <ntsecapi.h>

#include <string>
#include <vector>

namespace {

// The fixture opens a policy with full access for each test, while SidOf and Rights turn the
// results of the calls into vectors that can be compared directly. Tests that store something
// remove it again, because they begin by expecting no entry. The last two tests open handles of
// their own: one with look-up access only, to see changes refused, and one through CvxSystemFn, to
// reach the system's exports instead of the replacements.
LSA_UNICODE_STRING U(const wchar_t* s)
{
    // Both lengths are in bytes, the first without the NUL: "SeServiceLogonRight" has 19
    // characters and gives 38 and 40. The text is not copied, so it must outlive the structure.
    USHORT n = USHORT(lstrlenW(s) * sizeof(WCHAR));
    return {n, USHORT(n + sizeof(WCHAR)), const_cast<PWSTR>(s)};
}

// The vector keeps its 128 bytes, more than the longest SID needs; the SID carries its own length,
// so the unused tail does not matter.
std::vector<BYTE> SidOf(const char* account)
{
    std::vector<BYTE> sid(128);
    char domain[64];
    DWORD cbSid = DWORD(sid.size()), cch = sizeof domain;
    SID_NAME_USE use;
    EXPECT_TRUE(LookupAccountNameA(nullptr, account, sid.data(), &cbSid, domain, &cch, &use)) << account;
    return sid;
}

// A failed call leaves count at 0 and gives an empty vector, so callers look at the status to tell
// failure from an empty list.
std::vector<std::wstring> Rights(LSA_HANDLE policy, PSID sid, NTSTATUS* pStatus)
{
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    *pStatus = LsaEnumerateAccountRights(policy, sid, &rights, &count);
    std::vector<std::wstring> out;
    // Built from pointer and length, because an LSA string need not end in a NUL.
    for (ULONG i = 0; i < count; ++i) out.emplace_back(rights[i].Buffer, rights[i].Length / sizeof(WCHAR));
    if (rights) LsaFreeMemory(rights);
    return out;
}

// Each test gets a new policy handle; an assertion failing in SetUp keeps the test body from
// running.
class Lsa : public ::testing::Test {
protected:
    void SetUp() override
    {
        LSA_OBJECT_ATTRIBUTES attributes = {};
        ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_ALL_ACCESS, &m_policy), 0);
    }
    void TearDown() override { LsaClose(m_policy); }
    LSA_HANDLE m_policy = nullptr;
};

TEST_F(Lsa, RightsAreKeptPerAccountUntilRemoved)
{
    auto admins = SidOf("Administrators");
    NTSTATUS status;
    EXPECT_TRUE(Rights(m_policy, admins.data(), &status).empty());
    EXPECT_EQ(status, NTSTATUS(0xC0000034));  // no rights: no account

    LSA_UNICODE_STRING two[] = {U(L"SeServiceLogonRight"), U(L"SeBackupPrivilege")};
    EXPECT_EQ(LsaAddAccountRights(m_policy, admins.data(), two, 2), 0);
    // Adding a held right again succeeds, and the listing below shows it just once.
    EXPECT_EQ(LsaAddAccountRights(m_policy, admins.data(), two, 1), 0);  // held already
    LSA_UNICODE_STRING bad = U(L"SeNoSuchRight");
    // An unknown right is refused by name, and the rights already held stay as they were.
    EXPECT_EQ(LsaAddAccountRights(m_policy, admins.data(), &bad, 1), NTSTATUS(0xC0000060));
    EXPECT_EQ(Rights(m_policy, admins.data(), &status),
              (std::vector<std::wstring>{L"SeServiceLogonRight", L"SeBackupPrivilege"}));
    EXPECT_EQ(status, 0);

    // With FALSE only the listed rights go, here the first of the two.
    EXPECT_EQ(LsaRemoveAccountRights(m_policy, admins.data(), FALSE, two, 1), 0);
    EXPECT_EQ(Rights(m_policy, admins.data(), &status), (std::vector<std::wstring>{L"SeBackupPrivilege"}));
    // With TRUE all rights go, so no list is passed.
    EXPECT_EQ(LsaRemoveAccountRights(m_policy, admins.data(), TRUE, nullptr, 0), 0);
    EXPECT_TRUE(Rights(m_policy, admins.data(), &status).empty());
}

TEST_F(Lsa, PrivateDataIsStoredRetrievedAndDeleted)
{
    LSA_UNICODE_STRING name = U(L"CvxTestSecret");
    PLSA_UNICODE_STRING data = nullptr;
    EXPECT_EQ(LsaRetrievePrivateData(m_policy, &name, &data), NTSTATUS(0xC0000034));
    LSA_UNICODE_STRING value = U(L"pass word");
    ASSERT_EQ(LsaStorePrivateData(m_policy, &name, &value), 0);
    ASSERT_EQ(LsaRetrievePrivateData(m_policy, &name, &data), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::wstring(data->Buffer, data->Length / sizeof(WCHAR)), L"pass word");
    LsaFreeMemory(data);
    // Storing a null value deletes the entry, which the next retrieval confirms.
    EXPECT_EQ(LsaStorePrivateData(m_policy, &name, nullptr), 0);
    EXPECT_EQ(LsaRetrievePrivateData(m_policy, &name, &data), NTSTATUS(0xC0000034));
    // A name that contains a path step is refused as a parameter and not stored.
    LSA_UNICODE_STRING escape = U(L"..\\Accounts");
    EXPECT_EQ(LsaStorePrivateData(m_policy, &escape, &value), NTSTATUS(0xC000000D));
}

// The handle opens with look-up access, yet both changes are refused: what it may do depends on
// the access asked for at opening. Another server's name already fails at opening.
TEST(LsaPolicy, AccessAndServerAreChecked)
{
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    LSA_UNICODE_STRING other = U(L"OTHERSERVER");
    EXPECT_EQ(LsaOpenPolicy(&other, &attributes, POLICY_LOOKUP_NAMES, &policy), NTSTATUS(0xC0020017));
    ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &policy), 0);
    auto admins = SidOf("Administrators");
    LSA_UNICODE_STRING right = U(L"SeServiceLogonRight");
    EXPECT_EQ(LsaAddAccountRights(policy, admins.data(), &right, 1), NTSTATUS(0xC0000022));
    LSA_UNICODE_STRING name = U(L"CvxTestSecret");
    EXPECT_EQ(LsaStorePrivateData(policy, &name, &right), NTSTATUS(0xC0000022));
    EXPECT_EQ(LsaClose(policy), 0);
}

TEST(LsaPolicy, WinesOwnFunctionsKeepNothing)
{
    auto open = CvxSystemFn<decltype(&LsaOpenPolicy)>("advapi32.dll", "LsaOpenPolicy");
    auto add = CvxSystemFn<decltype(&LsaAddAccountRights)>("advapi32.dll", "LsaAddAccountRights");
    auto list = CvxSystemFn<decltype(&LsaEnumerateAccountRights)>("advapi32.dll", "LsaEnumerateAccountRights");
    ASSERT_TRUE(open && add && list);
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(open(nullptr, &attributes, POLICY_ALL_ACCESS, &policy), 0);
    auto users = SidOf("Users");
    LSA_UNICODE_STRING right = U(L"SeBatchLogonRight");
    // The result is ignored; the test judges by what the listing returns afterwards.
    add(policy, users.data(), &right, 1);
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    NTSTATUS status = list(policy, users.data(), &rights, &count);
    // Either an error or an empty list counts as keeping nothing.
    EXPECT_TRUE(status != 0 || count == 0) << "Wine keeps account rights now";
}

}  // namespace
