// The administration build of the configuration object over a host of
// blobs kept in memory: the first write of a section creates it, every
// section is tried and the first failure is the result, records come back
// in their stored order, a section that could not be read is not written
// over unless it changed. And the extension's small helpers: the server
// part of the object's name, the reload mailslot, the engine extensions,
// paths on the server.
#include "AdminHost.h"
#include "Alerting.h"
#include "ConfigObject.h"
#include "ConfigNames.h"
#include "ConfigRecords.h"
#include "Notify.h"
#include "resource.h"
#include "PageHelpers.h"
#include "SAdmin.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Tests saving and loading of the configuration object against a host kept in memory, then the
// helper functions of the pages. CConfigObject reaches Size, Read and Write through g_table, and
// these keep blobs, planned failures and a log of writes in the global g_host, which SetUp
// replaces before each ConfigAdmin test. The tests that save load into a second object, so they
// see what was stored and not what the first object still held. The AdminHelpers tests need no
// host and mostly walk tables of cases.
struct FakeHost {
    std::map<std::wstring, std::vector<uint8_t>> blobs;
    // Names of sections that are to fail. failRead acts in Size, the query for a blob's length,
    // and the blob itself stays stored.
    std::set<std::wstring> failRead, failWrite;
    std::vector<std::pair<std::wstring, DWORD>> writes;  // name, flag
} g_host;

// Write is given no name, so it is taken from the front of the blob: UTF-16 with the low byte
// first, up to a zero pair. The bytes 54 00 52 00 00 00 give "TR". Testing i + 1 against cb keeps
// an odd last byte from being read as half a character.
std::wstring NameOf(const BYTE* p, ULONG cb) {
    std::wstring s;
    for (ULONG i = 0; i + 1 < cb && (p[i] || p[i + 1]); i += 2) s.push_back(static_cast<wchar_t>(p[i] | p[i + 1] << 8));
    return s;
}

DWORD WINAPI Size(HWND, LPCWSTR name, ULONG* cb) {
    // A failed read and a section not stored yet have different codes, and the tests rely on it: a
    // missing section is created by a save, an unreadable one is left alone unless changed.
    if (g_host.failRead.count(name)) return ADMIN_E_FAILED;
    auto it = g_host.blobs.find(name);
    if (it == g_host.blobs.end()) return ADMIN_E_NO_BLOB;
    *cb = static_cast<ULONG>(it->second.size());
    return ADMIN_S_OK;
}
DWORD WINAPI Read(HWND, LPCWSTR name, BYTE* buf, ULONG cb) {
    // at() throws for an unknown name, so a read must follow a Size call that found the blob.
    auto& b = g_host.blobs.at(name);
    if (cb < b.size()) return ADMIN_E_BAD_BLOB;
    memcpy(buf, b.data(), b.size());
    return ADMIN_S_OK;
}
DWORD WINAPI Write(HWND, const BYTE* p, ULONG cb, DWORD flag) {
    std::wstring name = NameOf(p, cb);
    // Logged before the checks, so refused attempts count as well; the numbers of writes expected
    // below depend on this.
    g_host.writes.emplace_back(name, flag);
    // Comes before the check for a missing blob, so a planned failure holds with or without the
    // create flag.
    if (g_host.failWrite.count(name)) return ADMIN_E_FAILED;
    if (!g_host.blobs.count(name) && !(flag & ADMIN_WRITE_CREATE)) return ADMIN_E_NO_BLOB;
    g_host.blobs[name].assign(p, p + cb);
    return ADMIN_S_OK;
}

// Only the entries for size, read and write are filled; the rest stay null.
ADMIN_HOSTTABLE g_table = {Size, Read, Write, nullptr, nullptr, nullptr, nullptr, nullptr, {}};

class ConfigAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        // g_host is global, so blobs, planned failures and the log would otherwise carry over into
        // the next test.
        g_host = FakeHost();
        // cfg is new for each test, as the fixture is. Other configuration objects made in a test
        // need their own call.
        cfg.SetAdminHost(&g_table);
    }
    static void AddNotify(CConfigObject& c, const char* name) {
        BYTE eid[2] = {1, 2};
        c.m_NotifyList.AddTail(new CNotifyObject("Corvane\\Lab", name, "EX", eid, 2, CString("/o=Corvane/cn=") + name));
    }
    static std::vector<CString> Names(CObList& list) {
        std::vector<CString> out;
        for (POSITION pos = list.GetHeadPosition(); pos;)
            out.push_back(static_cast<CAddressRecord*>(list.GetNext(pos))->m_strDisplayName);
        return out;
    }
    CConfigObject cfg;
};

