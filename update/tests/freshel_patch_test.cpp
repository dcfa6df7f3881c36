// REMOTE PATCH through the real pipe of Freshel.exe under Wine, beside a
// scanning daemon and tools/ftpd: a DELTA.INI chain of two patches on the
// FTP server brings the DAT set from 4100 to 4102 by patching alone; a chain
// whose first patch is damaged falls back to the full archive; an EXTRA.DAT
// the engine refuses is installed, fails the test of the installed set and
// is rolled back while the old set keeps scanning. After each, the store's
// "Version" is in step with the installed set.
#include "FreshelHolder.h"
#include "FreshelKit.h"
#include "ProductKey.h"
#include "SharedCounter.h"
#include "TestKit.h"
#include "UpdateKey.h"

#include <gtest/gtest.h>

#include <string>

#include "FtpPeer.h"

using freshelkit::Exchange;
using freshelkit::SetVersion;
using freshelkit::StoreVersion;

namespace {

const std::string kRoot = "C:\\Program Files\\Corvane\\";
const std::string kInstall = kRoot + "i386\\";

std::string Cases() { return BsBinFolder() + "update_cases\\"; }

// The files named into the FTP server's folder "/upd" (source NAME=TARGET or NAME).
void Serve(std::initializer_list<std::pair<const char*, const char*>> files)
{
    std::string upd = ftppeer::Root() + "\\upd\\";
    for (const std::string& n : testkit::FilesIn(upd)) DeleteFileA((upd + n).c_str());
    for (auto [from, to] : files) ASSERT_TRUE(CopyFileA((Cases() + from).c_str(), (upd + to).c_str(), FALSE)) << from;
}

// REMOTE PATCH from a folder source holding one case file under a name; the reply.
std::string FromAFolder(const char* folderName, const char* file, const char* name)
{
    std::string folder = testkit::NewFolder(folderName);
    if (!CopyFileA((Cases() + file).c_str(), (folder + name).c_str(), FALSE)) return "<no " + std::string(file) + ">";
    freshelkit::SetUpdateString("Source", "O");
    freshelkit::SetUpdateString("SourceDir", folder);
    std::string reply = Exchange("REMOTE PATCH\r\n");
    freshelkit::SetUpdateString("Source", "W");
    return reply;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

class FreshelPatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CreateDirectoryA(kRoot.c_str(), nullptr);
        CreateDirectoryA(kInstall.c_str(), nullptr);
        ASSERT_TRUE(freshelkit::CopyFiles(kInstall));
        for (const char* f : {"Torscan32.dll", "CvxBS.dll"})
            ASSERT_TRUE(CopyFileA((BsBinFolder() + f).c_str(), (kInstall + f).c_str(), FALSE)) << f;
        ASSERT_TRUE(freshelkit::InstallSet(kInstall, "set-4100"));
        std::string missing;
        ASSERT_TRUE(BsUseTestDaemon(&missing)) << missing;
        testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", kRoot.substr(0, kRoot.size() - 1));
        testkit::SetDword(CVX_PRODUCT_KEY, "UpdateVersion", 1);
        testkit::ShortenWaits(CVX_PRODUCT_KEY, "TestWaitDivisor", 10);
        testkit::SetDword("System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", "Version", 0);
        ASSERT_TRUE(freshelkit::UseFtpServer({}));
        freshelkit::Run(kInstall, "-INSTALL");
        ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    }
    static void TearDownTestSuite() { freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED); }
};

