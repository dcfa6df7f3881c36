// The policy server's task wrapper under Wine, used from this process as the
// plug-in uses it: a scan task starts the scanner stand-in from ConfigDir's
// i386 folder with the switch string of its settings, an update task sets
// "Silent" and starts the update program; both are followed and stopped by
// their cookies, which only the server's own tasks are.
#include "CredentialKey.h"
#include "CyclicXorCodec.h"
#include "MARLOConfig.h"
#include "MARLOTasks.h"
#include "MarloCfg.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "MarloTestKit.h"
#include "TestKit.h"
#include "UpdateKey.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The machine root as the number that the wrapper's registry methods take in place of a handle.
const DWORD kHklm = 0x80000002u;

using marlotest::WindowsFile;
using marlotest::Wide;

// Registers the server and finds the task programs once for the group, and opens COM anew for each
// test. The tests share the server and the registry, so each one stops its tasks, frees their
// cookies and releases its wrappers before COM is closed again.
class TaskServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(marlotest::RegisterPolicyServer());
        s_programs = marlotest::TaskPrograms();
        ASSERT_FALSE(s_programs.empty());
        // The scanner's tasks hold before their scan until stopped, so they are seen running.
        ASSERT_TRUE(testkit::SetDword("SOFTWARE\\Torvane\\Brelm", "TestPauseAtStart", 1));
    }
    // S_OK is required, not just success: S_FALSE would mean that COM was still open on this
    // thread from an earlier test.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // Asks for a local server only, so the calls cross into the server's process as the plug-in's
    // do. The caller releases the wrapper; null comes back when it could not be created, so the
    // tests check it before use.
    ICVXTaskWrapper* NewWrapper()
    {
        ICVXTaskWrapper* w = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_CVXTaskWrapper, nullptr, CLSCTX_LOCAL_SERVER, IID_ICVXTaskWrapper,
                                   reinterpret_cast<void**>(&w)),
                  S_OK);
        if (w) EXPECT_EQ(w->Init(0), S_OK);
        return w;
    }

    static std::string s_programs;
};

std::string TaskServer::s_programs;

}  // namespace

TEST_F(TaskServer, ScanTaskRunsTheScannerWithItsSwitchesAndStopsByItsCookieOnly)
{
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\BrelmRan");
    ASSERT_TRUE(ran);
    // Removes the lines of earlier runs, as the whole file is compared below.
    DeleteFileA(WindowsFile("Brelm.runs").c_str());
    ICVXTaskWrapper* w = NewWrapper();
    ASSERT_TRUE(w);
    // One byte longer than the valid 316, so that the call with size 317 still passes memory that
    // exists.
    std::vector<BYTE> block(317, 0);
    memcpy(block.data(), "Admin", 6);
    const DWORD dwSelection = 1, dwOptions = 0x1, dwSubjectFilter = 1;
    memcpy(block.data() + 268, &dwSelection, 4);
    memcpy(block.data() + 272, &dwOptions, 4);
    memcpy(block.data() + 300, &dwSubjectFilter, 4);
    // The plug-in joins the folders and the mailboxes with a comma.
    Wide objects("<CORVANE_INSTALLED_DIR>\\Mail,Sales"), extensions(""), subjects("Win now"), quoted("say \"hi\""),
        split("Invoice, May");
    // A value that is no result, to show that a refused start sets the cookie to 0.
    DWORD cookie = 7;
    // The size must be exactly 316: one byte less and one byte more are both refused before
    // anything is started.
    for (DWORD size : {315u, 317u}) {
        EXPECT_EQ(w->StartODTask(block.data(), size, objects.get(), extensions.get(), subjects.get(), &cookie),
                  E_INVALIDARG);
        EXPECT_EQ(cookie, 0u);
    }
    // A subject line that would end its switch never reaches the command line.
    EXPECT_EQ(w->StartODTask(block.data(), 316, objects.get(), extensions.get(), quoted.get(), &cookie), E_INVALIDARG);
    // Nor does one that the scanner would split in two.
    EXPECT_EQ(w->StartODTask(block.data(), 316, objects.get(), extensions.get(), split.get(), &cookie), E_INVALIDARG);
    ASSERT_EQ(w->StartODTask(block.data(), 316, objects.get(), extensions.get(), subjects.get(), &cookie), S_OK);
    ASSERT_NE(cookie, 0u);
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    // The program folder ends in "\i386\", which is 6 characters. Without them it is the
    // configuration folder, the text that the macro in the object list expands to.
    const std::string configDir = s_programs.substr(0, s_programs.size() - 6);
    EXPECT_EQ(testkit::ReadWholeFile(WindowsFile("Brelm.runs")),
              "ran\t/NOGUI /TYPE=MANUAL /APPID=ALONE /HEUR /OVF=CQA /ADMIN=\"Admin\" /WHAT=SEL /LIST=\"" +
                  configDir + "\\Mail,Sales\" /SUBJLIST=\"Win now\" /OVFM=CQA \r\n");
    DWORD status = 7;
    EXPECT_EQ(w->GetTaskStatus(cookie, &status), S_OK);
    // Status 0 means that the task is still running. It can be seen here because the scanner holds
    // at its start until it is stopped.
    EXPECT_EQ(status, 0u);
    DWORD second = 0;
    // One scan at a time: a second start with the same valid settings is refused while the first
    // is running.
    EXPECT_EQ(w->StartODTask(block.data(), 316, objects.get(), extensions.get(), subjects.get(), &second),
              E_ACCESSDENIED);

    // Another wrapper, as the plug-in makes one per call: it knows the task
    // by its cookie, and refuses a process the server did not start.
    ICVXTaskWrapper* other = NewWrapper();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->StopTask(GetCurrentProcessId()), E_INVALIDARG);
    EXPECT_EQ(other->StopTask(cookie), S_OK);
    // A stopped task stays known, with status 0xFFFFFFFF, until its cookie is freed. After that
    // the same cookie is an invalid argument, so the status must be read before FreeCookie.
    EXPECT_EQ(other->GetTaskStatus(cookie, &status), S_OK);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(other->FreeCookie(cookie), S_OK);
    EXPECT_EQ(other->StopTask(cookie), E_INVALIDARG);
    other->Release();
    w->Release();
    CloseHandle(ran);
}