TEST_F(ConfigAdmin, FirstSaveCreatesEachSectionAndLoadKeepsStoredOrder) {
    // A server without a stored configuration: defaults, and a failed load.
    EXPECT_EQ(cfg.Load(nullptr), E_FAIL);
    ULONG type = 0;
    cfg.GetProperty(PR_QTINE_TYPE, &type);
    // type starts at 0, so this value shows that the default was delivered even though the load
    // failed.
    EXPECT_EQ(type, 0xFFFFFFFFu);
    EXPECT_TRUE(cfg.IsSectionMissing(CVX_SECTION_NOTIFY));

    AddNotify(cfg, "alice");
    AddNotify(cfg, "bob");
    AddNotify(cfg, "carol");
    cfg.SetProperty(PR_QTINE_TYPE, 1ul);
    cfg.SetProperty(PR_QTINE_DIRNAME, CString("C:\\qtine"));
    ASSERT_EQ(cfg.Save(nullptr), S_OK);
    // Every section: first with flag 0 (refused, none stored yet), then with flag 1.
    ASSERT_EQ(g_host.writes.size(), 24u);
    // With two writes for each section, section n, counted from 0, has the indexes 2n and 2n + 1.
    // Index 12 is therefore the first try of the seventh section and 14 that of the eighth.
    EXPECT_EQ(g_host.writes[0], std::make_pair(std::wstring(L"TRSKINSTALL"), DWORD(0)));
    EXPECT_EQ(g_host.writes[1], std::make_pair(std::wstring(L"TRSKINSTALL"), DWORD(ADMIN_WRITE_CREATE)));
    EXPECT_EQ(g_host.writes[12].first, L"TRSKTRUST");  // the trust section before the schedule
    EXPECT_EQ(g_host.writes[14].first, L"TRSKSCHEDULE");
    EXPECT_EQ(g_host.blobs.size(), 12u);
    EXPECT_FALSE(cfg.IsSectionMissing(CVX_SECTION_NOTIFY));

    // Loaded twice: the same lists, in the order they were stored.
    CConfigObject back;
    back.SetAdminHost(&g_table);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(back.Load(nullptr), S_OK);
        // A load that added to the list instead of replacing it would give six names in the second
        // round.
        EXPECT_EQ(Names(back.m_NotifyList), (std::vector<CString>{"alice", "bob", "carol"}));
        EXPECT_TRUE(back.m_EventList.IsEmpty());  // an empty schedule loads as no event
    }
    CString dir;
    back.GetProperty(PR_QTINE_DIRNAME, dir);
    EXPECT_EQ(dir, "C:\\qtine");

    // A second save replaces the stored sections with flag 0 alone.
    g_host.writes.clear();
    ASSERT_EQ(back.Save(nullptr), S_OK);
    EXPECT_EQ(g_host.writes.size(), 12u);
    back.Load(nullptr);
    EXPECT_EQ(Names(back.m_NotifyList), (std::vector<CString>{"alice", "bob", "carol"}));
}

TEST_F(ConfigAdmin, OneFailedSectionFailsTheSaveAndTheOthersAreStillWritten) {
    // Stores every section first, so the save under test needs one write for each and the count
    // below is plain.
    ASSERT_EQ(cfg.Save(nullptr), S_OK);
    g_host.writes.clear();
    g_host.failWrite = {L"TRSKADMIN"};  // not the last section
    cfg.SetProperty(PR_LOG_SIZE, 55ul);
    EXPECT_EQ(cfg.Save(nullptr), E_FAIL);
    // A refusal other than "no blob" is not tried again with the create flag: TRSKADMIN is logged
    // once, which makes 12 writes and not 13.
    EXPECT_EQ(g_host.writes.size(), 12u);
    CConfigObject back;
    back.SetAdminHost(&g_table);
    back.Load(nullptr);
    ULONG size = 0;
    back.GetProperty(PR_LOG_SIZE, &size);
    // The log size is kept in another section than the failing one, so reading 55 shows that the
    // save did not stop at the failure.
    EXPECT_EQ(size, 55u);
}

