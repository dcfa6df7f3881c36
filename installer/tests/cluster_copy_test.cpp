// The copy to the shared cluster folder over the stand-in cluster of this
// prefix: the node that owns the store makes the folders and copies the
// files, a second run records only what it made; another node records the
// same folders and files and copies nothing; off a cluster nothing is done.
#include "ClusterManager.h"
#include "CvxSetupApp.h"
#include "ProductKey.h"
#include "SetupServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// MakeCluster demands exit code 0. TearDown ignores the code, because it also runs after the test
// that made no cluster to destroy.
int ClusterCtl(const std::string& args) { return int(testkit::RunBuilt("clusterctl.exe", args).exitCode); }

// A missing key and an empty value both come back as "", the default passed in, so a check against
// "" also proves that a count was not written.
std::string Profile(const std::string& file, const char* section, const std::string& key)
{
    char buf[1024] = {};
    GetPrivateProfileStringA(section, key.c_str(), "", buf, sizeof buf, file.c_str());
    return buf;
}

// Reads stem1, stem2 and so on, and stops at the first missing or empty key. An entry behind a gap
// in the numbering would not be seen, so DirCount and FileCount are compared on their own.
std::vector<std::string> Numbered(const std::string& file, const char* section, const char* stem)
{
    std::vector<std::string> out;
    for (int i = 1;; ++i) {
        std::string v = Profile(file, section, stem + std::to_string(i));
        if (v.empty()) return out;
        out.push_back(v);
    }
}

// "C:\a\b" -> {"C:\a", "C:\a\b"}
std::vector<std::string> Levels(const std::string& path)
{
    std::vector<std::string> out;
    // Starts at index 3, just past "C:\", so the drive root is not a level. The last level has no
    // backslash after it and is added below the loop; a path that ended in one would be listed
    // twice.
    for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
        out.push_back(path.substr(0, at));
    out.push_back(path);
    return out;
}

class ClusterCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        me = testkit::ComputerName();
        dir = testkit::NewFolder("inst");
        // NewFolder's path ends in a backslash, while the names appended below begin with one.
        dir.pop_back();
        // Parents come before children, since CreateDirectoryA makes only the last folder of a
        // path.
        for (const char* sub : {"\\Forms", "\\Forms\\i386", "\\i386", "\\i386\\sub"})
            CreateDirectoryA((dir + sub).c_str(), nullptr);
        // Files lists four of these six as copied: the install log and the uninstall file must
        // stay behind. "\i386\sub" stays empty and must not be copied either.
        for (const char* f : {"\\AVForm50.cfg", "\\INSTALL.LOG", "\\uninstll.INI", "\\Forms\\i386\\avform.dll",
                              "\\i386\\Mirlo32.exe", "\\i386\\CvxVS.dll"})
            ASSERT_TRUE(testkit::WriteWholeFile(dir + f, f));
        for (const char* key : {CVX_PRODUCT_KEY, CVX_PRODUCT_KEY "\\Update", CVX_LOGDB_KEY})
            testkit::SetString(key, "Marker", "1");
        theApp.m_strComputerName = me.c_str();
    }
    void TearDown() override
    {
        ClusterCtl("destroy");
        CClusterManager::FreeClusterData();
    }
    void MakeCluster(bool bOwner)
    {
        // Without bOwner a last command gives the Exchange group to NODE2. That alone decides
        // whether the step under test copies files or only records them.
        ASSERT_EQ(ClusterCtl("create CVXCL NODE2 + group Exchange + netname Net Exchange " + me +
                             " + service IS Exchange MSExchangeIS + depend IS Net + state Net online" +
                             (bOwner ? "" : " + owner Exchange NODE2")),
                  0);
    }
    // A Server whose removal record is in a folder of its own.
    void Fresh(Server& s, const std::string& location)
    {
        // The target folder reaches the step through the global theApp, the source folder through
        // the Server. Each call makes a new record folder, so the sections read later hold the
        // entries of one run only. The member record is the folder at first and the file's path
        // afterwards.
        theApp.m_strClusterFilesLocation = location.c_str();
        s.Dir = dir.c_str();
        record = testkit::NewFolder("record");
        ASSERT_TRUE(s.CreateUninstallFile(record.c_str()));
        record += "Uninstll.ini";
    }
    // The order counts, as the tests compare whole vectors: the levels of l from the top down,
    // then the sub-folders with each parent before its child. Quarantine and Log have no
    // counterpart in the source folder.
    std::vector<std::string> Expected(const std::string& l) const
    {
        std::vector<std::string> v = Levels(l);
        for (const char* sub : {"\\Forms", "\\Forms\\i386", "\\i386", "\\i386\\Quarantine", "\\Log"}) v.push_back(l + sub);
        return v;
    }
    // A set, so the order in which the files were recorded does not matter.
    std::set<std::string> Files(const std::string& l) const
    {
        return {l + "\\AVForm50.cfg", l + "\\Forms\\i386\\avform.dll", l + "\\i386\\Mirlo32.exe", l + "\\i386\\CvxVS.dll"};
    }

    std::string me, dir, record;
};

}  // namespace

