// The engine-holder counter across two processes and an update cycle: this
// process and a holder process each load the engine; an updater takes the
// global lock, both listeners unload, scans meanwhile are handled as
// unscannable, and the engine comes back once the lock is released.
#include "BsCaller.h"
#include "EventLogFile.h"
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "SharedCounter.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>

namespace {

// Waits until the count is n, at most the given time; the count is what
// the holders signal through the shared counter.
bool WaitForCount(CSharedCounter& c, LONG n, DWORD ms)
{
    DWORD start = GetTickCount();
    while (c.Count() != n) {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(10);
    }
    return true;
}

TEST(UpdateCycle, FailedStartsAreUndoneThenBothHoldersUnloadUnderTheLockAndReloadAfter)
{
    // The holders' 300-second wait for a reloading engine, scaled down.
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
    DWORD divisor = 100;
    RegSetValueExA(key, "TestWaitDivisor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&divisor), sizeof divisor);
    // A product end-of-life level from the registry overrides the engine's.
    DWORD eol = 3;
    RegSetValueExA(key, "ProductEOL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eol), sizeof eol);
    RegCloseKey(key);
    std::string install = BsMakeInstallFolder("cvxbs-update");
    BOOL existed;
    DWORD error;
    HANDLE map;
    VSCONFIG* block = OpenVsConfig(&map, &existed, &error);
    ASSERT_TRUE(block);
    block->BodyScan = 1;
    block->Actions = VSACT_QM;
    HANDLE running = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);

    // Under the ESE shim the listener's first round hands over headers older
    // than the alert delay (0 minutes here; a file's creation time cannot
    // be set back under Wine).
    std::string work = install + "QtineWrk\\";
    CreateDirectoryA(work.c_str(), nullptr);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
    DWORD delay = 0;
    RegSetValueExA(key, "BdyScnMaxAlertDelay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&delay), sizeof delay);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              0);
    DWORD ese = 1;
    RegSetValueExA(key, "Ese", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ese), sizeof ese);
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
    EXPECT_EQ(dll.clean2(&none, L"Message", "x", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr, nullptr, nullptr,
                         1000),
              BSR_UNCHANGED);
    EXPECT_EQ(g_item.reads, 0);
    // No engine from a relative folder (never through the search path), nor
    // from a folder without it; each failure is undone, so the next first
    // client loads cleanly.
    DLLConfig* client = nullptr;
    EXPECT_EQ(dll.init2("cvxvs.dll", "", &g_support, nullptr, &client), -1);
    g_support.pfnFree(client);
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    EXPECT_EQ(dll.init2((std::string(tmp) + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client), -1);
    g_support.pfnFree(client);
    ASSERT_EQ(dll.init2((install + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client), 0);
    DWORD swept = GetTickCount();
    while (GetFileAttributesA((work + "OB1_1063000000_HOST_1.hdr").c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - swept < 10000)
        Sleep(10);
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
    // one-second tick.
    HANDLE lock = updater.GlobalLock();
    DWORD start = GetTickCount();
    ASSERT_TRUE(WaitForCount(updater, 0, 10000));
    DWORD took = GetTickCount() - start;
    std::printf("both holders unloaded after %lu ms\n", static_cast<unsigned long>(took));
    EXPECT_TRUE(updater.IsZero());

    // A scan meanwhile waits for the engine, then is handled as unscannable.
    BsSetItem(BsEicar());
    EXPECT_EQ(dll.clean2(client, L"Message", "during update", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr,
                         nullptr, nullptr, 1000),
              BSR_CHANGED);
    std::string text = BsItemText();
    EXPECT_NE(text.find("could not be scanned"), std::string::npos) << text;
    EXPECT_EQ(updater.Count(), 0);  // still unloaded: the lock is held

    // Released: both load again and count themselves.
    updater.GlobalUnlock(lock);
    ASSERT_TRUE(WaitForCount(updater, 2, 10000));
    BsSetItem(BsEicar());
    EXPECT_EQ(dll.clean2(client, L"Message", "after update", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr,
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
    dll.term(client);
    EXPECT_EQ(updater.Count(), 0);
    dll.term(nullptr);  // one more than initialised: ignored
    EXPECT_EQ(updater.Count(), 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(running);
    UnmapViewOfFile(block);
    CloseHandle(map);
}

} // namespace
