// The policy server MarloCfg.exe under Wine, used from this process as the
// plug-in uses it: registered by its own "/RegServer" (layout checked key by
// key), created through CoCreateInstance, its wrapper read and written
// over the stand-in directory, lists carried back in memory blocks, the
// registry methods limited to the product's keys and callers the server
// admits, the save's "UPDATE<n>" in the scanning service's mailslot, and the
// server leaving by itself once its last object is gone.
#include "ConfigRecords.h"
#include "EventLogFile.h"
#include "MARLOConfig.h"
#include "MarloCfg.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "MarloTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <oleauto.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

const char kAppId[] = "{BB36DA5F-3690-405E-B7E6-0468C230C03A}";
const char kWrapperClsid[] = "{C4AD79BE-E60A-4B2F-8F1C-551172BD8C75}";
const char kBlockClsid[] = "{4D3B13BA-7E05-427C-BF1F-EA0B341D5DC2}";
const char kLibId[] = "{4108E8C3-30D4-4911-B1B4-387509A2840A}";
const DWORD kHklm = 0x80000002u;
const ULONG kBlockSizeTag = PR_MBSBLOCKSIZE;  // a number the scanning service publishes

std::string Hkcr(const std::string& key, const std::string& value = "")
{
    return testkit::GetString(key, value, "<missing>", HKEY_CLASSES_ROOT);
}

bool HkcrExists(const std::string& key)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

int RunServer(const std::string& args)
{
    return int(testkit::RunCaptured("\"" + testkit::BinDir() + "MarloCfg.exe\" " + args).exitCode);
}

DWORD ServerProcessId()
{
    DWORD id = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
        if (_stricmp(pe.szExeFile, "MarloCfg.exe") == 0) id = pe.th32ProcessID;
    CloseHandle(snap);
    return id;
}

using marlotest::Wide;

std::string Narrow(BSTR b) { return b ? std::string(CString(b)) : std::string("<null>"); }

class PolicyServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The proxies, as the installation registers them; then the server's own registration.
        ASSERT_TRUE(marlotest::RegisterPolicyServer());
    }
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }

    ICVXConfigWrapper* NewWrapper()
    {
        ICVXConfigWrapper* w = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_CVXConfigWrapper, nullptr, CLSCTX_LOCAL_SERVER, IID_ICVXConfigWrapper,
                                   reinterpret_cast<void**>(&w)),
                  S_OK);
        return w;
    }
};

}  // namespace

