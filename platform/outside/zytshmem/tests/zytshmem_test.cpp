// ZytShMem.dll found through OUTBREAK.INI and called as the body-scan DLL
// calls it; what it was submitted is read back from its record file.
#include "ZytShMem.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

// Writes the DLL's folder to the INI file, loads the DLL from the path read back, submits two
// blocks and compares the record file with them in order. Each block is allocated, locked, filled
// and unlocked before it is submitted. The exact count needs a record file that is absent or empty
// at the start.
TEST(ZytShMem, RecordsEachSubmittedBlock)
{
    ASSERT_TRUE(InstallZytShMem());
    char win[MAX_PATH], dir[MAX_PATH] = {};
    GetWindowsDirectoryA(win, MAX_PATH);
    GetPrivateProfileStringA("OUTBREAK", "OBInstallPath", "", dir, MAX_PATH, (std::string(win) + "\\OUTBREAK.INI").c_str());
    HMODULE dll = LoadLibraryA((std::string(dir) + "ZytShMem.dll").c_str());
    ASSERT_TRUE(dll);
    auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll, name)); };
    for (const char* name : {"PP_Initialize", "PP_Uninitialize", "ZytMemAlloc", "ZytMemLock", "ZytMemUnlock", "ZytMemFree",
                             "PP_SubmitNewData", "ZytMemHandle", "ZytMemReAlloc", "ZytMemSize"})
        EXPECT_TRUE(get(name)) << name;
    auto init = reinterpret_cast<PFN_PP_Initialize>(get("PP_Initialize"));
    auto alloc = reinterpret_cast<PFN_ZytMemAlloc>(get("ZytMemAlloc"));
    auto lock = reinterpret_cast<PFN_ZytMemLock>(get("ZytMemLock"));
    auto unlock = reinterpret_cast<PFN_ZytMemUnlock>(get("ZytMemUnlock"));
    auto submit = reinterpret_cast<PFN_PP_SubmitNewData>(get("PP_SubmitNewData"));
    ASSERT_NE(init(), 0);
    for (const char* text : {"first record", "second"}) {
        // The terminator is not counted: "first record" asks for 12 bytes.
        DWORD size = static_cast<DWORD>(std::strlen(text));
        HANDLE h = alloc(0, size);
        ASSERT_TRUE(h);
        void* p = lock(h);
        ASSERT_TRUE(p);
        std::memcpy(p, text, size);
        unlock(h);
        // A successful submit frees the block, so the handle is not freed here and must not be
        // used again.
        EXPECT_EQ(submit(h), 1);
    }
    auto records = ReadZytShMemRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::string(records[0].begin(), records[0].end()), "first record");
    EXPECT_EQ(std::string(records[1].begin(), records[1].end()), "second");
    // Must come before FreeLibrary, after which the looked-up addresses are no longer valid.
    reinterpret_cast<PFN_PP_Uninitialize>(get("PP_Uninitialize"))();
    FreeLibrary(dll);
}

} // namespace
