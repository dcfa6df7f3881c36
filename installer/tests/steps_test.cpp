// The installation's own steps, each against the prefix: the quarantine
// location (folders and their record, the database through the schema
// library), the scanning mode and the scan methods, the server list, and
// the product's services and update defaults against the service manager.
#include "CvxSetupApp.h"
#include "ProductKey.h"
#include "ServiceNames.h"
#include "ServiceSetup.h"
#include "SetupServer.h"
#include "ServiceConfigKit.h"
#include "ServiceControl.h"
#include "TestKit.h"
#include "UninstallNames.h"
#include "ZytDbIns.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

std::string Record(const std::string& ini, const char* key)
{
    char buf[512] = {};
    GetPrivateProfileStringA(CVX_UNINST_QUARANTINE, key, "<none>", buf, sizeof(buf), ini.c_str());
    return buf;
}

// A Server whose removal record lies in a fresh folder.
struct RecordedServer {
    Server server;
    std::string dir, ini;
    explicit RecordedServer(const char* name)
    {
        // The folder name ends with a backslash: the record's path is made by plain joining here,
        // and the first Quarantine test cuts that last character off.
        dir = testkit::NewFolder(name);
        server.Dir = dir.c_str();
        // EXPECT is needed here, because a fatal ASSERT returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(server.CreateUninstallFile(server.Dir));
        ini = dir + CVX_UNINSTALL_FILE;
    }
};

// Must run before LoadSchemaLibrary or GetLogAndQuarantineBinFolder, which depend on this value.
// The key is machine-wide, so the value applies to each Server used afterwards until it is set
// again. A failed ASSERT leaves this helper but does not stop the calling test.
void SetSchemaDll(const std::string& path)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_LOGDB_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(h, CVX_SCHEMADLL_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   DWORD(path.size() + 1));
    RegCloseKey(h);
}

}  // namespace

TEST(Quarantine, MissingFoldersAreMadeOutermostFirstAndRecorded)
{
    struct Case {
        const char* below;  // below the test's folder; "/" for forward slashes
        // The number of levels missing below the test's folder: "Q2/Sub/Leaf" needs Q2, Q2/Sub and
        // Q2/Sub/Leaf, so 3; the empty case asks for the folder that already exists, so 0.
        int created;
    } cases[] = {{"", 0}, {"Q1\\Inner", 2}, {"Q2/Sub/Leaf", 3}};
    for (const Case& c : cases) {
        RecordedServer s("qtdir");
        std::string base = s.dir.substr(0, s.dir.size() - 1), path = base;
        if (*c.below) {
            std::string below = c.below;
            path += below.find('/') != std::string::npos ? "/" + below : "\\" + below;
            // The test folder's own part is turned round too, so the path has one kind of slash
            // throughout. The prefix comparisons below then hold only if the step records folders
            // with the slashes it was given.
            if (below.find('/') != std::string::npos)
                for (char& ch : path) ch = ch == '\\' ? '/' : ch;
        }
        ASSERT_EQ(s.server.MakeQtineDirectory(path.c_str()), S_OK) << path;
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
        EXPECT_EQ(Record(s.ini, CVX_UNINST_EXISTS), c.created ? "No" : "Yes") << path;
        EXPECT_EQ(Record(s.ini, CVX_UNINST_TYPE), "Quarantine Directory");
        EXPECT_EQ(Record(s.ini, CVX_UNINST_DIRCOUNT), std::to_string(c.created));
        // Outermost first: each recorded folder is the one before it plus a level.
        for (int i = 1; i <= c.created; ++i) {
            std::string dir = Record(s.ini, ("Dir" + std::to_string(i)).c_str());
            EXPECT_EQ(path.compare(0, dir.size(), dir), 0) << dir;
            if (i == c.created) EXPECT_EQ(dir, path);
        }
        // The entry after the last must be absent, so the list ends exactly where DirCount says;
        // with nothing created that is Dir1.
        EXPECT_EQ(Record(s.ini, ("Dir" + std::to_string(c.created + 1)).c_str()), "<none>");
    }
    // A level that cannot be made ends the step with its code; DirCount
    // keeps the full number, only what was made is listed.
    RecordedServer s("qtbad");
    // A plain file stands where the outer folder would have to go. Both "plain" and "plain\sub"
    // count as levels to make, hence DirCount 2, and the first one already fails with
    // ERROR_ALREADY_EXISTS (0xB7 inside the HRESULT), so not even Dir1 is written.
    std::string file = s.dir + "plain";
    ASSERT_TRUE(testkit::WriteWholeFile(file, "x"));
    EXPECT_EQ(s.server.MakeQtineDirectory((file + "\\sub").c_str()), HRESULT(0x800700B7));
    EXPECT_EQ(Record(s.ini, CVX_UNINST_DIRCOUNT), "2");
    EXPECT_EQ(Record(s.ini, "Dir1"), "<none>");
}

