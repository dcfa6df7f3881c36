// The package installed by Wine's msiexec over the running stand-in server:
// the installation registers the event sources and the scanning service's
// counters, makes the organisation forms folder with its rights and puts
// the product's two forms into it, completed and recorded, and puts
// the administration extension into the directory and its files on the
// server's add-in share, from where admin.exe shows the product's pages.
#include "Edk.h"
#include "ServerSteps.h"
#include "StandInServer.h"
#include "PackageKit.h"
#include "TestKit.h"

#include "AVSess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kInstallDir = "C:\\Program Files\\Torvane\\Corvane Exchange";

std::string Profile(const std::string& file, const char* section, const char* key)
{
    char buf[1024] = {};
    GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file.c_str());
    return buf;
}

}  // namespace

TEST(PackageSteps, TheInstallationRegistersTheProductAndItsExtension)
{
    std::string why, publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    std::string log;
    ASSERT_EQ(packagekit::RunMsiexec("/i \"" + packagekit::Package() + "\" SERVICE_USER=" + packagekit::User(), &log), 0)
        << log;
    const std::string installLog = testkit::ReadWholeFile(kInstallDir + "\\Install.log");
    for (const char* line : {"Setting up event viewer - OK.", "Installing performance monitors - OK.",
                             "Installing Corvane administration extension for Microsoft Exchange - OK.",
                             "Copying files to the Corvane add-in directory - OK.", "Installing anti-virus forms - OK."})
        EXPECT_NE(installLog.find(line), std::string::npos) << line << "\n" << installLog;

    // The event sources and the counters.
    for (LPCSTR source : kEventSources) {
        const std::string key = std::string(kApplicationLogKey) + "\\" + source;
        EXPECT_EQ(testkit::GetString(key, "EventMessageFile"), kInstallDir + "\\i386\\Crvmsg.dll") << source;
        EXPECT_EQ(testkit::GetDword(key, "TypesSupported"), 7u) << source;
    }
    EXPECT_EQ(testkit::GetString(kPerformanceKey, "Library"), "VnPerf.dll");
    EXPECT_TRUE(testkit::WaitUntil([] { return testkit::HasValue(kPerformanceKey, "Last Help"); }));
    EXPECT_GT(testkit::GetDword(kPerformanceKey, "Last Counter"), testkit::GetDword(kPerformanceKey, "First Counter"));

    // The organisation forms folder, made by this installation.
    const std::string record = kInstallDir + "\\Uninstll.ini";
    EXPECT_EQ(Profile(record, "ORGANIZATION FORMS", "Exists"), "No");
    auto folders = OrgFormsFolders();
    ASSERT_EQ(folders.count(Profile(record, "ORGANIZATION FORMS", "Organization")), 1u);
    EXPECT_EQ(DefaultAndAgentRights(folders.begin()->second), std::make_pair(LONG(kRightsReadAny), LONG(kRightsAll)));

    // The two forms in that library: each description completed in place
    // with the forms folder, the server's locale and its program's version,
    // then installed; both recorded for the removal.
    char locale[16] = {};
    ASSERT_TRUE(GetLocaleInfoA(GetSystemDefaultLCID(), LOCALE_SABBREVLANGNAME, locale, sizeof locale));
    const struct {
        const char *cls, *cfg, *program;
    } forms[] = {{kSummaryFormClass, "SumForm50.cfg", "SumForm.exe"}, {kReportFormClass, "AVForm50.cfg", "AVForm.exe"}};
    for (const auto& f : forms) {
        const std::string cfg = kInstallDir + "\\" + f.cfg, folder = kInstallDir + "\\Forms\\i386\\";
        EXPECT_EQ(Profile(cfg, "Platform.NTx86", "file1"), folder + f.program) << f.cfg;
        EXPECT_EQ(Profile(cfg, "Platform.NTx86", "file2"), folder + "CvxForm.ico") << f.cfg;
        EXPECT_EQ(Profile(cfg, "Description", "Locale"), locale) << f.cfg;
        EXPECT_EQ(Profile(cfg, "Description", "Version"), "5.0.1218.1") << f.cfg;
        LibraryForm form;
        ASSERT_EQ(ResolveLibraryForm(f.cls, &form), S_OK) << f.cls;
        EXPECT_EQ(form.name, Profile(cfg, "Description", "DisplayName")) << f.cls;
        EXPECT_EQ(form.version, "5.0.1218.1") << f.cls;
        EXPECT_EQ(LANGIDFROMLCID(form.locale), LANGIDFROMLCID(GetSystemDefaultLCID())) << f.cls;
    }
    EXPECT_EQ(Profile(record, "ORGANIZATION FORMS", "Form1"), kSummaryFormClass);
    EXPECT_EQ(Profile(record, "ORGANIZATION FORMS", "Form2"), kReportFormClass);
    EXPECT_EQ(Profile(record, "ORGANIZATION FORMS", "Count"), "2");

    // The extension in the directory and on the share; the Administrator shows its pages.
    const std::string computer = testkit::ComputerName();
    AVSess sess("");
    EXPECT_EQ(HrAdminExtensionExists(computer.c_str(), sess.GetSiteName(), kAdminExtensionName, "i386"), S_OK);
    const std::string share = "\\\\" + computer + "\\Add-ins\\ZytSAdm5\\i386\\";
    EXPECT_EQ(Profile(record, "FILES", "File1"), share.substr(0, share.size() - 1) + "\\ZytSAdm.dll");
    EXPECT_TRUE(testkit::FileExists(share + "ZytSAdm.dll"));
    EXPECT_GT(AdministratorPages(), 0);
}
