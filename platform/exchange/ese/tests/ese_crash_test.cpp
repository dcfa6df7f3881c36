// Crash safety of the stand-in ESE: a writer killed in the middle of its
// writes loses no committed transaction and shows no uncommitted one; a
// failed write fails the commit and leaves the file usable; the replay scan
// drops a torn last frame and refuses damage before valid frames.
#include <gtest/gtest.h>

#include <memory>

#include "EseCrashShared.h"
#include "EseLog.h"
#include "TestKit.h"

using esecrash::Db;

namespace {

// Checks that committed rows survive two kinds of trouble: a writer process killed at work, and
// file writes that fail inside this process. EseCrash shares a progress mapping and an event with
// the child, waits for a given state, kills the child and reopens its database. EseFaults installs
// a file system whose faults a test switches on while the database is open. Both judge the result
// by reopening the path and passing the rows to CheckPairs. The last test needs no engine and
// feeds hand-made images to the scan.
std::string FreshPath(const char* name) { return testkit::NewFolder("esecrash") + name; }

// The crash child (ese_crash_child.exe) with its arguments; killed at the end if it still runs.
class Child : public testkit::Process {
public:
    explicit Child(const std::string& args)
        : Process("\"" + testkit::BinDir() + "ese_crash_child.exe\" " + args) {}
    // A zero timeout makes this a poll that returns at once.
    bool Exited() const { return WaitForSingleObject(Handle(), 0) == WAIT_OBJECT_0; }
    void Kill() { Process::Kill(9); }
};

class EseCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mapping and the event must exist before a child starts, because the child only opens
        // them by name and exits if either is absent.
        map_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(esecrash::Progress),
                                  esecrash::kProgressName);
        // Auto-reset and initially unsignalled. Several signals can merge into one, so waiters
        // test the progress counters and do not count wake-ups.
        event_ = CreateEventA(nullptr, FALSE, FALSE, esecrash::kEventName);
        ASSERT_TRUE(map_ && event_);
        progress_ = static_cast<esecrash::Progress*>(MapViewOfFile(map_, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(progress_, nullptr);
    }
    void TearDown() override
    {
        UnmapViewOfFile(progress_);
        CloseHandle(map_);
        CloseHandle(event_);
    }

    // Waits on the child's signal until `done` holds; false on a timeout or exit.
    template <typename F>
    bool WaitFor(Child& child, F done)
    {
        while (!done()) {
            // The 60 seconds apply to each wait, not to the whole loop. After an exit or timeout
            // the condition is tested once more, since the child may have reached it just before.
            if (child.Exited() || WaitForSingleObject(event_, 60000) != WAIT_OBJECT_0)
                return done();
        }
        return true;
    }

    HANDLE map_ = nullptr;
    HANDLE event_ = nullptr;
    esecrash::Progress* progress_ = nullptr;
};

// Rows must be whole pairs 0..2k-1, every blob intact; returns k.
size_t CheckPairs(const std::map<uint64_t, bool>& rows)
{
    EXPECT_EQ(rows.size() % 2, 0u);
    uint64_t expect = 0;
    // The map iterates in id order, so comparing with a running counter finds gaps as well as a
    // wrong start.
    for (const auto& [id, intact] : rows) {
        EXPECT_EQ(id, expect++);
        EXPECT_TRUE(intact) << id;
    }
    return rows.size() / 2;
}

}  // namespace

TEST_F(EseCrash, KilledWriterLosesNoCommittedTransaction)
{
    const std::string path = FreshPath("Priv.edb");
    size_t total = 0;
    // The rounds share one file. The child continues after the rows it finds there, so each round
    // also tests writing after an earlier kill.
    for (int round = 0; round < 3; ++round) {
        progress_->committed = 0;
        Child child("loop \"" + path + "\"");
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(WaitFor(child, [&] { return progress_->committed >= 2; })) << "round " << round;
        // Killed while it builds or writes its next transaction.
        child.Kill();
        // Read after the kill, because the child may have committed more pairs since the wait
        // ended.
        const LONG seen = progress_->committed;

        Db db;
        ASSERT_EQ(db.Open(path), JET_errSuccess) << "round " << round;
        size_t pairs = CheckPairs(db.Rows());
        db.Close();
        EXPECT_GE(pairs, total + size_t(seen)) << "round " << round;
        // The child raises the counter only after a commit returns, so a kill in between leaves
        // one durable pair uncounted. With total 5 and seen 3, either 8 or 9 pairs are right.
        EXPECT_LE(pairs, total + size_t(seen) + 1) << "round " << round;
        total = pairs;
    }
}