TEST_F(PolicyServer, RegistersAndUnregistersItsLayout)
{
    const std::string module = testkit::BinDir() + "MarloCfg.exe";
    EXPECT_EQ(Hkcr(std::string("AppID\\") + kAppId), "MarloCfg");
    EXPECT_EQ(Hkcr("AppID\\MarloCfg.EXE", "AppID"), kAppId);
    struct Class {
        const char* name;
        const char* clsid;
    } classes[] = {{"CVXConfigWrapper", kWrapperClsid}, {"CVXConfigMemBlock", kBlockClsid}};
    for (const Class& c : classes) {
        const std::string progId = std::string("MarloCfg.") + c.name, display = std::string(c.name) + " Class";
        const std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(Hkcr(progId + ".1"), display);
        EXPECT_EQ(Hkcr(progId + ".1\\CLSID"), c.clsid);
        EXPECT_EQ(Hkcr(progId), display);
        EXPECT_EQ(Hkcr(progId + "\\CLSID"), c.clsid);
        EXPECT_EQ(Hkcr(progId + "\\CurVer"), progId + ".1");
        EXPECT_EQ(Hkcr(key), display);
        EXPECT_EQ(Hkcr(key + "\\ProgID"), progId + ".1");
        EXPECT_EQ(Hkcr(key + "\\VersionIndependentProgID"), progId);
        EXPECT_EQ(_stricmp(Hkcr(key + "\\LocalServer32").c_str(), module.c_str()), 0) << Hkcr(key + "\\LocalServer32");
        EXPECT_EQ(Hkcr(key, "AppID"), kAppId);
        EXPECT_EQ(Hkcr(key, "TypeLib"), kLibId);
    }
    EXPECT_EQ(Hkcr(std::string("TypeLib\\") + kLibId + "\\1.0"), "MarloCfg 1.0 Type Library");

    ASSERT_EQ(RunServer("/UnregServer"), 0);
    EXPECT_FALSE(HkcrExists(std::string("CLSID\\") + kWrapperClsid));
    EXPECT_FALSE(HkcrExists("MarloCfg.CVXConfigWrapper"));
    EXPECT_FALSE(HkcrExists(std::string("AppID\\") + kAppId));
    EXPECT_FALSE(HkcrExists(std::string("TypeLib\\") + kLibId));
    EXPECT_TRUE(HkcrExists("AppID"));
    EXPECT_TRUE(HkcrExists("CLSID"));
    // A word that does not end the command line is no switch: the program
    // runs as a server instead, and one that never served an object stays.
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = "\"" + module + "\" /RegServer /x";
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 3000), DWORD(WAIT_TIMEOUT));
    EXPECT_FALSE(HkcrExists(std::string("CLSID\\") + kWrapperClsid));
    // Ended through its message loop, so it revokes its class objects (a
    // killed one would stay registered with COM under Wine).
    EXPECT_TRUE(testkit::WaitUntil([&] { return PostThreadMessageA(pi.dwThreadId, WM_QUIT, 0, 0) != FALSE; }, 30000, 50));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(RunServer("-regserver"), 0);
    EXPECT_EQ(Hkcr(std::string("CLSID\\") + kWrapperClsid + "\\ProgID"), "MarloCfg.CVXConfigWrapper.1");
}