TEST(Quarantine, EachMadeFolderIsForTheAdministratorsAndTheServiceAccountOnly)
{
    // The current user serves as the service account because that name is sure to resolve to a
    // SID, which the expected list needs in its text form.
    char user[256];
    DWORD cch = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &cch));
    BYTE sid[SECURITY_MAX_SID_SIZE];
    char domain[256];
    DWORD cbSid = sizeof sid, cchDomain = sizeof domain;
    SID_NAME_USE use;
    ASSERT_TRUE(LookupAccountNameA(nullptr, user, sid, &cbSid, domain, &cchDomain, &use));
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(sid, &text));
    const std::string account = text;
    LocalFree(text);

    // In the expected text D:P is a protected list that takes nothing from the parent folder, OICI
    // passes the entry on to files and subfolders, FA is full access and BA the Administrators
    // group. An account that cannot be resolved does not fail the step; its entry is simply left
    // out.
    struct Case {
        const char* account;
        std::string list;
    } cases[] = {{user, "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;" + account + ")"},
                 {"CvxNoSuchAccount", "D:P(A;OICI;FA;;;BA)"}};
    for (const Case& c : cases) {
        RecordedServer s("qtacl");
        s.server.Account = c.account;
        const std::string outer = s.dir + "Q", inner = outer + "\\Items";
        ASSERT_EQ(s.server.MakeQtineDirectory(inner.c_str()), S_OK);
        // Both levels are compared with the same text. Inherited entries would carry an ID flag,
        // so the inner folder must have its own explicit list as well.
        for (const std::string& dir : {outer, inner}) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            PACL dacl = nullptr;
            ASSERT_EQ(GetNamedSecurityInfoA(const_cast<LPSTR>(dir.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &sd),
                      DWORD(ERROR_SUCCESS));
            LPSTR list = nullptr;
            ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &list,
                                                                 nullptr);
            EXPECT_EQ(std::string(list ? list : ""), c.list) << dir;
            LocalFree(list);
            // The DACL pointer refers into this descriptor, so it is not freed separately and must
            // not be used after this call.
            LocalFree(sd);
        }
    }
}

