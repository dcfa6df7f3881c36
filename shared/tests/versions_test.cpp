// Exchange version and hot-fix checks against the stand-in server of this
// prefix: the directory service's server object, the Setup key and the
// server's versioned files, locally and through the computer's own name.
#include "StoreControl.h"
#include "StoreTestKit.h"
#include "VersionParse.h"

using namespace storetest;

namespace {

const char kSetupKey[] = "SOFTWARE\\Microsoft\\Exchange\\Setup";

TEST(SerialNumber, ReadsVersionAndServicePack)
{
    struct Case {
        const char* text;
        bool ok;
        uint16_t major, minor, build, revision;
        uint32_t sp;
    };
    const Case cases[] = {
        {"Version 5.5 (Build 2653.23: Service Pack 4)", true, 5, 5, 0, 0, 4},
        {"Version 5.5 (Build 2650.24: Service Pack 3)", true, 5, 5, 0, 0, 3},
        {"Version 5.5.2653.22", true, 5, 5, 2653, 22, 0},
        {"Version 5.0.7.1", true, 5, 0, 0, 0, 0}, // reading stops after a 0
        {"Version 6", true, 6, 0, 0, 0, 0},
        {"Build 2653 Service Pack 2", false, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CvxExchangeVersion v;
        EXPECT_EQ(CvxParseSerialNumber(c.text, v), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(v.wMajor, c.major) << c.text;
        EXPECT_EQ(v.wMinor, c.minor) << c.text;
        EXPECT_EQ(v.wBuild, c.build) << c.text;
        EXPECT_EQ(v.wRevision, c.revision) << c.text;
        EXPECT_EQ(v.dwServicePack, c.sp) << c.text;
    }
}

TEST(ShimVersionList, MatchesOneEntryFromTheEnd)
{
    const uint32_t ms = 5u << 16 | 5u, ls = 2653u << 16 | 11u;
    EXPECT_TRUE(CvxVersionListMatches("5.5.2650.17 5.5.2653.11", ms, ls));
    EXPECT_TRUE(CvxVersionListMatches("5.5.2653.11", ms, ls));
    EXPECT_FALSE(CvxVersionListMatches("5.5.2650.17 5.5.2653.12", ms, ls));
    EXPECT_FALSE(CvxVersionListMatches("5.5.2653", ms, ls));
    EXPECT_FALSE(CvxVersionListMatches("", ms, ls));
    EXPECT_FALSE(CvxVersionListMatches("5.5.x.11 junk", ms, ls));
}

class ExchangeVersion : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Start("MSExchangeDS")); }
};

TEST_F(ExchangeVersion, ReadFromTheServerObjectLocallyAndByOwnName)
{
    const std::string names[] = {"", ComputerName(), "\\\\" + ComputerName()};
    for (const std::string& n : names) {
        DWORD version[2] = {1, 1}, sp = 0;
        ASSERT_EQ(AvVersions_GetExchangeVersion(n.empty() ? nullptr : n.c_str(), version, &sp), S_OK) << n;
        EXPECT_EQ(version[1], 0x00050005u) << n; // 5.5
        EXPECT_EQ(version[0], 0u) << n;
        EXPECT_EQ(sp, 4u) << n;
    }
    DWORD version[2], sp;
    EXPECT_EQ(AvVersions_GetExchangeVersion(nullptr, nullptr, &sp), E_INVALIDARG);
    EXPECT_EQ(AvVersions_GetExchangeVersion(nullptr, version, nullptr), E_INVALIDARG);
    EXPECT_EQ(AvVersions_GetExchangeVersion("OTHERSERVER", version, &sp), AVV_E_UNREACHABLE);
}

TEST_F(ExchangeVersion, StoppedDirectoryAsksTheSetupKey)
{
    ASSERT_TRUE(Stop("MSExchangeDS"));
    DWORD version[2], sp;
    // The stand-in server's Setup key names an administration version.
    EXPECT_EQ(AvVersions_GetExchangeVersion(nullptr, version, &sp), AVV_E_TOOOLD);
    EXPECT_EQ(AvVersions_GetExchangeVersion(ComputerName().c_str(), version, &sp), AVV_E_TOOOLD);
    DeleteValue(kSetupKey, "AdminDest Version");
    EXPECT_EQ(AvVersions_GetExchangeVersion(nullptr, version, &sp), AVV_E_UNREACHABLE);
    SetString(kSetupKey, "AdminDest Version", "5.5.2653.23");
    ASSERT_TRUE(Start("MSExchangeDS"));
}

class HotfixFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The MAPI library of the hot-fix level, where the stand-in server has
        // none of its own; like every DLL of ours named as one of Wine's, it
        // is set "native", else Wine answers with its built-in's version.
        ASSERT_TRUE(ReplacePrefixFile(SystemFolder() + "Mapi32.dll", BinFolder() + "hotfix_Mapi32.dll"));
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, "mapi32", 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), 7);
        RegCloseKey(k);
    }
    static std::string Exchange(const char* rest) { return std::string("C:\\exchsrvr\\") + rest; }
};

TEST_F(HotfixFiles, ComparesTheSevenFilesLocallyAndByOwnName)
{
    const std::string names[] = {"", ComputerName(), "\\\\" + ComputerName()};
    auto check = [&](HRESULT expected) {
        for (const std::string& n : names)
            EXPECT_EQ(AvVersions_CheckHotfixFiles(n.empty() ? nullptr : n.c_str(), 1), expected) << "'" << n << "'";
    };
    // The stand-in server's files are at exactly the hot-fix's versions.
    check(S_OK);
    EXPECT_EQ(AvVersions_CheckHotfixFiles(nullptr, 2), E_INVALIDARG);
    EXPECT_EQ(AvVersions_CheckHotfixFiles("OTHERSERVER", 1), AVV_E_UNREACHABLE);

    const std::string store = Exchange("bin\\Store.exe"), saved = Exchange("bin\\Store.saved");
    ASSERT_TRUE(MoveFileA(store.c_str(), saved.c_str()));
    ASSERT_TRUE(CopyFileA((BinFolder() + "hotfix_Store.dll").c_str(), store.c_str(), TRUE)); // 5.5.2653.23
    check(1);

    // An older first file ends the check before a missing one is seen.
    const std::string escprint = SystemFolder() + "Escprint.dll", isinteg = Exchange("bin\\IsInteg.exe");
    const std::string isintegSaved = Exchange("bin\\IsInteg.saved");
    ASSERT_TRUE(MoveFileA(isinteg.c_str(), isintegSaved.c_str()));
    ASSERT_TRUE(ReplacePrefixFile(escprint, BinFolder() + "hotfix_Escprint.dll")); // 5.5.2650.0
    check(AVV_E_TOOOLD);
    ASSERT_TRUE(ReplacePrefixFile(escprint, BinFolder() + "Escprint.dll"));
    check(AVV_E_NOVERSION); // IsInteg.exe is missing

    ASSERT_TRUE(MoveFileA(isintegSaved.c_str(), isinteg.c_str()));
    ASSERT_TRUE(DeleteFileA(store.c_str()));
    ASSERT_TRUE(MoveFileA(saved.c_str(), store.c_str()));
    check(S_OK);
}

} // namespace
