// QuilseCtrl on the stand-in server, through Wine's service manager: the
// program installs its two services, the pre service swaps the shim in
// before each start of the store (which then scans through it), the post
// service runs with the store, both stop with it, and "-remove" leaves the
// store with its own library. A shim whose list lacks the installed
// "Ese.Dll" is left where it is.
#include "BsCaller.h"
#include "ClusterManager.h"
#include "ManageESE.h"
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "StoreControl.h"
#include "../../../platform/exchange/store/testkit/StoreTestKit.h"
#include "../../../shared/tests/StoreTestKit.h"

#include <ExchangeNames.h>

#include <aclapi.h>

#include <cstring>
#include <string>
#include <vector>

using namespace storetest;

namespace {

const char kProgramFolder[] = "C:\\Program Files\\Corvane";
const char kEseShimKey[] = CVX_ESE_KEY;
const char kPre[] = "QuilseSvcPre";
const char kPost[] = "QuilseSvcPost";
const char kStore[] = "MSExchangeIS";
const char kPreEvent[] = "AV ESE Pre Service Stop Event";
const char kPostEvent[] = "AV ESE Post Service Stop Event";
const char kRecipient[] = "ctrl@corp.test";

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The shim's key exists only while the shim is loaded in the store.
bool ShimLoaded()
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEseShimKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The program's exit code and console output (line ends as "\n").
std::pair<unsigned long, std::string> Ctrl(const std::string& args)
{
    auto r = storekit::RunTool("\"" + std::string(kProgramFolder) + "\\i386\\QuilseCtrl.exe\" " + args);
    std::erase(r.second, '\r');
    return r;
}

std::vector<std::string> ShimFiles()
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((SystemFolder() + "Quilse*.dll").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    do out.push_back(fd.cFileName);
    while (FindNextFileA(f, &fd));
    FindClose(f);
    return out;
}

void PutShim(const std::string& built)
{
    for (const std::string& f : ShimFiles()) DeleteFileA((SystemFolder() + f).c_str());
    ASSERT_TRUE(CopyFileA((BinFolder() + built).c_str(), (SystemFolder() + "Quilse1.dll").c_str(), FALSE));
}

// The product's trace files of this test (the swap service's among them).
std::string Traces(const std::string& folder)
{
    std::string all;
    for (const std::string& f : diagtest::FilesIn(folder, "*")) all += diagtest::ReadFile(folder + "\\" + f);
    return all;
}

// Waits, bounded, until a trace line holds the text.
bool WaitForTrace(const std::string& folder, const std::string& text, DWORD timeoutMs = testkit::kWaitMs)
{
    return testkit::WaitUntil([&] { return Traces(folder).find(text) != std::string::npos; }, timeoutMs, 50);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Stops the store with its dependents as the product does; that waits for
// the pre service as well.
void StopStore()
{
    ASSERT_EQ(AvVersions_StopStoreService(nullptr, nullptr), S_OK);
    EXPECT_EQ(State(kStore), DWORD(SERVICE_STOPPED));
    EXPECT_TRUE(WaitState(kPost, SERVICE_STOPPED));
    EXPECT_TRUE(WaitState(kPre, SERVICE_STOPPED));
}

// The SIDs of the event's access list, as "SY" and "BA" where they are those.
std::vector<std::string> EventAccess(const char* name)
{
    std::vector<std::string> out;
    HANDLE h = OpenEventA(READ_CONTROL, FALSE, name);
    if (!h) return {"cannot open: " + std::to_string(GetLastError())};
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
        ERROR_SUCCESS) {
        CloseHandle(h);
        return {"no security"};
    }
    BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
    DWORD cb = sizeof system;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &cb);
    cb = sizeof admins;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &cb);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        PSID sid = &ace->SidStart;
        std::string kind = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "(not allowed) ";
        out.push_back(kind + (EqualSid(sid, system) ? "SY" : EqualSid(sid, admins) ? "BA" : "other"));
    }
    if (!dacl) out.push_back("null DACL");
    LocalFree(sd);
    CloseHandle(h);
    return out;
}