TEST_F(ConfigAdmin, ASectionThatCouldNotBeReadIsWrittenOnlyWhenChanged) {
    cfg.SetProperty(PR_LOG_SIZE, 777ul);
    cfg.SetProperty(PR_QTINE_DIRNAME, CString("C:\\qtine"));
    ASSERT_EQ(cfg.Save(nullptr), S_OK);
    // A copy of the bytes, not a reference, so that later saves can be compared with it.
    const auto storedLog = g_host.blobs.at(L"TRSKLOG");

    g_host.failRead = {L"TRSKLOG"};
    CConfigObject page;
    page.SetAdminHost(&g_table);
    EXPECT_EQ(page.Load(nullptr), E_FAIL);  // the first failure, though the later sections loaded
    CString dir;
    page.GetProperty(PR_QTINE_DIRNAME, dir);
    EXPECT_EQ(dir, "C:\\qtine");
    page.SetProperty(PR_QTINE_DIRNAME, CString("D:\\other"));
    g_host.writes.clear();
    ASSERT_EQ(page.Save(nullptr), S_OK);
    // All 12 sections but TRSKLOG. The page could not load the stored log size of 777, so writing
    // that section would have replaced it with what the page held instead.
    EXPECT_EQ(g_host.writes.size(), 11u);
    EXPECT_EQ(g_host.blobs.at(L"TRSKLOG"), storedLog);

    page.SetProperty(PR_LOG_SIZE, 5ul);  // now the page changed it
    ASSERT_EQ(page.Save(nullptr), S_OK);
    // Setting a property marks the section as changed, and it is then written although its load
    // failed: the log size goes from 777 to 5.
    EXPECT_NE(g_host.blobs.at(L"TRSKLOG"), storedLog);
}

TEST_F(ConfigAdmin, TheSubjectSectionReplacesTheSubjectsOfTheMailboxSection) {
    // Packs a section straight into the host, without a configuration object, so that two sections
    // can carry different subjects under the same property tag.
    auto store = [](const char* name, std::vector<std::string> subjects) {
        cvxblob::Section s;
        s.hasName = true;
        s.name = cvxblob::Widen(name);
        cvxblob::Prop list;
        list.tag = PR_MBSOASUBJECTS;
        list.texts = std::move(subjects);
        s.props.push_back(list);
        std::vector<uint8_t> blob;
        ASSERT_EQ(cvxblob::Pack(s, blob), cvxblob::kOk);
        // Widened character by character, which is enough for these ASCII names. The key must
        // equal the name that the load asks for.
        g_host.blobs[std::wstring(name, name + strlen(name))] = blob;
    };
    store("TRSKMBONACCESS", {"old"});
    store("TRSKOASUBJBLOCK", {"new", "newer"});
    cfg.Load(nullptr);
    // Two subjects and not three: the list of the later section takes the place of "old" and is
    // not added to it.
    ASSERT_EQ(cfg.m_OASubjectList.GetCount(), 2);
    EXPECT_EQ(cfg.m_OASubjectList.GetHead(), "new");
}