TEST_F(FreshelPatch, AChainOfTwoPatchesBringsTheSetUpByPatchingAlone)
{
    freshelkit::Holder holder(kInstall);
    ASSERT_TRUE(holder.Start());
    const std::string body = "Subject: test\r\n\r\n" + freshelkit::Pattern() + "\r\n";
    EXPECT_EQ(holder.Scan(body), "");
    // No archive on the server: only the patches can bring the set up.
    Serve({{"delta-chain.ini", "DELTA.INI"}, {"p4101.zvp", "p4101.zvp"}, {"p4102.zvp", "p4102.zvp"}});
    std::string reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_TRUE(EndsWith(reply, "STATUS: 11\r\nNONE\r\n")) << reply;
    EXPECT_NE(reply.find("PG PAT:"), std::string::npos) << reply;
    EXPECT_EQ(SetVersion(kInstall), 4102u);
    EXPECT_EQ(StoreVersion(), 431041020u);  // engine 4310, DAT 4102, digit 0
    EXPECT_FALSE(testkit::FileExists(kInstall + "torupdate"));
    EXPECT_TRUE(testkit::FilesIn(kInstall, "CVXUPD.*").empty());
    // 4102 carries the new signature: the holder loaded the patched set.
    EXPECT_TRUE(holder.Catches(body, "Corvane-Update-Test"));
    // The server's newest is installed now.
    reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_NE(reply.find("PG FIN\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(EndsWith(reply, "\r\nSTATUS: 110\r\nNONE\r\n")) << reply;
    EXPECT_EQ(StoreVersion(), 431041020u);
}

TEST_F(FreshelPatch, AChainWithADamagedPatchFallsBackToTheFullArchive)
{
    ASSERT_TRUE(freshelkit::InstallSet(kInstall, "set-4100"));
    Serve({{"delta-broken.ini", "DELTA.INI"}, {"pbroken.zvp", "pbroken.zvp"}, {"p4102.zvp", "p4102.zvp"},
           {"dat-4200.zip", "dat-4200.zip"}});
    std::string reply = Exchange("REMOTE PATCH\r\n");
    EXPECT_TRUE(EndsWith(reply, "STATUS: 11\r\nNONE\r\n")) << reply;
    EXPECT_NE(reply.find("PG DWN:"), std::string::npos) << reply;
    EXPECT_EQ(SetVersion(kInstall), 4200u);
    EXPECT_EQ(StoreVersion(), 431042000u);
}

TEST_F(FreshelPatch, AnInstalledSetTheEngineRefusesIsRolledBackAndTheOldSetKeepsScanning)
{
    const unsigned before = SetVersion(kInstall);
    ASSERT_NE(before, 0u);
    const DWORD version = StoreVersion();
    freshelkit::Holder holder(kInstall);
    ASSERT_TRUE(holder.Start());
    ASSERT_NE(holder.Scan(BsEicar()).find("EICAR-Test-File"), std::string::npos);
    // A folder source with only an EXTRA.DAT, which the engine refuses.
    std::string reply = FromAFolder("freshel_extra", "extra-bad.dat", "EXTRA.DAT");
    EXPECT_TRUE(EndsWith(reply, "STATUS: 112\r\nNONE\r\n")) << reply;
    EXPECT_FALSE(testkit::FileExists(kInstall + "EXTRA.DAT"));
    EXPECT_FALSE(testkit::FileExists(kInstall + "Install.rbl"));
    EXPECT_EQ(SetVersion(kInstall), before);
    EXPECT_EQ(StoreVersion(), version);
    CSharedCounter counter;
    ASSERT_TRUE(counter.OpenShare(CVX_SCANCOUNT_NAME));
    EXPECT_FALSE(counter.IsGlobalLocked());
    EXPECT_TRUE(holder.Catches(BsEicar(), "EICAR-Test-File"));
}

namespace {

// "NAME=digest" of hashes.txt for the case file, under the name the server gives it.
std::string HashEntry(const std::string& served, const std::string& file)
{
    const std::string hashes = testkit::ReadWholeFile(Cases() + "hashes.txt");
    std::size_t at = hashes.find(file + "=");
    if (at == std::string::npos) return "";
    at += file.size() + 1;
    return served + "=" + hashes.substr(at, hashes.find('\n', at) - at) + "\n";
}

void DeleteUpdateValue(const char* name)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    RegDeleteValueA(h, name);
    RegCloseKey(h);
}

}  // namespace

TEST_F(FreshelPatch, WithAHashListEveryFileFromTheServerIsCheckedBeforeItIsUsed)
{
    Serve({{"delta-chain.ini", "DELTA.INI"}, {"p4101.zvp", "p4101.zvp"}, {"p4102.zvp", "p4102.zvp"}});
    const std::string delta = HashEntry("DELTA.INI", "delta-chain.ini"), first = HashEntry("p4101.zvp", "p4101.zvp"),
                      second = HashEntry("p4102.zvp", "p4102.zvp");
    ASSERT_FALSE(delta.empty() || first.empty() || second.empty());
    struct {
        const char* what;
        std::string list;
        unsigned set;
    } cases[] = {
        {"a patch with another digest", delta + "p4101.zvp=" + std::string(64, '0') + "\n" + second, 4100},
        {"DELTA.INI not named", first + second, 4100},
        {"every file named with its digest", delta + first + second, 4102},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(freshelkit::InstallSet(kInstall, "set-4100"));
        freshelkit::SetUpdateString("ArchiveHashes", c.list);
        std::string reply = Exchange("REMOTE PATCH\r\n");
        EXPECT_EQ(SetVersion(kInstall), c.set) << c.what << "\n" << reply;
        // Refused, the chain falls back to the full update, and the server holds no archive.
        if (c.set == 4100) EXPECT_TRUE(EndsWith(reply, "STATUS: 110\r\nNONE\r\n")) << c.what << "\n" << reply;
    }
    DeleteUpdateValue("ArchiveHashes");
}

TEST_F(FreshelPatch, ASetOlderThanTheInstalledOneIsRefusedWhateverItsName)
{
    ASSERT_TRUE(freshelkit::InstallSet(kInstall, "set-4102"));
    // dat-4400.zip holds the set 4100.
    std::string reply = FromAFolder("freshel_older", "dat-4400.zip", "dat-4400.zip");
    EXPECT_TRUE(EndsWith(reply, "STATUS: 110\r\nNONE\r\n")) << reply;
    EXPECT_EQ(SetVersion(kInstall), 4102u);
    EXPECT_FALSE(testkit::FileExists(kInstall + "Install.rbl"));
}