// The product's scan DLLs in an install folder named by the Pestscan key,
// the scanning service's block set to block a subject through the shim.
struct ProductScan {
    std::string install;
    HANDLE map = nullptr, running = nullptr;
    VSCONFIG* block = nullptr;
    void Install()
    {
        install = BsMakeInstallFolder("quilse-ctrl-install");
        ASSERT_TRUE(CopyFileA((BinFolder() + "CvxVS.dll").c_str(), (install + "CvxVS.dll").c_str(), FALSE));
        BOOL existed;
        DWORD error;
        block = OpenVsConfig(&map, &existed, &error);
        ASSERT_TRUE(block) << error;
        block->MsgScanMethod = VSMETHOD_ESE;
        block->BodyScan = 0x400000;
        block->Actions = VSACT_QM;
        std::strcpy(block->QuarantineLocation, "C:\\Quarantine");
        block->SubjectFlags = VSSUBJ_BLOCK;
        std::memcpy(block->Subjects, "*lottery win*\0", 15);
        running = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
        for (const char* v : {"CVX_CLAMD", "CVX_CLAMD_DB"}) {
            char value[MAX_PATH] = {};
            ASSERT_TRUE(GetEnvironmentVariableA(v, value, sizeof value)) << v;
            SetString("SOFTWARE\\Torvane\\Torscan32", std::strcmp(v, "CVX_CLAMD") == 0 ? "Clamd" : "ClamdDatabase",
                      value);
        }
        SetString(exchange::kPestscanKey, exchange::kPestscanLibrary, install + "CvxVS.dll");
        SetString(exchange::kPestscanKey, exchange::kPestscanParameters, "");
        SetDword(exchange::kPestscanKey, exchange::kPestscanVersion, 1);
        SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 1);
    }
    ~ProductScan()
    {
        if (running) CloseHandle(running);
        if (block) UnmapViewOfFile(block);
        if (map) CloseHandle(map);
    }
};

class SwapServices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ShortenWaits(10);
        diagtest::SetProductString("ConfigDir", kProgramFolder);
        std::string folder = std::string(kProgramFolder) + "\\i386";
        CreateDirectoryA(kProgramFolder, nullptr);
        CreateDirectoryA(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((BinFolder() + "QuilseCtrl.exe").c_str(), (folder + "\\QuilseCtrl.exe").c_str(), FALSE));
        SetDword(exchange::kStoreParametersKey, exchange::kSmtpPortValue, 0);
    }
    void SetUp() override
    {
        m_traces = diagtest::NewFolder("quilse-ctrl-trace");
        diagtest::SetProductDword("DebugOn", 1);
        diagtest::SetProductString("DebugPath", m_traces);
    }
    void TearDown() override
    {
        if (State(kStore) != SERVICE_STOPPED) AvVersions_StopStoreService(nullptr, nullptr);
        Ctrl("-remove");
    }
    std::string m_traces;
};

