// The removal's reads of the removal record and the removal of what it
// lists, in the prefix: the readers' defaults and limits, the leftover
// sweep, shared-file counts, the quarantine folders, and a hostile record
// that names files outside the product's folders.
#include "CvxSetupApp.h"
#include "TestKit.h"
#include "UninstSvr.h"
#include "UninstallNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A removal over a fresh install folder; its record is written as given.
struct Removal {
    std::string dir, ini, log;
    CUninstSvr svr;
    explicit Removal(const char* stem, const std::string& record = {})
        : dir(testkit::NewFolder(stem)), ini(dir + CVX_UNINSTALL_FILE), svr(dir.c_str())
    {
        theApp.m_strTempFolder = testkit::NewFolder(std::string(stem) + "Tmp").c_str();
        log = std::string(theApp.m_strTempFolder) + "CvxUinst.log";
        if (!record.empty()) {
            EXPECT_TRUE(testkit::WriteWholeFile(ini, record));
        }
    }
    std::string Log() const { return testkit::ReadWholeFile(log); }
};

void Touch(const std::string& path) { ASSERT_TRUE(testkit::WriteWholeFile(path, "x")) << path; }

// "C:\x" as the add-in copy records it: "\\OWN\C$\x".
std::string Unc(const std::string& path)
{
    return "\\\\" + testkit::ComputerName() + "\\" + path.substr(0, 1) + "$" + path.substr(2);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

DWORD SharedCount(const std::string& name)
{
    HKEY hk;
    DWORD v = 0, cb = sizeof v;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", 0,
                      KEY_QUERY_VALUE, &hk))
        return 0;
    if (RegQueryValueExA(hk, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb)) v = 0;
    RegCloseKey(hk);
    return v;
}

void SetSharedCount(const std::string& name, DWORD v)
{
    HKEY hk;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls",
                                             0, nullptr, 0, KEY_SET_VALUE, nullptr, &hk, nullptr));
    RegSetValueExA(hk, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(hk);
}

}  // namespace

TEST(RemovalRecordReaders, DefaultsLimitsAndTheWrittenForm)
{
    Removal missing("RdMissing");
    EXPECT_STREQ("dflt", missing.svr.GetProfileString("QUARANTINE", "Type", "dflt"));
    EXPECT_EQ(-1, missing.svr.GetProfileInt("SERVERS", "Count", -1));

    // Written as the installation writes it: through the profile writer.
    Removal r("RdWritten");
    const std::string longText(1500, 'a');
    WritePrivateProfileStringA("PERMISSIONS", "Role1", "-2147483393", r.ini.c_str());
    WritePrivateProfileStringA("FILES", "File1", longText.c_str(), r.ini.c_str());
    WritePrivateProfileStringA("SERVERS", "Server0", "SRV", r.ini.c_str());
    EXPECT_EQ(int(0x800000FFu), r.svr.GetProfileInt("permissions", "role1", 0));
    EXPECT_EQ(std::string(1023, 'a'), r.svr.GetProfileString("FILES", "File1", ""));
    CString s;
    int n = 7;
    EXPECT_TRUE(r.svr.ReadProfileString("Servers", "SERVER0", s));
    EXPECT_STREQ("SRV", s);
    EXPECT_TRUE(r.svr.ReadProfileInt("SERVERS", "Count", n));
    EXPECT_EQ(0, n);
}

// A damaged record's counts: never more entries than its section holds, so
// a count of 2^31 - 1 neither hangs the removal nor fills its log.
TEST(RemovalRecordReaders, ListCountsAreBoundedByWhatTheRecordHolds)
{
    Removal r("RdCounts", "[QUARANTINE]\r\nDirCount=2147483647\r\nDir1=\r\n"
                          "[FILES]\r\nFileCount=3\r\nFile1=a\r\nFile2=b\r\nFile3=c\r\nFile4=d\r\n"
                          "[DIRECTORIES]\r\nDirCount=-5\r\nDir1=x\r\n");
    struct Case {
        const char *section, *key;
        int want;
    } cases[] = {{"QUARANTINE", "DirCount", 2}, {"FILES", "FileCount", 3}, {"DIRECTORIES", "DirCount", 0},
                 {"SHAREDCLUSTERFILES", "FileCount", 0}};
    for (const Case& c : cases) EXPECT_EQ(c.want, r.svr.GetListCount(c.section, c.key)) << c.section;
    EXPECT_EQ(S_OK, r.svr.RemoveDefaultQtineDirectory());
    const std::string log = r.Log();
    size_t lines = 0;
    for (size_t at = log.find("empty entry"); at != std::string::npos; at = log.find("empty entry", at + 1)) ++lines;
    EXPECT_LE(lines, 2u) << log.substr(0, 400);
}

