// Language resources: the language trials and overrides, the stem, the
// message box when nothing loads, DLLs taken as data and never from the
// current folder, help files, and dialog fonts from string resources.
#include "LanguageResource.h"
#include "DiagTestUtil.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Both the registry value name and the module name. The tests that pass nullptr as the module
// still expect this value to apply, so it must match the file name of the running program.
const char kModule[] = "language_test.exe";

// A null value deletes the entry, and an entry that is already gone is fine because the result is
// ignored. The key is created when missing, so a fresh account needs no preparation.
void SetLocale(const char* name, const DWORD* value) {
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Torvane\\Locales", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                    nullptr);
    if (value)
        RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof *value);
    else
        RegDeleteValueA(h, name);
    RegCloseKey(h);
}

void SetModuleLanguage(DWORD lang) { SetLocale(kModule, &lang); }

// String 1 of each test DLL holds that DLL's own name, which shows which trial succeeded. The
// buffer starts empty, so a failed load gives "" and not stack contents.
std::string Tag(HMODULE h) {
    char sz[64] = "";
    LoadStringA(h, 1, sz, sizeof sz);
    return sz;
}

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before each test, since the values live in the registry and outlast a test or a
        // whole run.
        SetLocale("ZYTLocale", nullptr);
        SetLocale(kModule, nullptr);
    }
    void TearDown() override {
        if (m_dll) FreeLibrary(m_dll);
    }
    // A handle kept here is released even when an ASSERT leaves the test early.
    HMODULE m_dll = nullptr;
};

TEST_F(Language, OverridesChooseTheLanguage) {
    // Read while no override exists, so the test holds on a system of any language.
    LANGID platform = GetModuleUILanguage(kModule);
    SetModuleLanguage(0x0411);
    EXPECT_EQ(GetModuleUILanguage(kModule), 0x0411);
    EXPECT_EQ(GetModuleUILanguage("other.exe"), platform);
    DWORD all = 0x0409;
    SetLocale("ZYTLocale", &all);
    EXPECT_EQ(GetModuleUILanguage(kModule), 0x0409);  // the value for all modules wins
}

TEST_F(Language, TrialsFallBackThroughThePrimaryLanguage) {
    // The 0x0c0a row has primary language 0x0a, and with no DLL for it the search ends at 0409.
    // "TESTING" loads TEST0409 because just four characters of the stem count.
    struct Case {
        DWORD lang;
        const char* stem;
        const char* loaded;
    } cases[] = {
        {0x0807, "TEST", "TEST0407"},  // 0807, 0007, then 0407
        {0x0411, "TEST", "TEST0411"},
        {0x0c0a, "TEST", "TEST0409"},  // nothing Spanish: 1033 at last
        {0x0409, "TE.X", "TE0409"},    // the stem is cut at its dot
        {0x0409, "TESTING", "TEST0409"},
    };
    for (const auto& c : cases) {
        SetModuleLanguage(c.lang);
        HMODULE h = nullptr;
        ASSERT_TRUE(LoadLanguageResourceDll(&h, nullptr, c.stem)) << c.stem << " " << c.lang;
        EXPECT_EQ(Tag(h), c.loaded);
        FreeLibrary(h);
    }
}

TEST_F(Language, DllIsMappedAsDataOnly) {
    SetModuleLanguage(0x0407);
    ASSERT_TRUE(LoadLanguageResourceDll(&m_dll, kModule, "TEST"));
    EXPECT_EQ(Tag(m_dll), "TEST0407");
    // GetModuleHandle finds only what the loader has listed as a module. A data mapping is not
    // listed, and its DllMain does not run.
    EXPECT_EQ(GetModuleHandleA("TEST0407.dll"), nullptr);  // not loaded as a module
}

TEST_F(Language, NothingToLoadShowsTheStemsPattern) {
    SetModuleLanguage(0x040c);
    CvxScriptedMessageBoxes boxes;
    // A non-null start value proves that the failing call itself clears the handle.
    HMODULE h = reinterpret_cast<HMODULE>(1);
    EXPECT_FALSE(LoadLanguageResourceDll(&h, nullptr, "NONE"));
    EXPECT_EQ(h, nullptr);
    auto prompts = boxes.Prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_STREQ(prompts[0].strText, "Unable to load language resource file: NONE*.dll.");
    EXPECT_STREQ(prompts[0].strCaption, "Program Error");

    SetLanguageDllMessageBox(FALSE);
    EXPECT_FALSE(LoadLanguageResourceDll(&h, nullptr, "NONE"));
    // The switch outlives the call, so it is turned back on for later tests. The count below stays
    // at 1 because the second failure added no prompt.
    SetLanguageDllMessageBox(TRUE);
    EXPECT_EQ(boxes.Prompts().size(), 1u);
}