TEST(Quarantine, TheDatabaseIsCreatedOrCheckedThroughTheSchemaLibrary)
{
    RecordedServer s("qtdb");
    // The Quarantine folder is not made beforehand, so creating the database has to work with its
    // parent folder missing.
    const std::string db = s.dir + "Quarantine\\QTine.mdb";
    SetSchemaDll(testkit::BinDir() + ZYTDB_SCHEMA_DLL);
    ASSERT_EQ(s.server.LoadSchemaLibrary(), S_OK);

    // New: created by the library and recorded with its path.
    ASSERT_EQ(s.server.MakeQtineDatabase(db.c_str()), S_OK);
    EXPECT_EQ(testkit::ReadWholeFile(db).compare(0, 6, "ZYTQDB"), 0);
    EXPECT_EQ(Record(s.ini, CVX_UNINST_EXISTS), "No");
    EXPECT_EQ(Record(s.ini, CVX_UNINST_TYPE), "Quarantine Database");
    EXPECT_EQ(Record(s.ini, CVX_UNINST_QTINE_DATABASE), db);

    // Existing and sound: checked, recorded without its path.
    RecordedServer again("qtdb2");
    // Each Server loads the library for itself before its database step; the one loaded by the
    // first Server is not relied on.
    again.server.LoadSchemaLibrary();
    ASSERT_EQ(again.server.MakeQtineDatabase(db.c_str()), S_OK);
    EXPECT_EQ(Record(again.ini, CVX_UNINST_EXISTS), "Yes");
    EXPECT_EQ(Record(again.ini, CVX_UNINST_QTINE_DATABASE), "<none>");

    // Existing but not a database: refused, nothing recorded.
    RecordedServer bad("qtdb3");
    bad.server.LoadSchemaLibrary();
    const std::string other = bad.dir + "other.mdb";
    ASSERT_TRUE(testkit::WriteWholeFile(other, "not a database"));
    // The refusal comes before the record is touched: even the Exists key is absent, so a removal
    // would find no trace of this file.
    EXPECT_EQ(bad.server.MakeQtineDatabase(other.c_str()), E_FAIL);
    EXPECT_EQ(Record(bad.ini, CVX_UNINST_EXISTS), "<none>");

    // The schema library's folder names the log and quarantine programs;
    // without a "\" in it the install folder's grandparent is used.
    CString folder;
    s.server.GetLogAndQuarantineBinFolder(folder);
    EXPECT_EQ(std::string(folder), testkit::BinDir());
    // Without a backslash the value names no folder. Loading fails, and the lookup below has to
    // fall back on Dir.
    SetSchemaDll("nobackslash.dll");
    EXPECT_EQ(s.server.LoadSchemaLibrary(), kSchemaLibraryNotLoaded);
    // Two levels up from "Corvane Exchange" is "C:\Program Files", to which the fixed "Log and
    // Quarantine\bin\i386\" part is added.
    s.server.Dir = "C:\\Program Files\\Torvane\\Corvane Exchange";
    s.server.GetLogAndQuarantineBinFolder(folder);
    EXPECT_STREQ(folder, "C:\\Program Files\\Log and Quarantine\\bin\\i386\\");
    // "C:\Cvx" has no grandparent, so the result is empty; the text left in the variable by the
    // previous call must be cleared too.
    s.server.Dir = "C:\\Cvx";
    s.server.GetLogAndQuarantineBinFolder(folder);
    EXPECT_STREQ(folder, "");
}

TEST(ScanningMode, WithoutAReadableStoreVersionEveryModeEndsAsBodyScanning)
{
    // The prefix's directory service is not running: the version cannot be read.
    Server server;
    for (DWORD mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        // The mode is replaced in place, so a copy is passed and the loop's value stays available
        // for the message.
        DWORD m = mode;
        server.CheckScanningMode(&m);
        EXPECT_EQ(m, CVX_MODE_BODYSCAN) << mode;
    }
    server.CheckScanningMode(nullptr);
    struct Case {
        // Input pair and expected pair, attachments first. The methods are raised together: 1 and
        // 0 end as 3 and 3, although neither was 3 before.
        DWORD att, msg, wantAtt, wantMsg;
    } cases[] = {{2, 3, 3, 3}, {1, 0, 3, 3}, {0, 0, 3, 3}};
    for (const Case& c : cases) {
        DWORD a = c.att, m = c.msg;
        server.ReconcileScanMethods(&a, &m);
        EXPECT_EQ(a, c.wantAtt) << c.att << "/" << c.msg;
        EXPECT_EQ(m, c.wantMsg) << c.att << "/" << c.msg;
    }
    // With one pointer null there is nothing to reconcile, and the other value must stay as it
    // was, here 1.
    DWORD a = 1;
    server.ReconcileScanMethods(&a, nullptr);
    EXPECT_EQ(a, 1u);
}

TEST(ScanningMode, RepeatedServerNamesAreDroppedWithoutCase)
{
    Server server;
    CStringList list;
    // The first spelling wins: "exch1" and "Exch1" go in favour of "EXCH1". "OTHER2" stays
    // although it begins like "Other", because whole names are compared.
    for (const char* s : {"EXCH1", "Other", "exch1", "Exch1", "OTHER2"}) list.AddTail(s);
    server.RemoveDuplicateEntries(&list);
    // Joining with a bar lets one comparison check the names, their order and their number.
    std::string joined;
    for (POSITION p = list.GetHeadPosition(); p;) joined += std::string(list.GetNext(p)) + "|";
    EXPECT_EQ(joined, "EXCH1|Other|OTHER2|");
    server.RemoveDuplicateEntries(nullptr);
}


