// The package installed by Wine's msiexec with a service account this
// machine knows and a configuration file: the installation writes the first
// configuration into the directory from its set-up information with the
// file on top, creates the scanning, body-scan and update services with
// their dependencies, registers the store's scan DLL with scanning off,
// writes the scanning mode and the update defaults, and starts what it
// installed and the alert product's service (played by outsidesvc.exe), the
// scanning service with its restart on failure; the
// scanning service then publishes that configuration.
#include "ConfigObject.h"
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "ServiceConfigKit.h"
#include "ServiceSetup.h"
#include "StandInServer.h"
#include "PackageKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace {

const std::string kProgramFolder = "C:\\Program Files\\Torvane\\Corvane Exchange\\i386\\";
const char pestscanKey[] = "SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan";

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
    // The set-up works in the directory and the store.
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS") && testkit::StartAndWait("MSExchangeIS"));
    const std::string configFile = testkit::NewFolder("config") + "server.ini";
    ASSERT_TRUE(testkit::WriteWholeFile(configFile, "[Product]\r\nCode=$$CVX50E55$$\r\n[On-Access]\r\n"
                                                    "OABlockSize=777000\r\nOABlockAttExtensions=EXE,COM\r\n"));
    std::string log;
    ASSERT_EQ(packagekit::RunMsiexec("/i \"" + packagekit::Package() + "\" SERVICE_USER=" + packagekit::User() +
                                         " CVXCONFIGFILE=\"" + configFile + "\"",
                                     &log),
              0)
        << log;
    const std::string installLog =
        testkit::ReadWholeFile("C:\\Program Files\\Torvane\\Corvane Exchange\\Install.log");
    for (const char* line : {"Saving the configuration to the DAPI information store - OK.",
                             "Installing Corvane services - OK.", "Starting Corvane services - OK."})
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
        EXPECT_EQ(c.path, "\"" + kProgramFolder + w.program + "\"") << w.name;
        EXPECT_EQ(c.deps, w.deps) << w.name;
        EXPECT_EQ(c.startType, w.start) << w.name;
    }
    // A crashed scanning service is started again, as `Mirlo32 install` registers it.
    EXPECT_EQ(Config("Mirlo32Service").recovery, "reset 86400 restart/1000 restart/1000 restart/1000");
    // Started: the alert service, the scanning and update services, with the store they need.
    EXPECT_TRUE(testkit::WaitServiceState("Alarion", SERVICE_RUNNING));
    EXPECT_EQ(testkit::ReadWholeFile(journal), "Alarion started\r\n");
    for (const char* service : {"Mirlo32Service", "RODAZService", "MSExchangeIS", "MSExchangeDS"})
        EXPECT_TRUE(testkit::WaitServiceState(service, SERVICE_RUNNING)) << service;

    const char* pestscan = pestscanKey;
    // (The scanning service names the library again as it starts, in capitals.)
    EXPECT_EQ(_stricmp(Text(pestscan, "Library").c_str(), (kProgramFolder + "cvxvs.dll").c_str()), 0)
        << Text(pestscan, "Library");
    EXPECT_EQ(Text(pestscan, "Vendor"), "ZYT");
    EXPECT_NE(Number(CVX_PRODUCT_KEY, CVX_MODE_VALUE), 0xFFFFFFFFu);
    EXPECT_EQ(Text(CVX_PRODUCT_KEY, "ProductVersion"), "5.0.1218.1");
    EXPECT_EQ(Text(CVX_UPDATE_KEY, "SourceDir"), kProgramFolder + "Update");
    {
        // The Update key (its passwords) for the administrators, the system and the services' account only.
        BYTE sid[SECURITY_MAX_SID_SIZE];
        char domain[256];
        DWORD cbSid = sizeof sid, cchDomain = sizeof domain;
        SID_NAME_USE use;
        LPSTR account = nullptr, list = nullptr;
        ASSERT_TRUE(LookupAccountNameA(nullptr, packagekit::User().c_str(), sid, &cbSid, domain, &cchDomain, &use));
        ASSERT_TRUE(ConvertSidToStringSidA(sid, &account));
        PSECURITY_DESCRIPTOR sd = nullptr;
        PACL dacl = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoA(const_cast<LPSTR>("MACHINE\\" CVX_UPDATE_KEY), SE_REGISTRY_KEY,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
                  DWORD(ERROR_SUCCESS));
        ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &list,
                                                             nullptr);
        EXPECT_EQ(std::string(list ? list : ""),
                  "D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)(A;OICI;KA;;;" + std::string(account) + ")");
        LocalFree(list);
        LocalFree(account);
        LocalFree(sd);
    }

    // The first configuration in the directory: the set-up information's
    // values (the install folder's share, the texts of the set-up's
    // resources), the configuration file on top.
    CConfigObject cfg;
    ASSERT_TRUE(LoadServerConfig(cfg));
    const std::string share = "\\\\" + testkit::ComputerName() + "\\C$\\Program Files\\Torvane\\Corvane Exchange";
    CString text;
    ULONG number = 0;
    EXPECT_EQ(cfg.GetProperty(PR_TEMPPATH, text), S_OK);
    EXPECT_EQ(std::string(text), share + "\\Temp");
    EXPECT_EQ(cfg.GetProperty(PR_QTINE_TYPE, &number), S_OK);
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(cfg.GetProperty(PR_MBSBLOCKSIZE, &number), S_OK);
    EXPECT_EQ(number, 777000u);
    EXPECT_EQ(Number(CVX_PRODUCT_KEY, "EngineTimeout"), 900000u);
    // What the scanning service published from it.
    // (It reports running once it has published.)
    ASSERT_TRUE(testkit::WaitServiceState("Mirlo32Service", SERVICE_RUNNING));
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* block = static_cast<const VSCONFIG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(VSCONFIG)));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->ServiceState, DWORD(VSSTATE_RUNNING));
    EXPECT_EQ(block->BlockSize, 777000u);
    EXPECT_STREQ(block->ReplacedAttTextGeneral, "The attachment <attname> was blocked (<reason>). Ticket <ticket>.");
    EXPECT_NE(std::string(block->BlockExtensions).find("EXE"), std::string::npos) << block->BlockExtensions;
    UnmapViewOfFile(block);
    CloseHandle(map);
    for (const char* service : {"Alarion", "Mirlo32Service", "RODAZService", "MSExchangeIS", "MSExchangeDS"})
        EXPECT_TRUE(testkit::StopAndWait(service)) << service;
}
