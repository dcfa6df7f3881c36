// The set-up's cluster support over the stand-in cluster of this prefix: an
// Exchange group owned by this computer (its network name is this
// computer's name, so the shared folder's administrative share is local),
// a second node "NODE2" that only leaves its marker file, the product's
// cluster database and marker files, and the service resources.
#include "CaptureBox.h"
#include "ClusterManager.h"
#include "ClusterSupport.h"
#include "CvxSetupApp.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "Requirements.h"
#include "ServiceControl.h"
#include "ServiceSetup.h"
#include "SetupServer.h"
#include "TestKit.h"
#include "WaitTimes.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int ClusterCtl(const std::string& args) { return int(testkit::RunBuilt("clusterctl.exe", args).exitCode); }

std::string DbValue(const char* name)
{
    char buf[512] = {};
    DWORD cb = sizeof(buf);
    return RegGetValueA(HKEY_LOCAL_MACHINE, CVX_CLUSTER_DB_KEY, name, RRF_RT_REG_SZ, nullptr, buf, &cb) ==
                   ERROR_SUCCESS
               ? buf
               : "<none>";
}

bool KeyExists(const char* path)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// The names of the resources the resource depends on, joined by "|".
std::string DependsOn(const char* resource)
{
    CClusterHandle cluster(nullptr);
    CClusterResource res(CClusterManager::OpenClusterResource(cluster.h, resource));
    HRESENUM e = res.m_hResource ? CClusterManager::ClusterResourceOpenEnum(res.m_hResource, CLUSTER_RESOURCE_ENUM_DEPENDS)
                                 : nullptr;
    std::string out;
    for (DWORD i = 0; e; ++i) {
        CString name;
        DWORD type = 0;
        if (CClusterManager::ClusterResourceEnum(e, i, &type, name) != ERROR_SUCCESS) break;
        out += std::string(name) + "|";
    }
    if (e) CClusterManager::ClusterResourceCloseEnum(e);
    return out;
}

class ClusterSupport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 100));
        me = testkit::ComputerName();
        ASSERT_EQ(ClusterCtl("create CVXCL NODE2 + group Exchange + disk Disk Exchange C: + netname Net Exchange " + me +
                             " + service IS Exchange MSExchangeIS + service DS Exchange MSExchangeDS"
                             " + depend IS DS + depend DS Net + state Disk online + state Net online"),
                  0);
        shared = testkit::NewFolder("shared") + "Cvx";
        CreateDirectoryA(shared.c_str(), nullptr);
        HKEY h = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        RegCloseKey(h);
    }
    void TearDown() override
    {
        ClusterCtl("destroy");
        CClusterManager::FreeClusterData();
    }
    std::string me, shared;
};

}  // namespace

TEST_F(ClusterSupport, NodeRoleAndTheExchangeGroupAsTheClusterHasThem)
{
    CClusterSupport c;
    EXPECT_FALSE(c.IsCluster(""));  // an empty name asks nothing
    EXPECT_TRUE(c.IsCluster(me.c_str()));
    EXPECT_TRUE(c.IsActiveNode(me.c_str()));
    CClusterSupport lower;
    std::string other = me;
    for (char& ch : other) ch = char(tolower(ch));
    EXPECT_FALSE(lower.IsActiveNode(other.c_str()));  // node names compare exactly
    CString owner;
    EXPECT_TRUE(CClusterSupport::GetExchangeOwnerNode(me.c_str(), owner));
    EXPECT_EQ(std::string(owner), me);
    EXPECT_EQ(std::string(c.GetExchangeVirtualServer(me.c_str())), me);
    EXPECT_TRUE(CClusterSupport::IsExchangeVirtualServer(me.c_str()));
    EXPECT_STREQ(c.GetExchangeGroupDrive(me.c_str()), "C");
    EXPECT_TRUE(c.IsOnExchangeGroupDisk(me.c_str(), "c:\\cvx"));
    EXPECT_FALSE(c.IsOnExchangeGroupDisk(me.c_str(), "D:\\cvx"));
}

