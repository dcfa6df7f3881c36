// CSharedCounter's updater answers over the count, the global lock and the
// marker file, and a holder's count with its marker handle.
#include "ProductKey.h"
#include "SharedCounter.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

std::string MarkerFolder()
{
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string dir = std::string(tmp) + "cvx-configdir";
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "\\i386").c_str(), nullptr);
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExA(key, "ConfigDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()), static_cast<DWORD>(dir.size() + 1));
    RegCloseKey(key);
    return dir + "\\i386\\LOCKED.CVX";
}

TEST(SharedCounter, IsZeroAnswersOverCountLockAndMarker)
{
    std::string marker = MarkerFolder();
    CSharedCounter holder;
    ASSERT_TRUE(holder.CreateShare(CVX_SCANCOUNT_NAME));
    CSharedCounter updater;
    ASSERT_TRUE(updater.OpenShare(CVX_SCANCOUNT_NAME));
    EXPECT_TRUE(updater.IsZero());

    // A holder counts itself and keeps the marker open.
    ASSERT_TRUE(holder.IncreaseScanCount());
    EXPECT_EQ(updater.Count(), 1);
    EXPECT_NE(GetFileAttributesA(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    HANDLE lock = updater.GlobalLock();
    EXPECT_TRUE(updater.IsGlobalLocked());
    EXPECT_FALSE(updater.IsZero());  // locked, but the marker is held
    ASSERT_TRUE(holder.DecreaseScanCount());
    EXPECT_TRUE(updater.IsZero());
    EXPECT_TRUE(holder.DecreaseScanCount());  // never below 0
    EXPECT_EQ(updater.Count(), 0);

    // A holder that ended without decrementing: 3 left over, its marker
    // handles closed with it.
    auto gone = std::make_unique<CSharedCounter>();
    gone->CreateShare(CVX_SCANCOUNT_NAME);
    for (int i = 0; i < 3; ++i)
        gone->IncreaseScanCount();
    gone.reset();
    EXPECT_EQ(updater.Count(), 3);
    EXPECT_TRUE(updater.IsZero());  // lock held, nobody keeps the marker open
    EXPECT_EQ(updater.Count(), 0);

    updater.GlobalUnlock(lock);
    EXPECT_FALSE(updater.IsGlobalLocked());
    for (int i = 0; i < 3; ++i)
        holder.IncreaseScanCount();
    EXPECT_FALSE(updater.IsZero());  // not locked: the count decides
    for (int i = 0; i < 3; ++i)
        holder.DecreaseScanCount();

    // A count above 500 is unknown and reset.
    for (int i = 0; i < 501; ++i)
        holder.IncreaseScanCount();
    EXPECT_FALSE(updater.IsZero());
    EXPECT_TRUE(updater.IsZero());
}

TEST(SharedCounter, WithoutConfigDirTheMarkerNeverCountsAsFree)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
    RegDeleteValueA(key, "ConfigDir");
    RegCloseKey(key);
    CSharedCounter holder;
    holder.CreateShare(CVX_SCANCOUNT_NAME);
    CSharedCounter updater;
    ASSERT_TRUE(updater.OpenShare(CVX_SCANCOUNT_NAME));
    EXPECT_FALSE(updater.IsMarkerFileFree());
    holder.IncreaseScanCount();
    HANDLE lock = updater.GlobalLock();
    EXPECT_FALSE(updater.IsZero());
    holder.DecreaseScanCount();
    EXPECT_TRUE(updater.IsZero());
    updater.GlobalUnlock(lock);
}

} // namespace
