// Test support: the configuration the block tests publish and the golden
// check of the block it gives (offsets and codes from the block's layout).
#include "ServiceTestConfig.h"

#include "PropTags.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts the value together byte by byte, low byte first, so the offset needs no alignment: 40 E2 01
// 00 gives 0x0001E240, 123456. Each byte is widened before its shift, as a top byte of 0x80 or
// more would not fit a signed int.
DWORD Word(const unsigned char* p, size_t off)
{
    return DWORD(p[off]) | DWORD(p[off + 1]) << 8 | DWORD(p[off + 2]) << 16 | DWORD(p[off + 3]) << 24;
}

// Takes all n bytes, NULs included, so a comparison also covers the padding behind a text.
std::string Field(const unsigned char* p, size_t off, size_t n) { return std::string(reinterpret_cast<const char*>(p + off), n); }

// {"EXE", "DO?"} becomes "EXE", NUL, "DO?", NUL: 8 bytes, then 4088 zero bytes up to 4096.
std::string Packed(std::initializer_list<std::string> entries, size_t size = 4096)
{
    std::string s;
    for (const auto& e : entries) s += e + '\0';
    s.resize(size, '\0');
    return s;
}

// The order counts: entry i is given "text i" and is expected at textOffsets[i] in
// ExpectFilledBlock, so both arrays must change together.
const ULONG kTexts[] = {PR_MSGREPLACEATTACH, PR_MSGREPLACEATTACH_G, PR_MSGREPLACEATTACH_E, PR_MSGREPLACEATTACH_U,
                        PR_MSGREPLACEMSG_V,  PR_MSGREPLACEMSG_G,    PR_MSGREPLACEMSG_E,    PR_MSGREPLACEMSG_U};

}  // namespace

// Needs a fresh configuration: AddTail appends, so a second call on the same object would double
// every list entry and ExpectFilledBlock would fail.
void FillBlockConfig(CConfigObject& cfg)
{
    // Five option bits are set, and the check expects five flags of 1 beside Macro, Lite and DAM
    // at 0.
    cfg.SetProperty(PR_MBSCANOPT, ULONG(0x00000001 | 0x00000008 | 0x00080000 | 0x04000000 | 0x08000000));
    cfg.SetProperty(PR_MBSCANSELFILE, ULONG(1));
    // This and the next value share the block's one Actions word: 0x00020000 | 0x00000400 =
    // 0x00020400.
    cfg.SetProperty(PR_MBSCANACTION, ULONG(0x00020000));      // CDA
    cfg.SetProperty(PR_OA_MSG_SCANACTION, ULONG(0x00000400)); // CQM
    cfg.SetProperty(PR_TRUST_PGP, ULONG(2));
    cfg.SetProperty(PR_MBSBLOCKOPT, ULONG(0x02 | 0x08 | 0x20));
    cfg.SetProperty(PR_MBSBLOCKSIZE, ULONG(123456));
    cfg.SetProperty(PR_MBSOABLOCKFLAGS, ULONG(0x01000000 | 0x02000000));
    cfg.SetProperty(PR_OA_MSG_BDYFLAGS, ULONG(0x00400000));
    cfg.SetProperty(PR_OA_MSG_SCANOPT, ULONG(2));
    cfg.SetProperty(PR_QTINE_TYPE, ULONG(1));
    cfg.SetProperty(PR_QTINE_DIRNAME, CString("C:\\Qtine"));
    // With type 1 the block must carry the folder name, so a writer that ignored the type and took
    // this path would be caught.
    cfg.SetProperty(PR_QTINE_DBNAME, CString("C:\\Qtine\\db.mdb"));
    for (int i = 0; i < 8; ++i) {
        CString t;
        t.Format("text %d", i);
        cfg.SetProperty(kTexts[i], t);
    }
    cfg.m_OAExtList.AddTail("EXE");
    cfg.m_OAExtList.AddTail("DO?");
    cfg.m_BlockExtList.AddTail("VBS");
    cfg.m_BlockNameList.AddTail("love.txt");
    cfg.m_BlockNameList.AddTail("readme.exe");
    cfg.m_OASubjectList.AddTail("ILOVEYOU");
}

// The words, lists and texts adjoin without gaps, for example 44 + 4096 = 4140 and 4140 + 360 =
// 4500, up to 49576 + 4 = 49580. The caller must supply that many bytes. The service state is a
// parameter because the configuration does not hold it.
void ExpectFilledBlock(const unsigned char* p, DWORD dwServiceState)
{
    struct W {
        size_t off;
        DWORD value;
        const char* name;
    } words[] = {
        {0, 1, "Heur"}, {4, 0, "Macro"}, {8, 1, "Zips"}, {12, 0, "Lite"}, {16, 1, "ScanFilesType"},
        {20, 1, "FAM"}, {24, 0, "DAM"}, {28, 0x00020400, "Actions"}, {32, 2, "TrustPGP"},
        {36, 0x2A, "BlockFlags"}, {40, 123456, "BlockSize"}, {16788, 0x03000000, "SubjectFlags"},
        {16792, 0x00400000, "BodyScan"}, {49564, dwServiceState, "ServiceState"}, {49568, 2, "MsgScanMethod"},
        {49572, 1, "MAPP"}, {49576, 1, "Jokes"},
    };
    for (const auto& w : words) EXPECT_EQ(Word(p, w.off), w.value) << w.name;
    EXPECT_EQ(Field(p, 44, 4096), Packed({"EXE", "DO?"})) << "Extensions";
    EXPECT_EQ(Field(p, 4140, 360), Packed({"C:\\Qtine"}, 360)) << "QuarantineLocation";
    EXPECT_EQ(Field(p, 4500, 4096), Packed({"VBS"})) << "BlockExtensions";
    EXPECT_EQ(Field(p, 8596, 4096), Packed({"love.txt", "readme.exe"})) << "BlockFilenames";
    EXPECT_EQ(Field(p, 12692, 4096), Packed({"ILOVEYOU"})) << "Subjects";
    const size_t textOffsets[] = {16796, 20892, 24988, 29084, 33180, 37276, 41372, 45468};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Field(p, textOffsets[i], 4096), Packed({"text " + std::to_string(i)})) << i;
}