TEST_F(ClusterSupport, TheDatabaseKeyAndMarkerFilesFollowTheNodesInAndOut)
{
    const std::string markers = "\\\\" + me + "\\C$" + shared.substr(2) + "\\Cluster";
    EXPECT_EQ(std::string(ClusterMarkerFolder(me.c_str(), shared.c_str())), markers);
    EXPECT_STREQ(CVX_CLUSTER_DB_KEY, "SOFTWARE\\Torvane\\Corvane Exchange\\Cluster");

    // The first node: no database yet.
    CClusterSupport first;
    EXPECT_TRUE(first.IsFirstNodeInCluster(me.c_str()));
    EXPECT_TRUE(first.IsFullInstallNode(me.c_str()));
    first.AddNodeToClusterDB(me.c_str(), shared.c_str());
    EXPECT_EQ(DbValue(me.c_str()), shared);
    char node[64] = {};
    DWORD cb = sizeof(node);
    RegGetValueA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, "ClusterNode", RRF_RT_REG_SZ, nullptr, node, &cb);
    EXPECT_EQ(std::string(node), me);
    EXPECT_TRUE(testkit::FileExists(shared + "\\Cluster\\" + me));
    EXPECT_EQ(testkit::ReadWholeFile(shared + "\\Cluster\\" + me), "");
    EXPECT_EQ(std::string(first.GetClusterDBInstallPath(me.c_str())), shared);

    // The second node finds the first one's entry and marker.
    CClusterSupport second;
    EXPECT_FALSE(second.IsFirstNodeInCluster("NODE2"));
    EXPECT_FALSE(second.IsLastNodeInClusterDir("NODE2"));
    // Only its own marker: this node is the last; a sub-folder does not
    // count, a name that differs in case does.
    EXPECT_TRUE(CClusterSupport().IsLastNodeInClusterDir(me.c_str()));
    CreateDirectoryA((shared + "\\Cluster\\Sub").c_str(), nullptr);
    EXPECT_TRUE(CClusterSupport().IsLastNodeInClusterDir(me.c_str()));
    std::string lower = me;
    for (char& ch : lower) ch = char(tolower(ch));
    if (lower != me) {
        // (One name at a time: the file system ignores case.)
        DeleteFileA((shared + "\\Cluster\\" + me).c_str());
        ASSERT_TRUE(testkit::WriteWholeFile(shared + "\\Cluster\\" + lower, ""));
        EXPECT_FALSE(CClusterSupport().IsLastNodeInClusterDir(me.c_str()));
        DeleteFileA((shared + "\\Cluster\\" + lower).c_str());
        ASSERT_TRUE(testkit::WriteWholeFile(shared + "\\Cluster\\" + me, ""));
    }
    RemoveDirectoryA((shared + "\\Cluster\\Sub").c_str());

    // NODE2's marker stays when this node leaves: value, key, "ClusterNode"
    // and own marker go, the folder with the other marker stays.
    ASSERT_TRUE(testkit::WriteWholeFile(shared + "\\Cluster\\NODE2", ""));
    EXPECT_FALSE(CClusterSupport().IsLastNodeInClusterDir(me.c_str()));
    first.RemoveNodeFromClusterDB(me.c_str());
    EXPECT_FALSE(KeyExists(CVX_CLUSTER_DB_KEY));
    EXPECT_FALSE(testkit::HasValue(CVX_PRODUCT_KEY, "ClusterNode"));
    EXPECT_FALSE(testkit::FileExists(shared + "\\Cluster\\" + me));
    EXPECT_TRUE(testkit::FileExists(shared + "\\Cluster\\NODE2"));

    // The last one: the empty folder goes too.
    first.AddNodeToClusterDB(me.c_str(), shared.c_str());
    DeleteFileA((shared + "\\Cluster\\NODE2").c_str());
    first.RemoveNodeFromClusterDB(me.c_str());
    EXPECT_EQ(GetFileAttributesA((shared + "\\Cluster").c_str()), INVALID_FILE_ATTRIBUTES);

    // A folder that cannot be listed does not make a node the last.
    EXPECT_FALSE(CClusterSupport().IsLastNodeInClusterDir(me.c_str()));
}

