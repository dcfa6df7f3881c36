// Stopping and restarting the information store on the stand-in server: the
// real store, directory and system attendant, the swap service's pair as
// installed by the store control (run by test services), and test services
// for the scanning, update and body-scan services and one more dependent,
// all through the service control manager of this test's prefix.
#include "StoreControl.h"
#include "StoreTestKit.h"

#include <set>
#include <thread>

using namespace storetest;

namespace {

const char kClient[] = "CvxStoreClient";

std::string Display(const std::string& name)
{
    Scm scm;
    char sz[257] = {};
    DWORD cch = sizeof sz - 1;
    return GetServiceDisplayNameA(scm.h, name.c_str(), sz, &cch) ? std::string(sz) : name;
}

Names Displays(const Names& names)
{
    Names out;
    for (auto& n : names) out.push_back(Display(n));
    return out;
}

Names StoppedServices()
{
    DWORD cch = 0;
    HRESULT hr = AvVersions_GetStoppedServices(nullptr, &cch);
    if (hr == 1) {
        EXPECT_EQ(cch, 0u);
        return {};
    }
    EXPECT_EQ(hr, TYPE_E_BUFFERTOOSMALL);
    std::vector<char> buf(cch);
    EXPECT_EQ(AvVersions_GetStoppedServices(buf.data(), &cch), S_OK);
    Names names = FromMultiSz(buf.data());
    DWORD expected = 1;
    for (auto& n : names) expected += DWORD(n.size() + 1);
    EXPECT_EQ(cch, expected);
    return names;
}

// Starts the store; the pre-service then starts the post-service, which is
// running (not start-pending, when a stop would be refused) on return.
bool StartStore()
{
    return Start("MSExchangeIS") && WaitState("QuilseSvcPost", SERVICE_RUNNING);
}

void InstallClient(const std::string& options = {})
{
    InstallTestService(kClient, {"MSExchangeIS"}, options);
}

class StoreRestart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ShortenWaits(20);
        diagtest::SetProductString("ConfigDir", "C:\\Corvane");
        ASSERT_EQ(AvVersions_InstallEseControlServices(nullptr), S_OK);
        // The pair as the swap service behaves: the pre-service starts the
        // post-service and stops when it stops.
        InstallTestService("QuilseSvcPre", {"MSExchangeDS"}, "--starts QuilseSvcPost --stops-with QuilseSvcPost");
        InstallTestService("QuilseSvcPost", {"MSExchangeIS"});
        InstallTestService("Mirlo32Service", {"MSExchangeIS"}, {}, SERVICE_AUTO_START);
        InstallTestService("RODAZService", {"MSExchangeIS"}, {}, SERVICE_AUTO_START);
        InstallTestService("GadrelinService", {"MSExchangeIS"});
        InstallClient();
    }

    void SetUp() override { Progress::calls.clear(); }

    // Leaves the store and everything that depends on it stopped, without
    // the store control (whose remembered list stays as it is).
    static void StopAll()
    {
        for (auto n : {kClient, "GadrelinService", "RODAZService", "Mirlo32Service", "QuilseSvcPost", "MSExchangeIS"})
            ASSERT_TRUE(Stop(n)) << n;
        ASSERT_TRUE(WaitState("QuilseSvcPre", SERVICE_STOPPED));
    }
};

