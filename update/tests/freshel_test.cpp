// The update service Freshel.exe under Wine: installed with "-INSTALL",
// started and stopped through the service manager; every command over its
// pipe "EXConfigureServer" byte for byte as a client sees it; REMOTE PATCH
// from a folder and from tools/ftpd's server with its progress lines, the
// new DAT set tested by the engine and put in place under the global
// scanner lock while this process, a body-scan DLL holding the engine,
// unloads and loads it again: the new signature's test pattern passes before
// the update and is caught after it.
#include "BsCaller.h"
#include "FreshelHolder.h"
#include "FreshelKit.h"
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "SharedCounter.h"
#include "TestKit.h"
#include "UpdateKey.h"
#include "UpdatePipe.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FtpPeer.h"

using namespace ftppeer;
using freshelkit::Client;
using freshelkit::Exchange;
using freshelkit::DatOf;
using freshelkit::StoreVersion;

namespace {

const std::string kRoot = "C:\\Program Files\\Corvane\\";
const std::string kInstall = kRoot + "i386\\";

std::string Bin() { return BsBinFolder(); }

std::string Freshel(const std::string& args, int* pExit = nullptr) { return freshelkit::Run(kInstall, args, pExit); }

std::string Pattern() { return freshelkit::Pattern(); }

}  // namespace

class FreshelService : public ::testing::Test {
protected:
    // The service running over the set 4100, the FTP server holding dat-4200.zip.
    static void RunningWith4100AndTheServerWith4200()
    {
        Freshel("-INSTALL");
        ASSERT_TRUE(freshelkit::InstallSet(kInstall, "set-4100"));
        ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
        ASSERT_TRUE(freshelkit::UseFtpServer({"dat-4200.zip"}));
    }
    static void SetUpTestSuite()
    {
        CreateDirectoryA(kRoot.c_str(), nullptr);
        CreateDirectoryA(kInstall.c_str(), nullptr);
        ASSERT_TRUE(freshelkit::CopyFiles(kInstall));
        for (const char* f : {"Torscan32.dll", "CvxBS.dll", "Scan.dat", "Clean.dat", "Names.dat"})
            ASSERT_TRUE(CopyFileA((Bin() + f).c_str(), (kInstall + f).c_str(), FALSE)) << f;
        std::string missing;
        ASSERT_TRUE(BsUseTestDaemon(&missing)) << missing;
        HKEY h;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        updkey::WriteString(h, "ConfigDir", kRoot.substr(0, kRoot.size() - 1));
        updkey::WriteNumber(h, "UpdateVersion", 1);
        updkey::WriteNumber(h, "TestWaitDivisor", 10);
        RegCloseKey(h);
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        RegCloseKey(h);
    }
};

TEST_F(FreshelService, InstallsStartsAndStopsThroughTheServiceManager)
{
    int code = -1;
    std::string out = Freshel("-install", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("Service \"Torvane Corvane Update Services\" installed OK"), std::string::npos) << out;
    ASSERT_TRUE(freshelkit::Exists());
    // Installing again replaces the service.
    out = Freshel("-INSTALL");
    EXPECT_NE(out.find("deleted OK"), std::string::npos) << out;
    EXPECT_NE(out.find("installed OK"), std::string::npos) << out;
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // Pause and continue: the pipe keeps serving.
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_PAUSE, SERVICE_PAUSED), static_cast<DWORD>(SERVICE_PAUSED));
    freshelkit::SetUpdateString("Source", "W");
    EXPECT_EQ(Exchange("QUERYSOURCE\r\n"), "STATUS: 87\r\n");
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    // -REMOVE wins over -INSTALL.
    out = Freshel("-INSTALL -REMOVE");
    EXPECT_NE(out.find("deleted OK"), std::string::npos) << out;
    EXPECT_EQ(out.find("installed OK"), std::string::npos) << out;
    EXPECT_FALSE(freshelkit::Exists());
    out = Freshel("-remove");
    EXPECT_NE(out.find("not currently installed"), std::string::npos) << out;
}