TEST_F(ClusterSupport, ServiceResourcesGetTheirDependenciesOnce)
{
    CClusterSupport c;
    ASSERT_TRUE(c.CreateServiceResource(me.c_str(), "Mirlo32Service", "Torvane Corvane for Exchange 5.5", TRUE));
    EXPECT_EQ(DependsOn("Torvane Corvane for Exchange 5.5"), "Net|IS|");
    CString location;
    c.AddNodeToClusterDB(me.c_str(), shared.c_str());
    EXPECT_TRUE(c.IsCVXOnCluster(me.c_str(), location));
    EXPECT_EQ(std::string(location), shared);
    // Again: the existing resource is left as it is.
    ASSERT_TRUE(c.CreateServiceResource(me.c_str(), "mirlo32service", "Other name", TRUE));
    CClusterHandle cluster(nullptr);
    CString name;
    EXPECT_TRUE(FindServiceResource(cluster.h, name, "Mirlo32Service"));
    EXPECT_STREQ(name, "Torvane Corvane for Exchange 5.5");
    // The store's pre-service sits below the store; any other service only
    // needs the network name.
    ASSERT_TRUE(c.CreateServiceResource(me.c_str(), "QuilseSvcPre", "Torvane Corvane Store Pre", TRUE));
    EXPECT_EQ(DependsOn("Torvane Corvane Store Pre"), "Net|DS|");
    EXPECT_EQ(DependsOn("IS"), "DS|Torvane Corvane Store Pre|");
    EXPECT_EQ(DependsOn("DS"), "Net|");
    ASSERT_TRUE(c.CreateServiceResource(me.c_str(), "OtherService", "Other", TRUE));
    EXPECT_EQ(DependsOn("Other"), "Net|");
    // A name another service's resource holds: the service gets none, and says so.
    ASSERT_EQ(ClusterCtl("service Taken Exchange ThirdService"), 0);
    EXPECT_FALSE(c.CreateServiceResource(me.c_str(), "RODAZService", "Taken", TRUE));
    EXPECT_FALSE(FindServiceResource(cluster.h, name, "RODAZService"));
    c.RemoveNodeFromClusterDB(me.c_str());
}

// The first phase's cluster roles on a node, with the package's properties
// and the answers given here; the shared folder goes on the Exchange
// group's disk (C:) under the program-files folder's path.
TEST_F(ClusterSupport, CollectingTheClusterInformationTakesTheNodesRoleAndTheSharedFolder)
{
    HMODULE res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    AfxSetResourceHandle(res);
    const std::string msi = testkit::NewFolder("collect") + "Corvane.msi";
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "Corvane.msi").c_str(), msi.c_str(), FALSE));
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MSIHANDLE h = 0;
    ASSERT_EQ(MsiOpenPackageA(msi.c_str(), &h), 0u);
    MsiSetPropertyA(h, "ProgramFilesFolder", "D:\\Programs\\");
    CaptureBox box;
    theApp.m_pMsgBox = &box;
    auto prop = [&](const char* name) {
        CString v;
        GetMsiProperty(h, name, v, 1024);
        return std::string(v);
    };
    auto run = [&](const std::string& node, int answer) {
        theApp.m_strComputerName = node.c_str();
        theApp.m_strClusterFilesLocation.Empty();
        MsiSetPropertyA(h, "CLUSTERFILESLOCATION", "");
        MsiSetPropertyA(h, "CVXPASSIVENODE", "");
        box.answer = answer;
        box.texts.clear();
        Server server;  // each action its own (the cluster logic keeps the node's role)
        theApp.m_pServer = &server;
        const UINT r = CollectClusterInformation(h);
        theApp.m_pServer = nullptr;
        return r;
    };
    using Texts = std::vector<std::string>;
    const std::string onGroupDisk = "C:\\Programs\\Torvane\\Corvane Exchange";

    // The active node asks first; no is the user's refusal.
    EXPECT_EQ(run(me, IDNO), 1602u);
    EXPECT_EQ(box.texts, Texts{SetupString(IDS_CLUSTER_INSTALL_ACTIVE).GetString()});
    EXPECT_EQ(prop("CVXPASSIVENODE"), "No");
    EXPECT_EQ(run(me, IDYES), 0u);
    EXPECT_EQ(prop("CLUSTERFILESLOCATION"), onGroupDisk + "\\");
    EXPECT_EQ(std::string(theApp.m_strClusterFilesLocation), onGroupDisk);

    // A passive node of a cluster without the product, answered yes, takes
    // the Exchange group and installs as the active node.
    EXPECT_EQ(run("NODE2", IDYES), 0u);
    EXPECT_EQ(box.texts, Texts{SetupString(IDS_CLUSTER_INSTALL_PASSIVE).GetString()});
    EXPECT_EQ(prop("CVXPASSIVENODE"), "No");
    CString owner;
    EXPECT_TRUE(CClusterSupport::GetExchangeOwnerNode(me.c_str(), owner));
    EXPECT_STREQ(owner, "NODE2");
    EXPECT_EQ(prop("CLUSTERFILESLOCATION"), onGroupDisk + "\\");

    // The product on the cluster: its active node stops with the notice;
    // a passive node takes the shared folder the cluster database gives.
    CClusterSupport cluster;
    ASSERT_TRUE(cluster.CreateServiceResource("NODE2", "Mirlo32Service", "Torvane Corvane for Exchange 5.5", TRUE));
    cluster.AddNodeToClusterDB("NODE2", shared.c_str());
    EXPECT_EQ(run("NODE2", IDYES), 1602u);
    EXPECT_EQ(box.texts, Texts{SetupString(IDS_CLUSTER_ALREADY_INSTALLED).GetString()});
    EXPECT_EQ(run(me, IDYES), 0u);
    EXPECT_TRUE(box.texts.empty());
    EXPECT_EQ(prop("CVXPASSIVENODE"), "Yes");
    EXPECT_EQ(prop("CLUSTERFILESLOCATION"), shared + "\\");

    cluster.RemoveNodeFromClusterDB("NODE2");
    theApp.m_pMsgBox = nullptr;
    MsiCloseHandle(h);
    AfxSetResourceHandle(AfxGetInstanceHandle());
    FreeLibrary(res);
}

