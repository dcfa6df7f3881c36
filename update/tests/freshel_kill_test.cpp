// Freshel.exe killed at each step of an install (REMOTE PATCH of a full
// archive through the real pipe): downloading, unpacked, the new set tested,
// after a backup, after the first new file replaced its old one (the folder
// then holds a mix), after the last, the installed set tested, mailing. The
// service manager restarts it (a restart among its failure actions), and
// each time the set is whole, the old one (the start finds the install's
// journal and puts it back before it serves) or, once the journal has
// ended, the new one: the DAT files agree, the engine loads them, the
// scanner lock is released.
#include "FreshelHolder.h"
#include "FreshelKit.h"
#include "ProductKey.h"
#include "RollbackList.h"
#include "SharedCounter.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using freshelkit::DatOf;
using freshelkit::SetVersion;

namespace {

const std::string kRoot = "C:\\Program Files\\Corvane\\";
const std::string kInstall = kRoot + "i386\\";

DWORD ServicePid()
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE h = scm ? OpenServiceA(scm, freshelkit::kService, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS s{};
    DWORD cb = 0;
    if (h) QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &cb);
    if (h) CloseServiceHandle(h);
    if (scm) CloseServiceHandle(scm);
    return s.dwProcessId;
}

}  // namespace

TEST(FreshelKill, AKillInTheMiddleOfAnInstallLeavesAWholeSetThatLoads)
{
    CreateDirectoryA(kRoot.c_str(), nullptr);
    CreateDirectoryA(kInstall.c_str(), nullptr);
    ASSERT_TRUE(freshelkit::CopyFiles(kInstall));
    for (const char* f : {"Torscan32.dll", "CvxBS.dll"})
        ASSERT_TRUE(CopyFileA((BsBinFolder() + f).c_str(), (kInstall + f).c_str(), FALSE)) << f;
    std::string missing;
    ASSERT_TRUE(BsUseTestDaemon(&missing)) << missing;
    testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", kRoot.substr(0, kRoot.size() - 1));
    testkit::ShortenWaits(CVX_PRODUCT_KEY, "TestWaitDivisor", 10);
    ASSERT_TRUE(freshelkit::UseFtpServer({"dat-4200.zip"}));
    freshelkit::Run(kInstall, "-INSTALL");
    {
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE h = OpenServiceA(scm, freshelkit::kService, SERVICE_ALL_ACCESS);
        SC_ACTION restart[1] = {{SC_ACTION_RESTART, 0}};
        SERVICE_FAILURE_ACTIONSA fa{86400, nullptr, nullptr, 1, restart};
        EXPECT_TRUE(h && ChangeServiceConfig2A(h, SERVICE_CONFIG_FAILURE_ACTIONS, &fa));
        if (h) CloseServiceHandle(h);
        CloseServiceHandle(scm);
    }
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, "Local\\FreshelInstallHeld");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // The service makes the scanners' counter as it starts; RUNNING may come first.
    CSharedCounter counter;
    ASSERT_TRUE(testkit::WaitUntil([&] { return counter.OpenShare(CVX_SCANCOUNT_NAME); }));

    // Each step of an install of three files, and the set a restart gives.
    struct {
        DWORD step;
        const char* what;
        unsigned set;
    } steps[] = {
        {kHoldDownload, "downloading", 4100},
        {kHoldUnpacked, "unpacked", 4100},
        {kHoldTested, "the new set tested", 4100},
        {2, "after the second backup", 4100},
        {5, "the first file replaced", 4100},
        {7, "the last file replaced", 4100},
        {kHoldInstalled, "the installed set tested", 4100},
        {kHoldMail, "mailing", 4200},  // the journal ended: the new set stays
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string("killed ") + s.what);
        ASSERT_TRUE(freshelkit::InstallSet(kInstall, "set-4100"));
        ResetEvent(held);
        testkit::SetDword(CVX_PRODUCT_KEY, "TestInstallHold", s.step);
        std::thread client([] { freshelkit::Exchange("REMOTE PATCH\r\n"); });
        ASSERT_EQ(WaitForSingleObject(held, testkit::kWaitMs), WAIT_OBJECT_0);
        const DWORD pid = ServicePid();
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(process, nullptr);
        ASSERT_TRUE(TerminateProcess(process, 9));
        ASSERT_EQ(WaitForSingleObject(process, testkit::kWaitMs), WAIT_OBJECT_0);
        CloseHandle(process);
        client.join();
        if (s.step == 5) {
            // Killed with one file replaced: a mix on disk until the next start.
            EXPECT_EQ(DatOf(kInstall + "Scan.dat"), 4200u);
            EXPECT_EQ(DatOf(kInstall + "Names.dat"), 4100u);
        }
        // Started again by the manager: a new process, running.
        ASSERT_TRUE(testkit::WaitUntil([&] {
            DWORD now = ServicePid();
            return now != 0 && now != pid && testkit::ServiceState(freshelkit::kService) == SERVICE_RUNNING;
        }));
        EXPECT_TRUE(testkit::WaitUntil(
            [&] { return !testkit::FileExists(kInstall + "Install.rbl") && !counter.IsGlobalLocked(); }));
        EXPECT_EQ(SetVersion(kInstall), s.set);
        {
            freshelkit::Holder holder(kInstall);
            ASSERT_TRUE(holder.Start());
            EXPECT_TRUE(holder.Catches(BsEicar(), "EICAR-Test-File"));
        }
    }
    testkit::SetDword(CVX_PRODUCT_KEY, "TestInstallHold", 0);
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    CloseHandle(held);
}
