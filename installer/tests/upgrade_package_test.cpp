// An upgrade through the package: a fixture installation of an earlier
// version in this test's fresh prefix (its uninstall entry, its directory
// object, its run state and update settings), then Wine's msiexec /i /qn.
// The first phase detects it and converts its configuration; the later
// actions load what was converted, and the installation removes the 4.5
// administration extension, renames the agent and writes the carried run
// state and update settings.
#include "OldDirectory.h"

#include <afx.h>

#include "AVSess.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "OldFixtures.h"
#include "PropTags.h"
#include "StandInServer.h"
#include "PackageKit.h"
#include "TestKit.h"
#include "UpgradeNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kEvents = "SOFTWARE\\Torvane\\Corvane Exchange\\CurrentEvents";
const std::string kOldUpdate = std::string(kOlderProductKey) + "\\Update";

using packagekit::RunMsiexec;

// The line CVXI_Install writes of the set-up archive it loaded.
std::string LoadedArchiveLine(const std::string& log) {
    size_t p = log.find("<CVXI_Install> set-up archive ");
    return p == std::string::npos ? "" : log.substr(p, log.find('\n', p) - p);
}

std::string Install(std::string* pLog) {
    EXPECT_EQ(RunMsiexec("/i \"" + testkit::BinDir() + "Corvane.msi\"", pLog), 0) << *pLog;
    return LoadedArchiveLine(*pLog);
}

// The run state's bytes of the scan, when it is in the current 8-byte form.
DWORD LastRunOf(const std::string& name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEvents.c_str(), 0, KEY_READ, &h)) return 0;
    BYTE b[8] = {};
    DWORD cb = sizeof b, type = 0;
    LONG rc = RegQueryValueExA(h, name.c_str(), nullptr, &type, b, &cb);
    RegCloseKey(h);
    if (rc || type != REG_BINARY || cb != 8) return 0;
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}

class UpgradePackage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why, publicPath;
        ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
        server = testkit::ComputerName();
        site = ReadSite(server);
        ASSERT_FALSE(site.container.empty());
        testkit::SetDword(kOldUpdate, "Days", 3);
        testkit::SetString(kOldUpdate, "SourceDir", "\\\\old\\dats");
    }
    std::string server;
    Site site;
};

TEST_F(UpgradePackage, From45TheConvertedSettingsReachTheInstallationAndThe45ExtensionGoes) {
    WriteOldObject(server, "ZytSAdm", oldfix::Config45(server));
    Install45Leftovers(server, site);
    testkit::SetString(std::string(kUninstallKey) + "\\" + kCvx45XProductCodes[0], "DisplayName", "Corvane 4.5");
    testkit::SetString(kOlderProductKey, "ProductVersion", "4.5.120");
    testkit::SetDword(kEvents, "Nightly", 1780000000);

    std::string log;
    ASSERT_EQ(RunMsiexec("/i \"" + testkit::BinDir() + "Corvane.msi\"", &log), 0) << log;
    std::string line = LoadedArchiveLine(log);
    EXPECT_NE(line.find("converter=ConversionCvx45X, QTine=Old Quarantine, MBScanOpts=0x8000003, ODScanAction=0x200, "
                        "OblList=2, TrustList=1, ExtraSchedList=2, MBBlockExt=2"),
              std::string::npos)
        << line;
    EXPECT_EQ(ReadAttribute(server, site.serverDN + "/cn=ZytSAdm", "Object-Class"), "");
    EXPECT_TRUE(RegistrationsGone(server, site));
    EXPECT_EQ(ReadAttribute(server, AgentDN(server, site), "Display-Name"), "Corvane for Exchange (" + server + ")");
    EXPECT_EQ(ReadAttribute(server, AgentDN(server, site), "Hide-From-Address-Book"), "1");
    EXPECT_EQ(LastRunOf("Nightly"), 1780000000u);
    EXPECT_EQ(testkit::GetDword("SOFTWARE\\Torvane\\Corvane Exchange\\Update", "Days"), 3u);
    EXPECT_EQ(testkit::GetString("SOFTWARE\\Torvane\\Corvane Exchange\\Update", "SourceDir"), "\\\\old\\dats");
}