TEST_F(TaskServer, UpdateTaskSetsSilentAndRunsTheUpdateProgramUntilStopped)
{
    // Set to 0 first, so that the 1 found later can only come from the task.
    ASSERT_TRUE(testkit::SetDword(CVX_UPDATE_KEY, "Silent", 0));
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\Vomex32Ran");
    // Created unset and never set in this test, so the update program has to be ended through
    // StopTask.
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, "Local\\Vomex32Hold");
    ASSERT_TRUE(ran && hold);
    ICVXTaskWrapper* w = NewWrapper();
    ASSERT_TRUE(w);
    std::vector<BYTE> block(1844, 0);
    DWORD cookie = 7;
    // The settings block of an update has a fixed size of 1844 bytes; one byte less is refused and
    // the cookie is cleared.
    EXPECT_EQ(w->StartDATTask(block.data(), 1843, nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    ASSERT_EQ(w->StartDATTask(block.data(), 1844, nullptr, &cookie), S_OK);
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    // Read after the program has signalled, when the start is certain to have gone through.
    EXPECT_EQ(testkit::GetDword(CVX_UPDATE_KEY, "Silent"), 1u);
    DWORD status = 7;
    EXPECT_EQ(w->GetTaskStatus(cookie, &status), S_OK);
    EXPECT_EQ(status, 0u);
    DWORD second = 0;
    EXPECT_EQ(w->StartDATTask(block.data(), 1844, nullptr, &second), E_ACCESSDENIED);
    // The plug-in writes the update settings through the task wrapper.
    Wide key(CVX_UPDATE_KEY), name("Source"), value("W");
    EXPECT_EQ(w->SetRegSTRINGValue(kHklm, key.get(), name.get(), value.get(), 1), S_OK);
    EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, "Source"), "W");

    EXPECT_EQ(w->StopTask(cookie), S_OK);
    EXPECT_EQ(w->GetTaskStatus(cookie, &status), S_OK);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(w->FreeCookie(cookie), S_OK);
    // The same call that was refused above succeeds once the first task is stopped and its cookie
    // freed.
    EXPECT_EQ(w->StartDATTask(block.data(), 1844, nullptr, &second), S_OK);
    // The first wait used up the count of the first run, so this one can be satisfied only by the
    // second start.
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(w->StopTask(second), S_OK);
    EXPECT_EQ(w->FreeCookie(second), S_OK);
    w->Release();
    CloseHandle(hold);
    CloseHandle(ran);
}