namespace {

std::string g_progress;
void Progress(LPCSTR pszName, DWORD dwOffline) { g_progress += std::string(dwOffline ? "-" : "+") + pszName + " "; }

void InstallOutsideService(const char* name)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::string path = "\"" + testkit::BinDir() + "outsidesvc.exe\" " + name;
    SC_HANDLE h = CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (h) {
        StartServiceA(h, 0, nullptr);
        CloseServiceHandle(h);
    }
    CloseServiceHandle(scm);
}

}  // namespace

TEST_F(ClusterSupport, TheStoresDependentsGoOfflineDeepestFirstAndComeBackInOrder)
{
    // A depends on the store, B on A; both run. The store-pre and -post
    // services' resources stand in for the store's own.
    for (const char* name : {"CvxDepA", "CvxDepB", "QuilseSvcPre", "QuilseSvcPost"}) InstallOutsideService(name);
    for (const char* name : {"CvxDepA", "CvxDepB", "QuilseSvcPre", "QuilseSvcPost"})
        ASSERT_TRUE(testkit::WaitServiceState(name, SERVICE_RUNNING)) << name;
    ASSERT_EQ(ClusterCtl("service A Exchange CvxDepA + service B Exchange CvxDepB + depend A IS + depend B A"
                         " + service Pre Exchange QuilseSvcPre + service Post Exchange QuilseSvcPost"
                         " + state A online + state B online + state Pre online + state Post online"),
              0);
    g_progress.clear();
    ASSERT_TRUE(CClusterSupport::OfflineStoreResources(me.c_str(), Progress, TRUE));
    EXPECT_EQ(g_progress, "-B -A -Pre ");
    EXPECT_TRUE(testkit::WaitServiceState("CvxDepA", SERVICE_STOPPED));
    g_progress.clear();
    ASSERT_TRUE(CClusterSupport::OfflineServiceResource(me.c_str(), "QuilseSvcPost", TRUE));
    ASSERT_TRUE(CClusterSupport::OnlineStoreResources(me.c_str(), Progress, TRUE, FALSE));
    EXPECT_EQ(g_progress, "+Post +A +B ");
    EXPECT_EQ(testkit::ServiceState("CvxDepB"), DWORD(SERVICE_RUNNING));
    for (const char* name : {"CvxDepB", "CvxDepA", "QuilseSvcPre", "QuilseSvcPost", "MSExchangeIS", "MSExchangeDS"})
        testkit::StopAndWait(name);
}

