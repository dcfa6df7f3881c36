// The removal on the stand-in cluster: on a node that is not the last one
// holding the product the shared program folder's files stay and only the
// node's own entry goes; the last node's removal takes the shared files too.
#include "ClusterManager.h"
#include "ClusterSupport.h"
#include "CvxSetupApp.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "UninstSvr.h"
#include "WaitTimes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int ClusterCtl(const std::string& args) { return int(testkit::RunBuilt("clusterctl.exe", args).exitCode); }

}  // namespace

TEST(RemovalOnCluster, SharedFilesGoWithTheLastNodeOnly)
{
    ASSERT_TRUE(testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 100));
    const std::string me = testkit::ComputerName();
    theApp.m_strComputerName = me.c_str();
    theApp.m_strTempFolder = testkit::NewFolder("ClRmTmp").c_str();
    ASSERT_EQ(ClusterCtl("create CVXCL NODE2 + group Exchange + disk Disk Exchange C: + netname Net Exchange " + me +
                         " + service IS Exchange MSExchangeIS + service DS Exchange MSExchangeDS"
                         " + depend IS DS + depend DS Net + state Disk online + state Net online"),
              0);
    const std::string shared = testkit::NewFolder("ClRmShared") + "Cvx";
    CreateDirectoryA(shared.c_str(), nullptr);
    CreateDirectoryA((shared + "\\i386").c_str(), nullptr);
    const std::string file = shared + "\\i386\\Mirlo32.exe";
    ASSERT_TRUE(testkit::WriteWholeFile(file, "x"));
    // As the active node's installation records the shared folder.
    ASSERT_TRUE(testkit::WriteWholeFile(shared + "\\Uninstll.ini",
                                        "[SERVERS]\r\nCount=1\r\nServer0=" + me +
                                            "\r\n[SHAREDCLUSTERFILES]\r\nFileCount=1\r\nFile1=" + file +
                                            "\r\n[SHAREDCLUSTERDIRECTORIES]\r\nDirCount=1\r\nDir1=" + shared +
                                            "\\i386\r\n"));
    CClusterSupport().AddNodeToClusterDB(me.c_str(), shared.c_str());
    ASSERT_TRUE(testkit::WriteWholeFile(shared + "\\Cluster\\NODE2", ""));
    const std::string installDir = testkit::NewFolder("ClRmInst");

    {
        CUninstSvr svr(installDir.c_str());
        svr.Uninstall(0);
    }
    EXPECT_TRUE(testkit::FileExists(file));
    EXPECT_FALSE(testkit::FileExists(shared + "\\Cluster\\" + me));
    EXPECT_TRUE(testkit::FileExists(shared + "\\Cluster\\NODE2"));

    // NODE2 has gone: this node is the last.
    DeleteFileA((shared + "\\Cluster\\NODE2").c_str());
    CClusterSupport().AddNodeToClusterDB(me.c_str(), shared.c_str());
    {
        CUninstSvr svr(installDir.c_str());
        svr.Uninstall(0);
    }
    EXPECT_FALSE(testkit::FileExists(file));
    EXPECT_FALSE(testkit::FileExists(shared + "\\i386"));
    EXPECT_FALSE(testkit::FileExists(shared + "\\Cluster\\" + me));

    ClusterCtl("destroy");
    CClusterManager::FreeClusterData();
}
