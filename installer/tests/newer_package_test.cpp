// A newer package over an installed one, by Wine's msiexec in this test's
// fresh prefix: the second "msiexec /i" finds the installed version as an
// earlier 5.x release, carries its configuration over (the converter reads
// it before the old version is removed), removes the old version and
// installs the new one with the configuration the administrator had made.
#include "AVSess.h"
#include "ConfigObject.h"
#include "PropTags.h"
#include "StandInServer.h"
#include "PackageKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <msi.h>

#include <string>
#include <vector>

namespace {

const std::string kInstallDir = "C:\\Program Files\\Torvane\\Corvane Exchange\\";
const char kUpgradeCode[] = "{" CVX_UPGRADE_CODE "}";  // the package's, from the build

int Install(const char* package, std::string* pLog)
{
    // The set-up reads the server's Exchange version from its directory.
    if (!testkit::StartAndWait("MSExchangeDS")) return -1;
    return packagekit::RunMsiexec("/i \"" + packagekit::Package(package) + "\" SERVICE_USER=" + packagekit::User(), pLog);
}

std::vector<std::string> Related()
{
    std::vector<std::string> codes;
    char code[39];
    for (DWORD i = 0; MsiEnumRelatedProductsA(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) codes.push_back(code);
    return codes;
}

std::string Version(const std::string& code)
{
    char v[64] = {};
    DWORD cch = sizeof v;
    MsiGetProductInfoA(code.c_str(), INSTALLPROPERTY_VERSIONSTRING, v, &cch);
    return v;
}

// The administrator's configuration after the first installation.
bool Configure(ULONG ulBlockSize)
{
    CConfigObject cfg;
    if (!LoadServerConfig(cfg)) {
        AVSess sess("");
        cfg.m_strSiteDN = sess.GetSiteName();
        cfg.m_strServerName = testkit::ComputerName().c_str();
    }
    cfg.SetProperty(PR_MBSBLOCKSIZE, ulBlockSize);
    cfg.m_OASubjectList.RemoveAll();
    cfg.m_OASubjectList.AddTail("FREE MONEY");
    return SUCCEEDED(cfg.SaveConfig());
}

}  // namespace

TEST(NewerPackage, IsAnUpgradeThatKeepsTheConfiguration)
{
    std::string log;
    // The set-up works in the directory and the store.
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS") && testkit::StartAndWait("MSExchangeIS"));
    ASSERT_EQ(Install("Corvane.msi", &log), 0) << log;
    const std::vector<std::string> first = Related();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Version(first[0]), "5.0.1218");
    ASSERT_TRUE(testkit::WaitServiceState("MSExchangeDS", SERVICE_RUNNING));
    ASSERT_TRUE(Configure(123456));

    ASSERT_EQ(Install("CorvaneNext.msi", &log), 0) << log;
    // The installed version was found and taken as the earlier release: its
    // converter travels in the set-up archive to the installation.
    const size_t at = log.find("<CVXI_Install> set-up archive ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("converter=ConversionCvx5X"), std::string::npos);
    const std::vector<std::string> now = Related();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], first[0]);
    EXPECT_EQ(Version(now[0]), "5.0.1219");
    EXPECT_TRUE(testkit::FileExists(kInstallDir + "i386\\Mirlo32.exe"));
    EXPECT_NE(testkit::ReadWholeFile(kInstallDir + "Install.log").find("Installing Corvane services - OK."),
              std::string::npos);

    ASSERT_TRUE(testkit::WaitServiceState("MSExchangeDS", SERVICE_RUNNING));
    CConfigObject kept;
    ASSERT_TRUE(LoadServerConfig(kept));
    ULONG ulBlockSize = 0;
    EXPECT_EQ(kept.GetProperty(PR_MBSBLOCKSIZE, &ulBlockSize), S_OK);
    EXPECT_EQ(ulBlockSize, 123456u);
    // The subject list, which the set-up information has no field for.
    ASSERT_EQ(kept.m_OASubjectList.GetCount(), 1);
    EXPECT_EQ(std::string(kept.m_OASubjectList.GetHead()), "FREE MONEY");

    for (const char* service : {"Mirlo32Service", "RODAZService", "MSExchangeIS", "MSExchangeDS"})
        testkit::StopAndWait(service);
}