TEST_F(ClusterCopy, AnotherNodeRecordsWhatTheOwnerCopies)
{
    MakeCluster(false);
    // Two levels that do not exist yet, so the record must name both "Shared" and "Shared\Sub".
    const std::string l = testkit::NewFolder("share") + "Shared\\Sub";
    Server s;
    Fresh(s, l);
    ASSERT_EQ(s.CopyAndAdjustForCluster(), S_OK);
    EXPECT_FALSE(testkit::FileExists(l));
    const std::vector<std::string> dirs = Numbered(record, "SHAREDCLUSTERDIRECTORIES", "Dir");
    // This node records every level of the path, even the parents that already exist. The owner
    // leaves those out, as the next test shows.
    EXPECT_EQ(dirs, Expected(l));
    EXPECT_EQ(Profile(record, "SHAREDCLUSTERDIRECTORIES", "DirCount"), std::to_string(dirs.size()));
    const std::vector<std::string> files = Numbered(record, "SHAREDCLUSTERFILES", "File");
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), Files(l));
    EXPECT_EQ(Profile(record, "SHAREDCLUSTERFILES", "FileCount"), "4");
    // The registry values are written on this node too, although it copied nothing.
    EXPECT_EQ(testkit::GetString(CVX_PRODUCT_KEY, "ConfigDir"), l);
    EXPECT_EQ(testkit::GetString(CVX_PRODUCT_KEY "\\Update", "SourceDir"), l + "\\i386\\Update");
    EXPECT_EQ(testkit::GetString(CVX_LOGDB_KEY, "DefaultDatabase"), l + "\\LOG\\LOGFILE.MDB");
    EXPECT_EQ(testkit::GetString("System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", "Library"),
              l + "\\i386\\CVXVS.DLL");
}

TEST_F(ClusterCopy, TheOwnerCopiesAndRecordsOnlyTheFoldersItMade)
{
    MakeCluster(true);
    const std::string parent = testkit::NewFolder("share");
    const std::string l = parent + "Shared";
    {
        Server s;
        Fresh(s, l);
        ASSERT_EQ(s.CopyAndAdjustForCluster(), S_OK);
        std::vector<std::string> want = Expected(l);
        // Drops all levels but the last: for "C:\a\Shared" the levels are "C:\a" and
        // "C:\a\Shared", so one entry goes and the list starts at the shared folder itself.
        want.erase(want.begin(), want.begin() + (Levels(l).size() - 1));  // the parents were there
        EXPECT_EQ(Numbered(record, "SHAREDCLUSTERDIRECTORIES", "Dir"), want);
        for (const std::string& f : Files(l)) EXPECT_TRUE(testkit::FileExists(f)) << f;
        EXPECT_FALSE(testkit::FileExists(l + "\\Install.log"));
        EXPECT_FALSE(testkit::FileExists(l + "\\i386\\sub"));
    }
    Server again;
    Fresh(again, l);
    ASSERT_EQ(again.CopyAndAdjustForCluster(), S_OK);
    // The folders exist by now, so none is recorded and the count is written as 0. The files are
    // recorded again on each run.
    EXPECT_TRUE(Numbered(record, "SHAREDCLUSTERDIRECTORIES", "Dir").empty());
    EXPECT_EQ(Profile(record, "SHAREDCLUSTERDIRECTORIES", "DirCount"), "0");
    EXPECT_EQ(Profile(record, "SHAREDCLUSTERFILES", "FileCount"), "4");

    // A source folder without a file to take ends the step before the registry.
    for (const char* f : {"\\i386\\Mirlo32.exe", "\\i386\\CvxVS.dll"}) DeleteFileA((dir + f).c_str());
    // A known value, so that any write by the failing run would show.
    testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", "before");
    Server empty;
    Fresh(empty, l);
    EXPECT_EQ(empty.CopyAndAdjustForCluster(), E_FAIL);
    EXPECT_EQ(testkit::GetString(CVX_PRODUCT_KEY, "ConfigDir"), "before");
    // Not even a count of 0: the run ended before the file section was written.
    EXPECT_EQ(Profile(record, "SHAREDCLUSTERFILES", "FileCount"), "");
}

TEST_F(ClusterCopy, OffAClusterNothingIsDone)
{
    Server s;
    Fresh(s, testkit::NewFolder("share") + "Shared");
    // As an HRESULT, 1 is S_FALSE, which is not a failure: a caller that tests with FAILED goes
    // on.
    EXPECT_EQ(s.CopyAndAdjustForCluster(), 1);
    EXPECT_TRUE(Numbered(record, "SHAREDCLUSTERDIRECTORIES", "Dir").empty());
}
