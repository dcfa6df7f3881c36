// The cluster manager over the stand-in cluster API of this prefix: no cluster
// at first, then a cluster set up with clusterctl.exe; traces are read from
// the trace file of a probe process started with tracing switched on.
#include "ClusterManager.h"
#include "StoreControl.h"
#include "StoreTestKit.h"

#include <thread>

using namespace storetest;

namespace {

struct Cluster {
    CClusterManager scope;
    HCLUSTER h = CClusterManager::OpenCluster(nullptr);
    ~Cluster()
    {
        if (h) CClusterManager::CloseCluster(h);
        CClusterManager::FreeClusterData();
    }
};

// The only trace file of a probe run with tracing switched on.
std::string TraceOfProbe(const std::string& args, int* exitCode)
{
    const std::string folder = diagtest::NewFolder("cvxtrace");
    diagtest::SetProductDword("DebugOn", 1);
    diagtest::SetProductString("DebugPath", folder);
    *exitCode = diagtest::RunProgram("storectl_probe.exe", args);
    diagtest::SetProductDword("DebugOn", 0);
    auto files = diagtest::FilesIn(folder, "CVX*.tmp");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : diagtest::ReadFile(folder + "\\" + files[0]);
}

// Values of a property list: syntax, length, data padded to 4 bytes.
TEST(ClusterValueEntry, LaysOutTheThreeForms)
{
    struct Case {
        const char* what;
        std::vector<BYTE> expected;
    };
    CClusterManager::CValueEntry text(0x00010003, L"ab"), number(0x00010002, 0x12345678u), end;
    const std::pair<const CClusterManager::CValueEntry*, Case> cases[] = {
        {&text, {"text", {0x03, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 'a', 0, 'b', 0, 0, 0, 0, 0}}},
        {&number, {"number", {0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}}},
        {&end, {"end mark", {0, 0, 0, 0}}},
    };
    for (auto& [entry, c] : cases)
        EXPECT_EQ(std::vector<BYTE>(entry->GetData(), entry->GetData() + entry->GetSize()), c.expected) << c.what;
}

class ClusterManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShortenWaits(200); }
};

// First, while this machine has no cluster.
TEST_F(ClusterManagerTest, WithoutClusterEverythingFailsSoftly)
{
    EXPECT_FALSE(CClusterManager::CanOpenCluster(nullptr));
    EXPECT_EQ(CClusterManager::OpenCluster(nullptr), nullptr);
    EXPECT_FALSE(AvVersions_IsClusterNode());
    char name[64];
    EXPECT_EQ(AvVersions_GetClusterResourceName("MSExchangeIS", name, sizeof name), AVV_E_CLUSTER_UNAVAILABLE);
    EXPECT_EQ(AvVersions_CheckStoreService(nullptr), S_OK);
    CClusterManager::FreeClusterData();
}

