// A DLL that uses Winsock keeps working after it was unloaded and loaded
// again (the engine's update cycle).
#include <windows.h>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(WinsockPin, SocketsWorkAfterTheDllIsLoadedAgain)
{
    char path[MAX_PATH];
    std::string exe(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    std::string dll = exe.substr(0, exe.rfind('\\') + 1) + "winsock_roundtrip.dll";
    for (int round = 0; round < 3; ++round) {
        HMODULE h = LoadLibraryA(dll.c_str());
        ASSERT_TRUE(h);
        auto fn = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(h, "WinsockRoundTrip")));
        ASSERT_TRUE(fn);
        EXPECT_EQ(fn(), 0) << "round " << round;
        FreeLibrary(h);
    }
}

} // namespace
