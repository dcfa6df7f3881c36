// The engine-holder counter across two processes and an update cycle: this
// process and a holder process each load the engine; an updater takes the
// global lock, both listeners unload, scans meanwhile wait for the engine,
// and the engine comes back once the lock is released, or after the
// listener's bounded wait when the updater never releases it.
#include "BsCaller.h"
#include "EventLogFile.h"
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "SharedCounter.h"
#include "TestKit.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>

namespace {

// Waits until the count is n, at most the given time; the count is what
// the holders signal through the shared counter.
bool WaitForCount(CSharedCounter& c, LONG n, DWORD ms)
{
    return testkit::WaitUntil([&] { return c.Count() == n; }, ms, 10);
}

// The machine the cycles run on: the holders' 300-second waits (for a
// reloading engine, for the updater's release of the lock) scaled down to
// 3 s, an install folder, an on-access block asking for body scans that
// quarantine, and the scanning service running.
struct UpdateMachine {
    std::string install;
    HANDLE map = nullptr, running = nullptr;
    VSCONFIG* block = nullptr;
    UpdateMachine()
    {
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            DWORD divisor = 100;
            RegSetValueExA(key, "TestWaitDivisor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&divisor), sizeof divisor);
            RegCloseKey(key);
        }
        install = BsMakeInstallFolder("cvxbs-update");
        BOOL existed;
        DWORD error;
        block = OpenVsConfig(&map, &existed, &error);
        if (block) {
            block->BodyScan = 1;
            block->Actions = VSACT_QM;
        }
        running = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
    }
    ~UpdateMachine()
    {
        CloseHandle(running);
        if (block)
            UnmapViewOfFile(block);
        if (map)
            CloseHandle(map);
    }
};

// The warnings of the source "CvxBS" that a listener loaded the engine
// again under a lock it waited for in vain.
size_t OutlastedLockEvents()
{
    std::vector<cvx::eventlog::EventRecord> events;
    cvx::eventlog::ReadSource(u"CvxBS", events);
    size_t n = 0;
    for (const auto& e : events)
        n += e.eventId == 0x80000BD1u && e.eventType == EVENTLOG_WARNING_TYPE;
    return n;
}

TEST(UpdateCycle, FailedStartsAreUndoneThenBothHoldersUnloadUnderTheLockAndReloadAfter)
{
    UpdateMachine m;
    ASSERT_TRUE(m.block);
    const std::string& install = m.install;
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
    // A product end-of-life level from the registry overrides the engine's.
    DWORD eol = 3;
    RegSetValueExA(key, "ProductEOL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eol), sizeof eol);
    RegCloseKey(key);

    // Under the ESE shim the listener's first round hands over headers older
    // than the alert delay (0 minutes here; a file's creation time cannot
    // be set back under Wine).
    std::string work = install + "QtineWrk\\";
    CreateDirectoryA(work.c_str(), nullptr);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
    DWORD delay = 0;
    RegSetValueExA(key, "BdyScnMaxAlertDelay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&delay), sizeof delay);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_ESE_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
    DWORD ese = 1;
    RegSetValueExA(key, CVX_ESE_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ese), sizeof ese);
    RegCloseKey(key);
    HANDLE old = CreateFileA((work + "OB1_1063000000_HOST_1.hdx").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    ASSERT_NE(old, INVALID_HANDLE_VALUE);
    CloseHandle(old);

    BsDll dll;
    ASSERT_TRUE(dll.Load(install));
    // Before any initialisation nothing is read.
    DLLConfig none{&g_support};
    BsSetItem(BsEicar());
    EXPECT_EQ(dll.pfnAndClean2(&none, L"Message", "x", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr, nullptr, nullptr,
                         1000),
              BSR_UNCHANGED);
    EXPECT_EQ(g_item.reads, 0);
    // No engine from a relative folder (never through the search path), nor
    // from a folder without it; each failure is undone, so the next first
    // client loads cleanly.
    DLLConfig* client = nullptr;
    EXPECT_EQ(dll.pfnInit2("cvxvs.dll", "", &g_support, nullptr, &client), -1);
    g_support.pfnFree(client);
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    EXPECT_EQ(dll.pfnInit2((std::string(tmp) + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client), -1);
    g_support.pfnFree(client);
    ASSERT_EQ(dll.pfnInit2((install + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client), 0);
    testkit::WaitUntil([&] { return testkit::FileExists(work + "OB1_1063000000_HOST_1.hdr"); }, 10000, 10);
    EXPECT_NE(GetFileAttributesA((work + "OB1_1063000000_HOST_1.hdr").c_str()), INVALID_FILE_ATTRIBUTES);
    std::vector<cvx::eventlog::EventRecord> events;
    ASSERT_EQ(cvx::eventlog::ReadSource(u"CvxBS", events), 0u);
    int eolErrors = 0;
    for (const auto& e : events)
        eolErrors += e.eventId == 0x40000BD0u && e.eventType == EVENTLOG_ERROR_TYPE;
    EXPECT_EQ(eolErrors, 1);

    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "CvxBsHolderReady");
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, "CvxBsHolderStop");
    std::string cmd = "\"" + BsBinFolder() + "cvxbs_holder.exe\" \"" + install.substr(0, install.size() - 1) +
                      "\" CvxBsHolderReady CvxBsHolderStop";
    STARTUPINFOA si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HANDLE waits[2] = {ready, pi.hProcess};
    if (WaitForMultipleObjects(2, waits, FALSE, 60000) != WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        FAIL() << "holder did not start: " << code;
    }

    CSharedCounter updater;
    ASSERT_TRUE(updater.OpenShare(CVX_SCANCOUNT_NAME));
    EXPECT_EQ(updater.Count(), 2);
    EXPECT_FALSE(updater.IsZero());

    // The updater takes the lock: both listeners unload within their
    // one-second tick. It has moved the engine's file away and dies before
    // it puts the new one in place.
    const std::string engine = install + "Torscan32.dll", moved = install + "Torscan32.old";
    ASSERT_TRUE(MoveFileA(engine.c_str(), moved.c_str()));
    size_t outlastedBefore = OutlastedLockEvents();
    HANDLE lock = updater.GlobalLock();
    DWORD start = GetTickCount();
    ASSERT_TRUE(WaitForCount(updater, 0, 10000));
    DWORD took = GetTickCount() - start;
    std::printf("both holders unloaded after %lu ms\n", static_cast<unsigned long>(took));
    EXPECT_TRUE(updater.IsZero());

    // A scan meanwhile waits for the engine; the listener gives up on the
    // lock after its bound, cannot load the engine, and the scan is handled
    // as unscannable. Each holder reports the lock it outlasted.
    BsSetItem(BsEicar());
    EXPECT_EQ(dll.pfnAndClean2(client, L"Message", "during update", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr,
                         nullptr, nullptr, 1000),
              BSR_CHANGED);
    std::string text = BsItemText();
    EXPECT_NE(text.find("could not be scanned"), std::string::npos) << text;
    EXPECT_EQ(updater.Count(), 0);  // still unloaded: no engine to load
    testkit::WaitUntil([&] { return OutlastedLockEvents() >= outlastedBefore + 2; }, 10000, 10);
    EXPECT_EQ(OutlastedLockEvents(), outlastedBefore + 2);

    // The engine back and the lock released: both load again and count
    // themselves.
    ASSERT_TRUE(MoveFileA(moved.c_str(), engine.c_str()));
    updater.GlobalUnlock(lock);
    ASSERT_TRUE(WaitForCount(updater, 2, 10000));
    BsSetItem(BsEicar());
    EXPECT_EQ(dll.pfnAndClean2(client, L"Message", "after update", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr,
                         nullptr, nullptr, 1000),
              BSR_CHANGED);
    text = BsItemText();
    EXPECT_NE(text.find("EICAR-Test-File"), std::string::npos) << text;

    SetEvent(stop);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(updater.Count(), 1);
    dll.pfnTerm(client);
    EXPECT_EQ(updater.Count(), 0);
    dll.pfnTerm(nullptr);  // one more than initialised: ignored
    EXPECT_EQ(updater.Count(), 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(UpdateCycle, AnUpdaterThatDiesHoldingTheLockDoesNotKeepScanningOff)
{
    UpdateMachine m;
    ASSERT_TRUE(m.block);
    const std::string& install = m.install;
    BsDll dll;
    ASSERT_TRUE(dll.Load(install));
    DLLConfig* client = nullptr;
    ASSERT_EQ(dll.pfnInit2((install + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client), 0);
    CSharedCounter updater;
    ASSERT_TRUE(updater.OpenShare(CVX_SCANCOUNT_NAME));
    ASSERT_EQ(updater.Count(), 1);

    // The lock is never released: after its bound the listener loads the
    // engine again under it, reports it, and scans find infections again.
    size_t before = OutlastedLockEvents();
    HANDLE lock = updater.GlobalLock();
    ASSERT_TRUE(WaitForCount(updater, 0, 10000));
    ASSERT_TRUE(WaitForCount(updater, 1, 30000));
    EXPECT_EQ(OutlastedLockEvents(), before + 1);
    BsSetItem(BsEicar());
    EXPECT_EQ(dll.pfnAndClean2(client, L"Message", "lock still held", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr,
                         nullptr, nullptr, 1000),
              BSR_CHANGED);
    std::string text = BsItemText();
    EXPECT_NE(text.find("EICAR-Test-File"), std::string::npos) << text;
    // That lock is not waited for again: the engine stays loaded through
    // the listener's next ticks.
    EXPECT_FALSE(WaitForCount(updater, 0, 2500));
    EXPECT_EQ(OutlastedLockEvents(), before + 1);

    updater.GlobalUnlock(lock);
    dll.pfnTerm(client);
    EXPECT_EQ(updater.Count(), 0);
}

} // namespace