TEST_F(ClusterManagerTest, ResourcesPropertiesAndDrives)
{
    InstallTestService("CvxDepOnline", {});
    InstallTestService("CvxDepOffline", {});
    ASSERT_EQ(ClusterCtl("create CVXCLU + group G1 + disk Disk1 G1 X: Y: + netname Name1 G1 NET1"
                         " + resource NotAService \"Physical Disk\" G1 + prop NotAService private ServiceName sz OtherService"
                         " + service DepOnline G1 CvxDepOnline + service DepOffline G1 CvxDepOffline"
                         " + depend DepOnline Disk1 + depend DepOffline Disk1 + state Disk1 online"), 0);
    EXPECT_TRUE(AvVersions_IsClusterNode()); // (store control unloads the cluster API when done)
    Cluster c;
    ASSERT_TRUE(c.h);

    // A new "Generic Service" resource with its private properties.
    CClusterResource res(CClusterManager::CreateGenericServiceResource(c.h, nullptr, "G1", "SvcRes", "SomeService",
                                                                       "-a -b", 60000));
    ASSERT_TRUE(res.m_hResource) << GetLastError();
    CString value;
    EXPECT_TRUE(CClusterManager::GetResourcePropertyValue(res.m_hResource, "ServiceName", value));
    EXPECT_STREQ(value, "SomeService");
    EXPECT_TRUE(CClusterManager::GetResourcePropertyValue(res.m_hResource, "StartupParameters", value));
    EXPECT_STREQ(value, "-a -b");
    EXPECT_FALSE(CClusterManager::GetResourcePropertyValue(res.m_hResource, "NoSuchProperty", value));
    EXPECT_NE(GetLastError(), 0u);

    // Found by service name without regard to case; other resource types are skipped.
    CString found;
    EXPECT_EQ(CClusterManager::FindServiceResource(c.h, found, "SOMESERVICE"), 1);
    EXPECT_STREQ(found, "SvcRes");
    EXPECT_EQ(CClusterManager::FindServiceResource(c.h, found, "OtherService"), 0);

    // Only the online dependents' services.
    CClusterResource online(CClusterManager::OpenClusterResource(c.h, "DepOnline"));
    ASSERT_EQ(CClusterManager::OnlineClusterResource(online.m_hResource), 0u);
    ASSERT_EQ(CClusterManager::GetClusterResourceState(online.m_hResource, nullptr, nullptr), ClusterResourceOnline);
    CClusterResource disk(CClusterManager::OpenClusterResource(c.h, "Disk1"));
    CStringList services;
    disk.GetOnlineDependentServices(c.h, services);
    ASSERT_EQ(services.GetCount(), 1);
    EXPECT_STREQ(services.GetHead(), "CvxDepOnline");

    // Drives of a disk; a network name is not storage.
    CStringArray drives;
    EXPECT_EQ(CClusterResource::GetDriveLetters(disk.m_hResource, drives), 1);
    ASSERT_EQ(drives.GetSize(), 2);
    EXPECT_STREQ(drives.GetAt(0), "X:");
    EXPECT_STREQ(drives.GetAt(1), "Y:");
    CClusterResource net(CClusterManager::OpenClusterResource(c.h, "Name1"));
    CStringArray none;
    EXPECT_EQ(CClusterResource::GetDriveLetters(net.m_hResource, none), 0);
    EXPECT_EQ(none.GetSize(), 0);

    CString node, group;
    EXPECT_EQ(CClusterManager::GetClusterResourceState(disk.m_hResource, &node, &group), ClusterResourceOnline);
    EXPECT_STREQ(node, ComputerName().c_str());
    EXPECT_STREQ(group, "G1");
    ASSERT_EQ(CClusterManager::OfflineClusterResource(online.m_hResource), 0u);
}

TEST_F(ClusterManagerTest, WaitForStateEndsWhenReachedOrAfterItsPolls)
{
    ASSERT_EQ(ClusterCtl("resource Kept \"Physical Disk\" G1"), 0);
    Cluster c;
    ASSERT_TRUE(c.h);
    CClusterResource kept(CClusterManager::OpenClusterResource(c.h, "Kept"));
    ASSERT_TRUE(kept.m_hResource);
    // Never reached: 0 after 500 polls.
    EXPECT_EQ(kept.WaitForState(ClusterResourceOnline), 0);
    // Reached while waiting.
    std::thread later([] { ClusterCtl("state Kept online"); });
    EXPECT_EQ(kept.WaitForState(ClusterResourceOnline), 1);
    later.join();
}

TEST_F(ClusterManagerTest, FailuresAreTracedInTheForms)
{
    int code = 0;
    std::string trace = TraceOfProbe("drives Name1", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(trace.find(" : <::GetDriveLetters> Resource not of class 'storage'\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" : <CClusterResource::GetDriveLetters> failed at step 1 with error 80004005\r\n"),
              std::string::npos)
        << trace;

    // No store resource in this cluster.
    trace = TraceOfProbe("clustername", &code);
    EXPECT_EQ(code, 0x138E);
    EXPECT_NE(trace.find(" : ###<AvVersions_GetClusterName> Cannot find cluster resource for 'MSExchangeIS'\r\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" : <CClusterManager::GetResourcePropertyValue> returning 0\r\n"), std::string::npos);
}

} // namespace
