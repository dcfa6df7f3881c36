// The database quarantine through the real quarantine-log object
// (Fernwick.exe, registered in the test's prefix): items go as extent
// records acknowledged in ".fin", a case filed twice is stored once, fully
// acknowledged extent files are deleted, and an object without the extent
// interface takes the texts and the stream directly.
#include "QtLogClient.h"
#include "QtineExtent.h"
#include "QtineObject.h"
#include "QtineTestKit.h"
#include "QtineDbFile.h"

#include <gtest/gtest.h>

using namespace qtinetest;

namespace {

// Widens byte by byte, which is right for ASCII text only, such as the paths and tickets used
// here.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reads the database file itself and not through the log object, so the tests see what was really
// stored.
std::vector<fernwick::StoredItem> Items(const std::string& db) {
    fernwick::DbRead r = fernwick::ReadDatabase(Wide(db));
    EXPECT_EQ(r.error, 0u);
    return r.scan.items;
}

std::vector<fernwick::FinEntry> Fin(const std::string& extent) {
    std::string b = outsidetest::ReadWholeFile(extent + ".fin");
    return fernwick::DecodeFinEntries(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

bool Exists(const std::string& p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Gives -1 for a file that cannot be read, which no size can equal.
LONGLONG Size(const std::string& p) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExA(p.c_str(), GetFileExInfoStandard, &a)) return -1;
    return (static_cast<LONGLONG>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

class Database : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ext = CQtineExtentFiles::Instance().Folder();
        // Checked before the loop below deletes files there, so a wrong folder ends the test
        // first.
        ASSERT_NE(ext.find("QtineExt"), std::string::npos);
        // The extent folder belongs to a process-wide object and outlives a test. The names
        // qExt0000 to qExt000f and their ".fin" files are removed, so each test begins with
        // qExt0000.
        for (int i = 0; i < 16; ++i) {
            char n[MAX_PATH];
            wsprintfA(n, "%sqExt%04x", ext.c_str(), i);
            DeleteFileA(n);
            DeleteFileA((std::string(n) + ".fin").c_str());
        }
        db = svc.prog + "quarantine.fqd";
        svc.config.SetProperty(PR_QTINE_TYPE, 2ul);
        svc.config.SetProperty(PR_QTINE_DBNAME, CString(db.c_str()));
    }
    void TearDown() override { OleUninitialize(); }
    // Claims the case as a round would, by renaming ".hdr" to ".wrk", and files it; 1 means filed.
    // The client must be set before ProcessHeaderFile, as a database quarantine without one files
    // nothing.
    int File(CQtLogClient& client, const std::string& ticket) {
        std::string wrk = svc.work + ticket + ".wrk";
        MoveFileA((svc.work + ticket + ".hdr").c_str(), wrk.c_str());
        CQtineObject item(wrk.c_str(), svc.prog.c_str(), svc.work.c_str(), svc.links);
        item.m_pLogClient = &client;
        return item.ProcessHeaderFile();
    }
    Service svc;
    std::string ext, db;
};

} // namespace

TEST_F(Database, ExtentRecordsAreAcknowledgedAndFinishedFilesDeleted) {
    CQtLogClient client;
    ASSERT_TRUE(client.HasObject());
    WriteCase(svc.work, Ticket(1), "first item's data");
    ASSERT_EQ(File(client, Ticket(1)), 1);
    EXPECT_EQ(svc.Files("*.*").size(), 2u);  // the work folder is empty

    auto items = Items(db);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].source, fernwick::ItemSource::Extent);
    EXPECT_EQ(items[0].item.ticket, U16(Ticket(1)));
    EXPECT_EQ(std::string(items[0].item.data.begin(), items[0].item.data.end()), "first item's data");
    EXPECT_EQ(items[0].item.virusName, u"EICAR-Test");
    EXPECT_EQ(items[0].item.senders, u"Ann Sender <ann@lab.corvane.example>");

    const std::string first = ext + "qExt0000";
    const LONGLONG a = Size(first);
    ASSERT_GT(a, 42);
    // One entry, offset 0 and size a: the first record fills the whole file and is acknowledged in
    // full.
    EXPECT_EQ(Fin(first), (std::vector<fernwick::FinEntry>{{0, static_cast<std::uint32_t>(a)}}));

    // The same case again (a crash after the hand-over): a second record,
    // acknowledged, but one item.
    WriteCase(svc.work, Ticket(1), "first item's data");
    ASSERT_EQ(File(client, Ticket(1)), 1);
    WriteCase(svc.work, Ticket(2), "second");
    ASSERT_EQ(File(client, Ticket(2)), 1);
    // Three records were written but two items are stored, since the second record repeats the
    // ticket of the first.
    EXPECT_EQ(Items(db).size(), 2u);
    auto fin = Fin(first);
    ASSERT_EQ(fin.size(), 3u);
    // The entries join without a gap: the second starts at a, where the first ends, the third
    // where the second ends, and the third ends at the file's size. That is what lets
    // DeleteIfFinished remove the file below.
    EXPECT_EQ(fin[1].offset, static_cast<std::uint32_t>(a));
    EXPECT_EQ(fin[2].offset, fin[1].offset + fin[1].size);
    EXPECT_EQ(Size(first), fin[2].offset + fin[2].size);

    CQtineExtentFiles::Instance().DeleteIfFinished(first.c_str());
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(first + ".fin"));
}

// A file is deleted only when its entries cover it from 0 without a gap.
TEST_F(Database, PartlyAcknowledgedExtentFileStays) {
    // The file is 160 bytes of filler, as only its length is compared with the entries.
    const std::string f = ext + "qExt0005";
    outsidetest::WriteWholeFile(f, std::string(100 + 60, 'r'));
    auto put = [&](std::vector<fernwick::FinEntry> entries) {
        std::string b;
        for (auto e : entries) {
            auto bytes = fernwick::EncodeFinEntry(e);
            b.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        outsidetest::WriteWholeFile(f + ".fin", b);
    };
    // Covers bytes 100 to 160 and leaves 0 to 100 open, so the file stays.
    put({{100, 60}});
    CQtineExtentFiles::Instance().DeleteIfFinished(f.c_str());
    EXPECT_TRUE(Exists(f));
    // Now 0 to 100 and 100 to 160 make up all 160 bytes; that the later part is listed first does
    // not matter.
    put({{100, 60}, {0, 100}});
    CQtineExtentFiles::Instance().DeleteIfFinished(f.c_str());
    EXPECT_FALSE(Exists(f));
    EXPECT_FALSE(Exists(f + ".fin"));
}

TEST_F(Database, ObjectWithoutExtentInterfaceTakesTheStream) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fernwick\\QTine", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    // Set before the client is made, so that its object comes without the extent interface. The
    // block below ends the client before the key is deleted.
    RegSetValueExA(key, "TestWithoutExtentLog", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    {
        CQtLogClient client;
        WriteCase(svc.work, Ticket(3), "direct data");
        ASSERT_EQ(File(client, Ticket(3)), 1);
    }
    // Removed again, or later tests would get an object without the interface too.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fernwick\\QTine");
    auto items = Items(db);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].source, fernwick::ItemSource::Direct);
    EXPECT_EQ(std::string(items[0].item.data.begin(), items[0].item.data.end()), "direct data");
    // SetUp deleted any older file of this name, so its absence shows that this case wrote no
    // extent record.
    EXPECT_FALSE(Exists(ext + "qExt0000"));
}
