// The patch engine under Wine with the real ZORVIKAL.DLL and patches made by
// tools/mkpatch: DELTA.INI's sections and keys written as the server writes
// them, the chain's resolution and its result codes, the validation CRC
// without inversion, and the names and lengths of chain it refuses.
#include "ConfigureServer.h"
#include "PatchEngine.h"
#include "PatchText.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Runs the patch engine with a local folder in place of the update server. CFolderEngine writes
// the given DELTA.INI there, Serve adds patch files under chosen names, and RetrieveFile copies
// what the engine asks for into the patch folder while counting the requests. Run then works out
// the chain from a fixed installed number, and the tests compare its result code, the patch count
// and the version numbers inside the resulting files. Patches must be served before Run is called.
std::string Cases() { return testkit::BinDir() + "update_cases\\"; }

// An engine whose "server" is a folder, with a fixed installed version.
class CFolderEngine : public CPatchEngine {
public:
    // The installed files come from set-4100 whatever dwInstalled says, so a test that applies
    // patches has to pass 4100 for number and files to agree.
    CFolderEngine(DWORD dwInstalled, std::string strDeltaIni)
        : m_dwInstalled(dwInstalled), m_server(testkit::NewFolder("pe_server")), m_install(testkit::NewFolder("pe_install")),
          m_patch(testkit::NewFolder("pe_patch"))
    {
        testkit::WriteWholeFile(m_server + "DELTA.INI", strDeltaIni);
        for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"})
            CopyFileA((Cases() + "set-4100\\" + n).c_str(), (m_install + n).c_str(), FALSE);
    }
    // The two names may differ, which lets a test put the wrong contents behind a name DELTA.INI
    // lists. The copy's result is not checked; a missing source shows up later as a failed fetch.
    void Serve(const char* from, const char* to)
    {
        CopyFileA((Cases() + from).c_str(), (m_server + to).c_str(), FALSE);
    }
    DWORD CurrentVersion() override { return m_dwInstalled; }
    // Returns 0 for success and 1 for failure. The request is counted before the copy, so failed
    // requests count too.
    int RetrieveFile(const std::string& strName, std::string& strLocal) override
    {
        ++fetched[strName];
        strLocal = m_patch + strName;
        return CopyFileA((m_server + strName).c_str(), strLocal.c_str(), FALSE) ? 0 : 1;
    }
    std::string PatchFolder() override { return m_patch; }
    std::string InstallFolder() override { return m_install; }
    std::map<std::string, int> fetched;

private:
    DWORD m_dwInstalled;
    std::string m_server, m_install, m_patch;
};

// Both parts need their closing line breaks, or the next section header would join the last key's
// line.
std::string Delta(const std::string& contents, const std::string& more = "")
{
    return "[Contents]\r\n" + contents + more;
}

// Reads the version from bytes 69 and 70, low byte first: 4102 is 0x1006, stored as 06 10. The
// casts keep bytes above 7F from being sign-extended. Fewer than 73 bytes give 0.
unsigned DatOf(const std::string& path)
{
    std::string b = testkit::ReadWholeFile(path);
    return b.size() < 73 ? 0u : static_cast<unsigned char>(b[69]) | static_cast<unsigned char>(b[70]) << 8;
}

}  // namespace

