// The installation's registrations with Windows in this test's prefix: the
// event sources and their keys, the processor type, the scanning service's
// performance counters loaded by the system's counter loader, and a server
// that cannot be reached.
#include "ServerSteps.h"
#include "SetupServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kEnvKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr char kPerflib[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

std::string SourceKey(const char* source) { return std::string(kApplicationLogKey) + "\\" + source; }

// The counter definition file and its symbols, as the package puts them
// into the install folder.
std::string CounterFolder()
{
    std::string dir = testkit::NewFolder("perf");
    for (const char* f : {"VnPerf.ini", "VnPerfSym.h"})
        EXPECT_TRUE(CopyFileA((testkit::BinDir() + f).c_str(), (dir + f).c_str(), FALSE)) << f;
    return dir;
}

}  // namespace

TEST(Registration, TheSevenEventSourcesNameTheMessageLibraryOfTheProcessorFolder)
{
    const std::string computer = testkit::ComputerName();
    const std::string unc = "\\\\?\\UNC\\" + computer + "\\C$\\Prog\\Cvx";
    struct Case {
        const char* arch;  // nullptr: no value
        int type;
        const char* file;
    } cases[] = {{"x86", 1, "C:\\Prog\\Cvx\\i386\\Crvmsg.dll"},
                 {"AMD64", 1, "C:\\Prog\\Cvx\\i386\\Crvmsg.dll"},
                 {"ALPHA", 2, "C:\\Prog\\Cvx\\alpha\\Crvmsg.dll"},
                 {"alpha", 0, "C:\\Prog\\Cvx\\alpha\\Crvmsg.dll"},
                 {nullptr, 0, "C:\\Prog\\Cvx\\alpha\\Crvmsg.dll"}};
    const std::string keep = testkit::GetString(kEnvKey, "PROCESSOR_ARCHITECTURE");
    for (const Case& c : cases) {
        if (c.arch)
            testkit::SetString(kEnvKey, "PROCESSOR_ARCHITECTURE", c.arch);
        else
            testkit::DeleteValue(kEnvKey, "PROCESSOR_ARCHITECTURE");
        Server s;
        EXPECT_EQ(s.GetProcessorType(computer.c_str()), c.type) << (c.arch ? c.arch : "none");
        ASSERT_TRUE(s.SetUpEventViewer(computer.c_str(), unc.c_str()));
        for (const char* source : {"Mirlo32Service", "RODAZService", "AVOnDemand", "AVMarloConfig", "MirloInstall",
                                   "CvxVS", "CvxBS"}) {
            EXPECT_EQ(testkit::GetString(SourceKey(source), "EventMessageFile"), c.file) << source;
            EXPECT_EQ(testkit::GetDword(SourceKey(source), "TypesSupported"), 7u) << source;
        }
    }
    testkit::SetString(kEnvKey, "PROCESSOR_ARCHITECTURE", keep);
    EXPECT_EQ(ServerLocalInstallDir("\\\\?\\UNC\\S\\D$\\A\\B").GetString(), std::string("D:\\A\\B"));
}

TEST(Registration, AnUnreachableServerFailsEveryStep)
{
    Server s;
    EXPECT_EQ(s.GetProcessorType("NOSUCHSERVER"), 0);
    EXPECT_FALSE(s.SetUpEventViewer("NOSUCHSERVER", "\\\\?\\UNC\\NOSUCHSERVER\\C$\\Cvx"));
    EXPECT_EQ(s.InstallPerfMons("NOSUCHSERVER", "C:\\", nullptr), E_FAIL);
}

TEST(Registration, TheCountersAreLoadedOnceByTheSystemsLoader)
{
    const std::string computer = testkit::ComputerName();
    std::string dir = CounterFolder();
    // A program of the install folder's name is never the one started.
    ASSERT_TRUE(CopyFileA((testkit::SystemDir() + "unlodctr.exe").c_str(), (dir + "LODCTR.EXE").c_str(), FALSE));
    const DWORD lastCounter = testkit::GetDword(kPerflib, "Last Counter");
    const DWORD lastHelp = testkit::GetDword(kPerflib, "Last Help", 1);
    Server s;
    ASSERT_EQ(s.InstallPerfMons(computer.c_str(), dir.c_str(), nullptr), S_OK);
    for (auto [name, data] : {std::pair{"Library", "VnPerf.dll"}, {"Open", "OpenAppMemPerformanceData"},
                              {"Close", "CloseAppMemPerformanceData"}, {"Collect", "CollectAppMemPerformanceData"}})
        EXPECT_EQ(testkit::GetString(kPerformanceKey, name), data) << name;
    ASSERT_TRUE(testkit::WaitUntil([] { return testkit::HasValue(kPerformanceKey, "Last Help"); }));
    EXPECT_EQ(testkit::GetDword(kPerformanceKey, "First Counter"), lastCounter + 2);
    EXPECT_EQ(testkit::GetDword(kPerformanceKey, "Last Counter"), lastCounter + 2 + 26);
    EXPECT_EQ(testkit::GetDword(kPerformanceKey, "First Help"), lastHelp + 2);
    EXPECT_EQ(testkit::GetDword(kPerformanceKey, "Last Help"), lastHelp + 2 + 26);
    EXPECT_EQ(testkit::GetDword(kPerflib, "Last Counter"), lastCounter + 2 + 26);

    // Loaded: the values are written again, the loader is not started.
    testkit::SetString(kPerformanceKey, "Library", "other.dll");
    ASSERT_TRUE(DeleteFileA((dir + "VnPerf.ini").c_str()));
    EXPECT_EQ(s.InstallPerfMons(computer.c_str(), dir.c_str(), nullptr), S_OK);
    EXPECT_EQ(testkit::GetString(kPerformanceKey, "Library"), "VnPerf.dll");

    // Half loaded: the step fails each time until it is repaired.
    testkit::DeleteValue(kPerformanceKey, "Last Help");
    EXPECT_EQ(s.InstallPerfMons(computer.c_str(), dir.c_str(), nullptr), E_FAIL);
}