TEST_F(FreshelService, AnswersEveryCommandByteForByte)
{
    Freshel("-INSTALL");
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    freshelkit::SetUpdateString("Source", "O");
    EXPECT_EQ(Exchange("QUERYSOURCE\r\n"), "STATUS: 79\r\n");
    // Lines that are no command get no reply.
    for (const char* line : {"querysource\r\n", "QUERYSOURCE\n", "GETONLINE\r\n", "LOCAL PATCH\r\n", "PUTONLINE\r\n",
                             "STARTSCANNER\r\n", "UPDATECLIENTS\r\n"})
        EXPECT_EQ(Exchange(line), "") << line;
    EXPECT_EQ(Exchange(std::string(1500, 'Q')), "");

    // STOPSCANNER: the lock is taken for the command and released at its end.
    CSharedCounter counter;
    ASSERT_TRUE(counter.OpenShare(CVX_SCANCOUNT_NAME));
    EXPECT_EQ(Exchange("STOPSCANNER\r\n"), "");
    EXPECT_FALSE(counter.IsGlobalLocked());

    // UPDATE of a plain file: ready, the bytes, installed.
    {
        Client c;
        ASSERT_TRUE(c.Open());
        c.Send("UPDATE\r\n" + updpipe::UpdateBlock("notes.txt", 11));
        EXPECT_EQ(c.Line(), "STATUS: 0\r\n");
        c.Send("hello world");
        EXPECT_EQ(c.Rest(), "STATUS: 0\r\n");
    }
    EXPECT_EQ(ReadFile(kInstall + "notes.txt"), "hello world");
    EXPECT_EQ(ReadFile(kInstall + "Update\\notes.txt"), "hello world");
    EXPECT_FALSE(counter.IsGlobalLocked());
    // Names with a folder part or of a program, and a length out of bounds, are refused before any byte.
    for (const char* name : {"..\\evil.txt", "C:\\evil.txt", "sub/evil.txt", "Freshel.exe", "evil.dll", ""})
        EXPECT_EQ(Exchange("UPDATE\r\n" + updpipe::UpdateBlock(name, 4)), "STATUS: 7\r\n") << name;
    EXPECT_EQ(Exchange("UPDATE\r\nTYPE=big.txt\r\nLENGTH=999999999999\r\n.\r\n"), "STATUS: 7\r\n");
    EXPECT_EQ(Exchange("UPDATE\r\nTYPE=neg.txt\r\nLENGTH=-5\r\n.\r\n"), "STATUS: 7\r\n");
    EXPECT_EQ(GetFileAttributesA((kRoot + "evil.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // A DAT file that is not newer than the installed one.
    {
        std::string dat = ReadFile(kInstall + "Scan.dat");
        Client c;
        ASSERT_TRUE(c.Open());
        c.Send("UPDATE\r\n" + updpipe::UpdateBlock("SCAN.DAT", dat.size()));
        EXPECT_EQ(c.Line(), "STATUS: 0\r\n");
        c.Send(dat);
        EXPECT_EQ(c.Rest(), "STATUS: 10\r\n");
    }
    // Fewer bytes than LENGTH, then the client goes: nothing is installed.
    {
        Client c;
        ASSERT_TRUE(c.Open());
        c.Send("UPDATE\r\n" + updpipe::UpdateBlock("short.txt", 100));
        EXPECT_EQ(c.Line(), "STATUS: 0\r\n");
        c.Send("only ten b");
        c.Close();
    }
    EXPECT_EQ(Exchange("QUERYSOURCE\r\n"), "STATUS: 79\r\n");  // served in turn after it
    EXPECT_EQ(GetFileAttributesA((kInstall + "short.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(counter.IsGlobalLocked());
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(FreshelService, RemotePatchInstallsTheNewSetUnderTheLockAndTheHoldersReload)
{
    Freshel("-INSTALL");
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    freshelkit::Holder holder(kInstall);
    ASSERT_TRUE(holder.Start());
    const std::string pattern = Pattern();
    ASSERT_FALSE(pattern.empty());
    EXPECT_EQ(holder.Scan("Subject: test\r\n\r\n" + pattern + "\r\n"), "");  // the shipped set lacks it
    EXPECT_NE(holder.Scan(BsEicar()).find("EICAR-Test-File"), std::string::npos);

    // From the FTP server: the newest archive, progress lines, installed.
    ASSERT_TRUE(freshelkit::UseFtpServer({"dat-4100.zip", "dat-4200.zip"}));
    freshelkit::SetUpdateString("SourceDir", "C:\\elsewhere");
    std::string reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_EQ(reply.substr(0, 8), "PG STR\r\n") << reply;
    EXPECT_NE(reply.find("PG DWN:"), std::string::npos) << reply;
    EXPECT_NE(reply.find("PG PAT:0\r\nPG PAT:20\r\nPG PAT:40\r\nPG PAT:60\r\nPG PAT:100\r\nPG FIN\r\n"), std::string::npos)
        << reply;
    const std::string tail = "STATUS: 11\r\nNONE\r\n";
    ASSERT_GE(reply.size(), tail.size());
    EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail) << reply;
    for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"}) {
        EXPECT_EQ(DatOf(kInstall + n), 4200u) << n;
        EXPECT_EQ(DatOf(kInstall + std::string(n, std::strlen(n) - 4) + ".bak"), 4100u) << n;
    }
    EXPECT_EQ(GetFileAttributesA((kInstall + "CVXUPD.000").c_str()), INVALID_FILE_ATTRIBUTES);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_READ, &h), ERROR_SUCCESS);
    std::string sourceDir;
    updkey::ReadString(h, "SourceDir", sourceDir);
    RegCloseKey(h);
    EXPECT_EQ(sourceDir, "C:\\elsewhere");  // put back after the download
    EXPECT_EQ(StoreVersion(), 431042000u);  // engine 4.3.20 as 4310, DAT 4200, digit 0

    // The holder unloaded under the lock and loaded the new set once it was released.
    CSharedCounter counter;
    ASSERT_TRUE(counter.OpenShare(CVX_SCANCOUNT_NAME));
    EXPECT_FALSE(counter.IsGlobalLocked());
    std::string verdict;
    testkit::WaitUntil(
        [&] {
            verdict = holder.Scan("Subject: test\r\n\r\n" + pattern + "\r\n");
            return verdict.find("Corvane-Update-Test") != std::string::npos;
        },
        30000, 100);
    EXPECT_NE(verdict.find("Corvane-Update-Test"), std::string::npos) << verdict;
    EXPECT_NE(holder.Scan(BsEicar()).find("EICAR-Test-File"), std::string::npos);

    // Nothing newer now, from the server or from a folder.
    reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_NE(reply.find("STATUS: 110\r\nNONE\r\n"), std::string::npos) << reply;
    std::string folder = FreshFolder("freshel_src");
    ASSERT_TRUE(CopyFileA((Bin() + "update_cases\\dat-4300.zip").c_str(), (folder + "dat-4300.zip").c_str(), FALSE));
    freshelkit::SetUpdateString("Source", "O");
    freshelkit::SetUpdateString("SourceDir", folder);
    // A set the engine refuses is not installed.
    reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_NE(reply.find("STATUS: 112\r\nNONE\r\n"), std::string::npos) << reply;
    EXPECT_EQ(DatOf(kInstall + "Scan.dat"), 4200u);
    EXPECT_FALSE(counter.IsGlobalLocked());
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(counter.IsGlobalLocked());
}

TEST_F(FreshelService, AStopWhileWaitingForTheEngineHoldersReleasesTheLock)
{
    Freshel("-INSTALL");
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // A holder that never lets the engine go: STOPSCANNER waits for it.
    CSharedCounter holder;
    ASSERT_TRUE(holder.CreateShare(CVX_SCANCOUNT_NAME));
    ASSERT_TRUE(holder.IncreaseScanCount());
    std::string reply = "<none>";
    std::thread client([&] { reply = Exchange("STOPSCANNER\r\n"); });
    // No early return while the client runs: the stop below ends it either way.
    // Not locked: the answer below tells whether the pipe opened; a count
    // of 0 says the holder's count was lost, so the lock was let go at once.
    EXPECT_TRUE(testkit::WaitUntil([&] { return holder.IsGlobalLocked(); }, 30000))
        << "the engine count is " << holder.Count() << " (the holder's 1 expected)";
    DWORD begin = GetTickCount();
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    std::printf("stopped %lu ms after the stop while the lock was held\n", static_cast<unsigned long>(GetTickCount() - begin));
    EXPECT_FALSE(holder.IsGlobalLocked());
    client.join();
    EXPECT_EQ(reply, "") << "the client's answer";
    holder.DecreaseScanCount();
}

namespace {

// A DAT file with the version in its header that the engine refuses ("NOTADAT!").
std::string RefusedDat(unsigned version)
{
    std::string b = "NOTADAT!" + std::string(61, '\0');
    for (int i = 0; i < 4; ++i) b += static_cast<char>((version >> (8 * i)) & 0xFF);
    return b + "junk";
}

std::string SendUpdate(const std::string& name, const std::string& bytes)
{
    Client c;
    if (!c.Open()) return "<no pipe>";
    c.Send("UPDATE\r\n" + updpipe::UpdateBlock(name, bytes.size()));
    std::string ready = c.Line();
    if (ready != "STATUS: 0\r\n") return ready;
    c.Send(bytes);
    return c.Rest();
}

}  // namespace

TEST_F(FreshelService, UpdateInstallsADatFileAsASetIsInstalled)
{
    Freshel("-INSTALL");
    ASSERT_TRUE(freshelkit::InstallSet(kInstall, "set-4100"));
    DeleteFileA((kInstall + "EXTRA.DAT").c_str());
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    // Newer, but the engine refuses it once in place: undone, the old file back.
    EXPECT_EQ(SendUpdate("Scan.dat", RefusedDat(4300)), "STATUS: 112\r\n");
    EXPECT_EQ(DatOf(kInstall + "Scan.dat"), 4100u);
    EXPECT_FALSE(testkit::FileExists(kInstall + "Install.rbl"));
    // A file the engine takes: installed with its backup.
    std::string good = ReadFile(BsBinFolder() + "update_cases\\set-4102\\Clean.dat");
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(SendUpdate("Clean.dat", good), "STATUS: 0\r\n");
    EXPECT_EQ(DatOf(kInstall + "Clean.dat"), 4102u);
    EXPECT_EQ(DatOf(kInstall + "Clean.bak"), 4100u);
    // EXTRA.DAT: the first one is taken; one not newer than the installed one is not.
    EXPECT_EQ(SendUpdate("EXTRA.DAT", good), "STATUS: 0\r\n");
    EXPECT_EQ(SendUpdate("EXTRA.DAT", ReadFile(BsBinFolder() + "update_cases\\set-4100\\Clean.dat")), "STATUS: 10\r\n");
    EXPECT_EQ(DatOf(kInstall + "EXTRA.DAT"), 4102u);
    DeleteFileA((kInstall + "EXTRA.DAT").c_str());
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(FreshelService, AJournalAnUndoCouldNotFinishBlocksTheNextInstall)
{
    ASSERT_NO_FATAL_FAILURE(RunningWith4100AndTheServerWith4200());
    // Left by an undo that failed: Scan.dat had an installed version whose backup is gone.
    DeleteFileA((kInstall + "Scan.bak").c_str());
    ASSERT_TRUE(testkit::WriteWholeFile(kInstall + "Install.rbl", "CVXINSTALL 1\r\nScan.dat\t1\r\n"));
    std::string reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_NE(reply.find("STATUS: 9\r\nNONE\r\n"), std::string::npos) << reply;
    EXPECT_EQ(freshelkit::SetVersion(kInstall), 4100u);
    EXPECT_TRUE(testkit::FileExists(kInstall + "Install.rbl"));
    // Its backup back: the journal is recovered first, then the install goes on.
    ASSERT_TRUE(CopyFileA((kInstall + "Scan.dat").c_str(), (kInstall + "Scan.bak").c_str(), FALSE));
    reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_NE(reply.find("STATUS: 11\r\nNONE\r\n"), std::string::npos) << reply;
    EXPECT_EQ(freshelkit::SetVersion(kInstall), 4200u);
    EXPECT_FALSE(testkit::FileExists(kInstall + "Install.rbl"));
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(FreshelService, AStopWhileTheHoldersKeepTheEngineEndsTheInstallBeforeAnythingIsReplaced)
{
    ASSERT_NO_FATAL_FAILURE(RunningWith4100AndTheServerWith4200());
    CSharedCounter holder;
    ASSERT_TRUE(holder.CreateShare(CVX_SCANCOUNT_NAME));
    ASSERT_TRUE(holder.IncreaseScanCount());
    std::string reply = "<none>";
    std::thread client([&] { reply = Exchange("REMOTE PATCH\r\n"); });
    EXPECT_TRUE(testkit::WaitUntil([&] { return holder.IsGlobalLocked(); }, 60000));
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    client.join();
    EXPECT_EQ(reply.find("STATUS: 11\r\n"), std::string::npos) << reply;
    EXPECT_EQ(freshelkit::SetVersion(kInstall), 4100u);
    EXPECT_FALSE(testkit::FileExists(kInstall + "Install.rbl"));
    EXPECT_FALSE(holder.IsGlobalLocked());
    holder.DecreaseScanCount();
}

TEST_F(FreshelService, RunsFromAQuotedPathAndOnlyOnAPipeItCreated)
{
    Freshel("-INSTALL");
    // The image path is quoted: "C:\Program.exe" cannot run as the service.
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = scm ? OpenServiceA(scm, freshelkit::kService, SERVICE_QUERY_CONFIG) : nullptr;
    ASSERT_NE(svc, nullptr);
    DWORD cb = 0;
    QueryServiceConfigA(svc, nullptr, 0, &cb);
    std::string config(cb, '\0');
    auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(config.data());
    ASSERT_TRUE(QueryServiceConfigA(svc, qc, cb, &cb));
    EXPECT_STREQ(qc->lpBinaryPathName, ("\"" + kInstall + "Freshel.exe\"").c_str());
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);

    SECURITY_DESCRIPTOR open{};
    InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &open, FALSE};

    // Its own pipe: one instance, for the administrators, the system and its account.
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(testkit::WaitUntil([] { return Exchange("QUERYSOURCE\r\n") != "<no pipe>"; }));
    Client client;
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(CreateNamedPipeA("\\\\.\\pipe\\EXConfigureServer", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                               PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa),
              INVALID_HANDLE_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(client.Handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    std::vector<std::string> grantees;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        LPSTR text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidA(&ace->SidStart, &text));
        grantees.push_back(text);
        LocalFree(text);
    }
    LocalFree(sd);
    client.Close();
    // The service's account is the one user Wine runs everything as.
    std::string account;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[256];
    DWORD cbUser = 0;
    LPSTR text = nullptr;
    if (GetTokenInformation(token, TokenUser, user, sizeof user, &cbUser) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
        account = text;
        LocalFree(text);
    }
    CloseHandle(token);
    EXPECT_EQ(grantees, (std::vector<std::string>{"S-1-5-32-544", "S-1-5-18", account}));
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));

    // A pipe held only for a moment (a process of the service still ending):
    // the service waits for it and then serves on its own.
    HANDLE held = CreateNamedPipeA("\\\\.\\pipe\\EXConfigureServer", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    CloseHandle(held);
    freshelkit::SetUpdateString("Source", "O");
    EXPECT_EQ(Exchange("QUERYSOURCE\r\n"), "STATUS: 79\r\n");
    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));

    // A process that made the pipe first, open to everyone, and keeps it: the
    // service serves neither on it nor beside it, and its process ends (exit
    // code 1; the manager of Wine keeps showing it running, so this comes last).
    HANDLE squat = CreateNamedPipeA("\\\\.\\pipe\\EXConfigureServer", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                    PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa);
    ASSERT_NE(squat, INVALID_HANDLE_VALUE);
    freshelkit::Control(0, SERVICE_RUNNING);
    EXPECT_TRUE(testkit::WaitUntil([] {
        SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE h = m ? OpenServiceA(m, freshelkit::kService, SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS_PROCESS st{};
        DWORD n = 0;
        bool gone = h && QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &n);
        HANDLE p = gone && st.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, st.dwProcessId) : nullptr;
        if (p) {
            gone = WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
            CloseHandle(p);
        }
        if (h) CloseServiceHandle(h);
        if (m) CloseServiceHandle(m);
        return gone;
    })) << "the service still runs";
    HANDLE second = CreateNamedPipeA("\\\\.\\pipe\\EXConfigureServer", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa);
    DWORD instances = 0;
    EXPECT_TRUE(GetNamedPipeHandleStateA(second, nullptr, &instances, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(instances, 2u);  // the squatter's and this one: the service left none
    CloseHandle(second);
    CloseHandle(squat);
}