TEST_F(UpgradePackage, From404TheConvertedSettingsAndTheStoredLastRunsReachTheInstallation) {
    WriteOldObject(server, "TRSKSAdm", oldfix::Config404(server));
    testkit::SetString(std::string(kUninstallKey) + "\\" + kCvx40XUninstallName, "DisplayName", "Corvane 4.0");
    testkit::SetString(kOlderProductKey, "ProductVersion", "4.0.4");

    std::string log;
    ASSERT_EQ(RunMsiexec("/i \"" + testkit::BinDir() + "Corvane.msi\"", &log), 0) << log;
    std::string line = LoadedArchiveLine(log);
    EXPECT_NE(line.find("converter=ConversionCvx40X, "), std::string::npos) << line;
    EXPECT_NE(line.find("MBScanOpts=0x8000003, ODScanAction=0x200, OblList=2, TrustList=1, ExtraSchedList=2, MBBlockExt=0"),
              std::string::npos)
        << line;
    // The stored last run (2026-05-31 22:00 local) is written in the current form.
    CTime stored(2026, 5, 31, 22, 0, 0);
    EXPECT_EQ(LastRunOf("Nightly"), DWORD(stored.GetTime()));
    EXPECT_EQ(LastRunOf("Weekly"), DWORD(stored.GetTime()));
    EXPECT_EQ(testkit::GetDword("SOFTWARE\\Torvane\\Corvane Exchange\\Update", "Days"), 3u);
}

TEST_F(UpgradePackage, From5xTheCurrentConfigurationReachesTheInstallationAsItIs) {
    AVSess sess("");
    CConfigObject cfg;
    cfg.m_strSiteDN = sess.GetSiteName();
    cfg.m_strServerName = server.c_str();
    cfg.SetProperty(PR_QTINEEID_NAME, CString("Current Quarantine"));
    cfg.SetProperty(PR_MBSCANOPT, 0x3);
    cfg.SetProperty(PR_ODSCANACTION, 0x80);
    const oldfix::Blob eid = oldfix::Eid(1);
    cfg.m_NotifyList.AddTail(new CNotifyObject("Org\\Site", "Alice Example", "EX", eid.data(), ULONG(eid.size()), "alice"));
    cfg.m_BlockExtList.AddTail("VBS");
    auto* ev = new CEventObject();
    ev->SetName("Nightly5");
    cfg.m_EventList.AddTail(ev);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    testkit::SetString(std::string(kUninstallKey) + "\\" + kCvx5XProductCode, "DisplayName", "Corvane 5.0");

    std::string log;
    const std::string line = Install(&log);
    EXPECT_NE(line.find("converter=ConversionCvx5X, QTine=Current Quarantine, MBScanOpts=0x3, ODScanAction=0x80, "
                        "OblList=1, TrustList=0, ExtraSchedList=1, MBBlockExt=1"),
              std::string::npos)
        << line;
}

TEST_F(UpgradePackage, FromTheOlderScannerItsRegistrySettingsReachTheInstallation) {
    const std::string product = kTorvaneProductKey, oa = product + "\\" + kTorvaneOnAccessKey,
                      task = product + "\\" + kTorvaneTasksKey + "\\Nightly";
    testkit::SetString(product, "VrnPollEXE", "C:\\Torvane\\CVXXPP.EXE");
    testkit::SetString(product, "szQuarantineFolder", "Sales");
    testkit::SetString(product, "szAdminName", "Alice Example");
    testkit::SetDword(oa, "uScanAction", 3);
    testkit::SetDword(task, "wTaskType", 10);
    testkit::SetDword(task, "uScanAction", 1);
    testkit::SetString(task, "szTaskName", "Nightly");
    testkit::SetString(std::string(kUninstallKey) + "\\" + kTorvaneUninstallName, "DisplayName", "Corvane");

    std::string log;
    const std::string line = Install(&log);
    // The converter itself is not carried; what it converted is.
    EXPECT_NE(line.find("converter=none, QTine=Sales, MBScanOpts=0x8000003, ODScanAction=0x200, OblList=1, TrustList=0, "
                        "ExtraSchedList=1, MBBlockExt=0"),
              std::string::npos)
        << line;
}

TEST_F(UpgradePackage, FromTheOtherBrandsProductItsAddInRecordReachesTheInstallation) {
    WriteOldObject(server, "Ulvex", {oldfix::TarskRecord()});
    testkit::SetString(std::string(kUninstallKey) + "\\" + kTarskUninstallName, "DisplayName", "Tarsk");

    std::string log;
    const std::string line = Install(&log);
    EXPECT_NE(line.find("converter=none, "), std::string::npos) << line;
    EXPECT_NE(line.find("MBScanOpts=0x800000e, ODScanAction=0x200, OblList=2, TrustList=0, ExtraSchedList=1"),
              std::string::npos)
        << line;
}

}  // namespace
