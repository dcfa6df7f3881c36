// The management-agent and alert-product actions called directly over the
// package opened in this process: the product's identifiers reach the
// agent's library (the stand-in's journal) in their order, a missing agent
// or entry is no failure, and the alert product's two values are written
// from the deferred action's input, which is checked.
#include "CvxSetupApp.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>

extern "C" UINT __stdcall CVXI_LoadPlugin(MSIHANDLE);
extern "C" UINT __stdcall CVXI_UnloadPlugin(MSIHANDLE);
extern "C" UINT __stdcall CVXI_WriteRegistryValues(MSIHANDLE);

namespace {

const char kAgentKey[] = "SOFTWARE\\Quellant\\Marlo Orchestrator\\Agent";
const char kAlertKey[] = "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Alarion\\CurrentVersion";

class AgentActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = testkit::NewFolder("agent");
        std::string msi = m_folder + "Corvane.msi";
        ASSERT_TRUE(CopyFileA((testkit::BinDir() + "Corvane.msi").c_str(), msi.c_str(), FALSE));
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        ASSERT_EQ(MsiOpenPackageA(msi.c_str(), &m_h), 0u);
    }
    void TearDown() override
    {
        if (m_h) MsiCloseHandle(m_h);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAgentKey);
    }
    // An agent folder holding `library` as its zytshr32.dll.
    std::string AgentFolder(const std::string& stem, const std::string& library)
    {
        std::string folder = testkit::NewFolder(stem);
        EXPECT_TRUE(CopyFileA((testkit::BinDir() + library).c_str(), (folder + "zytshr32.dll").c_str(), FALSE));
        return folder;
    }

    std::string m_folder;
    MSIHANDLE m_h = 0;
};

TEST_F(AgentActions, ProductIsAnnouncedInItsOrderAndWithdrawn)
{
    const std::string folder = AgentFolder("agentlib", "zytshr32.dll");
    // The folder without its trailing backslash and with it: the same library.
    ASSERT_TRUE(testkit::SetString(kAgentKey, "Installed Path", folder.substr(0, folder.size() - 1)));
    EXPECT_EQ(CVXI_LoadPlugin(m_h), 0u);
    ASSERT_TRUE(testkit::SetString(kAgentKey, "Installed Path", folder));
    EXPECT_EQ(CVXI_UnloadPlugin(m_h), 0u);
    EXPECT_EQ(testkit::ReadWholeFile(folder + "zytshr32.calls"),
              "load CORVNEX_5000EX55\nload FLWTCH__4600\nunload CORVNEX_5000EX55\nunload FLWTCH__4600\n");
}

TEST_F(AgentActions, AMissingAgentOrEntryOrAnOddPathIsNoFailure)
{
    // A library without the entries (a resource-only DLL in its place).
    const std::string noEntries = AgentFolder("agentbare", "CvxInstRes.dll");
    ASSERT_TRUE(testkit::SetString(kAgentKey, "Installed Path", noEntries));
    EXPECT_EQ(CVXI_LoadPlugin(m_h), 0u);
    EXPECT_EQ(CVXI_UnloadPlugin(m_h), 0u);

    // The real library, named only by a value that is no bounded text.
    const std::string folder = AgentFolder("agentodd", "zytshr32.dll");
    std::string longPath = folder + std::string(300 - folder.size(), 'x');
    ASSERT_TRUE(testkit::SetString(kAgentKey, "Installed Path", longPath));
    EXPECT_EQ(CVXI_LoadPlugin(m_h), 0u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAgentKey, 0, KEY_SET_VALUE, &key), 0);
    RegSetValueExA(key, "Installed Path", 0, REG_BINARY, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD(folder.size() + 1));
    RegCloseKey(key);
    EXPECT_EQ(CVXI_LoadPlugin(m_h), 0u);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAgentKey);
    EXPECT_EQ(CVXI_LoadPlugin(m_h), 0u);
    EXPECT_FALSE(testkit::FileExists(folder + "zytshr32.calls"));
}

TEST_F(AgentActions, AlertProductIsPointedAtThisServerAndItsQueue)
{
    struct Case {
        const char* data;
        bool keyExists;
        UINT result;
        const char *server, *queue;
    } cases[] = {
        {"SRV1~C:\\Program Files\\Common Files\\", true, 0, "\\\\SRV1",
         "C:\\Program Files\\Common Files\\Quellant\\Alarion\\Queue"},
        {"SRV1 C:\\Program Files\\Common Files\\", true, 1603, "", ""},
        // No key: the alert product is not installed, and nothing creates it.
        {"SRV1~C:\\", false, 1603, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAlertKey);
        if (c.keyExists) ASSERT_TRUE(testkit::SetString(kAlertKey, "Version", "4.0"));
        ASSERT_EQ(MsiSetPropertyA(m_h, "CustomActionData", c.data), 0u);
        EXPECT_EQ(CVXI_WriteRegistryValues(m_h), c.result);
        EXPECT_EQ(testkit::GetString(kAlertKey, "Alarion Server Path"), c.server);
        EXPECT_EQ(testkit::GetString(kAlertKey, "Centralized Alerting Path"), c.queue);
        EXPECT_EQ(testkit::HasValue(kAlertKey, "Version"), c.keyExists);
    }
}

}  // namespace
