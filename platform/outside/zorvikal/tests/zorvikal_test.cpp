// ZORVIKAL.DLL under Wine, bound by name as the update service binds it,
// with patches made by tools/mkpatch: a patch applied into another folder
// leaves the whole patched set there; one applied in place replaces only the
// files it names; a source that is not the patch's, a result that is not the
// one named and a damaged patch change nothing.
#include "TestKit.h"
#include "ZorvikalApi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Cases() { return testkit::BinDir() + "zorvikal_cases\\"; }

struct Library {
    HMODULE h = LoadLibraryA("ZORVIKAL.DLL");
    PFN_UpdateOpen open = reinterpret_cast<PFN_UpdateOpen>(reinterpret_cast<void (*)()>(GetProcAddress(h, "UpdateOpen")));
    PFN_UpdateApply apply =
        reinterpret_cast<PFN_UpdateApply>(reinterpret_cast<void (*)()>(GetProcAddress(h, "UpdateApply")));
    PFN_UpdateClose close =
        reinterpret_cast<PFN_UpdateClose>(reinterpret_cast<void (*)()>(GetProcAddress(h, "UpdateClose")));
    ~Library()
    {
        if (h) FreeLibrary(h);
    }
};

// A folder holding the old set.
std::string OldSet(const char* stem)
{
    std::string folder = testkit::NewFolder(stem);
    for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"})
        EXPECT_TRUE(CopyFileA((Cases() + "old\\" + n).c_str(), (folder + n).c_str(), FALSE)) << n;
    return folder;
}

std::string Get(const std::string& path) { return testkit::ReadWholeFile(path); }

}  // namespace

TEST(Zorvikal, APatchIntoAnotherFolderLeavesTheWholePatchedSetThere)
{
    Library lib;
    ASSERT_TRUE(lib.open && lib.apply && lib.close);
    std::string src = OldSet("zvk_src"), dst = testkit::NewFolder("zvk_dst");
    EXPECT_EQ(lib.apply((Cases() + "set.zvp").c_str(), src.c_str(), dst.c_str()), ZORVIKAL_E_NOTOPEN);
    ASSERT_NE(lib.open(0), 0);
    ASSERT_EQ(lib.apply((Cases() + "set.zvp").c_str(), src.c_str(), dst.c_str()), 0);
    for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"})
        EXPECT_EQ(Get(dst + n), Get(Cases() + "new\\" + n)) << n;
    EXPECT_EQ(Get(src + "Scan.dat"), Get(Cases() + "old\\Scan.dat"));  // the source stays
    EXPECT_TRUE(testkit::FilesIn(dst, "*~").empty());
    lib.close();
}

TEST(Zorvikal, AFailedPatchLeavesEveryFileAsItWas)
{
    Library lib;
    ASSERT_NE(lib.open(0), 0);
    struct Case {
        const char* patch;
        bool bChangedSource;
        int nExpected;
    } cases[] = {
        {"badresult.zvp", false, ZORVIKAL_E_RESULT},
        {"cut.zvp", false, ZORVIKAL_E_PATCH},
        {"set.zvp", true, ZORVIKAL_E_SOURCE},
        {"missing.zvp", false, ZORVIKAL_E_PATCH},
    };
    for (const Case& c : cases) {
        std::string folder = OldSet("zvk_inplace");
        if (c.bChangedSource) {
            ASSERT_TRUE(testkit::WriteWholeFile(folder + "Names.dat", "names of another set\n"));
        }
        std::string before[3];
        int i = 0;
        for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"}) before[i++] = Get(folder + n);
        EXPECT_EQ(lib.apply((Cases() + c.patch).c_str(), folder.c_str(), folder.c_str()), c.nExpected) << c.patch;
        i = 0;
        for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"}) EXPECT_EQ(Get(folder + n), before[i++]) << c.patch << n;
        EXPECT_TRUE(testkit::FilesIn(folder, "*~").empty()) << c.patch;
    }
    // In place, a good patch replaces the files it names.
    std::string folder = OldSet("zvk_inplace");
    ASSERT_EQ(lib.apply((Cases() + "set.zvp").c_str(), folder.c_str(), folder.c_str()), 0);
    for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"}) EXPECT_EQ(Get(folder + n), Get(Cases() + "new\\" + n)) << n;
    lib.close();
}
