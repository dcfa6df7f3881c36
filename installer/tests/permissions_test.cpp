// The access-list operations on hand-built self-relative descriptors:
// golden bytes of the list before and after the service account's entry is
// given its rights or taken away, the Everyone entry withdrawn, the entries
// of other kinds carried over, and the descriptors that are refused. The
// bytes come from the Windows layouts: header, list, entries, SIDs.
#include "Permissions.h"
#include "SdBlob.h"
#include "SetupServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// S-1-5-32-544 (Administrators), S-1-5-32-545 (Users: the service account
// here), S-1-1-0 (Everyone), and a domain SID nobody resolves.
const Bytes kAdmins = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
// The last sub-authority is stored low byte first: 545 is 0x221, hence 0x21, 2. The second byte
// counts sub-authorities, so the length is 8 + 4 * 2 = 16 bytes.
const Bytes kUsers = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x21, 2, 0, 0};
const Bytes kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
// S-1-5-21-1-2-4000: four sub-authorities, the last being 0x0FA0. It shows that an entry is
// carried over even when no account name can be found for its SID.
const Bytes kGone = {1, 4, 0, 0, 0, 0, 0, 5, 0x15, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xA0, 0x0F, 0, 0};
constexpr char kService[] = "BUILTIN\\Users";

// One access entry in readable form. The SID is borrowed, so the bytes behind the pointer must
// outlive the entry; the constants above do.
struct Entry {
    uint8_t type, flags;
    uint32_t mask;
    const Bytes* sid;
};

// Lays out one entry: type, flags, 16-bit size, 32-bit mask, then the SID, with numbers low byte
// first. The size covers the 8 fixed bytes too: 24 (0x18) for a two-part SID, 20 (0x14) for
// Everyone.
Bytes Ace(const Entry& e)
{
    uint16_t size = uint16_t(8 + e.sid->size());
    Bytes b = {e.type, e.flags, uint8_t(size), uint8_t(size >> 8), uint8_t(e.mask), uint8_t(e.mask >> 8),
               uint8_t(e.mask >> 16), uint8_t(e.mask >> 24)};
    b.insert(b.end(), e.sid->begin(), e.sid->end());
    return b;
}

// Builds a revision 2 list with the entries in the order given; order matters, as the tests
// compare whole lists byte for byte. The count is written to one byte, so a list here can hold at
// most 255 entries.
Bytes Acl(std::initializer_list<Entry> entries)
{
    Bytes b = {2, 0, 0, 0, uint8_t(entries.size()), 0, 0, 0};
    for (const Entry& e : entries) {
        Bytes a = Ace(e);
        b.insert(b.end(), a.begin(), a.end());
    }
    // The total size is known only once the entries are appended, so it is patched in here.
    // Administrators plus Everyone gives 8 + 24 + 20 = 52.
    b[2] = uint8_t(b.size());
    b[3] = uint8_t(b.size() >> 8);
    return b;
}

// Owner and group Administrators, then the list (none: no DACL present).
Bytes Descriptor(const Bytes* pDacl, uint16_t extraControl = 0)
{
    // 0x8000 marks the descriptor self-relative and 0x0004 says a DACL is present. Passing 0x0004
    // as extraControl without a list gives the "present but null" form.
    uint16_t control = 0x8000 | extraControl | (pDacl ? 0x0004 : 0);
    Bytes b = {1, 0, uint8_t(control), uint8_t(control >> 8)};
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // Offsets from the start of the descriptor: the header takes 20 bytes, the owner 20 to 35, the
    // group 36 to 51, and the list starts at 52. The third offset is the SACL's, where 0 means
    // none.
    put(20);
    put(36);
    put(0);
    put(pDacl ? 52 : 0);
    b.insert(b.end(), kAdmins.begin(), kAdmins.end());
    b.insert(b.end(), kAdmins.begin(), kAdmins.end());
    if (pDacl) b.insert(b.end(), pDacl->begin(), pDacl->end());
    return b;
}

// The descriptor's list as bytes (AclSize of them).
Bytes DaclOf(PSECURITY_DESCRIPTOR pSD)
{
    BOOL present = FALSE, defaulted = FALSE;
    PACL pAcl = nullptr;
    // An absent list and a null list both come back as an empty vector, so callers cannot tell
    // them apart by this result.
    if (!GetSecurityDescriptorDacl(pSD, &present, &pAcl, &defaulted) || !present || !pAcl) return {};
    auto* p = reinterpret_cast<const uint8_t*>(pAcl);
    return Bytes(p, p + pAcl->AclSize);
}

