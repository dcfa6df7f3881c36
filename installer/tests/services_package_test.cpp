// The package installed by Wine's msiexec with a service account this
// machine knows: the installation creates the scanning, body-scan and
// update services with their dependencies, registers the store's scan DLL
// with scanning off, writes the scanning mode and the update defaults, and
// starts what it installed (the store comes up for the scanning service)
// and the alert product's service (played by outsidesvc.exe).
#include "ProductKey.h"
#include "ServiceConfigKit.h"
#include "ServiceSetup.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kProgramFolder = "C:\\Program Files\\Torvane\\Corvane Exchange\\i386\\";

std::string Text(const char* key, const char* name)
{
    char buf[512] = {};
    DWORD cb = sizeof(buf);
    return RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buf, &cb) == ERROR_SUCCESS ? buf
                                                                                                          : "<none>";
}

DWORD Number(const char* key, const char* name)
{
    DWORD v = 0xFFFFFFFF, cb = sizeof(v);
    RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &v, &cb);
    return v;
}

}  // namespace

TEST(PackageServices, TheInstallationCreatesAndStartsTheProductsServices)
{
    char user[256];
    DWORD cch = sizeof(user);
    ASSERT_TRUE(GetUserNameA(user, &cch));
    // The alert product's service, played by the outside-service program.
    const std::string journal = testkit::NewFolder("outside") + "services.log";
    {
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        const std::string path = "\"" + testkit::BinDir() + "outsidesvc.exe\" Alarion \"" + journal + "\"";
        SC_HANDLE h = CreateServiceA(scm, "Alarion", "Alarion", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        CloseServiceHandle(h);
        CloseServiceHandle(scm);
    }
    // The set-up reads the server's Exchange version from its directory.
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    const std::string log = testkit::NewFolder("msilog") + "msi.log";
    auto r = testkit::RunCaptured("msiexec /i \"" + testkit::BinDir() + "Corvane.msi\" SERVICE_USER=" + user +
                                      " /qn /l*v \"" + log + "\"",
                                  180000);
    ASSERT_EQ(r.exitCode, 0) << testkit::ReadWholeFile(log);
    const std::string installLog =
        testkit::ReadWholeFile("C:\\Program Files\\Torvane\\Corvane Exchange\\Install.log");
    for (const char* line : {"Installing Corvane services - OK.", "Starting Corvane services - OK."})
        EXPECT_NE(installLog.find(line), std::string::npos) << installLog;

    struct Want {
        const char *name, *display, *program, *deps;
        DWORD start;
    } want[] = {
        {"Mirlo32Service", "Torvane Corvane for Exchange 5.5", "Mirlo32.exe", "MSExchangeIS|", SERVICE_AUTO_START},
        {"GadrelinService", "Torvane Corvane Message Body Scanner", "Gadrelin.exe", "", SERVICE_DEMAND_START},
        {"RODAZService", "Torvane Corvane On-Line Update", "Freshel.exe", "MSExchangeIS|", SERVICE_AUTO_START},
    };
    for (const Want& w : want) {
        ServiceConfig c = Config(w.name);
        EXPECT_EQ(c.display, w.display) << w.name;
        EXPECT_EQ(c.path, kProgramFolder + w.program) << w.name;
        EXPECT_EQ(c.deps, w.deps) << w.name;
        EXPECT_EQ(c.startType, w.start) << w.name;
    }
    // Started: the alert service, the scanning and update services, with the store they need.
    EXPECT_TRUE(testkit::WaitServiceState("Alarion", SERVICE_RUNNING));
    EXPECT_EQ(testkit::ReadWholeFile(journal), "Alarion started\r\n");
    for (const char* service : {"Mirlo32Service", "RODAZService", "MSExchangeIS", "MSExchangeDS"})
        EXPECT_TRUE(testkit::WaitServiceState(service, SERVICE_RUNNING)) << service;

    const char* pestscan = "SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan";
    // (The scanning service names the library again as it starts, in capitals.)
    EXPECT_EQ(_stricmp(Text(pestscan, "Library").c_str(), (kProgramFolder + "cvxvs.dll").c_str()), 0)
        << Text(pestscan, "Library");
    EXPECT_EQ(Text(pestscan, "Vendor"), "ZYT");
    EXPECT_NE(Number(CVX_PRODUCT_KEY, CVX_MODE_VALUE), 0xFFFFFFFFu);
    EXPECT_EQ(Text(CVX_PRODUCT_KEY, "ProductVersion"), "5.0.1218.1");
    EXPECT_EQ(Text(CVX_UPDATE_KEY, "SourceDir"), kProgramFolder + "Update");

    for (const char* service : {"Alarion", "Mirlo32Service", "RODAZService", "MSExchangeIS", "MSExchangeDS"})
        EXPECT_TRUE(testkit::StopAndWait(service)) << service;
}
