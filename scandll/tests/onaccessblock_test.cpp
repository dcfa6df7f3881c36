// The on-access block's layout and creation contents against the offsets of
// its table, and the access its mapping gets.
#include "OnAccessBlock.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Pins the VSCONFIG block to fixed byte positions, then checks what the first opener creates, what
// a second opener sees and who may use the mapping. One test works on the type alone through
// offsetof. The other takes a live block from OpenVsConfig, compares a byte copy with the expected
// image, and opens it again while the first handle is held. WordAt reads a DWORD low byte first
// from that copy.
DWORD WordAt(const std::vector<BYTE>& b, size_t at)
{
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

TEST(OnAccessBlock, FieldsLieAtTheirOffsets)
{
    struct Field {
        size_t offset, expected;
    } fields[] = {
        {offsetof(VSCONFIG, Heur), 0},          {offsetof(VSCONFIG, Macro), 4},
        {offsetof(VSCONFIG, Zips), 8},          {offsetof(VSCONFIG, Lite), 12},
        {offsetof(VSCONFIG, ScanFilesType), 16}, {offsetof(VSCONFIG, FAM), 20},
        {offsetof(VSCONFIG, DAM), 24},          {offsetof(VSCONFIG, Actions), 28},
        {offsetof(VSCONFIG, TrustPGP), 32},     {offsetof(VSCONFIG, BlockFlags), 36},
        {offsetof(VSCONFIG, BlockSize), 40},    {offsetof(VSCONFIG, Extensions), 0x2C},
        {offsetof(VSCONFIG, QuarantineLocation), 0x102C}, {offsetof(VSCONFIG, BlockExtensions), 0x1194},
        {offsetof(VSCONFIG, BlockFilenames), 0x2194}, {offsetof(VSCONFIG, Subjects), 0x3194},
        {offsetof(VSCONFIG, SubjectFlags), 0x4194}, {offsetof(VSCONFIG, BodyScan), 0x4198},
        {offsetof(VSCONFIG, ReplacedAttTextVirus), 0x419C}, {offsetof(VSCONFIG, ReplacedAttTextGeneral), 0x519C},
        {offsetof(VSCONFIG, ReplacedAttTextEncrypted), 0x619C},
        {offsetof(VSCONFIG, ReplacedAttTextUpdateFailure), 0x719C},
        {offsetof(VSCONFIG, ReplacedMsgTextVirus), 0x819C}, {offsetof(VSCONFIG, ReplacedMsgTextGeneral), 0x919C},
        {offsetof(VSCONFIG, ReplacedMsgTextEncrypted), 0xA19C},
        {offsetof(VSCONFIG, ReplacedMsgTextUpdateFailure), 0xB19C}, {offsetof(VSCONFIG, ServiceState), 0xC19C},
        {offsetof(VSCONFIG, MsgScanMethod), 0xC1A0}, {offsetof(VSCONFIG, MAPP), 0xC1A4},
        {offsetof(VSCONFIG, Jokes), 0xC1A8},
    };
    // Offsets are compared one by one, so a field that changes size shows up at the first field
    // after it. Extensions, for example, fills 0x2C up to 0x102C, which is 4096 bytes.
    for (const Field& f : fields)
        EXPECT_EQ(f.offset, f.expected);
    // Jokes starts at 0xC1A8 and takes 4 bytes, so nothing may follow it. 0xC1AC is the 49580 used
    // in the next test.
    EXPECT_EQ(sizeof(VSCONFIG), 0xC1ACu);
}

TEST(OnAccessBlock, CreatorWritesTheCreationContents)
{
    HANDLE hMap;
    BOOL bExisted;
    DWORD dwError;
    VSCONFIG* p = OpenVsConfig(&hMap, &bExisted, &dwError);
    ASSERT_TRUE(p) << dwError;
    EXPECT_FALSE(bExisted);
    // The copy must be taken before BodyScan is set below, or the comparison would see the changed
    // block.
    std::vector<BYTE> b(reinterpret_cast<BYTE*>(p), reinterpret_cast<BYTE*>(p) + 49580);
    std::vector<BYTE> expected(49580, 0);
    // These are the low bytes of the first four DWORDs, so Heur, Macro, Zips and Lite each start
    // as 1.
    for (size_t at : {0, 4, 8, 12})
        expected[at] = 1;
    expected[28 + 1] = 0xC0;  // Actions 0x0000C000
    EXPECT_EQ(b, expected);
    EXPECT_EQ(WordAt(b, 28), 0xC000u);

    // A second opener finds it and leaves it alone.
    p->BodyScan = 1;
    HANDLE hMap2;
    VSCONFIG* q = OpenVsConfig(&hMap2, &bExisted, &dwError);
    ASSERT_TRUE(q);
    EXPECT_TRUE(bExisted);
    EXPECT_EQ(q->BodyScan, 1u);

    // The mapping's DACL names LocalSystem and Administrators only.
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pSd = nullptr;
    // pDacl points into the descriptor returned in pSd, so pSd may be freed only after the last
    // entry has been read.
    ASSERT_EQ(GetSecurityInfo(hMap, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pDacl, nullptr, &pSd),
              ERROR_SUCCESS);
    ASSERT_TRUE(pDacl);
    EXPECT_EQ(pDacl->AceCount, 2);
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD cb = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &cb);
    for (WORD i = 0; i < pDacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace;
        ASSERT_TRUE(GetAce(pDacl, i, reinterpret_cast<void**>(&ace)));
        // SidStart is the first DWORD of a SID stored inside the entry itself, hence its address
        // is passed.
        EXPECT_FALSE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), everyone));
    }
    LocalFree(pSd);
    UnmapViewOfFile(q);
    CloseHandle(hMap2);
    UnmapViewOfFile(p);
    CloseHandle(hMap);
}

} // namespace
