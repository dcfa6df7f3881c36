// The work folder's clean-up at the first client's start: half-written
// message files ("*.qtn.tmp") go, one still held by its writer stays, and
// the finished work files are left alone.
#include "WorkFiles.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(WorkFiles, LeftoverMessageFilesGoUnlessStillBeingWritten)
{
    const std::string dir = testkit::NewFolder("qtinewrk");
    for (const char* name : {"A.qtn.tmp", "B.qtn.tmp", "C.qtn", "C.hdr", "D.hdx", "E.tmp"})
        ASSERT_TRUE(testkit::WriteWholeFile(dir + name, "x")) << name;
    // Its writer holds it without sharing, as a live writer does.
    HANDLE writing = CreateFileA((dir + "B.qtn.tmp").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writing, INVALID_HANDLE_VALUE);
    RemoveLeftoverWorkFiles(dir);
    CloseHandle(writing);
    std::vector<std::string> left = testkit::FilesIn(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"B.qtn.tmp", "C.hdr", "C.qtn", "D.hdx", "E.tmp"}));
}

}  // namespace