namespace {

// The agent's task settings, by "section/key": numbers and strings.
std::map<std::string, std::string> g_agentStrings;
// The callback gets no pointer to a test's own data, so its answers lie in globals. Each test that
// uses them assigns both maps anew and so does not depend on what an earlier one left.
std::map<std::string, ULONG> g_agentNumbers;

// Type 1 is a number, copied as 4 bytes with the size parameter ignored; everything else is read
// as a string, where that parameter is the address of a byte count. An unknown key returns 0 and
// leaves the count alone, which sets it apart from a buffer that is too small.
ULONG WINAPI AgentTasks(ULONG, ULONG, LPCSTR pszSection, LPCSTR pszKey, void* pData, ULONG ulType, ULONG_PTR ulSize)
{
    const std::string name = std::string(pszSection) + "/" + pszKey;
    ULONG* pcb = reinterpret_cast<ULONG*>(ulSize);
    if (ulType == 1) {
        auto it = g_agentNumbers.find(name);
        if (it == g_agentNumbers.end()) return 0;
        memcpy(pData, &it->second, 4);
        return 1;
    }
    auto it = g_agentStrings.find(name);
    if (it == g_agentStrings.end()) return 0;
    const ULONG need = ULONG(it->second.size() + 1);
    // The count includes the closing zero: "Sales" needs 6. With less room nothing is copied, the
    // needed size is stored, and the caller is expected to ask again with a buffer of that size.
    if (*pcb < need) {
        *pcb = need;
        return 0;
    }
    memcpy(pData, it->second.c_str(), need);
    *pcb = need;
    return 1;
}

}  // namespace

TEST_F(TaskServer, PluginStartsTheAgentsScanTaskAndFollowsItByCookie)
{
    // The settings that are 0 are written out as well, because a key missing from the map makes
    // the callback fail, and a failed read can end the task, as shown below with the subject
    // lines.
    g_agentNumbers = {{"ScheduleOnDemand_MB/nScanMBType", 4},          {"ScheduleOnDemand_MB/fSendODReport", 0},
                      {"ScheduleOnDemand_SO/fODFileHeuristics", 1},    {"ScheduleOnDemand_SO/fODFindAllMacros", 0},
                      {"ScheduleOnDemand_SO/fODMacroHeuristics", 0},   {"ScheduleOnDemand_SO/fODDeleteAllMacros", 0},
                      {"ScheduleOnDemand_SO/fODExpandArchives", 0},    {"ScheduleOnDemand_SO/fODExpandCompressed", 0},
                      {"ScheduleOnDemand_SO/fODScanMalicious", 1},     {"ScheduleOnDemand_SO/fODIgnoreJokes", 1},
                      {"ScheduleOnDemand_SO/nODScanFilesType", 0},     {"ScheduleOnDemand_SO/nODScanAction", 2},
                      {"ScheduleOnDemand_MS/fODMSBlockMessages", 1},   {"ScheduleOnDemand_MS/fODMSQuarantineMessages", 1},
                      {"ScheduleOnDemand_MS/fODMSScanMessageBodies", 0}, {"ScheduleOnDemand_MS/nODMSScanAction", 2}};
    g_agentStrings = {{"ScheduleOnDemand_MB/szODTaskNotify", "Admin"},
                      {"ScheduleOnDemand_MB/szFolders", "<CORVANE_INSTALLED_DIR>\\Mail"},
                      {"ScheduleOnDemand_MB/szMailboxes", "Sales"},
                      {"ScheduleOnDemand_SO/szODExtensions", ""},
                      {"ScheduleOnDemand_MS/szODMSSubjectLines", "Win now"}};
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\BrelmRan");
    ASSERT_TRUE(ran);
    DeleteFileA(WindowsFile("Brelm.runs").c_str());
    DWORD cookie = 0;
    {
        // A key the agent does not have ends the task before anything starts.
        CMARLOTasks tasks;
        ASSERT_EQ(tasks.Init(0), S_OK);
        // One key is taken out for the two failing calls and the whole map is put back afterwards,
        // so that the third call finds everything.
        auto saved = g_agentStrings;
        g_agentStrings.erase("ScheduleOnDemand_MS/szODMSSubjectLines");
        EXPECT_EQ(tasks.DoOnDemandTask(1, 2, AgentTasks, &cookie), E_UNEXPECTED);
        // The key is still missing here, yet the answer is E_POINTER: the cookie's address is
        // checked before the settings are read.
        EXPECT_EQ(tasks.DoOnDemandTask(1, 2, AgentTasks, nullptr), E_POINTER);
        g_agentStrings = saved;
        // The tasks object goes away at the end of this block while the scan keeps running in the
        // server. The cookie is all that is needed to reach it later.
        ASSERT_EQ(tasks.DoOnDemandTask(1, 2, AgentTasks, &cookie), S_OK);
    }
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    const std::string configDir = s_programs.substr(0, s_programs.size() - 6);
    EXPECT_EQ(testkit::ReadWholeFile(WindowsFile("Brelm.runs")),
              "ran\t/NOGUI /TYPE=MANUAL /APPID=ALONE /HEUR /OVF=CQA /ADMIN=\"Admin\" /WHAT=SEL /OPERATION=RESOLVE "
              "/LIST=\"" + configDir + "\\Mail,Sales\" /SUBJLIST=\"Win now\" /SUBJQTINE /OVFM=CQA \r\n");
    // Each later call with an object of its own, as the exports make them.
    DWORD status = 7;
    {
        CMARLOTasks tasks;
        ASSERT_EQ(tasks.Init(0), S_OK);
        EXPECT_EQ(tasks.GetTaskStatus(cookie, &status), S_OK);
        EXPECT_EQ(status, 0u);
    }
    {
        CMARLOTasks tasks;
        ASSERT_EQ(tasks.Init(0), S_OK);
        EXPECT_EQ(tasks.StopTask(cookie), S_OK);
    }
    {
        CMARLOTasks tasks;
        ASSERT_EQ(tasks.Init(0), S_OK);
        EXPECT_EQ(tasks.GetTaskStatus(cookie, &status), S_OK);
        EXPECT_EQ(status, 0xFFFFFFFFu);
        EXPECT_EQ(tasks.FreeCookie(cookie), S_OK);
        EXPECT_EQ(tasks.StopTask(cookie), E_INVALIDARG);
    }
    CMARLOTasks none;  // no wrapper
    // Without Init there is no wrapper to ask. The status is still set, from 0xFFFFFFFF back to 0,
    // the same number a running task gives, so a caller must look at the result before the status.
    EXPECT_EQ(none.GetTaskStatus(cookie, &status), E_UNEXPECTED);
    EXPECT_EQ(status, 0u);
    CloseHandle(ran);
}