TEST_F(PolicyServer, RegistryMethodsReachOnlyTheProductsKeysForAdmittedCallers)
{
    ICVXConfigWrapper* w = NewWrapper();
    ASSERT_TRUE(w);
    Wide product(CVX_PRODUCT_KEY), name("PolicyTest"), empty(""), run("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    // No Init needed; the values written are there for this process.
    EXPECT_EQ(w->SetRegDWORDValue(kHklm, product.get(), name.get(), 77, 1), S_OK);
    EXPECT_EQ(testkit::GetDword(CVX_PRODUCT_KEY, "PolicyTest"), 77u);
    DWORD v = 0;
    EXPECT_EQ(w->GetRegDWORDValue(kHklm, product.get(), name.get(), &v), S_OK);
    EXPECT_EQ(v, 77u);
    Wide text("C:\\Corvane");
    EXPECT_EQ(w->SetRegSTRINGValue(kHklm, product.get(), name.get(), text.get(), 1), S_OK);
    BSTR b = nullptr;
    EXPECT_EQ(w->GetRegSTRINGValue(kHklm, product.get(), name.get(), &b), S_OK);
    EXPECT_EQ(Narrow(b), "C:\\Corvane");
    SysFreeString(b);
    BYTE bytes[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(w->SetRegBINARYValue(kHklm, product.get(), name.get(), bytes, 5, 1), S_OK);
    BYTE back[8] = {};
    DWORD cb = 4;
    EXPECT_EQ(w->GetRegBINARYValue(kHklm, product.get(), name.get(), back, &cb), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(cb, 0u);
    cb = sizeof back;
    EXPECT_EQ(w->GetRegBINARYValue(kHklm, product.get(), name.get(), back, &cb), S_OK);
    EXPECT_EQ(cb, 5u);
    EXPECT_EQ(memcmp(back, bytes, 5), 0);
    EXPECT_EQ(w->DeleteRegValue(kHklm, product.get(), name.get()), S_OK);
    EXPECT_EQ(w->GetRegDWORDValue(kHklm, product.get(), name.get(), &v), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(w->SetRegDWORDValue(kHklm, product.get(), empty.get(), 1, 1), E_INVALIDARG);

    // Other keys and roots are refused, whatever the call.
    EXPECT_EQ(w->SetRegSTRINGValue(kHklm, run.get(), name.get(), text.get(), 1), E_ACCESSDENIED);
    EXPECT_EQ(w->GetRegDWORDValue(0x80000001u, product.get(), name.get(), &v), E_ACCESSDENIED);
    EXPECT_FALSE(testkit::HasValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "PolicyTest"));

    // A caller the AppID's access permission does not admit (here: only the
    // local system may call) is refused too.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG cbSd = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("O:BAG:BAD:(A;;0x3;;;SY)", SDDL_REVISION_1, &sd, &cbSd));
    HKEY app;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, (std::string("AppID\\") + kAppId).c_str(), 0, KEY_ALL_ACCESS, &app), 0);
    ASSERT_EQ(RegSetValueExA(app, "AccessPermission", 0, REG_BINARY, static_cast<BYTE*>(sd), cbSd), 0);
    LocalFree(sd);
    EXPECT_EQ(w->SetRegDWORDValue(kHklm, product.get(), name.get(), 78, 1), E_ACCESSDENIED);
    EXPECT_FALSE(testkit::HasValue(CVX_PRODUCT_KEY, "PolicyTest"));
    RegDeleteValueA(app, "AccessPermission");
    RegCloseKey(app);
    EXPECT_EQ(w->SetRegDWORDValue(kHklm, product.get(), name.get(), 79, 1), S_OK);
    w->Release();
}

// With the directory stopped, Init fails, the wrapper stays without a
// configuration, and the directory's failure is reported as the server's
// error event.
TEST_F(PolicyServer, InitWithoutTheDirectoryFailsAndReportsIt)
{
    ASSERT_EQ(testkit::ServiceState("MSExchangeDS"), DWORD(SERVICE_STOPPED));
    ICVXConfigWrapper* w = NewWrapper();
    ASSERT_TRUE(w);
    EXPECT_TRUE(FAILED(w->Init()));
    DWORD dw = 1;
    EXPECT_EQ(w->GetDWORDProperty(PR_MBSBLOCKSIZE, &dw), E_UNEXPECTED);
    w->Release();
    std::vector<cvx::eventlog::EventRecord> events;
    ASSERT_EQ(cvx::eventlog::ReadSource(u"AVMarloConfig", events), 0u);
    ASSERT_FALSE(events.empty());
    const auto& e = events.front();
    EXPECT_EQ(e.eventId, 0xC0000BD2u);
    EXPECT_EQ(e.eventType, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(e.strings.size(), 4u);
    EXPECT_EQ(e.strings[2].rfind(u"0x", 0), 0u);
}

TEST_F(PolicyServer, ClientReadsWritesSavesAndTheServerLeavesWhenIdle)
{
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeIS"));
    // This test plays the scanning service's mailslot.
    HANDLE slot = CreateMailslotA("\\\\.\\mailslot\\TRSKUPDATE", 0, 60000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);

    ICVXConfigWrapper* w = NewWrapper();
    ASSERT_TRUE(w);
    DWORD dw = 1;
    EXPECT_EQ(w->GetDWORDProperty(kBlockSizeTag, &dw), E_UNEXPECTED);
    EXPECT_EQ(dw, 0u);
    Wide servers("ftp.one||ftp.two|");
    EXPECT_EQ(w->SetServerList(servers.get()), E_POINTER);
    IPersistMemory* block = nullptr;
    EXPECT_EQ(w->GetServerList(&block), E_UNEXPECTED);
    EXPECT_EQ(w->SaveConfig(), E_UNEXPECTED);

    ASSERT_EQ(w->Init(), S_OK);
    EXPECT_EQ(w->SetDWORDProperty(kBlockSizeTag, 4321), S_OK);
    EXPECT_EQ(w->GetDWORDProperty(kBlockSizeTag, &dw), S_OK);
    EXPECT_EQ(dw, 4321u);
    EXPECT_EQ(w->GetDWORDProperty(0x7FFF0003, &dw), E_FAIL);
    Wide logPath("<SYSTEM_DRIVE>\\Logs");
    EXPECT_EQ(w->SetStringProperty(0x004E001E, logPath.get()), S_OK);
    BSTR b = nullptr;
    EXPECT_EQ(w->GetStringProperty(0x004E001E, &b), S_OK);
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_EQ(Narrow(b), "\\\\" + testkit::ComputerName() + "\\" + system[0] + "$\\Logs");
    SysFreeString(b);

    // Lists go in as '|'-joined texts and come back as images.
    ASSERT_EQ(w->SetServerList(servers.get()), S_OK);
    ASSERT_EQ(w->GetServerList(&block), S_OK);
    ULONG cb = 0;
    ASSERT_EQ(block->GetSizeMax(&cb), S_OK);
    std::string image(cb, '\0');
    ASSERT_EQ(block->Save(image.data(), FALSE, cb), S_OK);
    EXPECT_EQ(image, std::string("\x02\x00\x07" "ftp.one\x07" "ftp.two", 18));
    block->Release();
    Wide names("Alice Example|Nobody Here|Bob Example");
    ASSERT_EQ(w->SetNotifyList(names.get()), S_OK);
    ASSERT_EQ(w->GetNotifyList(&block), S_OK);
    CObList notify;
    ASSERT_EQ(ReadListFromMemBlock(block, notify), S_OK);
    block->Release();
    ASSERT_EQ(notify.GetCount(), 2);  // the name that does not resolve is skipped
    auto* alice = static_cast<CNotifyObject*>(notify.GetHead());
    EXPECT_EQ(std::string(alice->GetDisplayName()), "Alice Example");
    EXPECT_EQ(std::string(alice->GetOrgSite()), "Corvane\\Lab");
    EXPECT_EQ(std::string(static_cast<CNotifyObject*>(notify.GetTail())->GetDisplayName()), "Bob Example");
    while (!notify.IsEmpty()) delete notify.RemoveHead();

    // Scan targets: mailboxes by name, public folders by path; a path whose
    // macro is unknown fails the whole list and leaves it as it was.
    Wide none(""), mailboxes("Alice Example|Nobody Here"), badFolder("<NO_SUCH>\\a"),
        folders("<PUBLIC_FOLDERS>*|<PUBLIC_FOLDERS>\\No Such Folder");
    ASSERT_EQ(w->SetOnDemandObjectList(folders.get(), mailboxes.get()), S_OK);
    EXPECT_EQ(w->SetOnDemandObjectList(badFolder.get(), none.get()), E_UNEXPECTED);
    EXPECT_EQ(w->SetOnDemandObjectList(nullptr, none.get()), E_INVALIDARG);
    ASSERT_EQ(w->GetOnDemandObjectList(&block), S_OK);
    CObList targets;
    ASSERT_EQ(ReadListFromMemBlock(block, targets), S_OK);
    block->Release();
    ASSERT_EQ(targets.GetCount(), 2);
    auto* tree = static_cast<CScanObject*>(targets.GetHead());
    EXPECT_EQ(tree->m_nType, 3);
    EXPECT_EQ(tree->m_bSubFolders, 1u);
    EXPECT_GT(tree->m_cbEntryID, 0u);
    auto* mailbox = static_cast<CScanObject*>(targets.GetTail());
    EXPECT_EQ(std::string(mailbox->m_strName), "Alice Example");
    EXPECT_EQ(mailbox->m_nType, 6);
    EXPECT_EQ(mailbox->m_bSubFolders, 1u);
    // The store's name for the IPM subtree itself, then '\' and the (empty) rest of the path.
    EXPECT_EQ(std::string(tree->m_strName), "Public Folders\\");
    while (!targets.IsEmpty()) delete targets.RemoveHead();

    // Type 1: the administration extension's file version, from ConfigDir\i386
    // (any DLL of the build stands in for it here).
    const std::string configDir = testkit::NewFolder("config");
    CreateDirectoryA((configDir + "i386").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "MarloCfgPS.dll").c_str(), (configDir + "i386\\ZytSAdm.dll").c_str(), FALSE));
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", configDir));
    ASSERT_EQ(w->GetVersionInfo(1, &b), S_OK);
    EXPECT_EQ(Narrow(b), "5.5.0.0");
    SysFreeString(b);
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", configDir + "none"));
    EXPECT_EQ(w->GetVersionInfo(1, &b), E_UNEXPECTED);

    // Without "Mode" the store is left alone.
    testkit::DeleteValue(CVX_PRODUCT_KEY, "Mode");
    EXPECT_EQ(w->StartMSStore(), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(testkit::ServiceState("MSExchangeIS"), DWORD(SERVICE_RUNNING));

    // The save tells the scanning service: "UPDATE<tick count>" and its zero.
    ASSERT_EQ(w->SaveConfig(), S_OK);
    std::string message(512, '\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(slot, message.data(), DWORD(message.size()), &got, nullptr));
    message.resize(got);
    EXPECT_TRUE(std::regex_match(message, std::regex(std::string("UPDATE<-?[0-9]+>") + '\0'))) << message;
    w->Release();

    // A second wrapper finds what the first saved.
    w = NewWrapper();
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Init(), S_OK);
    EXPECT_EQ(w->GetDWORDProperty(kBlockSizeTag, &dw), S_OK);
    EXPECT_EQ(dw, 4321u);
    ASSERT_EQ(w->GetServerList(&block), S_OK);
    CStringList back;
    ASSERT_EQ(ReadListFromMemBlock(block, back), S_OK);
    EXPECT_EQ(back.GetCount(), 2);
    // The block holds the server up after the wrapper has gone.
    w->Release();
    const DWORD pid = ServerProcessId();
    ASSERT_NE(pid, 0u);
    HANDLE proc = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_TRUE(proc);
    block->Release();
    const DWORD released = GetTickCount();
    ASSERT_EQ(WaitForSingleObject(proc, 60000), WAIT_OBJECT_0);
    EXPECT_GE(GetTickCount() - released, 4500u);  // 5 s of quiet, then the process ends
    DWORD code = 1;
    GetExitCodeProcess(proc, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(proc);
    CloseHandle(slot);
}

namespace {

// The agent's side of the property callback: values by key.
std::map<std::string, std::string> g_agentStrings;
std::map<std::string, ULONG> g_agentNumbers;

ULONG WINAPI AgentCallback(ULONG ulContext, LPCSTR, LPCSTR pszKey, void* pData, ULONG ulType, ULONG_PTR ulSize)
{
    if (ulContext != 42) return 0;
    // Reads pass the address of the capacity; writes the byte count.
    const bool read = ulSize > 0xFFFF;
    if (ulType == MARLO_AGENT_DWORD) {
        if (!read) {
            g_agentNumbers[pszKey] = *static_cast<ULONG*>(pData);
            return 1;
        }
        auto it = g_agentNumbers.find(pszKey);
        if (it == g_agentNumbers.end()) return 0;
        *static_cast<ULONG*>(pData) = it->second;
        return 1;
    }
    if (!read) {
        g_agentStrings[pszKey].assign(static_cast<const char*>(pData), ulSize - 1);
        return 1;
    }
    auto* pcb = reinterpret_cast<ULONG*>(ulSize);
    auto it = g_agentStrings.find(pszKey);
    if (it == g_agentStrings.end()) {
        *pcb = 0;
        return 0;
    }
    const ULONG capacity = *pcb;
    *pcb = ULONG(it->second.size() + 1);
    if (capacity < it->second.size() + 1) return 0;
    memcpy(pData, it->second.c_str(), it->second.size() + 1);
    return 1;
}

}  // namespace

// The plug-in's access over the real server: properties to the agent and
// back, registry values both ways, and an absent agent value that leaves
// the registry as it was.
TEST_F(PolicyServer, PluginAccessCopiesBetweenAgentServerAndRegistry)
{
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeIS"));
    CMARLOConfig cfg;
    ASSERT_EQ(cfg.Init(), S_OK);
    ICVXConfigWrapper* first = cfg.m_pICVXConfigWrapper;
    first->AddRef();
    ASSERT_EQ(cfg.Init(), S_OK);  // a second Init lets the first wrapper go
    EXPECT_NE(cfg.m_pICVXConfigWrapper, first);
    EXPECT_EQ(first->Release(), 0u);

    g_agentNumbers["dwSize"] = 2468;
    EXPECT_EQ(cfg.CopyAgentDWORDToProperty(42, AgentCallback, PR_MBSBLOCKSIZE, "General", "dwSize"), S_OK);
    EXPECT_EQ(cfg.CopyDWORDPropertyToAgent(42, AgentCallback, PR_MBSBLOCKSIZE, "General", "dwBack"), S_OK);
    EXPECT_EQ(g_agentNumbers["dwBack"], 2468u);
    g_agentStrings["szPath"] = "C:\\Quarantine";
    EXPECT_EQ(cfg.CopyAgentStringToProperty(42, AgentCallback, 0x0006001E, "General", "szPath"), S_OK);
    EXPECT_EQ(cfg.CopyStringPropertyToAgent(42, AgentCallback, 0x0006001E, "General", "szPathBack"), S_OK);
    EXPECT_EQ(g_agentStrings["szPathBack"], "C:\\Quarantine");
    // An empty server text is not sent.
    EXPECT_EQ(cfg.WriteCVXStringProperty(0x0006001E, ""), S_OK);
    EXPECT_EQ(cfg.CopyStringPropertyToAgent(42, AgentCallback, 0x0006001E, "General", "szEmpty"), S_OK);
    EXPECT_EQ(g_agentStrings.count("szEmpty"), 0u);

    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "PolicyText", "old"));
    EXPECT_EQ(cfg.CopyAgentStringToRegValue(42, AgentCallback, CVX_PRODUCT_KEY, "PolicyText", "General", "szNone"),
              S_FALSE);
    EXPECT_EQ(testkit::GetString(CVX_PRODUCT_KEY, "PolicyText"), "old");
    g_agentStrings["szNew"] = "new";
    EXPECT_EQ(cfg.CopyAgentStringToRegValue(42, AgentCallback, CVX_PRODUCT_KEY, "PolicyText", "General", "szNew"), S_OK);
    EXPECT_EQ(testkit::GetString(CVX_PRODUCT_KEY, "PolicyText"), "new");
    EXPECT_EQ(cfg.CopyRegSTRINGValueToAgent(42, AgentCallback, CVX_PRODUCT_KEY, "PolicyText", "General", "szReg"), S_OK);
    EXPECT_EQ(g_agentStrings["szReg"], "new");
    // A value that cannot be read sends nothing; a key outside the product's is refused.
    EXPECT_EQ(cfg.CopyRegDWORDValueToAgent(42, AgentCallback, CVX_PRODUCT_KEY, "NoSuchValue", "General", "dwReg"), S_OK);
    EXPECT_EQ(g_agentNumbers.count("dwReg"), 0u);
    EXPECT_EQ(cfg.CopyAgentDWORDToRegValue(42, AgentCallback, "SOFTWARE\\Elsewhere", "V", "General", "dwSize"),
              E_ACCESSDENIED);
    EXPECT_EQ(cfg.CopyRegDWORDValueToAgent(42, AgentCallback, nullptr, "V", "General", "dwReg"), E_POINTER);
}
