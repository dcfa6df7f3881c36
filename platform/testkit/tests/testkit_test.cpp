// The test kit itself: programs run with their output and exit code, waits
// that end when the condition holds or the bound passes, service waits that
// fail on a missing or failed service, registry values and whole files.
#include "TestKit.h"

#include <gtest/gtest.h>

namespace {

using namespace testkit;

TEST(TestKitRun, ReturnsTheExitCodeAndTheOutputWithOrWithoutErrors)
{
    struct Case {
        const char* args;
        Errors errors;
        int exitCode;
        const char* output;
    } cases[] = {
        {"out hello 7", Errors::Inherit, 7, "hello"},
        {"out a err b 0", Errors::Inherit, 0, "a"},
        {"out a err b 3", Errors::Capture, 3, "ab"},
    };
    // In "out a err b" the b reaches the result only with Capture. It follows the a because the
    // child flushes after each pair.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = RunBuilt("testkit_child.exe", c.args, kRunMs, c.errors);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.output, c.output);
        EXPECT_NE(r.processId, 0u);
    }
}

TEST(TestKitRun, DrainsALargeOutputAndFailsAProgramThatDoesNotStart)
{
    // Far more than a pipe holds by default: without the draining thread the child would block
    // until the timeout and give -1.
    RunResult r = RunBuilt("testkit_child.exe", "much 300000 0");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.size(), 300000u);
    EXPECT_EQ(RunBuilt("no_such_program.exe").exitCode, -1);
    Process p("\"" + BinDir() + "no_such_program.exe\"");
    EXPECT_FALSE(p.Started());
}

TEST(TestKitWait, EndsWhenTheConditionHoldsAndFailsAfterTheBound)
{
    int calls = 0;
    EXPECT_TRUE(WaitUntil([&] { return ++calls == 3; }, kWaitMs, 1));
    EXPECT_EQ(calls, 3);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(WaitUntil([] { return false; }, 100, 10));
    // Only a lower bound, so a busy machine that pauses longer does not fail the test.
    EXPECT_GE(GetTickCount() - start, 90u);
}

TEST(TestKitService, AMissingServiceHasNoStateAndIsNeverWaitedFor)
{
    EXPECT_EQ(ServiceState("CvxNoSuchService"), 0u);
    // Waiting for STOPPED shows that a missing service is not taken for a stopped one.
    EXPECT_FALSE(WaitServiceState("CvxNoSuchService", SERVICE_STOPPED, 100));
    EXPECT_FALSE(StartAndWait("CvxNoSuchService", 100));
    EXPECT_FALSE(StopAndWait("CvxNoSuchService", 100));
}

TEST(TestKitRegistry, ValuesRoundTripAndMissingOnesGiveTheFallback)
{
    const std::string key = "SOFTWARE\\CvxTestKit";
    EXPECT_TRUE(SetDword(key, "n", 42));
    EXPECT_TRUE(SetString(key, "s", "text"));
    EXPECT_EQ(GetDword(key, "n"), 42u);
    EXPECT_EQ(GetString(key, "s"), "text");
    EXPECT_EQ(GetDword(key, "s", 9), 9u) << "a string is no DWORD";
    EXPECT_EQ(GetString(key + "\\none", "s", "fb"), "fb");
    EXPECT_TRUE(ShortenWaits(key, "divisor", 1000));
    EXPECT_EQ(GetDword(key, "divisor"), 1000u);
    EXPECT_TRUE(ShortenWaits(key, "divisor", 0));
    EXPECT_FALSE(HasValue(key, "divisor"));
    DeleteValue(key, "n");
    EXPECT_FALSE(HasValue(key, "n"));
}

TEST(TestKitFiles, WholeFilesRoundTripInAFreshFolder)
{
    // The same stem twice must still give two folders.
    const std::string a = NewFolder("cvxkit"), b = NewFolder("cvxkit");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(FilesIn(a).empty());
    // The length is given because the text holds a null, which would otherwise end it after "one".
    // The line ending shows that nothing is translated.
    const std::string bytes("one\0two\r\n", 9);
    EXPECT_TRUE(WriteWholeFile(a + "f.bin", bytes));
    EXPECT_TRUE(FileExists(a + "f.bin"));
    EXPECT_EQ(ReadWholeFile(a + "f.bin"), bytes);
    // A shorter text shows that the old bytes are cut off.
    EXPECT_TRUE(WriteWholeFile(a + "f.bin", "x"));
    EXPECT_EQ(ReadWholeFile(a + "f.bin"), "x");
    EXPECT_EQ(FilesIn(a, "*.bin"), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(ReadWholeFile(a + "missing"), "");
    // Missing parent folders are not created.
    EXPECT_FALSE(WriteWholeFile(a + "no\\such\\folder\\f", "x"));
}

}  // namespace