TEST_F(EseCrash, TornLastFrameIsDroppedAndLaterCommitsSurvive)
{
    const std::string path = FreshPath("Pub.edb");
    {
        progress_->committed = 0;
        progress_->torn = 0;
        // The 2 lets two large frames through and tears the third. Smaller frames, such as those
        // for the schema, are not counted.
        Child child("torn \"" + path + "\" 2");
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(WaitFor(child, [&] { return progress_->torn == 1; }));
        child.Kill();
        // The count is exact here because the child sleeps inside the torn write and cannot commit
        // again.
        EXPECT_EQ(progress_->committed, 2);
    }
    Db db;
    ASSERT_EQ(db.Open(path), JET_errSuccess);
    EXPECT_EQ(CheckPairs(db.Rows()), 2u);
    // Writes rows 4 and 5 after the dropped frame. Finding three pairs on the next open shows that
    // no torn bytes were left in front of the new frame.
    ASSERT_EQ(db.CommitPair(2), JET_errSuccess);
    db.Close();

    Db again;
    ASSERT_EQ(again.Open(path), JET_errSuccess);
    EXPECT_EQ(CheckPairs(again.Rows()), 3u);
    again.Close();
}

namespace {

struct Faults {
    // Works once: FaultFile clears it on use, while failTruncate holds until the test resets it.
    bool failNextAppend = false;  // writes half the frame, then fails
    bool failTruncate = false;
};

// Keeps a reference to the Faults of its FaultFs, so a test can switch faults after the file is
// open. The FaultFs must therefore outlive the file.
class FaultFile final : public ese::DbFile {
public:
    FaultFile(std::unique_ptr<ese::DbFile> inner, Faults& f) : inner_(std::move(inner)), f_(f) {}
    bool ReadAll(std::vector<uint8_t>& out) override { return inner_->ReadAll(out); }
    bool Append(std::span<const uint8_t> data) override
    {
        if (f_.failNextAppend) {
            f_.failNextAppend = false;
            // Half the data really reaches the file, so the engine has a partial frame to remove
            // and not just an error to report.
            inner_->Append(data.first(data.size() / 2));
            return false;
        }
        return inner_->Append(data);
    }
    bool Flush() override { return inner_->Flush(); }
    bool Truncate(uint64_t size) override { return !f_.failTruncate && inner_->Truncate(size); }
    uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<ese::DbFile> inner_;
    Faults& f_;
};

class FaultFs final : public ese::FileSystem {
public:
    JET_ERR Open(const std::string& path, ese::OpenMode mode, std::unique_ptr<ese::DbFile>& out) override
    {
        std::unique_ptr<ese::DbFile> inner;
        JET_ERR err = ese::OpenWin32File(path, mode, inner);
        if (err >= 0)
            out = std::make_unique<FaultFile>(std::move(inner), faults);
        return err;
    }
    Faults faults;
};

class EseFaults : public ::testing::Test {
protected:
    // Must run before a test opens its database, since files are wrapped when they are opened.
    void SetUp() override { ese::SetFileSystem(&fs_); }
    void TearDown() override { ese::SetFileSystem(nullptr); }
    FaultFs fs_;
};

}  // namespace

TEST_F(EseFaults, FailedWriteFailsTheCommitAndKeepsTheTransactionOpen)
{
    const std::string path = FreshPath("Priv.edb");
    Db db;
    ASSERT_EQ(db.Open(path), JET_errSuccess);
    ASSERT_EQ(db.CommitPair(0), JET_errSuccess);

    fs_.faults.failNextAppend = true;
    ASSERT_EQ(db.e.BeginTransaction(db.ses), JET_errSuccess);
    ASSERT_EQ(db.Insert(10), JET_errSuccess);
    EXPECT_EQ(db.e.CommitTransaction(db.ses, 0), JET_errDiskIO);
    // Two rows from pair 0 plus row 10 of the open transaction.
    EXPECT_EQ(db.Rows().size(), 3u);  // still the session's own, uncommitted

    // The copy shares the engine and instance and gets only its own session and table. Closing
    // `db` ends the instance for both, so `other` is not closed.
    Db other = db;
    ASSERT_EQ(db.e.DupSession(db.ses, &other.ses), JET_errSuccess);
    EXPECT_EQ(db.e.OpenTable(other.ses, db.db, "T", &other.t), JET_errInvalidDatabaseId);  // not opened yet
    JET_DBID dbid = 0;
    ASSERT_EQ(db.e.OpenDatabase(other.ses, path.c_str(), &dbid, 0), JET_errSuccess);
    ASSERT_EQ(db.e.OpenTable(other.ses, dbid, "T", &other.t), JET_errSuccess);
    ASSERT_EQ(db.e.SetCurrentIndex(other.ses, other.t, "ById", 0), JET_errSuccess);
    // The second session sees only pair 0; row 10 stays hidden from it.
    EXPECT_EQ(other.Rows().size(), 2u);

    ASSERT_EQ(db.e.Rollback(db.ses, 0), JET_errSuccess);
    // Rows 2 and 3 follow pair 0 directly, so CheckPairs fails after the reopen if row 10 survived
    // or the half-written frame hid this commit.
    ASSERT_EQ(db.CommitPair(1), JET_errSuccess);
    db.Close();

    ese::SetFileSystem(nullptr);
    Db again;
    ASSERT_EQ(again.Open(path), JET_errSuccess);
    EXPECT_EQ(CheckPairs(again.Rows()), 2u);
    again.Close();
}