TEST_F(TaskServer, PluginWritesTheAgentsUpdateSettingsAndStartsTheUpdate)
{
    // The agent's library: the test decoder (the text reversed).
    const std::string agent = testkit::NewFolder("agent");
    // The password setting arrives encoded and is decoded through this library, found under the
    // agent's registered folder. With the reversing decoder, "terces" must come out as "secret".
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "agent_decoder.dll").c_str(), (agent + "zytshr32.dll").c_str(), FALSE));
    ASSERT_TRUE(testkit::SetString(MARLO_AGENT_KEY, "Installed Path", agent));
    // These two values are filled beforehand to show that this kind of update leaves them alone;
    // both are expected unchanged in the table below.
    ASSERT_TRUE(testkit::SetString(CVX_UPDATE_KEY, "Authentication", "kept"));
    ASSERT_TRUE(testkit::SetString(CVX_UPDATE_KEY, "rda", "kept"));
    g_agentNumbers = {{"ScheduleDATUpdate/nUpdateMethodType", 1}, {"ScheduleDATUpdate/fInternetUseProxy", 1},
                      {"ScheduleDATUpdate/nInternetProxyPort", 8080}};
    g_agentStrings = {{"ScheduleDATUpdate/szInternetServer", "ftp.example"},
                      {"ScheduleDATUpdate/szInternetPath", "/dats"},
                      {"ScheduleDATUpdate/szInternetUser", "anon"},
                      {"ScheduleDATUpdate/szInternetPwd", "terces"},
                      {"ScheduleDATUpdate/szInternetProxyServer", "proxy"},
                      {"ScheduleDATUpdate/szRemoteDirectory", "\\\\srv\\dats"}};
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\Vomex32Ran");
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, "Local\\Vomex32Hold");
    ASSERT_TRUE(ran && hold);
    DWORD cookie = 0;
    {
        CMARLOTasks tasks;
        ASSERT_EQ(tasks.Init(0), S_OK);
        ASSERT_EQ(tasks.DoDATTask(1, 2, AgentTasks, &cookie), S_OK);
    }
    ASSERT_EQ(WaitForSingleObject(ran, testkit::kWaitMs), WAIT_OBJECT_0);
    // The registry names differ from the agent's: the server goes to "DBServer", the path to
    // "ScriptLoc" and the user to "asf". Method 1 is stored as the letter "O" in "Source".
    struct Value {
        const char* name;
        std::string text;
    } values[] = {{"Source", "O"},        {"DBServer", "ftp.example"}, {"ScriptLoc", "/dats"}, {"asf", "anon"},
                  {"Ftpproxy", "proxy"},  {"SourceDir", "\\\\srv\\dats"}, {"Authentication", "kept"}, {"rda", "kept"}};
    for (const Value& v : values) EXPECT_EQ(testkit::GetString(CVX_UPDATE_KEY, v.name), v.text) << v.name;
    EXPECT_EQ(testkit::GetDword(CVX_UPDATE_KEY, "Useproxy"), 1u);
    EXPECT_EQ(testkit::GetDword(CVX_UPDATE_KEY, "Ftpport"), 8080u);
    char password[128] = "";
    // The password is not stored as plain text: it is decoded from the agent's form, encoded with
    // the product's own key and written as base64. Reading it back with the same key checks both
    // steps; the buffer size limits what the decoder may write.
    CCyclicXorCodec(CVX_CREDENTIAL_KEY).DecodeBase64(testkit::GetString(CVX_UPDATE_KEY, "bsf").c_str(), password, sizeof password);
    EXPECT_STREQ(password, "secret");
    {
        CMARLOTasks tasks;
        ASSERT_EQ(tasks.Init(0), S_OK);
        EXPECT_EQ(tasks.StopTask(cookie), S_OK);
        EXPECT_EQ(tasks.FreeCookie(cookie), S_OK);
    }
    CloseHandle(hold);
    CloseHandle(ran);
}