TEST(Services, TheInstallationCreatesItsThreeServicesAndTheUpdateDefaultsInOrder)
{
    theApp.m_strComputerName = testkit::ComputerName().c_str();
    Server server;
    const std::string folder = testkit::NewFolder("progs");
    // No programs in the folder: the automatic ones are created but do not
    // start, which fails the step, and the start step after it.
    EXPECT_EQ(server.InstallServices(theApp.m_strComputerName, folder.c_str(), CVX_MODE_BODYSCAN), kAutoStartFailed);
    EXPECT_EQ(server.StartServices(theApp.m_strComputerName, folder.c_str()), E_FAIL);
    struct Want {
        // In deps a dependency appears as its name followed by a bar; a service without any gives
        // an empty string.
        const char *name, *display, *program, *deps;
        DWORD start;
    } want[] = {
        {"Mirlo32Service", "Torvane Corvane for Exchange 5.5", "Mirlo32.exe", "MSExchangeIS|", SERVICE_AUTO_START},
        {"GadrelinService", "Torvane Corvane Message Body Scanner", "Gadrelin.exe", "", SERVICE_DEMAND_START},
        {"RODAZService", "Torvane Corvane On-Line Update", "Freshel.exe", "MSExchangeIS|", SERVICE_AUTO_START},
    };
    for (const Want& w : want) {
        ServiceConfig c = Config(std::string(w.name));
        EXPECT_EQ(c.display, w.display) << w.name;
        // The program's path is expected in quotes, so that a folder with spaces would still be
        // read as one path by the service manager.
        EXPECT_EQ(c.path, "\"" + folder + w.program + "\"") << w.name;
        EXPECT_EQ(c.deps, w.deps) << w.name;
        EXPECT_EQ(c.startType, w.start) << w.name;
    }
    struct Value {
        const char* name;
        DWORD type;
        // The raw bytes as stored. Lengths are given explicitly because a string built from a
        // plain literal would stop at the first zero byte: "W" is 2 bytes with its terminator, and
        // a DWORD of 7 is 07 00 00 00, lowest byte first.
        std::string data;
    } values[] = {
        {"DBServer", REG_SZ, std::string("", 1)},
        {"ScriptLoc", REG_SZ, std::string("/pub/antivirus/datfiles/4.x", 28)},
        {"Source", REG_SZ, std::string("W", 2)},
        {"SourceDir", REG_SZ, folder + "Update" + std::string(1, '\0')},
        {"Days", REG_DWORD, std::string("\x07\0\0\0", 4)},
        {"UnitType", REG_SZ, std::string("D", 2)},
        {"Hours", REG_DWORD, std::string("\x09\0\0\0", 4)},
        {"SchedType", REG_DWORD, std::string("\0\0\0\0", 4)},
        {"Authentication", REG_SZ, std::string("", 1)},
        {"Useproxy", REG_DWORD, std::string("\0\0\0\0", 4)},
        {"Ftpproxy", REG_SZ, std::string("", 1)},
        {"Ftpport", REG_DWORD, std::string("\0\0\0\0", 4)},
    };
    // Written in the table's order; each value as the table gives it.
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_READ, &h), ERROR_SUCCESS);
    // Order is checked against kCvxUpdateDefaults itself, row by row, since the registry is read
    // by name. A row added to that table needs its counterpart at the same place above.
    int index = 0;
    for (const Value& v : values) {
        EXPECT_STREQ(kCvxUpdateDefaults[index++].name, v.name);
        BYTE data[512];
        // The query overwrites the size with the number of bytes it returned, so it is set afresh
        // for each value.
        DWORD cb = sizeof(data), type = 0;
        ASSERT_EQ(RegQueryValueExA(h, v.name, nullptr, &type, data, &cb), ERROR_SUCCESS) << v.name;
        EXPECT_EQ(type, v.type) << v.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), cb), v.data) << v.name;
    }
    RegCloseKey(h);
    // Its passwords are for the administrators and the system alone (no account given here).
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(const_cast<LPSTR>("MACHINE\\" CVX_UPDATE_KEY), SE_REGISTRY_KEY,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    LPSTR list = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &list, nullptr);
    // KA is full access to the key and SY the local system. This Server was given no account, so
    // no third entry appears.
    EXPECT_EQ(std::string(list ? list : ""), "D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)");
    LocalFree(list);
    LocalFree(sd);
}
