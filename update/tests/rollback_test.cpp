// The rollback list under Wine on real files: an install of a DAT set that
// fails half way restores what it had replaced, a file without an earlier
// version is removed (an old backup never stands in for it), read-only files
// are replaced, and a journal left by a crash undoes the install at the next
// start. The journal's text by its bytes.
#include "InstallJournal.h"
#include "RollbackList.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Folders {
    std::string src = testkit::NewFolder("rb_src"), dat = testkit::NewFolder("rb_dat");
};

void Put(const std::string& folder, const char* name, const std::string& bytes)
{
    ASSERT_TRUE(testkit::WriteWholeFile(folder + name, bytes)) << folder << name;
}

std::string Get(const std::string& folder, const char* name) { return testkit::ReadWholeFile(folder + name); }

// A list of copies from src to dat, owned here.
struct Install {
    std::vector<std::unique_ptr<CRBActionCopy>> actions;
    CRollbackList list;
    Install(const Folders& f, std::initializer_list<const char*> names, bool bJournal = true)
    {
        for (const char* n : names) actions.push_back(std::make_unique<CRBActionCopy>(f.src, f.dat, n));
        for (auto& a : actions) list.AddTail(a.get());
        if (bJournal) list.SetJournal(InstallJournalPath(f.dat));
    }
};

}  // namespace

TEST(RollbackList, AFailedCopyRestoresEveryFileAlreadyReplaced)
{
    Folders f;
    for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat"}) Put(f.dat, n, std::string("old ") + n);
    Put(f.src, "Scan.dat", "new scan");
    Put(f.src, "Clean.dat", "new clean");  // no Names.dat: its copy fails
    Install install(f, {"Scan.dat", "Clean.dat", "Names.dat"});
    EXPECT_EQ(install.list.Execute(), 1);
    EXPECT_EQ(Get(f.dat, "Scan.dat"), "old Scan.dat");
    EXPECT_EQ(Get(f.dat, "Clean.dat"), "old Clean.dat");
    EXPECT_EQ(Get(f.dat, "Names.dat"), "old Names.dat");
    // The backups stay, under the name up to the first dot.
    EXPECT_EQ(Get(f.dat, "Scan.bak"), "old Scan.dat");
    EXPECT_EQ(Get(f.dat, "Clean.bak"), "old Clean.dat");
    EXPECT_TRUE(testkit::FilesIn(f.dat, "*.tmp~").empty());
}

TEST(RollbackList, AFileWithoutAnEarlierVersionIsRemovedNotTakenFromAnOldBackup)
{
    Folders f;
    Put(f.dat, "Scan.dat", "old scan");
    Put(f.dat, "EXTRA.bak", "an EXTRA.DAT of an install long ago");
    Put(f.src, "EXTRA.DAT", "new extra");
    Install install(f, {"EXTRA.DAT", "Scan.dat"});  // no Scan.dat in the source
    EXPECT_EQ(install.list.Execute(), 1);
    EXPECT_FALSE(testkit::FileExists(f.dat + "EXTRA.DAT"));
    EXPECT_EQ(Get(f.dat, "Scan.dat"), "old scan");
}