TEST_F(EseFaults, WriteThatCannotBeUndoneStopsFurtherWrites)
{
    const std::string path = FreshPath("Priv.edb");
    Db db;
    ASSERT_EQ(db.Open(path), JET_errSuccess);
    ASSERT_EQ(db.CommitPair(0), JET_errSuccess);
    fs_.faults.failNextAppend = true;
    // With truncation failing as well, the half frame stays at the end of the file.
    fs_.faults.failTruncate = true;
    EXPECT_EQ(db.CommitPair(1), JET_errDiskIO);
    db.e.Rollback(db.ses, 0);
    // Both faults are off now, as the append fault cleared itself, so the next error has to come
    // from the engine's memory of the failed undo.
    fs_.faults.failTruncate = false;
    EXPECT_EQ(db.CommitPair(1), JET_errDiskIO);  // a frame after the damage would be lost
    db.e.Rollback(db.ses, 0);
    db.Close();

    ese::SetFileSystem(nullptr);
    Db again;
    ASSERT_EQ(again.Open(path), JET_errSuccess);
    EXPECT_EQ(CheckPairs(again.Rows()), 1u);
    // Attaching anew drops the half frame, and the same pair can be written again.
    EXPECT_EQ(again.CommitPair(1), JET_errSuccess);
    again.Close();
}

TEST(EseFile, ScanKeepsValidFramesAndRefusesDamage)
{
    auto header = ese::FileHeader();
    std::vector<uint8_t> a{1, 2, 3}, b{4, 5, 6, 7};
    auto fa = ese::Frame(a), fb = ese::Frame(b);
    std::vector<uint8_t> good = header;
    good.insert(good.end(), fa.begin(), fa.end());
    // The header takes 16 bytes and the first frame 12 + 3, so afterA is 31; the second frame adds
    // 12 + 4, for 47 in all.
    const size_t afterA = good.size();
    good.insert(good.end(), fb.begin(), fb.end());

    // Takes the image by value, so `good` stays intact for the other cases.
    auto flip = [](std::vector<uint8_t> v, size_t at) {
        if (at < v.size())
            v[at] = uint8_t(v[at] ^ 0x40);
        return v;
    };
    // In the damage case, byte 30 is the last payload byte of the first frame. Its length still
    // leads to offset 31, where a valid frame starts, hence Corrupt with validEnd at 16. The added
    // zeros fail the magic test instead and count as a dropped tail.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        ese::ScanStatus status;
        size_t frames;
        size_t validEnd;
    } cases[] = {
        {"whole", good, ese::ScanStatus::Ok, 2, good.size()},
        {"torn last frame", std::vector<uint8_t>(good.begin(), good.end() - 2), ese::ScanStatus::Ok, 1, afterA},
        {"torn frame header", std::vector<uint8_t>(good.begin(), good.begin() + afterA + 5), ese::ScanStatus::Ok, 1,
         afterA},
        {"damaged last frame", flip(good, good.size() - 1), ese::ScanStatus::Ok, 1, afterA},
        {"damage before a valid frame", flip(good, afterA - 1), ese::ScanStatus::Corrupt, 0, header.size()},
        {"zeros after the frames", [&] { auto v = good; v.resize(v.size() + 64); return v; }(),
         ese::ScanStatus::Ok, 2, good.size()},
        {"not ours", flip(good, 0), ese::ScanStatus::BadHeader, 0, 0},
        {"empty", {}, ese::ScanStatus::BadHeader, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = ese::ScanFile(c.file);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.payloads.size(), c.frames) << c.what;
        if (c.status != ese::ScanStatus::BadHeader) {
            EXPECT_EQ(r.validEnd, c.validEnd) << c.what;
        }
    }
}