TEST_F(SwapServices, SwapBeforeEachStartScanThroughTheShimAndRemove)
{
    ProductScan scan;
    scan.Install();
    PutShim("Quilse1.dll");
    diagtest::SetProductDword("Mode", 4 | 2);
    auto [installed, installText] = Ctrl("-install");
    EXPECT_EQ(installed, 0u);
    EXPECT_EQ(installText, "Pre/Post registered\n");
    EXPECT_EQ(Dependencies(kStore), (Names{"MSExchangeDS", kPre}));

    // The store's start runs the pre service first, which swaps the shim in.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("start " + std::to_string(round));
        ASSERT_TRUE(Start(kStore));
        EXPECT_EQ(State(kPre), DWORD(SERVICE_RUNNING));
        EXPECT_TRUE(ShimLoaded());
        // Inside the store the shim gave both files their names back.
        EXPECT_TRUE(Exists(SystemFolder() + "Ese.Dll"));
        EXPECT_FALSE(Exists(SystemFolder() + "RealEse.Dll"));
        EXPECT_EQ(ShimFiles(), std::vector<std::string>{"Quilse1.Dll"});
        ASSERT_TRUE(WaitState(kPost, SERVICE_RUNNING));
        EXPECT_EQ(EventAccess(kPreEvent), (std::vector<std::string>{"SY", "BA"}));
        EXPECT_EQ(EventAccess(kPostEvent), (std::vector<std::string>{"SY", "BA"}));

        if (round == 1) {
            // The shim's ESE road: a blocked subject fails the delivery, the
            // next message of the session is stored.
            auto [created, createdText] = storekit::RunTool("C:\\exchsrvr\\bin\\mailbox.exe --create " +
                                                            std::string(kRecipient) + " Ctrl");
            ASSERT_EQ(created, 0u) << createdText;
            unsigned short port = static_cast<unsigned short>(
                storekit::GetDword(exchange::kStoreRuntimeKey, exchange::kSmtpBoundPortValue));
            storekit::CurlResult sent = storekit::SendWithCurl(
                port, "alice@example.org", {kRecipient},
                storekit::MimeWithAttachments(kRecipient, "Your lottery win", {{"a.txt", "abc"}}));
            EXPECT_NE(sent.exitCode, 0);
            EXPECT_NE(sent.log.find("< 554"), std::string::npos) << sent.log;
            sent = storekit::SendWithCurl(port, "alice@example.org", {kRecipient},
                                          storekit::MimeWithAttachments(kRecipient, "Plain news", {}));
            EXPECT_EQ(sent.exitCode, 0) << sent.log;
            auto [listed, listing] = storekit::RunTool("C:\\exchsrvr\\bin\\mailbox.exe " + std::string(kRecipient));
            EXPECT_EQ(listed, 0u);
            EXPECT_NE(listing.find("1 message(s)"), std::string::npos) << listing;
            EXPECT_NE(listing.find("Subject: Plain news"), std::string::npos) << listing;
        }

        // The store stops with its dependents: the post service first, then
        // the pre service once the store's process has ended.
        StopStore();
        EXPECT_FALSE(ShimLoaded());
    }
    std::string traces = Traces(m_traces);
    EXPECT_EQ(Count(traces, "CVX Store Pre>Ese mode requested"), 2u) << traces;
    EXPECT_EQ(Count(traces, "CVX Store Pre>Version of real ESE= 5.5.2653.11"), 2u);
    EXPECT_EQ(Count(traces, "CVX Store Pre>Renamed Ese.dll to RealEse.dll"), 2u);
    EXPECT_EQ(Count(traces, "CVX Store Pre>Renamed "), 4u); // and the shim to "Ese.dll"
    EXPECT_EQ(Count(traces, "CVX Store Post>Start"), 2u);
    EXPECT_EQ(Count(traces, "CVX Store Pre>Stop"), 2u);
    // The pre service followed the post service's stop each time: it found
    // the store's process and waited for its end, or the store had gone.
    EXPECT_EQ(Count(traces, "CPreService calling HandleStopQUILSEPost()"), 2u);
    EXPECT_EQ(Count(traces, "MSExchangeIS stopped --> stop too") + Count(traces, "MSExchangeIS stopped/stopping"), 2u);

    // Removed, the store starts with its own library.
    auto [removed, removeText] = Ctrl("-remove");
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(removeText, "Pre/Post unregistered\n");
    EXPECT_EQ(Dependencies(kStore), Names{"MSExchangeDS"});
    ASSERT_TRUE(Start(kStore));
    EXPECT_FALSE(ShimLoaded());
    EXPECT_EQ(State(kPre), 0u); // no such service
    EXPECT_EQ(ShimFiles(), std::vector<std::string>{"Quilse1.Dll"});
    ASSERT_TRUE(Stop(kStore));
    auto [again, againText] = Ctrl("-REMOVE");
    EXPECT_EQ(againText, "Could not unregister Pre/Post. Error 1\n");
}

TEST_F(SwapServices, ShimWithoutTheInstalledVersionStaysAndTheStoreStarts)
{
    PutShim("QuilseOther.dll");
    diagtest::SetProductDword("Mode", 4);
    ASSERT_EQ(Ctrl("-install").first, 0u);
    ASSERT_TRUE(Start(kStore));
    EXPECT_FALSE(ShimLoaded());
    EXPECT_EQ(ShimFiles(), std::vector<std::string>{"Quilse1.dll"});
    EXPECT_FALSE(Exists(SystemFolder() + "RealEse.Dll"));
    ASSERT_TRUE(WaitState(kPost, SERVICE_RUNNING));
    StopStore();
    std::string traces = Traces(m_traces);
    EXPECT_NE(traces.find("CVX Store Pre>supported versions: 5.5.2650.17 5.5.2654.49"), std::string::npos) << traces;
    EXPECT_EQ(Count(traces, "CVX Store Pre>Renamed"), 0u);
}