TEST(PatchText, TheValidationCrcHasNoInversion)
{
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(updpatch::PatchCrc(abc), 0xCA6598D0u);
    EXPECT_EQ(updpatch::PatchCrc({}), 0u);
    // The standard CRC-32 of the same bytes is its inverted form.
    EXPECT_EQ(updpatch::PatchCrc(abc, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0x352441C2u);
    // Both ends count: 14 - 12 + 1 = 3. With the latest below the first the length is 1, not a
    // wrapped unsigned difference.
    EXPECT_EQ(updpatch::ChainLength(12, 14), 3u);
    EXPECT_EQ(updpatch::ChainLength(14, 12), 1u);
    for (const char* name : {"p1.zvp", "delta.ini", "a b.pat"}) EXPECT_TRUE(updpatch::IsPatchName(name)) << name;
    // Refuses whatever could lead out of the folder or is no plain file name: separators, a drive
    // colon, "..", a wildcard, a control character.
    for (const char* name : {"", "..\\Freshel.exe", "C:\\x.zvp", "sub/p.zvp", "..", "p?.zvp", "p\r.zvp"})
        EXPECT_FALSE(updpatch::IsPatchName(name)) << name;
    EXPECT_FALSE(updpatch::IsPatchName(std::string(256, 'p')));
}

// The installed 4310 gives first patch 12 in the Multiple Patch Table, and LatestIncremental gives
// the last. Each number between them is then looked up in the Incremental Resolver. A gap after
// the first entries shortens the chain, while a missing first entry fails it.
TEST(PatchEngine, ResolvesTheChainFromTheInstalledNumber)
{
    const std::string tables = "[Multiple Patch Table]\r\n4310=12\r\n[Incremental Resolver]\r\n12=p12.zvp\r\n13=p13.zvp\r\n";
    struct Case {
        const char* what;
        std::string ini;
        int nExpected;
        // The limit applies to the span, not to the patches found: 12 to 112 is 101 and fails, 12
        // to 111 is 100 and passes with just the two listed patches.
        size_t nPatches;
    } cases[] = {
        {"current", Delta("CurrentVersion=4310\r\n"), kPatchCurrent, 0},
        {"no latest", Delta("CurrentVersion=4320\r\n", tables), kPatchNoLatest, 0},
        {"no first", Delta("LatestIncremental=14\r\n", "[Incremental Resolver]\r\n12=p12.zvp\r\n"), kPatchNoFirst, 0},
        {"14 missing: 12 and 13 stand", Delta("LatestIncremental=14\r\n", tables), kPatchOk, 2},
        {"12 missing", Delta("LatestIncremental=14\r\n", "[Multiple Patch Table]\r\n4310=12\r\n[Incremental Resolver]\r\n13=p13.zvp\r\n"),
         kPatchMissingEntry, 0},
        {"single wins", Delta("LatestIncremental=14\r\n", tables + "[Single Patch Table]\r\n4310=p13.zvp\r\n"), kPatchOk, 1},
        {"a name outside the folder", Delta("LatestIncremental=12\r\n", "[Multiple Patch Table]\r\n4310=12\r\n[Incremental Resolver]\r\n12=..\\p12.zvp\r\n"),
         kPatchMissingEntry, 0},
        {"101 patches", Delta("LatestIncremental=112\r\n", tables), kPatchNoMemory, 0},
        {"100 patches", Delta("LatestIncremental=111\r\n", tables), kPatchOk, 2},
        {"validation differs", Delta("LatestIncremental=12\r\n", tables + "[Patch Validation]\r\np12.zvp=12345\r\n"), kPatchBadCrc, 0},
        {"validation 0", Delta("LatestIncremental=12\r\n", tables + "[Patch Validation]\r\np12.zvp=0\r\n"), kPatchOk, 1},
    };
    for (const Case& c : cases) {
        CFolderEngine engine(4310, c.ini);
        // The same file meets two validation values: 12345 gives kPatchBadCrc, and 0 lets it
        // through.
        engine.Serve("p4101.zvp", "p12.zvp");
        engine.Serve("p4102.zvp", "p13.zvp");
        EXPECT_EQ(engine.Run(TRUE), c.nExpected) << c.what;
        EXPECT_EQ(engine.PatchCount(), c.nPatches) << c.what;
        if (c.nExpected == kPatchCurrent) EXPECT_EQ(engine.fetched.count("p12.zvp"), 0u) << c.what;
        // The name must be refused before any request, since RetrieveFile would join it to the
        // folder path and reach the parent.
        EXPECT_EQ(engine.fetched.count("..\\p12.zvp"), 0u) << c.what;
    }
}

TEST(PatchEngine, AppliesTheChainIntoThePatchFolderAndFallsBackWhenTheFirstFails)
{
    const std::string chain = testkit::ReadWholeFile(Cases() + "delta-chain.ini");
    {
        CFolderEngine engine(4100, chain);
        engine.Serve("p4101.zvp", "p4101.zvp");
        engine.Serve("p4102.zvp", "p4102.zvp");
        ASSERT_EQ(engine.Run(FALSE), kPatchOk);
        for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"}) {
            // Reaching 4102 means the second patch worked on the first one's output, because the
            // installed files stay at 4100.
            EXPECT_EQ(DatOf(engine.PatchFolder() + n), 4102u) << n;
            EXPECT_EQ(DatOf(engine.InstallFolder() + n), 4100u) << n;  // never touched
        }
    }
    {
        // The first patch cannot be applied: 10, for the full update.
        CFolderEngine engine(4100, testkit::ReadWholeFile(Cases() + "delta-broken.ini"));
        engine.Serve("pbroken.zvp", "pbroken.zvp");
        // A good second patch is on offer, yet it cannot stand in for the failed first.
        engine.Serve("p4102.zvp", "p4102.zvp");
        EXPECT_EQ(engine.Run(FALSE), kPatchFirstFailed);
    }
    {
        // The second is not the one DELTA.INI validates: the first stands.
        CFolderEngine engine(4100, chain);
        engine.Serve("p4101.zvp", "p4101.zvp");
        engine.Serve("pbroken.zvp", "p4102.zvp");
        // kPatchOk does not promise the latest version: here the chain ends one patch early, at
        // 4101.
        ASSERT_EQ(engine.Run(FALSE), kPatchOk);
        EXPECT_EQ(DatOf(engine.PatchFolder() + "Scan.dat"), 4101u);
    }
}