// Runs an operation on an absolute copy and gives the list of the
// self-relative result (the path the directory write takes).
struct Outcome {
    BOOL ok = FALSE;
    Bytes dacl;
};
// The list is read back even if the operation fails, so a test has to look at ok as well. The
// source bytes are left as they were, which lets a test apply several operations to one
// descriptor.
Outcome Apply(const Bytes& sd, PermissionOperation& op)
{
    Outcome r;
    PSECURITY_DESCRIPTOR pAbs = nullptr;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(Server::MakeSDAbsolute(const_cast<uint8_t*>(sd.data()), &pAbs), 0u);
    r.ok = op.Perform(pAbs);
    DWORD cb = 0;
    // Called without a buffer, this fails by design and only stores the needed size in cb.
    MakeSelfRelativeSD(pAbs, nullptr, &cb);
    Bytes out(cb);
    EXPECT_TRUE(MakeSelfRelativeSD(pAbs, out.data(), &cb));
    // Ties the two halves together: what an operation produces must also pass the check that
    // guards descriptors read as raw bytes.
    EXPECT_TRUE(cvxsd::IsWellFormedSelfRelative(out));
    r.dacl = DaclOf(out.data());
    Server::FreeAbsoluteSD(pAbs);
    return r;
}

constexpr uint8_t kAllow = 0, kDeny = 1;

}  // namespace

TEST(Permissions, GrantMergesRemoveDropsAndOtherEntriesStay)
{
    // The account has both a deny and an allow entry, so the test shows that only the allow entry
    // is touched. The other entries must keep their place and their masks.
    const Bytes before = Acl({{kAllow, 0, 0x000100FF, &kAdmins},
                              {kDeny, 0, 0x00000010, &kUsers},
                              {kAllow, 0, 0x00000020, &kUsers},
                              {kAllow, 0, 0x00000004, &kGone},
                              {kAllow, 0, 0x00000001, &kEveryone}});
    const Bytes sd = Descriptor(&before);
    {
        SetPerms grant("", kService, kServiceAccountRights);
        Outcome r = Apply(sd, grant);
        ASSERT_TRUE(r.ok);
        // The account's mask goes from 0x20 to 0x20 | 0x000100FF = 0x000100FF, in the same
        // position; the list does not grow.
        EXPECT_EQ(r.dacl, Acl({{kAllow, 0, 0x000100FF, &kAdmins},
                               {kDeny, 0, 0x00000010, &kUsers},
                               {kAllow, 0, 0x000100FF, &kUsers},
                               {kAllow, 0, 0x00000004, &kGone},
                               {kAllow, 0, 0x00000001, &kEveryone}}));
        EXPECT_TRUE(grant.m_bFound);
        // The previous mask is that of the allow entry, 0x20, not the 0x10 of the deny entry
        // before it.
        EXPECT_EQ(grant.m_dwPreviousMask, 0x20u);
    }
    {
        // The account text in another case names the same SID.
        RemovePerms remove("", "builtin\\users");
        Outcome r = Apply(sd, remove);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.dacl, Acl({{kAllow, 0, 0x000100FF, &kAdmins},
                               {kDeny, 0, 0x00000010, &kUsers},
                               {kAllow, 0, 0x00000004, &kGone},
                               {kAllow, 0, 0x00000001, &kEveryone}}));
        EXPECT_TRUE(remove.m_bFound);
    }
}

TEST(Permissions, GrantAppendsOneEntryOrMergesEveryEntryOfTheAccount)
{
    const Bytes none = Acl({{kAllow, 0, 0x000100FF, &kAdmins}, {kAllow, 0, 0x1, &kEveryone}});
    SetPerms add("", kService, kServiceAccountRights);
    Outcome r = Apply(Descriptor(&none), add);
    ASSERT_TRUE(r.ok);
    // Spelled out in raw bytes so that the expectation does not depend on the Acl helper. The size
    // is 8 + 24 + 20 + 24 = 76 (0x4C), the count is 3, and the new entry stands last with flags 0.
    const Bytes golden = {2, 0, 0x4C, 0, 3, 0, 0, 0,
                          0, 0, 0x18, 0, 0xFF, 0, 1, 0, 1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0,
                          0, 0, 0x14, 0, 0x01, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                          0, 0, 0x18, 0, 0xFF, 0, 1, 0, 1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x21, 2, 0, 0};
    EXPECT_EQ(r.dacl, golden);
    EXPECT_FALSE(add.m_bFound);
    EXPECT_EQ(add.m_dwPreviousMask, 0u);

    // Two entries (one inheritable): both get the rights, each keeps its flags;
    // the previous mask is the later one's.
    const Bytes two = Acl({{kAllow, 0x02, 0x4, &kUsers}, {kAllow, 0, 0x1, &kEveryone}, {kAllow, 0, 0x20, &kUsers}});
    SetPerms merge("", kService, kServiceAccountRights);
    r = Apply(Descriptor(&two), merge);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dacl, Acl({{kAllow, 0x02, 0x000100FF, &kUsers},
                           {kAllow, 0, 0x1, &kEveryone},
                           {kAllow, 0, 0x000100FF, &kUsers}}));
    EXPECT_EQ(merge.m_dwPreviousMask, 0x20u);
}