// Without a swap the pre service still starts the store and the post
// service: the store already running, or the product not in ESE mode.
TEST_F(SwapServices, NoSwapStillStartsTheStoreAndThePostService)
{
    struct Case {
        const char* label;
        bool storeFirst;
        DWORD mode;
        const char* trace;
    };
    const Case cases[] = {{"store running", true, 4, "CVX Store Pre>### Store is already running"},
                          {"no ESE mode", false, 2, "CVX Store Pre>No Ese mode"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PutShim("Quilse1.dll");
        diagtest::SetProductDword("Mode", c.mode);
        if (c.storeFirst) ASSERT_TRUE(Start(kStore));
        ASSERT_EQ(Ctrl("-install").first, 0u);
        // Counted passes: "Current" is Start plus some passes of Inc.
        SetDword("SYSTEM\\CurrentControlSet\\Services\\QuilseSvcPost\\Parameters", "Start", 100);
        SetDword("SYSTEM\\CurrentControlSet\\Services\\QuilseSvcPost\\Parameters", "Inc", 2);
        ASSERT_TRUE(Start(kPre));
        ASSERT_TRUE(WaitState(kStore, SERVICE_RUNNING));
        ASSERT_TRUE(WaitState(kPost, SERVICE_RUNNING));
        EXPECT_FALSE(ShimLoaded());
        EXPECT_FALSE(Exists(SystemFolder() + "RealEse.Dll"));

        Scm scm;
        SC_HANDLE post = OpenServiceA(scm.h, kPost, SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS);
        ASSERT_TRUE(post);
        SERVICE_STATUS st;
        EXPECT_TRUE(ControlService(post, 128, &st)) << GetLastError();
        CloseServiceHandle(post);
        DWORD current = storekit::GetDword("SYSTEM\\CurrentControlSet\\Services\\QuilseSvcPost\\Status", "Current");
        EXPECT_GE(current, 100u);
        EXPECT_EQ(current % 2, 0u) << current;

        StopStore();
        EXPECT_NE(Traces(m_traces).find(c.trace), std::string::npos);
        ASSERT_EQ(Ctrl("-remove").first, 0u);
    }
}

DWORD ResourceState(const char* name)
{
    HCLUSTER c = CClusterManager::OpenCluster(nullptr);
    if (!c) return 0xFFFFFFFF;
    DWORD state = 0xFFFFFFFF;
    {
        CClusterResource r(CClusterManager::OpenClusterResource(c, name));
        if (r.m_hResource) state = DWORD(CClusterManager::GetClusterResourceState(r.m_hResource, nullptr, nullptr));
    }
    CClusterManager::CloseCluster(c);
    CClusterManager::FreeClusterData();
    return state;
}

// On a cluster node the pre service brings its "Generic Service" resource
// online; when the store's process ends while neither service was stopped
// through the service manager, it takes that resource offline (the cluster
// stops it) instead of stopping itself.
TEST_F(SwapServices, OnAClusterNodeTheStoreGoingDownTakesThePreResourceOffline)
{
    PutShim("Quilse1.dll");
    diagtest::SetProductDword("Mode", 2);
    ASSERT_EQ(Ctrl("-install").first, 0u);
    ASSERT_EQ(ClusterCtl("create CVXCLU + group Exchange + service StorePre Exchange QuilseSvcPre"
                         " + state StorePre offline"), 0);
    struct Destroy {
        ~Destroy() { ClusterCtl("destroy"); }
    } destroy;
    ASSERT_EQ(ResourceState("StorePre"), DWORD(ClusterResourceOffline));

    ASSERT_TRUE(Start(kPre));
    ASSERT_TRUE(WaitState(kPost, SERVICE_RUNNING));
    EXPECT_EQ(ResourceState("StorePre"), DWORD(ClusterResourceOnline));

    // The post service and then the store stop: the pre service waits for
    // the store's process and then hands its resource to the cluster.
    ASSERT_TRUE(Stop(kPost));
    ASSERT_TRUE(WaitForTrace(m_traces, "Waiting for Store.exe until it is stopped"));
    EXPECT_EQ(State(kPre), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(Stop(kStore));
    EXPECT_TRUE(WaitState(kPre, SERVICE_STOPPED));
    EXPECT_EQ(ResourceState("StorePre"), DWORD(ClusterResourceOffline));
    std::string traces = Traces(m_traces);
    EXPECT_EQ(traces.find("stop too"), std::string::npos);
    EXPECT_NE(traces.find("CNTService::Handler(1)"), std::string::npos);
}

} // namespace