TEST(RemovalLeftovers, OnlyKnownFilesOfTheFolderItself)
{
    const std::string d = testkit::NewFolder("Leftovers");
    for (const char* f : {"a.gid", "b.FTS", "c.bak", "d.lst", "e.sav", "notes.txt", "keep.bakery"}) Touch(d + f);
    CreateDirectoryA((d + "sub").c_str(), nullptr);
    Touch(d + "sub\\deep.bak");
    EXPECT_EQ(0, DeleteLeftoverFiles(d.c_str()));  // ends in a backslash already
    EXPECT_EQ((std::vector<std::string>{"keep.bakery", "notes.txt"}), testkit::FilesIn(d));
    EXPECT_TRUE(Exists(d + "sub\\deep.bak"));
    EXPECT_EQ(0, DeleteLeftoverFiles(""));
}

// The record names system files, climbs out of the install folder and names
// a folder of someone else's: nothing outside the product's folders goes;
// what is inside goes, last recorded first.
TEST(RemovalOfRecordedFiles, NothingOutsideTheProductsFolders)
{
    const std::string own = testkit::ComputerName();
    const std::string other = testkit::NewFolder("NotOurs");
    Touch(other + "victim.dll");
    Touch(other + "victim.bak");
    Removal r("Owned");
    CreateDirectoryA((r.dir + "Add").c_str(), nullptr);
    Touch(r.dir + "Add\\CvxAdm.dll");
    Touch(r.dir + "Add\\old.bak");
    const std::string sys = testkit::SystemDir() + "kernel32.dll";
    ASSERT_TRUE(Exists(sys));
    std::string otherBack = r.dir + "..\\" + other.substr(other.rfind('\\', other.size() - 2) + 1);
    std::string rec = "[FILES]\r\nFileCount=6\r\n"
                      "File1=" + Unc(r.dir + "Add\\CvxAdm.dll") + "\r\n"
                      "File2=C:\\windows\\system32\\kernel32.dll\r\n"
                      "File3=" + Unc(sys) + "\r\n"
                      "File4=" + Unc(otherBack) + "victim.dll\r\n"
                      "File5=..\\..\\" + own + "\r\n"
                      "File6=\r\n"
                      "[DIRECTORIES]\r\nDirCount=4\r\n"
                      "Dir1=" + r.dir + "Add\r\n"
                      "Dir2=" + other + "\r\n"
                      "Dir3=..\\..\\\r\n"
                      "Dir4=" + r.dir + "Add\\..\\..\r\n"
                      "[QUARANTINE]\r\nDirCount=1\r\nDir1=C:\\windows\\system32\r\n"
                      "[SHAREDCLUSTERFILES]\r\nFileCount=1\r\nFile1=" + sys + "\r\n";
    ASSERT_TRUE(testkit::WriteWholeFile(r.ini, rec));
    CUninstSvr& removal = r.svr;
    EXPECT_EQ(S_OK, removal.RemoveFilesFromServer(own.c_str()));
    EXPECT_EQ(S_OK, removal.RemoveDefaultQtineDirectory());
    EXPECT_EQ(S_FALSE, removal.RemoveClusterFiles(own.c_str()));

    EXPECT_TRUE(Exists(sys));
    EXPECT_TRUE(Exists(other + "victim.dll"));
    EXPECT_TRUE(Exists(other + "victim.bak"));
    EXPECT_TRUE(Exists(testkit::SystemDir()));
    EXPECT_FALSE(Exists(r.dir + "Add"));
    EXPECT_TRUE(Exists(r.dir));
    const std::string log = r.Log();
    EXPECT_NE(std::string::npos, log.find("kernel32.dll\": outside the product's folders")) << log;
    EXPECT_NE(std::string::npos, log.find("not an absolute path")) << log;
}

