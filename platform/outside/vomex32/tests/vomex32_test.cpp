// VOMEX32.EXE records each run with its arguments; held by the test's event,
// it stays until the event is set, so a starter's wait can be seen.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "OutsideTestKit.h"

namespace {

std::string RecordPath()
{
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    return std::string(windows, n) + "\\Vomex32.runs";
}

// args is put straight behind the closing quote, so a non-empty one has to begin with its own
// space. The caller owns the returned process handle; it is null when the start failed.
HANDLE Start(const std::string& args)
{
    std::string cmd = "\"" + outsidetest::BinDir() + "VOMEX32.EXE\"" + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Closes the handle, so a process can be passed here once only. The code starts as DWORD(-1), so a
// failed query is not taken for exit code 0.
DWORD ExitCodeOf(HANDLE process)
{
    DWORD code = DWORD(-1);
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

}  // namespace

TEST(Vomex32, RecordsEachRunWithItsArguments)
{
    // The program appends and the content is compared whole below, so lines of earlier runs have
    // to go first.
    DeleteFileA(RecordPath().c_str());
    // Has to exist before the first start, because the program only opens it. It begins at 0 and
    // each run adds 1, so the two waits without timeout below succeed only after two releases.
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\Vomex32Ran");
    EXPECT_EQ(ExitCodeOf(Start("")), 0u);
    EXPECT_EQ(ExitCodeOf(Start(" /SILENT \"C:\\Update Dir\" x")), 0u);
    EXPECT_EQ(WaitForSingleObject(ran, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ran, 0), WAIT_OBJECT_0);
    EXPECT_EQ(outsidetest::ReadWholeFile(RecordPath()), "ran\t\r\nran\t/SILENT \"C:\\Update Dir\" x\r\n");
    CloseHandle(ran);
}

TEST(Vomex32, StaysWhileTheHoldEventIsNotSet)
{
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\Vomex32Ran");
    // Created before the start: a program that finds no such event ends at once.
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, "Local\\Vomex32Hold");
    HANDLE process = Start(" held");
    ASSERT_TRUE(process);
    ASSERT_EQ(WaitForSingleObject(ran, 60000), WAIT_OBJECT_0);  // it has recorded its run
    EXPECT_EQ(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(hold);
    EXPECT_EQ(ExitCodeOf(process), 0u);
    CloseHandle(hold);
    CloseHandle(ran);
}
