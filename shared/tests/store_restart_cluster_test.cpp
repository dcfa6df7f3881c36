// Stopping and restarting the information store on a cluster node: the same
// operations through "Generic Service" resources of the stand-in cluster,
// which drive the real store and test services of this prefix.
#include "ClusterManager.h"
#include "StoreControl.h"
#include "StoreTestKit.h"

#include <algorithm>
#include <map>

using namespace storetest;

namespace {

// Resource of each service.
const std::map<std::string, std::string> kResources = {
    {"QuilseSvcPre", "StorePre"},       {"MSExchangeIS", "InformationStore"}, {"QuilseSvcPost", "StorePost"},
    {"Mirlo32Service", "Scanning"},     {"RODAZService", "Update"},           {"CvxStoreClient", "StoreClient"},
};

// A service missing from kResources comes out as "?" plus its name, so a comparison fails and
// shows the name instead of at() throwing.
Names ResourcesOf(const Names& services)
{
    Names out;
    for (auto& s : services) out.push_back(kResources.count(s) ? kResources.at(s) : "?" + s);
    return out;
}

// Reads the state straight from the cluster, independently of the store control. 0xFFFFFFFF stands
// for no cluster or no such resource; it equals neither ClusterResourceOnline nor
// ClusterResourceOffline, so a failed lookup fails the expectation.
DWORD ResourceState(const std::string& name)
{
    CClusterManager manager;
    HCLUSTER c = CClusterManager::OpenCluster(nullptr);
    if (!c) return 0xFFFFFFFF;
    CClusterResource r(CClusterManager::OpenClusterResource(c, name.c_str()));
    DWORD s = r.m_hResource ? DWORD(CClusterManager::GetClusterResourceState(r.m_hResource, nullptr, nullptr))
                            : 0xFFFFFFFF;
    CClusterManager::CloseCluster(c);
    return s;
}

// The first call, without a buffer, only asks for the size. Its result 1 means that nothing is
// remembered and gives an empty list; otherwise the second call fills a buffer of that size.
Names StoppedServices()
{
    DWORD cch = 0;
    if (AvVersions_GetStoppedServices(nullptr, &cch) == 1) return {};
    std::vector<char> buf(cch);
    EXPECT_EQ(AvVersions_GetStoppedServices(buf.data(), &cch), S_OK);
    return FromMultiSz(buf.data());
}

// The cluster is built once and its state carries over from test to test. The stop and start test
// ends with all six resources online again, while the cancel test leaves Scanning and Update
// offline, so a test added after it can't count on them running.
class StoreRestartCluster : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ShortenWaits(50);
        // Installed without service dependencies, so the order the tests see has to come from the
        // cluster's "depend" entries.
        for (auto n : {"QuilseSvcPre", "QuilseSvcPost", "Mirlo32Service", "RODAZService", "CvxStoreClient"})
            InstallTestService(n, {});
        // "depend A B" makes A need B. Update hangs on Scanning and Scanning on the store, which
        // gives a second level for the recursive search. StorePre has no dependency at all, so its
        // place at the front can't come from the cluster.
        ASSERT_EQ(ClusterCtl("create CVXCLU + group Exchange + netname StoreName Exchange EXVS1"
                             " + service InformationStore Exchange MSExchangeIS + service StorePre Exchange QuilseSvcPre"
                             " + service StorePost Exchange QuilseSvcPost + service Scanning Exchange Mirlo32Service"
                             " + service Update Exchange RODAZService + service StoreClient Exchange CvxStoreClient"
                             " + depend InformationStore StoreName + depend StorePost InformationStore"
                             " + depend Scanning InformationStore + depend Update Scanning"
                             " + depend StoreClient InformationStore"), 0);
        // Bringing Update online also brings up what it needs: Scanning, InformationStore and
        // StoreName. StorePre has to be named because nothing depends on it. The loop below checks
        // all six, including the two not named here.
        ASSERT_EQ(ClusterCtl("online StorePre + online Update + online StorePost + online StoreClient"), 0);
        for (auto& [service, resource] : kResources) {
            ASSERT_EQ(ResourceState(resource), DWORD(ClusterResourceOnline)) << resource;
            ASSERT_EQ(State(service), DWORD(SERVICE_RUNNING)) << service;
        }
    }

    // Progress::calls is static, so reports of an earlier test would otherwise be counted in this
    // one.
    void SetUp() override { Progress::calls.clear(); }
};

TEST_F(StoreRestartCluster, NodeAnswersItsStoreResourceAndNetworkName)
{
    EXPECT_TRUE(AvVersions_IsClusterNode());
    EXPECT_EQ(AvVersions_CheckStoreService(nullptr), S_OK);

    char name[64];
    // The service name is given in lower case to show that the lookup ignores case.
    EXPECT_EQ(AvVersions_GetClusterResourceName("msexchangeis", name, sizeof name), S_OK);
    EXPECT_STREQ(name, "InformationStore");
    // "InformationStore" has 16 characters, so 16 bytes leave no room for the terminator and 17
    // are just enough.
    EXPECT_EQ(AvVersions_GetClusterResourceName("MSExchangeIS", name, 16), TYPE_E_BUFFERTOOSMALL);
    EXPECT_EQ(AvVersions_GetClusterResourceName("MSExchangeIS", name, 17), S_OK);
    EXPECT_EQ(AvVersions_GetClusterResourceName("NoSuchService", name, sizeof name), E_FAIL);
    EXPECT_EQ(AvVersions_GetClusterResourceName(nullptr, name, sizeof name), E_INVALIDARG);

    char server[64];
    // The buffer works both ways: it goes in with this computer's name and comes back with the
    // network name of the store's group. It is filled again before the second call because the
    // first one replaced its content. "EXVS1" needs 6 bytes, so 5 are too few.
    lstrcpynA(server, ComputerName().c_str(), sizeof server);
    EXPECT_EQ(AvVersions_GetClusterName(server, sizeof server), S_OK);
    EXPECT_STREQ(server, "EXVS1");
    lstrcpynA(server, ComputerName().c_str(), sizeof server);
    EXPECT_EQ(AvVersions_GetClusterName(server, 5), TYPE_E_BUFFERTOOSMALL);
}