TEST(Permissions, EveryoneIsWithdrawnAndAnAbsentAccountChangesNothing)
{
    // Everyone's entry takes 20 bytes, so withdrawing it shrinks the list from 52 to 32 (0x20)
    // bytes and the count from 2 to 1.
    const Bytes seed = Acl({{kAllow, 0, 0x000100FF, &kAdmins}, {kAllow, 0, 0x00000001, &kEveryone}});
    RemovePerms everyone("", "Everyone");
    Outcome r = Apply(Descriptor(&seed), everyone);
    ASSERT_TRUE(r.ok);
    const Bytes golden = {2, 0, 0x20, 0, 1, 0, 0, 0,
                          0, 0, 0x18, 0, 0xFF, 0, 1, 0, 1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
    EXPECT_EQ(r.dacl, golden);

    // Removing an account that has no entry counts as success; m_bFound is what tells the caller
    // that nothing was there. ModifyACL differs and answers E_FAIL in that situation.
    RemovePerms absent("", kService);
    r = Apply(Descriptor(&seed), absent);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dacl, seed);
    EXPECT_FALSE(absent.m_bFound);
}

// These refusals protect access. Adding an entry to a null list would turn "everyone" into just
// that one account, while a list with no entries would grant nobody anything.
TEST(Permissions, NoListANullListAnEmptyResultAndAnUnknownAccountAreRefused)
{
    const Bytes only = Acl({{kAllow, 0, 0x20, &kUsers}});
    // The control word becomes 0x8004 while the list offset stays 0.
    Bytes nullList = Descriptor(nullptr, 0x0004);  // DACL present, no list: everyone may do everything
    struct Case {
        const char* what;
        Bytes sd;
        // Chooses the operation: true performs the grant, false the removal.
        bool grant;
        const char* account;
    } cases[] = {
        {"no list", Descriptor(nullptr), true, kService},
        {"null list", nullList, true, kService},
        {"removal leaving no entry", Descriptor(&only), false, kService},
        {"account unknown", Descriptor(&only), true, "NOSUCHDOMAIN\\nobody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPerms grant("", c.account, kServiceAccountRights);
        RemovePerms remove("", c.account);
        // The cast gives both branches the common base type, so the reference binds to the chosen
        // object itself. The other operation is built but not performed.
        PermissionOperation& op = c.grant ? static_cast<PermissionOperation&>(grant) : remove;
        PSECURITY_DESCRIPTOR pAbs = nullptr;
        ASSERT_EQ(Server::MakeSDAbsolute(const_cast<uint8_t*>(c.sd.data()), &pAbs), 0u);
        Bytes listBefore = DaclOf(pAbs);
        EXPECT_FALSE(op.Perform(pAbs));
        // For the first two cases both sides are empty, which shows that no list was created; for
        // the others the single 0x20 entry must survive untouched.
        EXPECT_EQ(DaclOf(pAbs), listBefore);
        Server::FreeAbsoluteSD(pAbs);
    }
}

// The mask decides what happens: a non-zero one is written to the account's allow entry, and 0
// drops that entry. The deny entry stays in both cases.
TEST(Permissions, ModifyRewritesOnlyTheAccountsAllowEntries)
{
    const Bytes before = Acl({{kDeny, 0, 0x10, &kUsers}, {kAllow, 0, 0x20, &kUsers}, {kAllow, 0, 0x1, &kEveryone}});
    const Bytes sd = Descriptor(&before);
    struct Case {
        DWORD mask;
        HRESULT hr;
        Bytes after;
    } cases[] = {
        {0x000100FF, 0, Acl({{kDeny, 0, 0x10, &kUsers}, {kAllow, 0, 0x000100FF, &kUsers}, {kAllow, 0, 0x1, &kEveryone}})},
        {0, 0, Acl({{kDeny, 0, 0x10, &kUsers}, {kAllow, 0, 0x1, &kEveryone}})},
    };
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR pAbs = nullptr;
        // ModifyACL changes the descriptor it is given, so each case starts from a fresh copy.
        ASSERT_EQ(Server::MakeSDAbsolute(const_cast<uint8_t*>(sd.data()), &pAbs), 0u);
        std::vector<BYTE> acl;
        EXPECT_EQ(Server::ModifyACL(pAbs, kService, c.mask, "", acl), c.hr);
        EXPECT_EQ(DaclOf(pAbs), c.after);
        Server::FreeAbsoluteSD(pAbs);
    }
    // No allow entry of the account, or nothing left: E_FAIL, list unchanged.
    const Bytes deniedOnly = Acl({{kDeny, 0, 0x10, &kUsers}, {kAllow, 0, 0x1, &kEveryone}});
    const Bytes accountOnly = Acl({{kAllow, 0, 0x20, &kUsers}});
    for (const Bytes* pList : {&deniedOnly, &accountOnly}) {
        Bytes other = Descriptor(pList);
        PSECURITY_DESCRIPTOR pAbs = nullptr;
        ASSERT_EQ(Server::MakeSDAbsolute(other.data(), &pAbs), 0u);
        std::vector<BYTE> acl;
        // Mask 0 asks for a removal in both cases: the first list has no allow entry to remove,
        // and the second would be left empty.
        EXPECT_EQ(Server::ModifyACL(pAbs, kService, 0, "", acl), E_FAIL);
        EXPECT_EQ(DaclOf(pAbs), *pList);
        Server::FreeAbsoluteSD(pAbs);
    }
}