TEST_F(StoreRestart, StopRemembersDependentsAndStartBringsThemBackInOrder)
{
    ASSERT_TRUE(StartStore());
    for (auto n : {"Mirlo32Service", "RODAZService", "GadrelinService", kClient}) ASSERT_TRUE(Start(n)) << n;

    ASSERT_EQ(AvVersions_StopStoreService(nullptr, Progress::Callback), S_OK);
    for (auto n : {"MSExchangeIS", "QuilseSvcPost", "QuilseSvcPre", "Mirlo32Service", "RODAZService",
                   "GadrelinService", kClient})
        EXPECT_EQ(State(n), DWORD(SERVICE_STOPPED)) << n;
    EXPECT_EQ(State("MSExchangeDS"), DWORD(SERVICE_RUNNING));

    // Reported: each active dependent, then the body-scan service, then the store.
    Names reported = Progress::Reported(1);
    ASSERT_EQ(reported.size(), 7u);
    std::set<std::string> dependents(reported.begin(), reported.begin() + 5);
    EXPECT_EQ(dependents, (std::set<std::string>{Display("QuilseSvcPost"), Display("Mirlo32Service"),
                                                 Display("RODAZService"), Display("GadrelinService"),
                                                 Display(kClient)}));
    EXPECT_EQ(reported[5], Display("GadrelinService"));
    EXPECT_EQ(reported[6], "Microsoft Exchange Information Store");

    // Remembered in start order: the store, then its dependents in the
    // reverse of their stop order; never the body-scan service.
    Names stopped = StoppedServices();
    Names expected = {"MSExchangeIS"};
    for (int i = 4; i >= 0; --i)
        if (reported[i] != Display("GadrelinService")) {
            for (auto n : {"QuilseSvcPost", "Mirlo32Service", "RODAZService", kClient})
                if (reported[i] == Display(n)) expected.push_back(n);
        }
    EXPECT_EQ(stopped, expected);

    Progress::calls.clear();
    ASSERT_EQ(AvVersions_StartStoreService(nullptr, Progress::Callback, 0, nullptr), S_OK);
    Names order = {"MSExchangeSA", "MSExchangeDS", "QuilseSvcPre", "MSExchangeIS"};
    for (size_t i = 1; i < expected.size(); ++i)
        if (expected[i] != "QuilseSvcPost") order.push_back(expected[i]); // the pre-service starts it
    EXPECT_EQ(Progress::Reported(0), Displays(order));
    EXPECT_TRUE(Progress::Reported(1).empty());
    for (auto& n : order) EXPECT_EQ(State(n), DWORD(SERVICE_RUNNING)) << n;
    EXPECT_TRUE(WaitState("QuilseSvcPost", SERVICE_RUNNING));
    EXPECT_EQ(State("GadrelinService"), DWORD(SERVICE_STOPPED));
    EXPECT_TRUE(StoppedServices().empty());
    char buf[8];
    EXPECT_EQ(AvVersions_GetStoppedServices(buf, nullptr), E_INVALIDARG);

    StopAll();
}

TEST_F(StoreRestart, StartCompletesTheListByMode)
{
    struct Case {
        DWORD mode;
        std::string list; // multi-string; empty: none given
        Names order;
        std::string server; // empty: this computer; else its own name in a remote form
    };
    const Case cases[] = {
        // Nothing remembered: the Exchange services, the pre-service, then in
        // mode 0 the system's own services that start automatically.
        {0, "", {"MSExchangeSA", "MSExchangeDS", "QuilseSvcPre", "MSExchangeIS", "Mirlo32Service", "RODAZService"}},
        // Mode 1 leaves the system's own services stopped; the body-scan service never starts.
        {1, MultiSz({"MSExchangeIS", "Mirlo32Service", "RODAZService", "GadrelinService"}),
         {"MSExchangeSA", "MSExchangeDS", "QuilseSvcPre", "MSExchangeIS"}},
        // Added services go right after the store, ahead of what was given.
        {0, MultiSz({kClient}),
         {"MSExchangeSA", "MSExchangeDS", "QuilseSvcPre", "MSExchangeIS", "Mirlo32Service", "RODAZService", kClient},
         "\\\\" + ComputerName()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order.back() + " mode " + std::to_string(c.mode));
        StopAll();
        // A stopped store: the stop succeeds and remembers nothing.
        LPCSTR server = c.server.empty() ? nullptr : c.server.c_str();
        ASSERT_EQ(AvVersions_StopStoreService(server, nullptr), S_OK);
        EXPECT_TRUE(StoppedServices().empty());
        Progress::calls.clear();
        ASSERT_EQ(AvVersions_StartStoreService(server, Progress::Callback, c.mode,
                                               c.list.empty() ? nullptr : c.list.c_str()),
                  S_OK);
        EXPECT_EQ(Progress::Reported(0), Displays(c.order));
        for (auto& n : c.order) EXPECT_EQ(State(n), DWORD(SERVICE_RUNNING)) << n;
        EXPECT_EQ(State("GadrelinService"), DWORD(SERVICE_STOPPED));
        if (c.mode == 1) {
            EXPECT_EQ(State("Mirlo32Service"), DWORD(SERVICE_STOPPED));
            EXPECT_EQ(State("RODAZService"), DWORD(SERVICE_STOPPED));
        }
    }
    StopAll();
}