// Files on the server's drives are counted under their drive path, also when
// recorded in the long share form: a count of 2 or more is lowered and keeps
// the file; 1 or none lets it go with its count.
TEST(RemovalOfRecordedFiles, SharedFileCounts)
{
    const std::string own = testkit::ComputerName();
    Removal r("Counted");
    struct Case {
        const char* name;
        DWORD before;
        bool kept;
        DWORD after;
    } cases[] = {{"three.dll", 3, true, 2}, {"one.dll", 1, false, 0}, {"none.dll", 0, false, 0}};
    std::string rec = "[FILES]\r\nFileCount=3\r\n";
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = r.dir + c.name;
        Touch(path);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        if (c.before) SetSharedCount(path, c.before);
        // "C:\dir\x" recorded as "\\?\UNC\OWN\C$\dir\x"
        rec += "File" + std::to_string(++i) + "=\\\\?\\UNC\\" + own + "\\" + path.substr(0, 1) + "$" +
               path.substr(2) + "\r\n";
    }
    ASSERT_TRUE(testkit::WriteWholeFile(r.ini, rec));
    EXPECT_EQ(S_OK, r.svr.RemoveFilesFromServer(own.c_str()));
    for (const Case& c : cases) {
        EXPECT_EQ(c.kept, Exists(r.dir + c.name)) << c.name;
        EXPECT_EQ(c.after, SharedCount(r.dir + c.name)) << c.name;
    }
}

// A quarantine folder outside the install folder: the removal finds it in
// the record (the set-up archive is gone) and takes it and the folders made
// for it; a recorded location that is not the innermost folder made counts
// for nothing.
TEST(RemovalOfQuarantine, TheRecordedLocationOutsideTheInstallFolderGoes)
{
    for (bool matches : {true, false}) {
        Removal r(matches ? "QtRec" : "QtForged");
        const std::string outside = testkit::NewFolder(matches ? "QtOut" : "QtOutForged");
        const std::string outer = outside + "Q", inner = outer + "\\In";
        CreateDirectoryA(outer.c_str(), nullptr);
        CreateDirectoryA(inner.c_str(), nullptr);
        Touch(inner + "\\work.lst");
        ASSERT_TRUE(testkit::WriteWholeFile(
            r.ini, "[QUARANTINE]\r\nExists=No\r\nType=Quarantine Directory\r\nDirCount=2\r\nDir1=" + outer +
                       "\r\nDir2=" + inner + "\r\nQuarantine Directory=" + (matches ? inner : outer) + "\r\n"));
        r.svr.TakeRecordedQuarantineLocation();
        r.svr.RemoveDefaultQtineDirectory();
        EXPECT_EQ(!matches, Exists(inner)) << matches;
        EXPECT_EQ(!matches, Exists(outer)) << matches;
    }
}

// The quarantine folders go innermost first; the one that holds the
// quarantine location is not swept and goes only when empty.
TEST(RemovalOfQuarantine, RecordedFoldersInnermostFirst)
{
    for (bool stranger : {false, true}) {
        Removal r(stranger ? "QtFull" : "QtEmpty");
        const std::string outer = r.dir + "Q", inner = outer + "\\In";
        CreateDirectoryA(outer.c_str(), nullptr);
        CreateDirectoryA(inner.c_str(), nullptr);
        Touch(inner + "\\work.lst");
        if (stranger) {
            Touch(inner + "\\report.txt");
            Touch(outer + "\\kept.bak");
        }
        r.svr.SetQuarantineLocation(inner.c_str());
        ASSERT_TRUE(testkit::WriteWholeFile(r.ini, "[QUARANTINE]\r\nDirCount=3\r\nDir1=" + outer + "\r\nDir2=" +
                                                       inner + "\r\nDir3=\r\n"));
        const HRESULT hr = r.svr.RemoveDefaultQtineDirectory();
        EXPECT_EQ(stranger ? HRESULT(0x80070091) : S_OK, hr) << stranger;  // ERROR_DIR_NOT_EMPTY
        EXPECT_EQ(stranger, Exists(inner)) << stranger;
        EXPECT_EQ(stranger, Exists(outer + (stranger ? "\\kept.bak" : ""))) << stranger;
    }
}