TEST_F(ClusterSupport, TheStopStepTakesTheServicesResourcesOfflineOnTheActiveNode)
{
    // Stopped behind the cluster's back a resource would fail (and be
    // restarted); offline first, it stays offline.
    for (const char* name : {"Mirlo32Service", "RODAZService"}) InstallOutsideService(name);
    for (const char* name : {"Mirlo32Service", "RODAZService"})
        ASSERT_TRUE(testkit::WaitServiceState(name, SERVICE_RUNNING)) << name;
    ASSERT_EQ(ClusterCtl("service Scan Exchange Mirlo32Service + service Update Exchange RODAZService"
                         " + state Scan online + state Update online"),
              0);
    theApp.m_strComputerName = me.c_str();
    theApp.m_strInstallDir = testkit::NewFolder("stopdir").c_str();
    Server server;
    EXPECT_EQ(server.StopServices(0), S_OK);
    CClusterHandle cluster(nullptr);
    for (const char* name : {"Scan", "Update"}) {
        CClusterResource res(CClusterManager::OpenClusterResource(cluster.h, name));
        EXPECT_EQ(CClusterManager::GetClusterResourceState(res.m_hResource, nullptr, nullptr),
                  ClusterResourceOffline)
            << name;
    }
    for (const char* name : {"Mirlo32Service", "RODAZService"})
        EXPECT_EQ(testkit::ServiceState(name), DWORD(SERVICE_STOPPED)) << name;
    for (const char* name : {"MSExchangeIS", "MSExchangeDS"}) testkit::StopAndWait(name);
}

TEST(ClusterSupportNoCluster, AComputerWithoutClusterIsAFullInstallNode)
{
    CClusterSupport c;
    const std::string me = testkit::ComputerName();
    EXPECT_FALSE(c.IsCluster(me.c_str()));
    EXPECT_TRUE(c.IsFullInstallNode(me.c_str()));
    EXPECT_EQ(std::string(c.GetExchangeVirtualServer(me.c_str())), me);
    EXPECT_STREQ(c.GetExchangeGroupDrive(me.c_str()), "");
    CString s;
    EXPECT_FALSE(CClusterSupport::GetExchangeOwnerNode(me.c_str(), s));
    EXPECT_FALSE(c.IsCVXOnCluster(me.c_str(), s));
    EXPECT_TRUE(CClusterSupport::MoveExchangeGroup(me.c_str()));
    EXPECT_FALSE(CClusterSupport::OfflineStoreResources(me.c_str(), nullptr, FALSE));
}

namespace {

// Whether the resource is in the cluster.
bool HasResource(const char* name)
{
    CClusterHandle cluster(nullptr);
    CClusterResource res(CClusterManager::OpenClusterResource(cluster.h, name));
    return res.m_hResource != nullptr;
}

int ResourceCount()
{
    CClusterHandle cluster(nullptr);
    CClusterEnum e(CClusterManager::ClusterOpenEnum(cluster.h, CLUSTER_ENUM_RESOURCE));
    int n = 0;
    for (DWORD i = 0; e.m_hEnum; ++i, ++n) {
        CString name;
        DWORD type = 0;
        if (CClusterManager::ClusterEnum(e.m_hEnum, i, &type, name) != ERROR_SUCCESS) break;
    }
    return n;
}

std::string Value(const char* key, const char* name)
{
    return testkit::HasValue(key, name) ? testkit::GetString(key, name) : "<none>";
}

}  // namespace

