// Directory change notifications as Windows keeps them: a change made after
// the handle was signalled and before FindNextChangeNotification leaves the
// handle signalled; with nothing new it stays unsignalled; the filter is
// honoured, a file in a subfolder is not a change of the folder; a missing
// folder fails as before.
#include <windows.h>

#include <gtest/gtest.h>

#include "TestKit.h"

#include <string>

namespace {

// A fresh folder, without the trailing backslash.
std::string NewFolder(const char* stem)
{
    std::string dir = testkit::NewFolder(stem);
    dir.pop_back();
    return dir;
}

void Touch(const std::string& path)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    CloseHandle(f);
}

TEST(ChangeNotification, AChangeBeforeTheNextCallIsKeptAndNothingNewLeavesTheHandleUnsignalled)
{
    const std::string dir = NewFolder("cvxchange");
    HANDLE h = FindFirstChangeNotificationA(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    Touch(dir + "\\a.hdx");
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    // The watcher rescans; meanwhile the header is handed over. A second
    // watcher, armed now, is signalled once the rename has reached the
    // folder's watchers, before the first one re-arms.
    HANDLE witness = FindFirstChangeNotificationA(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(witness, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MoveFileA((dir + "\\a.hdx").c_str(), (dir + "\\a.hdr").c_str()));
    ASSERT_EQ(WaitForSingleObject(witness, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(FindCloseChangeNotification(witness));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << "the rename before the next call was lost";
    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_EQ(WaitForSingleObject(h, 300), WAIT_TIMEOUT);
    // A second call without a change in between changes nothing.
    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(DeleteFileA((dir + "\\a.hdr").c_str()));
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(FindCloseChangeNotification(h));
    RemoveDirectoryA(dir.c_str());
}

TEST(ChangeNotification, FilterIsHonouredASubfolderIsNotWatchedAndAMissingFolderFails)
{
    const std::string dir = NewFolder("cvxchangesub");
    CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
    struct Case {
        DWORD filter;
        std::string file;
        bool signalled;
    } cases[] = {
        {FILE_NOTIFY_CHANGE_FILE_NAME, "\\sub\\x.txt", false},
        {FILE_NOTIFY_CHANGE_DIR_NAME, "\\z.txt", false},
        {FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, "\\y.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HANDLE h = FindFirstChangeNotificationA(dir.c_str(), FALSE, c.filter);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        Touch(dir + c.file);
        EXPECT_EQ(WaitForSingleObject(h, c.signalled ? 10000 : 500), c.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(FindCloseChangeNotification(h));
    }
    EXPECT_EQ(FindFirstChangeNotificationA((dir + "\\none").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) << GetLastError();
}

}  // namespace