TEST(Permissions, TheAbsoluteCopyOwnsItsPartsAndKeepsAMissingSaclMissing)
{
    const Bytes list = Acl({{kAllow, 0, 0x000100FF, &kAdmins}});
    Bytes sd = Descriptor(&list);
    PSECURITY_DESCRIPTOR pAbs = nullptr;
    ASSERT_EQ(Server::MakeSDAbsolute(sd.data(), &pAbs), 0u);
    std::fill(sd.begin(), sd.end(), uint8_t(0xCC));  // the source goes; the copy must not care
    EXPECT_EQ(DaclOf(pAbs), list);
    // Starts as TRUE so that the FALSE expected below must have come from the call.
    BOOL present = TRUE, defaulted = FALSE;
    PACL pSacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(pAbs, &present, &pSacl, &defaulted));
    EXPECT_FALSE(present);
    PSID pOwner = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(pAbs, &pOwner, &defaulted));
    EXPECT_TRUE(EqualSid(pOwner, const_cast<uint8_t*>(kAdmins.data())));
    Server::FreeAbsoluteSD(pAbs);
}

// Each case damages a valid descriptor in one place. It is 104 bytes long: the list starts at 52,
// its first entry at 60 and that entry's SID at 68.
TEST(SdBlob, RefusesEveryOffsetAndSizeBeyondTheValue)
{
    const Bytes list = Acl({{kAllow, 0, 0x000100FF, &kAdmins}, {kAllow, 0, 0x1, &kEveryone}});
    const Bytes good = Descriptor(&list);
    ASSERT_TRUE(cvxsd::IsWellFormedSelfRelative(good));
    struct Case {
        const char* what;
        // A non-zero cut is the new length and wins over at and value; otherwise the byte at that
        // offset is replaced.
        size_t at;
        uint8_t value;
        size_t cut;
    } cases[] = {
        {"cut inside the header", 0, 0, 19},
        {"cut inside the list", 0, 0, good.size() - 1},
        {"owner beyond the value", 4, 0xF0, 0},
        {"too many sub-authorities", 21, 16, 0},
        {"list size beyond the value", 54, 0xFF, 0},
        {"one entry too many", 56, 3, 0},
        {"entry size past the list", 62, 0x40, 0},
        {"entry SID longer than the entry", 69, 9, 0},
        {"not self-relative", 3, 0x00, 0},
        {"list revision", 52, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        if (c.cut) b.resize(c.cut);
        else b[c.at] = c.value;
        std::string why;
        EXPECT_FALSE(cvxsd::IsWellFormedSelfRelative(b, &why));
        // A refusal must also give its reason as text.
        EXPECT_FALSE(why.empty());
    }
}