// A task wrapper of this process, registered for in-process activation only:
// Init answers what the test says and counts its references.
class InprocTaskWrapper : public ICVXTaskWrapper, public IClassFactory {
public:
    HRESULT initResult = S_OK;
    // A plain count that deletes nothing at zero, since the object lives on the test's stack. The
    // test compares it with the value it had after registration.
    LONG refs = 0;
    STDMETHODIMP QueryInterface(REFIID iid, void** pp) override
    {
        // The class has two bases that each lead to IUnknown, so the cast chooses which one is
        // returned. IUnknown goes through the task wrapper side every time, which keeps the
        // object's identity the same for all callers.
        if (iid == IID_IClassFactory) *pp = static_cast<IClassFactory*>(this);
        else if (iid == IID_IUnknown || iid == IID_ICVXTaskWrapper) *pp = static_cast<ICVXTaskWrapper*>(this);
        else return *pp = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // The factory hands out itself, so every wrapper created in the test is this one object and
    // its count shows how many are held.
    STDMETHODIMP CreateInstance(IUnknown*, REFIID iid, void** pp) override { return QueryInterface(iid, pp); }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    STDMETHODIMP Init(LONG) override { return initResult; }
    STDMETHODIMP StartODTask(BYTE*, DWORD, LPWSTR, LPWSTR, LPWSTR, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP StartDATTask(BYTE*, DWORD, LPWSTR, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP FreeCookie(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetTaskStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP StopTask(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetRegDWORDValue(DWORD, LPWSTR, LPWSTR, DWORD, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetRegSTRINGValue(DWORD, LPWSTR, LPWSTR, LPWSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetRegBINARYValue(DWORD, LPWSTR, LPWSTR, BYTE*, DWORD, LONG) override { return E_NOTIMPL; }
};

TEST(PluginTasks, InitTakesAnInProcessWrapperAndKeepsItWhenItsInitFails)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    InprocTaskWrapper fake;
    DWORD reg = 0;
    // Registered for activation within the process only, so a wrapper is found here if the
    // plug-in's object asks for an in-process one.
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_CVXTaskWrapper, static_cast<IClassFactory*>(&fake),
                                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &reg));
    // The registration holds references of its own, so the checks look at the difference from this
    // number and not at the count itself.
    const LONG base = fake.refs;
    // S_FALSE from the wrapper is reported as S_OK. An error is passed on as it is, but the
    // wrapper is kept all the same, so one reference is held in each of the three cases.
    const struct {
        HRESULT init, result;
        LONG held;  // references the tasks object keeps
    } cases[] = {{S_OK, S_OK, 1}, {S_FALSE, S_OK, 1}, {E_ACCESSDENIED, E_ACCESSDENIED, 1}};
    for (const auto& c : cases) {
        fake.initResult = c.init;
        {
            CMARLOTasks tasks;
            EXPECT_EQ(c.result, tasks.Init(0)) << std::hex << c.init;
            EXPECT_EQ(base + c.held, fake.refs) << std::hex << c.init;
            // A second Init creates another wrapper. If the earlier one were not released, the
            // count would be two above the base here.
            EXPECT_EQ(c.result, tasks.Init(0)) << "again, " << std::hex << c.init;  // the first wrapper let go
            EXPECT_EQ(base + c.held, fake.refs) << std::hex << c.init;
        }
        // The tasks object has been destroyed at this point and must have given back its
        // reference, after a failed Init as well.
        EXPECT_EQ(base, fake.refs) << std::hex << c.init;
    }
    // COM has to let go of the object before it leaves the stack, and the registration must end
    // before COM is closed on this thread.
    CoRevokeClassObject(reg);
    CoUninitialize();
}