TEST_F(StoreRestart, CancelDuringSlowStopTimesOutAndNextStopClearsIt)
{
    InstallClient("--slow-stop");
    ASSERT_TRUE(StartStore());
    ASSERT_TRUE(Start(kClient));
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\CvxStoreTest.Release.CvxStoreClient");
    ResetEvent(release);

    // Another thread cancels once the slow dependent is stopping.
    std::thread canceller;
    static std::string s_client;
    s_client = Display(kClient);
    static std::thread* s_canceller;
    s_canceller = &canceller;
    auto callback = [](LPCSTR name, DWORD stopping) {
        Progress::Callback(name, stopping);
        if (stopping && s_client == name)
            *s_canceller = std::thread([] {
                WaitState(kClient, SERVICE_STOP_PENDING);
                AvVersions_CancelOperation();
            });
    };
    EXPECT_EQ(AvVersions_StopStoreService(nullptr, callback), AVV_E_TIMEOUT);
    if (canceller.joinable()) canceller.join();
    EXPECT_TRUE(StoppedServices().empty()); // a failed stop remembers nothing
    EXPECT_EQ(State("MSExchangeIS"), DWORD(SERVICE_RUNNING));

    SetEvent(release);
    ASSERT_TRUE(WaitState(kClient, SERVICE_STOPPED));
    CloseHandle(release);
    InstallClient();
    // The next stop starts with the flag cleared.
    EXPECT_EQ(AvVersions_StopStoreService(nullptr, nullptr), S_OK);
    EXPECT_EQ(State("MSExchangeIS"), DWORD(SERVICE_STOPPED));
    EXPECT_EQ(StoppedServices().front(), "MSExchangeIS");
    EXPECT_EQ(AvVersions_StartStoreService(nullptr, nullptr, 1, nullptr), S_OK);
    EXPECT_TRUE(StoppedServices().empty());
    StopAll();
}

TEST_F(StoreRestart, BodyScanServiceThatDoesNotStopEndsTheStopAfterItsBound)
{
    // Running, but not a dependent of the store: nothing stops it.
    InstallTestService("GadrelinService", {});
    ASSERT_TRUE(Start("GadrelinService"));
    ASSERT_TRUE(StartStore());
    EXPECT_EQ(AvVersions_StopStoreService(nullptr, Progress::Callback), AVV_E_TIMEOUT);
    EXPECT_EQ(Progress::Reported(1).back(), Display("GadrelinService"));
    EXPECT_EQ(State("MSExchangeIS"), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(Stop("GadrelinService"));
    InstallTestService("GadrelinService", {"MSExchangeIS"});
    StopAll();
}

TEST_F(StoreRestart, AnotherServerCannotBeReached)
{
    EXPECT_EQ(AvVersions_CheckStoreService(nullptr), S_OK);
    EXPECT_EQ(AvVersions_CheckStoreService(ComputerName().c_str()), S_OK);
    EXPECT_EQ(AvVersions_CheckStoreService("OTHERSERVER"), AVV_E_UNREACHABLE);
    EXPECT_EQ(AvVersions_StopStoreService("OTHERSERVER", Progress::Callback), AVV_E_UNREACHABLE);
    EXPECT_EQ(AvVersions_StartStoreService("\\\\OTHERSERVER", Progress::Callback, 0, nullptr), AVV_E_UNREACHABLE);
    EXPECT_TRUE(Progress::calls.empty());
}

TEST_F(StoreRestart, StartWithoutDirectoryServiceStartsNothing)
{
    StopAll();
    ASSERT_TRUE(Stop("MSExchangeDS"));
    ASSERT_TRUE(Stop("MSExchangeSA"));
    // Take the directory service away, keeping its registration to put it back.
    Scm scm;
    SC_HANDLE ds = OpenServiceA(scm.h, "MSExchangeDS", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(ds);
    DWORD cb = 0;
    QueryServiceConfigA(ds, nullptr, 0, &cb);
    std::vector<BYTE> buf(cb);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    ASSERT_TRUE(QueryServiceConfigA(ds, cfg, cb, &cb));
    std::string path = cfg->lpBinaryPathName, display = cfg->lpDisplayName;
    DWORD type = cfg->dwServiceType, start = cfg->dwStartType;
    ASSERT_TRUE(DeleteService(ds));
    CloseServiceHandle(ds);

    EXPECT_EQ(AvVersions_StartStoreService(nullptr, Progress::Callback, 0, nullptr), AVV_E_NOSERVICE);
    EXPECT_TRUE(Progress::calls.empty());
    EXPECT_EQ(State("MSExchangeSA"), DWORD(SERVICE_STOPPED));
    EXPECT_EQ(State("MSExchangeIS"), DWORD(SERVICE_STOPPED));

    ds = CreateServiceA(scm.h, "MSExchangeDS", display.c_str(), SERVICE_ALL_ACCESS, type, start,
                        SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ds) << GetLastError();
    CloseServiceHandle(ds);
}

} // namespace