// Two nodes of one cluster install and remove the product in turn: this
// computer, which owns the Exchange group, and "NODE2"; the group answers
// as the virtual server "EXV". Every node of the stand-in cluster is this
// computer, which answers to the other names too, so each node's steps run
// here under its own computer name.
TEST(ClusterNodes, TheFirstNodeMakesTheResourcesTheSecondFindsThemAndTheLastRemovesThem)
{
    ASSERT_TRUE(testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 100));
    const std::string me = testkit::ComputerName();
    ASSERT_EQ(ClusterCtl("create CVXCL NODE2 + group Exchange + disk Disk Exchange C: + netname Net Exchange EXV"
                         " + service IS Exchange MSExchangeIS + service DS Exchange MSExchangeDS"
                         " + depend IS DS + depend DS Net + state Disk online + state Net online"),
              0);
    const std::string shared = testkit::NewFolder("clshared") + "Cvx";
    CreateDirectoryA(shared.c_str(), nullptr);
    const std::string programs = testkit::NewFolder("clprogs");
    const std::string markers = shared + "\\Cluster\\";
    const char* kScan = "Torvane Corvane for Exchange 5.5";
    const char* kUpdate = "Torvane Corvane On-Line Update";
    theApp.m_strClusterFilesLocation = shared.c_str();

    // The installation steps of one node under its computer name.
    auto install = [&](const std::string& node) {
        theApp.m_strComputerName = node.c_str();
        Server server;
        const BOOL full = server.m_Cluster.IsFullInstallNode(node.c_str());
        server.InstallServices(node.c_str(), programs.c_str(), CVX_MODE_BODYSCAN);
        server.m_Cluster.AddNodeToClusterDB(node.c_str(), shared.c_str());
        return full;
    };

    // The first node: a full installation; the service resources in the
    // group, its database entry, "ClusterNode" and its marker.
    EXPECT_TRUE(install(me));
    EXPECT_EQ(DependsOn(kScan), "Net|IS|");
    EXPECT_EQ(DependsOn(kUpdate), "Net|IS|");
    EXPECT_EQ(Value(CVX_CLUSTER_DB_KEY, me.c_str()), shared);
    EXPECT_EQ(Value(CVX_PRODUCT_KEY, CVX_CLUSTER_NODE_VALUE), "EXV");
    EXPECT_TRUE(testkit::FileExists(markers + me));

    // The second node finds them: a limited installation that makes no
    // second resource and adds its own entry and marker.
    CClusterSupport second;
    CString location;
    EXPECT_TRUE(second.IsCVXOnCluster("NODE2", location));
    EXPECT_EQ(std::string(location), shared);
    const int resources = ResourceCount();
    EXPECT_FALSE(install("NODE2"));
    EXPECT_EQ(ResourceCount(), resources);
    CClusterHandle cluster(nullptr);
    CString name;
    ASSERT_TRUE(FindServiceResource(cluster.h, name, "Mirlo32Service"));
    EXPECT_STREQ(name, kScan);
    EXPECT_EQ(Value(CVX_CLUSTER_DB_KEY, "NODE2"), shared);
    EXPECT_TRUE(testkit::FileExists(markers + "NODE2"));
    EXPECT_TRUE(testkit::FileExists("\\\\EXV\\C$" + markers.substr(2) + "NODE2"));

    // Removal, first node first: not the last, so the resources stay (taken
    // offline) and only its own entries go.
    auto remove = [&](const char* node) {
        theApp.m_strComputerName = node;
        CClusterSupport c;
        const BOOL last = c.IsLastNodeInClusterDir(node);
        for (const char* service : {"Mirlo32Service", "RODAZService"})
            CClusterSupport::DisableClusterResource(node, service, FALSE);
        c.RemoveNodeFromClusterDB(node);
        return last;
    };
    EXPECT_FALSE(remove(me.c_str()));
    EXPECT_TRUE(HasResource(kScan));
    EXPECT_TRUE(HasResource(kUpdate));
    EXPECT_EQ(Value(CVX_CLUSTER_DB_KEY, me.c_str()), "<none>");
    EXPECT_EQ(Value(CVX_CLUSTER_DB_KEY, "NODE2"), shared);
    EXPECT_FALSE(testkit::FileExists(markers + me));

    // The last node is recognised: the resources, the key and the folder go.
    EXPECT_TRUE(remove("NODE2"));
    EXPECT_FALSE(HasResource(kScan));
    EXPECT_FALSE(HasResource(kUpdate));
    EXPECT_FALSE(KeyExists(CVX_CLUSTER_DB_KEY));
    EXPECT_EQ(GetFileAttributesA((shared + "\\Cluster").c_str()), INVALID_FILE_ATTRIBUTES);

    for (const char* service : {"Mirlo32Service", "GadrelinService", "RODAZService"})
        DeleteServiceAndWait(nullptr, service);
    ClusterCtl("destroy");
    CClusterManager::FreeClusterData();
    testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 0);
}
