// Registration scripts applied to this prefix's registry: what registering
// writes, what unregistering keeps, and scripts that must write nothing.
#include "cvxatl/Registrar.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using cvxatl::ApplyRegistryScript;

namespace {

// Applies one script in both directions under a test key in HKEY_LOCAL_MACHINE and reads the
// results back, then feeds in scripts that must be refused. The checks rely on the order of steps:
// a stale key is planted before registering and an unlisted one before unregistering.
const char kBase[] = "SOFTWARE\\CvxAtlTest";

// A key that cannot be opened for reading, for whatever reason, counts as not existing.
bool KeyExists(const std::string& key)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

const wchar_t kScript[] = LR"(HKLM
{
    NoRemove SOFTWARE
    {
        NoRemove CvxAtlTest
        {
            'App.1' = s 'App Class'
            {
                CLSID = s '%CLSID%'
            }
            ForceRemove '%CLSID%' = s 'App Class'
            {
                LocalServer32 = s '%MODULE%'
                val AppID = s '%CLSID%'
                val Count = d '42'
            }
        }
    }
})";

}  // namespace

TEST(RegistryScript, RegistersAndUnregistersKeepingNoRemoveKeys)
{
    // The apostrophe in the path tests the quoting: it is doubled on replacement and must be read
    // back as one.
    const cvxatl::Replacements r = {{L"CLSID", L"{1}"}, {L"MODULE", L"C:\\it's here\\App.exe"}};
    ASSERT_TRUE(testkit::SetString(std::string(kBase) + "\\{1}\\Stale", "", "old"));
    ASSERT_EQ(ApplyRegistryScript(kScript, r, true), S_OK);
    const std::string base = kBase;
    EXPECT_EQ(testkit::GetString(base + "\\App.1", ""), "App Class");
    EXPECT_EQ(testkit::GetString(base + "\\App.1\\CLSID", ""), "{1}");
    EXPECT_EQ(testkit::GetString(base + "\\{1}\\LocalServer32", ""), "C:\\it's here\\App.exe");
    EXPECT_EQ(testkit::GetString(base + "\\{1}", "AppID"), "{1}");
    EXPECT_EQ(testkit::GetDword(base + "\\{1}", "Count"), 42u);
    EXPECT_FALSE(KeyExists(base + "\\{1}\\Stale"));  // ForceRemove made the key new

    // The script does not name Other, so it survives only because its parent is marked NoRemove.
    ASSERT_TRUE(testkit::SetString(base + "\\Other", "", "kept"));
    ASSERT_EQ(ApplyRegistryScript(kScript, r, false), S_OK);
    EXPECT_FALSE(KeyExists(base + "\\App.1"));
    EXPECT_FALSE(KeyExists(base + "\\{1}"));
    EXPECT_TRUE(KeyExists(base + "\\Other"));
    EXPECT_TRUE(KeyExists("SOFTWARE"));
}

TEST(RegistryScript, RefusesBrokenScriptsWithoutWritingAnything)
{
    const cvxatl::Replacements r = {{L"CLSID", L"{2}"}};
    // In order: a quote that never closes, an unknown replacement, a missing closing brace, an
    // unknown root, an unknown value type, and a value directly under a root.
    const wchar_t* broken[] = {
        L"HKLM { NoRemove SOFTWARE { CvxAtlBroken = s 'x' { val V = s 'unterminated } } }",
        L"HKLM { NoRemove SOFTWARE { CvxAtlBroken = s '%UNKNOWN%' } }",
        L"HKLM { NoRemove SOFTWARE { CvxAtlBroken = s 'x' } ",
        L"HKXX { CvxAtlBroken }",
        L"HKLM { NoRemove SOFTWARE { CvxAtlBroken = q 'x' } }",
        L"HKLM { val V = s 'x' }",
    };
    for (const wchar_t* s : broken) {
        EXPECT_EQ(ApplyRegistryScript(s, r, true), E_INVALIDARG) << testing::PrintToString(std::wstring(s));
        // Several of these scripts name this key before the place where they break, so it would
        // exist if keys were written while parsing.
        EXPECT_FALSE(KeyExists("SOFTWARE\\CvxAtlBroken"));
    }
}