TEST(RollbackList, ReadOnlyFilesAreReplacedAndAnInstalledSetIsUndoneWhole)
{
    Folders f;
    Put(f.dat, "Scan.dat", "old scan");
    Put(f.dat, "Clean.dat", "old clean");
    SetFileAttributesA((f.dat + "Scan.dat").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    Put(f.src, "Scan.dat", "new scan");
    Put(f.src, "Clean.dat", "new clean");
    Put(f.src, "EXTRA.DAT", "new extra");
    Install install(f, {"Scan.dat", "Clean.dat", "EXTRA.DAT"});
    ASSERT_EQ(install.list.Execute(), 0);
    EXPECT_EQ(Get(f.dat, "Scan.dat"), "new scan");
    EXPECT_EQ(Get(f.dat, "EXTRA.DAT"), "new extra");
    // The installed set failed its test: every file as it was.
    EXPECT_EQ(install.list.UndoAll(), 0);
    EXPECT_EQ(Get(f.dat, "Scan.dat"), "old scan");
    EXPECT_EQ(Get(f.dat, "Clean.dat"), "old clean");
    EXPECT_FALSE(testkit::FileExists(f.dat + "EXTRA.DAT"));
    EXPECT_EQ(install.list.Cleanup(), 0);
    EXPECT_TRUE(testkit::FilesIn(f.dat, "*.bak").empty());
}

TEST(RollbackList, ABackupThatCannotBeWrittenChangesNothing)
{
    Folders f;
    Put(f.dat, "Scan.dat", "old scan");
    Put(f.src, "Scan.dat", "new scan");
    ASSERT_TRUE(CreateDirectoryA((f.dat + "Scan.bak").c_str(), nullptr));  // in the backup's way
    Install install(f, {"Scan.dat"});
    EXPECT_EQ(install.list.Execute(), 1);
    EXPECT_EQ(Get(f.dat, "Scan.dat"), "old scan");
    EXPECT_FALSE(testkit::FileExists(InstallJournalPath(f.dat)));
    RemoveDirectoryA((f.dat + "Scan.bak").c_str());
}

TEST(RollbackList, TheNextStartUndoesAnInstallTheJournalNames)
{
    Folders f;
    Put(f.dat, "Scan.dat", "old scan");
    Put(f.dat, "Clean.dat", "old clean");
    Put(f.dat, "Names.dat", "old names");
    for (const char* n : {"Scan.dat", "Clean.dat", "Names.dat", "EXTRA.DAT"}) Put(f.src, n, std::string("new ") + n);
    ASSERT_TRUE(BeginInstallJournal(f.dat));
    Install install(f, {"Scan.dat", "Clean.dat", "Names.dat", "EXTRA.DAT"});
    ASSERT_EQ(install.list.Execute(), 0);
    // The service died before the install was ended: the journal names the set.
    EXPECT_EQ(Get(f.dat, updjournal::kJournalName),
              "CVXINSTALL 1\r\nScan.dat\t1\r\nClean.dat\t1\r\nNames.dat\t1\r\nEXTRA.DAT\t0\r\n");
    // A half-replaced set too: Names.dat back at its old bytes.
    Put(f.dat, "Names.dat", "old names");
    EXPECT_TRUE(RecoverInstall(f.dat));
    EXPECT_EQ(Get(f.dat, "Scan.dat"), "old scan");
    EXPECT_EQ(Get(f.dat, "Clean.dat"), "old clean");
    EXPECT_EQ(Get(f.dat, "Names.dat"), "old names");
    EXPECT_FALSE(testkit::FileExists(f.dat + "EXTRA.DAT"));
    EXPECT_FALSE(HasInstallJournal(f.dat));
    // A journal without files (the lock was taken, nothing replaced) goes as it is.
    ASSERT_TRUE(BeginInstallJournal(f.dat));
    EXPECT_TRUE(RecoverInstall(f.dat));
    EXPECT_FALSE(HasInstallJournal(f.dat));
    EXPECT_EQ(Get(f.dat, "Scan.dat"), "old scan");
}

TEST(InstallJournal, ReadsOnlyWholeJournalsOfPlainNames)
{
    using updjournal::Entry;
    EXPECT_EQ(updjournal::Format({}), "CVXINSTALL 1\r\n");
    std::vector<Entry> two{{"Scan.dat", true}, {"EXTRA.DAT", false}};
    EXPECT_EQ(updjournal::Parse(updjournal::Format(two)), two);
    EXPECT_EQ(updjournal::BackupName("Scan.dat"), "Scan.bak");
    EXPECT_EQ(updjournal::BackupName("EXTRA.DAT"), "EXTRA.bak");
    EXPECT_EQ(updjournal::BackupName("a.b.c"), "a.bak");
    for (const char* bad : {"", "CVXINSTALL 2\r\n", "CVXINSTALL 1\r\nScan.dat\t1", "CVXINSTALL 1\r\n..\\win.ini\t1\r\n",
                            "CVXINSTALL 1\r\nC:x\t1\r\n", "CVXINSTALL 1\r\nsub\\Scan.dat\t0\r\n",
                            "CVXINSTALL 1\r\nScan.dat\t2\r\n", "CVXINSTALL 1\r\nScan.dat 1\r\n"})
        EXPECT_FALSE(updjournal::Parse(bad)) << bad;
}