// A DLL planted in the current folder is never taken.
TEST_F(Language, CurrentFolderIsNotSearched) {
    std::string dir = diagtest::NewFolder("cwd");
    // A valid DLL under a new stem: if it is refused, the reason is its place and not its
    // contents.
    ASSERT_TRUE(CopyFileA((diagtest::BinDir() + "\\TEST0409.dll").c_str(), (dir + "\\CWDT0409.DLL").c_str(), FALSE));
    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    // The current folder belongs to the whole process. Only EXPECT checks stand between here and
    // the restoring call, so a failure cannot skip it.
    SetCurrentDirectoryA(dir.c_str());
    SetModuleLanguage(0x0409);
    CvxScriptedMessageBoxes boxes;
    EXPECT_FALSE(LoadLanguageResourceDll(&m_dll, nullptr, "CWDT"));
    char help[MAX_PATH];
    CopyFileA((diagtest::BinDir() + "\\HLPT0409.HLP").c_str(), (dir + "\\CWDT0409.HLP").c_str(), FALSE);
    EXPECT_FALSE(GetLanguageHelpFile(help, sizeof help, nullptr, "CWDT"));
    SetCurrentDirectoryA(old);
}

TEST_F(Language, HelpFileByTheSameTrials) {
    SetModuleLanguage(0x0807);
    char help[MAX_PATH];
    ASSERT_TRUE(GetLanguageHelpFile(help, sizeof help, nullptr, "HLPT"));
    EXPECT_STREQ(help, (diagtest::BinDir() + "\\HLPT0407.HLP").c_str());

    // Seven characters and the closing zero fit. A path starting "C:\work\bin" would come back as
    // "C:\work", and the call still reports success.
    char small[8];
    EXPECT_TRUE(GetLanguageHelpFile(small, sizeof small, nullptr, "HLPT"));
    EXPECT_EQ(std::string(small), (diagtest::BinDir() + "\\HLPT0407.HLP").substr(0, 7));

    EXPECT_FALSE(GetLanguageHelpFile(help, sizeof help, nullptr, "NOPE"));
    // On failure the buffer holds the search pattern, so callers must go by the return value and
    // not by a filled buffer.
    EXPECT_STREQ(help, "NOPE*.hlp");
    EXPECT_FALSE(GetLanguageHelpFile(nullptr, 0, nullptr, "HLPT"));  // no buffer
    EXPECT_FALSE(GetLanguageHelpFile(help, 0, nullptr, "HLPT"));
}

TEST_F(Language, FontsFromStringResources) {
    SetModuleLanguage(0x0409);
    ASSERT_TRUE(LoadLanguageResourceDll(&m_dll, nullptr, "TEST"));
    LOGFONTA gui = {};
    // The stock font differs between systems, so the expected values are read at run time.
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
    // The first height, weight and face are the defaults passed in, and the want fields are the
    // result. In the last row weight 0 makes the defaults incomplete, so -12 and Arial are dropped
    // too and the stock font is used whole.
    struct Case {
        const char* name;
        UINT id;
        int height, weight;
        const char* face;
        LONG wantHeight, wantWeight;
        const char* wantFace;
    } cases[] = {
        {"DGF keeps the face, 0 the height", 100, 0, 0, nullptr, gui.lfHeight, 700, gui.lfFaceName},
        {"face 0 takes the default face", 101, 0, 0, "Courier New", -11, gui.lfWeight, "Courier New"},
        {"zeros take the defaults", 102, -9, 600, nullptr, -9, 600, gui.lfFaceName},
        {"missing string, all defaults", 199, -12, 800, "Arial", -12, 800, "Arial"},
        {"missing string, defaults incomplete", 199, -12, 0, "Arial", gui.lfHeight, gui.lfWeight, gui.lfFaceName},
    };
    for (const auto& c : cases) {
        CIFont font;
        ASSERT_TRUE(font.CreateFromResource(c.id, m_dll, c.height, c.weight, c.face)) << c.name;
        LOGFONTA lf = {};
        // This returns the font as requested, not the one Windows picks for drawing, so the face
        // matches even where it is not installed.
        font.GetLogFont(&lf);
        EXPECT_EQ(lf.lfHeight, c.wantHeight) << c.name;
        EXPECT_EQ(lf.lfWeight, c.wantWeight) << c.name;
        EXPECT_STREQ(lf.lfFaceName, c.wantFace) << c.name;
    }
}

} // namespace
