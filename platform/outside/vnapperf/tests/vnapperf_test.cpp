// vnapperf.dll loaded by path and counted as its callers count.
#include "VnapPerf.h"
#include <gtest/gtest.h>

namespace {

TEST(VnapPerf, RecordsEachCount)
{
    char path[MAX_PATH];
    std::string exe(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    // The + 1 keeps the backslash, so the DLL is taken from the test program's own folder.
    HMODULE dll = LoadLibraryA((exe.substr(0, exe.rfind('\\') + 1) + "vnapperf.dll").c_str());
    ASSERT_TRUE(dll);
    auto inc = reinterpret_cast<PFN_IncCounter>(reinterpret_cast<void*>(GetProcAddress(dll, "IncCounter")));
    ASSERT_TRUE(inc);
    inc(2, 1);
    inc(26, 15);
    auto r = ReadVnapPerfRecords();
    // The DLL only appends, so this exact count needs a record file without lines from earlier
    // runs.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], std::make_pair(DWORD(2), DWORD(1)));
    EXPECT_EQ(r[1], std::make_pair(DWORD(26), DWORD(15)));
    FreeLibrary(dll);
}

} // namespace
