// The counter loader and unloader of the system folder (ours: Wine's record
// nothing): a driver's names and help texts are numbered after Perflib's
// last ones and recorded in Perflib and the driver's Performance key (Wine
// keeps Perflib\009 as a read-only view of its own texts),
// refused a second time, and taken back by the unloader.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kPerflib[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
constexpr char kPerf[] = "SYSTEM\\CurrentControlSet\\Services\\CvxPerfTest\\Performance";

// The read's result is not looked at: when the value is missing, v keeps def, so a caller can't
// tell a missing value from a stored one equal to def.
DWORD Dword(const char* key, const char* name, DWORD def = 0)
{
    DWORD v = def, cb = sizeof v;
    RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &v, &cb);
    return v;
}

bool Has(const char* key, const char* name)
{
    // With no buffer and no size the call copies nothing and only reports whether a value of that
    // name exists, whatever its type.
    return RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Starts a program by its full path in the system folder, with dir as its working directory so
// that a bare t.ini is looked up there. Returns the exit code, DWORD(-1) if the program did not
// start, or DWORD(-2) if no exit code could be read. One still running after 30 seconds gives
// STILL_ACTIVE (259), which is not 0 either.
DWORD RunProgram(const std::string& program, const std::string& args, const std::string& dir)
{
    char sys[MAX_PATH] = {};
    GetSystemDirectoryA(sys, MAX_PATH);
    std::string app = std::string(sys) + "\\" + program;
    std::string cmd = "\"" + app + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi))
        return DWORD(-1);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = DWORD(-2);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// Has to return void, because ASSERT_NE leaves the function with a plain return. It leaves only
// this function, not the test that called it. CREATE_ALWAYS replaces a file left by an earlier
// run.
void Write(const std::string& path, const std::string& text)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr);
    CloseHandle(h);
}

}  // namespace

TEST(PerfCounterLoader, LoadsOnceAndUnloadsADriversCounters)
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + "cvxperf\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    // The symbols are offsets from the driver's first index. They go up in twos, so TIME at 4
    // makes the last index the first one plus 4.
    Write(dir + "sym.h", "#define OBJ 0\r\n#define HITS 2\r\n#define TIME 4\r\n");
    Write(dir + "t.ini",
          "[info]\r\ndrivername=CvxPerfTest\r\nsymbolfile=sym.h\r\n[languages]\r\n009=English\r\n[text]\r\n"
          "OBJ_009_NAME=Test object\r\nOBJ_009_HELP=Object help\r\nHITS_009_NAME=Hits\r\nHITS_009_HELP=Hits help\r\n"
          "TIME_009_NAME=Time\r\nTIME_009_HELP=Time help\r\n");
    // Without the driver's Performance key nothing is loaded.
    EXPECT_NE(RunProgram("lodctr.exe", "t.ini", dir), 0u);

    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPerf, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // Both must be read before the load, as every number below is relative to them. If Perflib has
    // neither value they are 0 and 1: the counters then run from 2 to 6 and the help texts from 3
    // to 7.
    const DWORD last = Dword(kPerflib, "Last Counter"), lastHelp = Dword(kPerflib, "Last Help", 1);
    char computer[64] = {};
    DWORD n = sizeof computer;
    GetComputerNameA(computer, &n);
    // The computer name comes before the ini file here; the later load leaves it out, so both
    // forms of the command line are run.
    ASSERT_EQ(RunProgram("lodctr.exe", std::string("\\\\") + computer + " t.ini", dir), 0u);
    EXPECT_EQ(Dword(kPerf, "First Counter"), last + 2);
    EXPECT_EQ(Dword(kPerf, "Last Counter"), last + 6);
    EXPECT_EQ(Dword(kPerf, "First Help"), lastHelp + 2);
    EXPECT_EQ(Dword(kPerf, "Last Help"), lastHelp + 6);
    EXPECT_EQ(Dword(kPerflib, "Last Counter"), last + 6);
    EXPECT_EQ(Dword(kPerflib, "Last Help"), lastHelp + 6);
    EXPECT_EQ(RunProgram("lodctr.exe", "t.ini", dir), DWORD(ERROR_ALREADY_EXISTS));

    ASSERT_EQ(RunProgram("unlodctr.exe", "CvxPerfTest", dir), 0u);
    for (const char* v : {"First Counter", "Last Counter", "First Help", "Last Help"}) EXPECT_FALSE(Has(kPerf, v)) << v;
    // Perflib must be back at the values read before the load. Another driver loaded in the
    // meantime would make these two checks fail.
    EXPECT_EQ(Dword(kPerflib, "Last Counter"), last);
    EXPECT_EQ(Dword(kPerflib, "Last Help"), lastHelp);
}
