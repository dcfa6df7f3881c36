// A list taken away from an absolute descriptor (its pointer left behind)
// is neither written past the length asked for nor named in the copy.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

// Runs once for the DACL and once for the SACL: the list is set, then marked absent, and the
// descriptor is copied into a buffer with spare room. The size, the bytes after the copy, the
// present flag and the stored offsets must all show that the list was left out.
TEST(SelfRelativeSD, AListMarkedAbsentIsNotCopied)
{
    BYTE everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    BYTE list[64];
    auto* acl = reinterpret_cast<PACL>(list);
    ASSERT_TRUE(InitializeAcl(acl, sizeof list, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, everyone));
    for (bool sacl : {false, true}) {
        SCOPED_TRACE(sacl ? "SACL" : "DACL");
        SECURITY_DESCRIPTOR sd;
        ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, everyone, FALSE));
        if (sacl) {
            ASSERT_TRUE(SetSecurityDescriptorSacl(&sd, TRUE, acl, FALSE));
            // The first call stores the list's pointer in the descriptor and this one clears the
            // present flag. Without the first there would be no pointer left for the copy to
            // follow.
            ASSERT_TRUE(SetSecurityDescriptorSacl(&sd, FALSE, nullptr, FALSE));
        } else {
            ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
            ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, FALSE, nullptr, FALSE));
        }
        DWORD cb = 0;
        EXPECT_FALSE(MakeSelfRelativeSD(&sd, nullptr, &cb));
        // The header of a self-relative descriptor takes 20 bytes and the owner 12, so 32 in all.
        // A larger size would mean the absent list was counted.
        ASSERT_EQ(cb, 20u + sizeof everyone);
        // The spare room is as large as the list, so a list copied by mistake lands in bytes that
        // can be checked. With cb at 32 the buffer has 96 bytes, and those from 32 to 95 must
        // still be 0xCC.
        std::vector<BYTE> out(cb + sizeof list, 0xCC);
        ASSERT_TRUE(MakeSelfRelativeSD(&sd, out.data(), &cb));
        for (size_t i = cb; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "byte " << i << " written";
        // Starts as TRUE so that the check below passes only if the call really clears it.
        BOOL present = TRUE, defaulted = FALSE;
        PACL pList = acl;
        ASSERT_TRUE(sacl ? GetSecurityDescriptorSacl(out.data(), &present, &pList, &defaulted)
                         : GetSecurityDescriptorDacl(out.data(), &present, &pList, &defaulted));
        EXPECT_FALSE(present);
        // Neither list's offset names bytes of the copy.
        EXPECT_EQ(*reinterpret_cast<DWORD*>(out.data() + 12), 0u);
        // In the self-relative header the SACL's offset is at byte 12 and the DACL's at 16; 0
        // means there is no list.
        EXPECT_EQ(*reinterpret_cast<DWORD*>(out.data() + 16), 0u);
    }
}
