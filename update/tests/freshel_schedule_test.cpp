// The update service's schedule thread under Wine, on the test clock
// (TestClockStart, TestClockSpeed): with the Update key's schedule every two
// hours from 09:00 it starts VOMEX32.EXE of its install folder, by its quoted
// full path, at 09:00 and 11:00 of the clock; with scheduled launches off
// and AtSystemStartup on, once at its start and not at 09:00.
#include "FreshelKit.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "UpdateKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kRoot = "C:\\Program Files\\Corvane\\";
const std::string kInstall = kRoot + "i386\\";

std::string Runs()
{
    char sz[MAX_PATH];
    UINT n = GetWindowsDirectoryA(sz, MAX_PATH);
    return testkit::ReadWholeFile(std::string(sz, n) + "\\Vomex32.runs");
}

}  // namespace

TEST(FreshelSchedule, StartsTheUpdateProgramAtTheConfiguredHours)
{
    CreateDirectoryA(kRoot.c_str(), nullptr);
    CreateDirectoryA(kInstall.c_str(), nullptr);
    ASSERT_TRUE(freshelkit::CopyFiles(kInstall));
    testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", kRoot.substr(0, kRoot.size() - 1));
    // One clock minute per 100 ms: a round of 30 s lasts 50 ms.
    testkit::SetString(CVX_PRODUCT_KEY, "TestClockStart", "2026-12-17 08:59:00");
    testkit::SetDword(CVX_PRODUCT_KEY, "TestClockSpeed", 600);
    testkit::SetDword(CVX_UPDATE_KEY, "Hours", 9);
    testkit::SetDword(CVX_UPDATE_KEY, "Days", 2);
    testkit::SetString(CVX_UPDATE_KEY, "UnitType", "H");
    testkit::SetDword(CVX_UPDATE_KEY, "SchedType", 1);
    testkit::SetDword(CVX_UPDATE_KEY, "AtSystemStartup", 0);
    testkit::SetDword(CVX_UPDATE_KEY, "Randomize", 0);
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\Vomex32Ran");
    ASSERT_NE(ran, nullptr);
    freshelkit::Run(kInstall, "-INSTALL");

    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // 09:00 about 100 ms after the start, 11:00 about 12 s after it.
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(Runs(), "ran\t\r\n");  // quoted: nothing of its path is taken for arguments
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(Runs(), "ran\t\r\nran\t\r\n");
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));

    // Launches off, one at the start: the clock starts at 08:59 again and 09:00 passes.
    testkit::SetDword(CVX_UPDATE_KEY, "SchedType", 0);
    testkit::SetDword(CVX_UPDATE_KEY, "AtSystemStartup", 1);
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    // Thirty clock minutes, 09:00 among them.
    EXPECT_EQ(WaitForSingleObject(ran, 3000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(Runs(), "ran\t\r\nran\t\r\nran\t\r\n");
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    CloseHandle(ran);
}