TEST(AdminHelpers, ServerPartOfTheObjectName) {
    // The server is the part after "cn=Servers", found in either letter case and returned as
    // written. It counts only when a further part follows, so the name that ends at HOST3 gives
    // "".
    struct {
        const char* dn;
        const char* server;
    } cases[] = {
        {"/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=HOST1/cn=ZytSAdm5", "HOST1"},
        {"/O=CORVANE/OU=LAB/CN=CONFIGURATION/CN=SERVERS/CN=HOST2/CN=ZYTSADM5", "HOST2"},
        {"/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=HOST3", ""},
        {"/o=Corvane/ou=Lab/cn=ZytSAdm5", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ServerFromObjectName(c.dn), c.server) << c.dn;
}

TEST(AdminHelpers, ReloadGoesToThisComputersMailslotByDot) {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    // Holds the buffer's size on the way in and the name's length on the way out.
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    EXPECT_EQ(UpdateMailslotName(name), "\\\\.\\mailslot\\TRSKUPDATE");
    EXPECT_EQ(UpdateMailslotName("OTHER"), "\\\\OTHER\\mailslot\\TRSKUPDATE");
}

TEST(AdminHelpers, EngineExtensionsDropEmptyPiecesElseTheBuiltInList) {
    CStringList list;
    SplitEngineExtensions("EXE||COM|", list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetHead(), "EXE");
    EXPECT_EQ(list.GetTail(), "COM");
    // "|||" is not empty text but has no piece left once the empty ones are dropped, so it gives
    // the built-in list just as "" does.
    for (const char* value : {"", "|||"}) {
        CStringList builtIn;
        SplitEngineExtensions(value, builtIn);
        ASSERT_EQ(builtIn.GetCount(), 84) << value;
        EXPECT_EQ(builtIn.GetHead(), "??_");
        EXPECT_EQ(builtIn.GetTail(), "ZIP");
    }
}

TEST(AdminHelpers, PathOnTheServer) {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    // A drive of this computer while administering it: the server's administrative share.
    CString path = "D:\\qt\\qtine.mdb";
    // The path is rewritten in place and 0 means success: "D:\qt" becomes "\\name\D$\qt", with the
    // drive's colon turned into the share's dollar sign.
    EXPECT_EQ(GetServerUncPath(path, name, FALSE), 0u);
    EXPECT_EQ(path, CString("\\\\") + name + "\\D$\\qt\\qtine.mdb");
    // The same drive while administering another server is refused, the path kept.
    path = "D:\\qt\\qtine.mdb";
    EXPECT_EQ(GetServerUncPath(path, "OTHERSERVER", FALSE), ULONG(CVX_UNC_LOCAL_DRIVE));
    EXPECT_EQ(path, "D:\\qt\\qtine.mdb");
}

TEST(AdminHelpers, PlaceholderCheck) {
    // A stray ">" is reported only when no "<" follows it. The insert quotes the trouble: an
    // unknown placeholder with its brackets, an unclosed one from its "<" up to 13 characters, an
    // unopened ">" with up to 12 characters from the end of the last good placeholder or the start
    // of the text.
    struct {
        const char* text;
        UINT message;
        const char* insert;
    } cases[] = {
        {"", 0, ""},
        {"Found <virus> in <attname>", 0, ""},
        {"<virus><to><reason>", 0, ""},
        {"Found <Virus> in <attname>", IDS_PLACEHOLDER_UNKNOWN, "<Virus>"},  // case counts
        {"<virus> and <bogus>", IDS_PLACEHOLDER_UNKNOWN, "<bogus>"},
        {"<<virus>", IDS_PLACEHOLDER_UNKNOWN, "<<virus>"},
        {"<virus>,<attfile>", 0, ""},
        {"oops > nothing opens it", IDS_PLACEHOLDER_UNOPENED, "oops > nothi"},  // 12 characters
        {"<virus> then >", IDS_PLACEHOLDER_UNOPENED, " then >"},
        {"ends in <virus", IDS_PLACEHOLDER_UNCLOSED, "<virus"},
        {"x <abcdefghijklmnopq", IDS_PLACEHOLDER_UNCLOSED, "<abcdefghijkl"},  // 13 characters
        {"a stray > before <virus>", 0, ""},
        {"a stray > before <Virus>", IDS_PLACEHOLDER_UNKNOWN, "<Virus>"},
    };
    for (const auto& c : cases) {
        CString insert;
        EXPECT_EQ(CNotify::CheckPlaceholders(c.text, insert), c.message) << c.text;
        // A message of 0 means that the text is accepted, and the insert is then not looked at.
        if (c.message) {
            EXPECT_EQ(insert, c.insert) << c.text;
        }
    }
}

TEST(AdminHelpers, AlertConfigurationProgramOnTheServersShare) {
    // Only a drive letter, colon and backslash can be turned into a share. "C:Alarion" depends on
    // the drive's current folder, a network path has no drive, and a double quote cannot occur in
    // a file name. A missing backslash at the end is added, so both spellings of the first folder
    // give the same result.
    struct {
        const char* installDir;
        const char* folder;  // null: refused
    } cases[] = {
        {"C:\\Alarion\\", "\\\\SRV\\C$\\Alarion\\"},
        {"C:\\Alarion", "\\\\SRV\\C$\\Alarion\\"},
        {"D:\\Program Files\\Alarion", "\\\\SRV\\D$\\Program Files\\Alarion\\"},
        {"E:\\", "\\\\SRV\\E$\\"},
        {"", nullptr},
        {"C", nullptr},
        {"C:Alarion", nullptr},
        {"\\\\OTHER\\share\\Alarion", nullptr},
        {"C:\\Ala\"rion", nullptr},
    };
    for (const auto& c : cases) {
        CString folder, program;
        BOOL ok = CAlerting::ConfigProgramPath("SRV", c.installDir, folder, program);
        EXPECT_EQ(ok, c.folder != nullptr) << c.installDir;
        // EXPECT does not stop the loop, so this skips refused cases and keeps a null folder out
        // of the comparisons below.
        if (!ok || !c.folder) continue;
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(program, CString(c.folder) + "alarcnfg.exe");
    }
}

}  // namespace