TEST_F(StoreRestartCluster, StopTakesResourcesOfflineAndStartBringsThemBackInOrder)
{
    // Through the node's own name, in both forms.
    ASSERT_EQ(AvVersions_StopStoreService(ComputerName().c_str(), Progress::Callback), S_OK);

    // The store, its dependents recursively, the post-service right after the
    // store and the pre-service at the front; offline from the end.
    Names list = StoppedServices();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(Names(list.begin(), list.begin() + 3), (Names{"QuilseSvcPre", "MSExchangeIS", "QuilseSvcPost"}));
    Names rest(list.begin() + 3, list.end());
    // The three remaining services have no single fixed order, so only membership is checked. The
    // size check above guarantees three elements on both sides.
    EXPECT_TRUE(std::is_permutation(rest.begin(), rest.end(),
                                    Names{"Mirlo32Service", "RODAZService", "CvxStoreClient"}.begin()));
    // Update depends on Scanning and so must come later in start order; StoreClient may stand
    // anywhere among them.
    EXPECT_LT(std::find(rest.begin(), rest.end(), "Mirlo32Service"), std::find(rest.begin(), rest.end(), "RODAZService"));
    Names offline = ResourcesOf(list);
    // The list is kept in start order and the stop walks it backwards: StorePre, InformationStore,
    // StorePost at the front become StorePost, InformationStore, StorePre at the end of the
    // reports. On a cluster the callback gets resource names, not service names.
    std::reverse(offline.begin(), offline.end());
    EXPECT_EQ(Progress::Reported(1), offline);
    for (auto& [service, resource] : kResources) {
        EXPECT_EQ(ResourceState(resource), DWORD(ClusterResourceOffline)) << resource;
        EXPECT_EQ(State(service), DWORD(SERVICE_STOPPED)) << service;
    }

    Progress::calls.clear();
    ASSERT_EQ(AvVersions_StartStoreService(("\\\\" + ComputerName()).c_str(), Progress::Callback, 0, nullptr), S_OK);
    EXPECT_EQ(Progress::Reported(0), ResourcesOf(list));
    for (auto& [service, resource] : kResources) {
        EXPECT_EQ(ResourceState(resource), DWORD(ClusterResourceOnline)) << resource;
        EXPECT_EQ(State(service), DWORD(SERVICE_RUNNING)) << service;
    }
    // A successful start uses up the remembered list.
    EXPECT_TRUE(StoppedServices().empty());
}

TEST_F(StoreRestartCluster, CancelledStopMakesTheNextStartFailAtOnce)
{
    // Cancels from inside the first progress call, so the moment of the cancel doesn't depend on
    // timing.
    auto cancelAtFirst = [](LPCSTR name, DWORD stopping) {
        Progress::Callback(name, stopping);
        AvVersions_CancelOperation();
    };
    EXPECT_EQ(AvVersions_StopStoreService(nullptr, cancelAtFirst), AVV_E_TIMEOUT);
    ASSERT_EQ(Progress::calls.size(), 1u);
    // The resource already reported still goes offline; the cancel takes effect before the next
    // one. As the stop begins with the dependents, the store itself is still online.
    EXPECT_EQ(ResourceState(Progress::calls[0].first), DWORD(ClusterResourceOffline));
    EXPECT_EQ(ResourceState("InformationStore"), DWORD(ClusterResourceOnline));

    Progress::calls.clear();
    // The cancel flag outlives the stop that it ended, so this start gives up before it reports
    // any resource.
    EXPECT_EQ(AvVersions_StartStoreService(nullptr, Progress::Callback, 0, nullptr), AVV_E_TIMEOUT);
    EXPECT_TRUE(Progress::calls.empty());

    // The next stop clears the flag; mode 1 leaves the system's own services offline.
    ASSERT_EQ(AvVersions_StopStoreService(nullptr, nullptr), S_OK);
    ASSERT_EQ(AvVersions_StartStoreService(nullptr, Progress::Callback, 1, nullptr), S_OK);
    Names started = Progress::Reported(0);
    EXPECT_EQ(Names(started.begin(), started.begin() + 3), (Names{"StorePre", "InformationStore", "StorePost"}));
    EXPECT_EQ(std::count(started.begin(), started.end(), "Scanning"), 0);
    EXPECT_EQ(std::count(started.begin(), started.end(), "Update"), 0);
    EXPECT_EQ(ResourceState("Scanning"), DWORD(ClusterResourceOffline));
    EXPECT_EQ(ResourceState("InformationStore"), DWORD(ClusterResourceOnline));
}

} // namespace
