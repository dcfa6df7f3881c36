// The configuration text file: export then import keeps every setting the
// file carries; bad files are refused with the first bad key and change
// nothing (object and registry); the syntaxes' side rules; the export's
// registry reads and its file replacement.
#include "ConfigNames.h"
#include "ConfigSample.h"
#include "ConfigTrace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Number and text tags the file carries, and its lists.
const ULONG kFileNumbers[] = {
    PR_QTINE_TYPE, PR_MSGOPTSOAADMIN, PR_MSGOPTSDISINFECTQT, PR_MSGOPTSDISINFECT, PR_MSGOPTSQTATTACH, PR_MSGOPTQTINE,
    PR_MSGOPTSDELMSG, PR_MSGOPTSLOGCONT, PR_OA_ATT_SCANOPT, PR_MBSCANOPT, PR_MBSCANSELFILE, PR_MBSCANACTION,
    PR_MBSBLOCKOPT, PR_MBSBLOCKSIZE, PR_OA_MSG_SCANOPT, PR_MBSOABLOCKFLAGS, PR_OA_MSG_BDYFLAGS, PR_OA_MSG_SCANACTION,
    PR_ODSCANWHAT, PR_ODSCANOPT, PR_ODSCANSELFILE, PR_ODSCANACTION, PR_ODSCANDOREPORT, PR_ODSCANINC,
    PR_ODSCANINCSINCE, PR_MBSODBLOCKFLAGS, PR_OD_MSG_BDYFLAGS, PR_OD_MSG_SCANACTION, PR_LOG_SYS, PR_LOG_ERROR,
    PR_LOG_WARN, PR_LOG_INFO, PR_LOG_SERVER, PR_LOG_SERV, PR_LOG_SIZE, PR_ALERTING, PR_TRUST_TYPE, PR_TRUST_PGP,
    PR_UPD_SOURCE};
// These tags are read through the CString overload of GetProperty in the round trip below, the
// ones in kFileNumbers through the ULONG overload. A new tag therefore belongs in the table that
// matches its value type.
const ULONG kFileTexts[] = {PR_QTINE_DBNAME, PR_QTINE_DIRNAME, PR_MSGREPLACEATTACH, PR_MSGREPLACEATTACH_G,
                            PR_MSGREPLACEATTACH_E, PR_MSGREPLACEATTACH_U, PR_MSGREPLACEMSG_V, PR_MSGREPLACEMSG_G,
                            PR_MSGREPLACEMSG_E, PR_MSGREPLACEMSG_U, PR_MSGDISINFECTQT, PR_MSGDISINFECT,
                            PR_MSGQTATTACH, PR_MSGQTINE, PR_MSGDELMSG, PR_MSGLOGCONT, PR_LOG_PATH, PR_UPD_SOURCEDIR};

// GetTempPathA gives a path that ends in a backslash, so the name is appended directly. The names
// are fixed, so two runs at the same time under one account would share their files.
std::string TempPath(const char* name) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

// Binary mode writes the "\r\n" of the test texts as they stand; text mode would turn them into
// "\r\r\n". The stream's destructor closes the file, so the import can open it as soon as this
// returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Binary mode keeps the carriage returns, which the searches for "\r\n" and the count of line ends
// rely on. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Writes a record list as one string in list order, so a single comparison checks order, names and
// marks. A scan object with subfolders gets "+", as in "Team+;", and an address record that still
// holds an entry id gets "(eid)".
std::string Names(CObList& list) {
    std::string s;
    // GetNext returns the record at pos and moves pos on, which is why the loop header has no step
    // of its own.
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        CObject* p = list.GetNext(pos);
        if (auto* t = DYNAMIC_DOWNCAST(CScanObject, p)) {
            s += std::string(static_cast<LPCSTR>(t->m_strName)) + (t->m_bSubFolders ? "+" : "") + ";";
        } else {
            // Anything that is not a CScanObject is taken for a CAddressRecord without a check, so
            // lists of other record types must not be passed in.
            auto* a = static_cast<CAddressRecord*>(p);
            s += std::string(static_cast<LPCSTR>(a->m_strDisplayName)) + (a->m_cbEntryID ? "(eid)" : "") + ";";
        }
    }
    return s;
}

// Sets the three values that the export replaces by placeholders and the import puts back: server
// name, site and install path. Two objects given the same names get equal texts from the same
// file.
void Names(CConfigObject& cfg) {
    cfg.m_strServerName = "CVXHOST";
    cfg.m_strSiteDN = "/o=Corvane/ou=Lab";
    cfg.SetProperty(PR_INSTALL_PATH, CString("C:\\Program Files\\Corvane"));
}

// Returns the caller's marker when the key or the value cannot be read, so a test can tell an
// absent value from a stored 0. The type is not checked, but a value longer than four bytes also
// reads as missing.
DWORD RegDword(LPCSTR key, LPCSTR value, DWORD missing = 0xDEADBEEF) {
    HKEY h;
    DWORD v = missing, cb = sizeof v;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) == ERROR_SUCCESS) {
        // The call was given v as its buffer, so v is set back to the marker after a failure.
        if (RegQueryValueExA(h, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS)
            v = missing;
        RegCloseKey(h);
    }
    return v;
}

// This has to return void because ASSERT_EQ returns from the function it stands in. A failed
// assertion therefore ends this helper, not the test that called it.
void SetRegDword(LPCSTR key, LPCSTR value, DWORD v) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(h, value, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(h);
}

// A missing key or value is passed over without complaint, so a test can call this to start from
// "absent" whatever an earlier run left behind.
void DeleteRegValue(LPCSTR key, LPCSTR value) {
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
        RegDeleteValueA(h, value);
        RegCloseKey(h);
    }
}

const char kHead[] = "[Product]\r\nCode=$$CVX50E55$$\r\n";

// Imports a file made of kHead and the given text into cfg.
HRESULT ImportText(CConfigObject& cfg, const std::string& text, CVX_IMPORT_ERROR& err, bool withHead = true) {
    std::string path = TempPath("cvx-import.ini");
    // Opening the stream for writing empties an existing file, so the reused name carries nothing
    // over from an earlier call.
    WriteFile(path, (withHead ? std::string(kHead) : std::string()) + text);
    HRESULT hr = cfg.ImportFromIni(path.c_str(), 0, err);
    DeleteFileA(path.c_str());
    return hr;
}

}  // namespace

TEST(ConfigText, ExportThenImportKeepsEverySetting) {
    CConfigObject cfg;
    Names(cfg);
    FillSampleConfig(cfg);
    // The expected DirectoryName line depends on this path, so it is set once more after the
    // sample fill.
    cfg.SetProperty(PR_INSTALL_PATH, CString("C:\\Program Files\\Corvane"));
    std::string path = TempPath("cvx-export.ini");
    ASSERT_EQ(cfg.ExportToIni(path.c_str(), 0), S_OK);
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("DirectoryName=<%%InstallDir%%>\\Quarantine\r\n"), std::string::npos) << text;
    // The doubled backslashes stand for the characters \r\n written out in the file. A line break
    // inside a setting is stored in that form, so the value stays on one line of the file.
    EXPECT_NE(text.find("line one\\r\\nline two"), std::string::npos);
    EXPECT_NE(text.find("Mailboxes=Administrator,alice,bob\r\n"), std::string::npos);
    // The ":Sub" suffix carries the subfolder flag; after the import the same folder shows up as
    // "Team+" in Names.
    EXPECT_NE(text.find("ODScanFolders=alice,Public Folders\\All Public Folders\\Team:Sub\r\n"), std::string::npos);
    EXPECT_NE(text.find("ODScanWhat=SCANRESOLVE SEL\r\n"), std::string::npos);
    // Checks the place as well as the text: kHead is 30 characters long, so the Revision line must
    // begin at offset 30, directly after the marker line.
    EXPECT_EQ(text.find("Revision=1\r\nCreatorVersion=5.0\r\n"), std::string(kHead).size() - 2 + 2);

    CConfigObject back;
    // The importing object needs the same names as the exporting one, otherwise the placeholders
    // would expand to other texts and the comparisons below would fail.
    Names(back);
    CVX_IMPORT_ERROR err;
    ASSERT_TRUE(SUCCEEDED(back.ImportFromIni(path.c_str(), 0, err))) << static_cast<LPCSTR>(err.strKey);
    EXPECT_EQ(err.ulKind, 0u);
    for (ULONG tag : kFileNumbers) {
        ULONG a = 0, b = 0;
        cfg.GetProperty(tag, &a);
        back.GetProperty(tag, &b);
        EXPECT_EQ(a, b) << std::hex << tag;
    }
    for (ULONG tag : kFileTexts) {
        CString a, b;
        cfg.GetProperty(tag, a);
        back.GetProperty(tag, b);
        EXPECT_EQ(a, b) << std::hex << tag;
    }
    for (auto m : {&CConfigObject::m_OAExtList, &CConfigObject::m_BlockExtList, &CConfigObject::m_BlockNameList,
                   &CConfigObject::m_OASubjectList, &CConfigObject::m_ODExtList, &CConfigObject::m_ODSubjectList,
                   &CConfigObject::m_UpdateServerList}) {
        // The counts are compared first because the walk below stops at the end of the shorter
        // list and would not notice extra entries in the longer one.
        EXPECT_EQ((cfg.*m).GetCount(), (back.*m).GetCount());
        for (POSITION a = (cfg.*m).GetHeadPosition(), b = (back.*m).GetHeadPosition(); a && b;)
            EXPECT_EQ((cfg.*m).GetNext(a), (back.*m).GetNext(b));
    }
    // Record lists come back reversed, by name, without entry ids.
    EXPECT_EQ(Names(back.m_NotifyList), "bob;alice;Administrator;");
    EXPECT_EQ(Names(back.m_TrustList), "dave;carol;");
    EXPECT_EQ(Names(back.m_ODList), "Public Folders\\All Public Folders\\Team+;alice;");

    // Exported again, the file is the same.
    std::string path2 = TempPath("cvx-export2.ini");
    ASSERT_EQ(back.ExportToIni(path2.c_str(), 0), S_OK);
    std::string text2 = ReadFile(path2);
    // Cuts from one heading up to a later one, so the two must be passed in file order. A missing
    // first heading makes substr throw, which fails the test.
    auto section = [](const std::string& t, const char* from, const char* to) {
        size_t a = t.find(from), b = t.find(to);
        return t.substr(a, b - a);
    };
    // Neither [Administration] nor [On-Demand], whose record lists come back reversed, starts one
    // of these slices.
    for (auto [from, to] : {std::pair{"[Notification]", "[On-Access]"}, std::pair{"[On-Access]", "[On-Demand]"},
                            std::pair{"[Logging]", "[Encryption]"}})
        EXPECT_EQ(section(text, from, to), section(text2, from, to));
    DeleteFileA(path.c_str());
    DeleteFileA(path2.c_str());
}

TEST(ConfigText, PlaceholdersTakeTheImportingServersValues) {
    CConfigObject cfg;
    Names(cfg);
    FillSampleConfig(cfg);
    // The install path stands here twice, the second time in lower case. Both must become the
    // placeholder, so the replacement ignores case and does not stop at the first match.
    cfg.SetProperty(PR_LOG_PATH, CString("C:\\Program Files\\Corvane\\Log and c:\\program files\\corvane again"));
    // The site name comes from the "ou=Lab" part of the DN and is matched inside running text:
    // "lab#" becomes the placeholder followed by "#".
    cfg.SetProperty(PR_MSGQTINE, CString("Quarantined on CVXHOST in lab# site"));
    std::string path = TempPath("cvx-place.ini");
    ASSERT_EQ(cfg.ExportToIni(path.c_str(), 0), S_OK);
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("LogPath=<%%InstallDir%%>\\Log and <%%InstallDir%%> again\r\n"), std::string::npos);
    EXPECT_NE(text.find("ODMsgQtText=Quarantined on <%%Computername%%> in <%%Sitename%%># site\r\n"), std::string::npos);
    CConfigObject other;
    other.m_strServerName = "OTHER";
    // The site is taken from the ou part alone, without the "/cn=Configuration" that follows, and
    // is put in as lower-case "far". The server name "OTHER" keeps its case.
    other.m_strSiteDN = "/o=Corvane/ou=Far/cn=Configuration";
    other.SetProperty(PR_INSTALL_PATH, CString("D:\\CVX"));
    CVX_IMPORT_ERROR err;
    ASSERT_TRUE(SUCCEEDED(other.ImportFromIni(path.c_str(), 0, err))) << static_cast<LPCSTR>(err.strKey);
    CString s;
    other.GetProperty(PR_LOG_PATH, s);
    EXPECT_EQ(s, "D:\\CVX\\Log and D:\\CVX again");
    other.GetProperty(PR_MSGQTINE, s);
    EXPECT_EQ(s, "Quarantined on OTHER in far# site");
    DeleteFileA(path.c_str());
}

// Each bad file is refused at its first bad key; the object and the
// registry keep what they had, although good keys came before it.
TEST(ConfigText, BadFilesChangeNothing) {
    struct Case {
        const char* what;
        std::string text;
        // True puts kHead in front of the text. The marker cases leave it out because they test
        // the product section itself.
        bool head;
        // In these cases 2 is a value outside the accepted ones, 3 a date that cannot be read,
        // with an empty accepted text, and 6 two scan methods that do not go together. A
        // successful import leaves 0.
        ULONG kind;
        const char *key, *accepted;
        ULONG line;  // of the refused key in the file
    } cases[] = {
        {"wrong marker", "[Product]\r\nCode=$$CVX40E55$$\r\n[Administration]\r\nDatabasePath=X\r\n", false, 2,
         "Product Code", "$$CVX50E55$$", 2},
        {"no product section", "[Administration]\r\nDatabasePath=X\r\n", false, 2, "Product Code", "$$CVX50E55$$", 0},
        {"empty file", "", false, 2, "Product Code", "$$CVX50E55$$", 0},
        {"size 0", "[Administration]\r\nDatabasePath=X\r\nEngineTimeout=1234\r\n[On-Access]\r\nOABlockSize=0\r\n", true,
         2, "OABlockSize", "Integer 1 - 1023998976", 7},
        {"negative size", "[On-Access]\r\nOABlockAll=TRUE\r\nOABlockSize=-5\r\n", true, 2, "OABlockSize",
         "Integer 1 - 1023998976", 5},
        {"records too many", "[Logging]\r\nLogMaxRecords=100000000\r\n", true, 2, "LogMaxRecords",
         "Integer 1 - 99999999", 4},
        {"flag", "[On-Access]\r\nOAFileHeuristics=TRUE\r\nOAJokes=maybe\r\n", true, 2, "OAJokes", "True, False", 5},
        {"action", "[On-Access]\r\nOAAttScanAction=DELETE\r\n", true, 2, "OAAttScanAction", "QA, CQA, DA, CDA, LC", 4},
        {"message action", "[On-Demand]\r\nODMsgScanAction=QA\r\n", true, 2, "ODMsgScanAction",
         "QM, CQM, DM, CDM, LC", 4},
        {"methods", "[On-Access]\r\nOAAttScanMethod=ESE\r\nOAMsgScanMethod=NONE\r\n", true, 6, "OAMsgScanMethod",
         "ESE; ESE", 5},
        {"choice", "[Encryption]\r\nEncTrustType=SOME\r\n", true, 2, "EncTrustType", "EVERYONE, NOONE, SELECTED", 4},
        {"scan what", "[On-Demand]\r\nODScanWhat=SCAN MOST\r\n", true, 2, "ODScanWhat",
         "[SCAN | RESOLVE | SCANRESOLVE] ALL, SEL, EXPT", 4},
        {"date", "[On-Demand]\r\nODScanIncSinceTime=yesterday-ish\r\n", true, 3, "ODScanIncSinceTime", "", 4},
        {"limit", "[Logging]\r\nLogLimitRecords=SOMETIMES\r\n", true, 2, "LogLimitRecords", "TRUE, FALSE", 4},
    };
    // The "size 0" case carries a good EngineTimeout=1234 ahead of its bad key. Removing the value
    // first lets the check after the loop show that no refused import wrote it.
    DeleteRegValue(CVX_PRODUCT_KEY, "EngineTimeout");
    for (const auto& c : cases) {
        CConfigObject cfg;
        Names(cfg);
        FillSampleConfig(cfg);
        // The dump is taken after the sample fill, so a refused import that changed or emptied a
        // setting shows up as a difference.
        std::string before = DumpConfig(cfg);
        CVX_IMPORT_ERROR err;
        EXPECT_EQ(ImportText(cfg, c.text, err, c.head), E_FAIL) << c.what;
        EXPECT_EQ(err.ulKind, c.kind) << c.what;
        EXPECT_EQ(err.strKey, c.key) << c.what;
        EXPECT_EQ(err.strAccepted, c.accepted) << c.what;
        EXPECT_EQ(err.ulLine, c.line) << c.what;
        EXPECT_EQ(DumpConfig(cfg), before) << c.what;
    }
    EXPECT_EQ(RegDword(CVX_PRODUCT_KEY, "EngineTimeout"), 0xDEADBEEFu);

    // Unknown keys and sections are passed over; a lower-case marker is the marker.
    CConfigObject cfg;
    CVX_IMPORT_ERROR err;
    EXPECT_TRUE(SUCCEEDED(ImportText(cfg,
                                     "[Product]\r\ncode=$$cvx50e55$$\r\n[Mystery]\r\nX=1\r\n[On-Access]\r\n"
                                     "OABogus=7\r\nOABlockSize=42\r\n",
                                     err, false)));
    ULONG v = 0;
    // OABlockSize stands after the unknown key in the same section, so 42 arrives only if the
    // import reads on past OABogus.
    cfg.GetProperty(PR_MBSBLOCKSIZE, &v);
    EXPECT_EQ(v, 42u);
}

// One object goes through all the imports below, so settings from an earlier step stay in place
// unless a later file or SetProperty changes them. Moving a step can change what the next one
// starts from.
TEST(ConfigText, SideRulesOfTheSyntaxes) {
    CConfigObject cfg;
    CVX_IMPORT_ERROR err;
    ULONG v = 0;
    // Both start bits must be gone afterwards: OAJokes=TRUE clears 0x8000000 and the action "da"
    // clears 0x100000. 0x4000000 is not set here, so the import has to add it.
    cfg.SetProperty(PR_MBSCANOPT, 0x8000000ul | 0x100000);
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[On-Access]\r\nOAJokes=TRUE\r\nOAAttScanAction=da\r\n", err)));
    cfg.GetProperty(PR_MBSCANOPT, &v);
    EXPECT_EQ(v, 0x4000000u);  // jokes scanned (bit clear), malware on, delete-all-macros cleared by "DA"
    cfg.GetProperty(PR_MBSCANACTION, &v);
    EXPECT_EQ(v, 0x8000u);
    cfg.SetProperty(PR_ODSCANOPT, 0ul);
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[On-Demand]\r\nODJokes=False\r\nODDeleteAllMacros=true\r\n", err)));
    cfg.GetProperty(PR_ODSCANOPT, &v);
    // The jokes flag is stored inverted, so False sets 0x8000000. With the delete-all-macros key
    // the value goes from 0 to 0x8180000.
    EXPECT_EQ(v, 0x8000000u | 0x100000 | 0x80000);
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[Logging]\r\nLogAVServer=TRUE\r\nLogEventLog=TRUE\r\n", err)));
    cfg.GetProperty(PR_LOG_SERVER, &v);
    EXPECT_EQ(v, 2u);
    // The words are looked for inside free text and in any case. "Author" and "ADMINISTRATOR" give
    // the two bits of 0x5, and the words around them are ignored.
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[Notification]\r\nOANotify=the Author and an ADMINISTRATOR\r\n", err)));
    cfg.GetProperty(PR_MSGOPTSOAADMIN, &v);
    EXPECT_EQ(v, 0x5u);
    cfg.m_UpdateServerList.AddTail("kept");
    // An empty UpdServers value leaves the present list alone instead of clearing it. In "A,B,,C"
    // the empty entry makes no record, so three names come back, in reverse.
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[Updating]\r\nUpdServers=\r\n[Administration]\r\nMailboxes=A,B,,C\r\n", err)));
    EXPECT_EQ(cfg.m_UpdateServerList.GetHead(), "kept");
    EXPECT_EQ(Names(cfg.m_NotifyList), "C;B;A;");  // no entry ids
    // The ":SUB" suffix and the scan words are accepted in any case, and the two spaces between
    // the words count as one separator.
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[On-Demand]\r\nODScanFolders=Team:SUB,alice\r\nODScanWhat=resolve  expt\r\n", err)));
    EXPECT_EQ(Names(cfg.m_ODList), "alice;Team+;");
    cfg.GetProperty(PR_ODSCANWHAT, &v);
    EXPECT_EQ(v, 0x12u);
}

TEST(ConfigText, RegistryValuesOfTheFile) {
    // Removed first so that the 1 expected further down can come only from the second import.
    DeleteRegValue(CVX_LOGDB_KEY, "AppKeepDays");
    CConfigObject cfg;
    CVX_IMPORT_ERROR err;
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[Administration]\r\nEngineTimeout=90000\r\n[Logging]\r\n"
                                          "LogMaxRecords=500\r\nLogLimitRecords=TRUE\r\n", err)));
    // The import stores 90000 as it stands; the floor for this value shows up in the export below.
    EXPECT_EQ(RegDword(CVX_PRODUCT_KEY, "EngineTimeout"), 90000u);
    EXPECT_EQ(RegDword(CVX_LOGDB_KEY, "MaxAppRecords"), 500u);
    // The record limit is written under both keys, so a change to one write must be matched in the
    // other.
    EXPECT_EQ(RegDword(CVX_PRODUCT_KEY, "MaxAppRecords"), 500u);
    ASSERT_TRUE(SUCCEEDED(ImportText(cfg, "[Logging]\r\nLogLimitRecords=false\r\nLogMaxDays=0\r\n", err)));
    // LogMaxDays=0 is raised to one day under the log database key, while AppKeepHours under the
    // product key gets the plain 0.
    EXPECT_EQ(RegDword(CVX_LOGDB_KEY, "AppKeepDays"), 1u);
    EXPECT_EQ(RegDword(CVX_PRODUCT_KEY, "AppKeepHours"), 0u);
    // The marker means that the value is absent: going over to a limit by days removes the 500
    // that the first import stored under this key.
    EXPECT_EQ(RegDword(CVX_LOGDB_KEY, "MaxAppRecords"), 0xDEADBEEFu);

    // The export reads them back: keep time by days, the engine time-out with its floor.
    SetRegDword(CVX_LOGDB_KEY, "AppKeepDays", 9);
    SetRegDword(CVX_PRODUCT_KEY, "EngineTimeout", 5000);
    std::string path = TempPath("cvx-reg.ini");
    ASSERT_EQ(cfg.ExportToIni(path.c_str(), 0), S_OK);
    char buf[64];
    GetPrivateProfileStringA("Logging", "LogLimitRecords", "", buf, sizeof buf, path.c_str());
    EXPECT_STREQ(buf, "FALSE");
    GetPrivateProfileStringA("Logging", "LogMaxDays", "", buf, sizeof buf, path.c_str());
    EXPECT_STREQ(buf, "9");
    GetPrivateProfileStringA("Administration", "EngineTimeout", "", buf, sizeof buf, path.c_str());
    // The stored 5000 lies below the floor, so the file gets 3600000 in its place.
    EXPECT_STREQ(buf, "3600000");
    DeleteFileA(path.c_str());
}

TEST(ConfigText, ExportReplacesTheFileAndWritesEveryValue) {
    std::string path = TempPath("cvx-replace.ini");
    // The old file has a foreign section and also a foreign key in [On-Access], which the export
    // writes itself. An export that merged into the file would leave OABogus behind.
    WriteFile(path, "[Stale]\r\nOld=1\r\n[On-Access]\r\nOABogus=2\r\n");
    CConfigObject cfg;
    cfg.SetProperty(PR_OA_ATT_SCANOPT, 0ul);     // no word in its table
    cfg.SetProperty(PR_ODSCANINC, 7ul);
    // 0x1234 matches no action word either, so it is written in decimal: 4096 + 512 + 48 + 4 =
    // 4660.
    cfg.SetProperty(PR_MBSCANACTION, 0x1234ul);
    ASSERT_EQ(cfg.ExportToIni(path.c_str(), 0), S_OK);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.find("Stale"), std::string::npos);
    EXPECT_EQ(text.find("OABogus"), std::string::npos);
    char buf[5000];
    // The "(missing)" default separates an absent key from an empty value. The buffer is large
    // because the platform call cuts a longer value short, and the extension list is long.
    auto get = [&](const char* s, const char* k) {
        GetPrivateProfileStringA(s, k, "(missing)", buf, sizeof buf, path.c_str());
        return std::string(buf);
    };
    // The platform's own reader sees what the import reads.
    EXPECT_EQ(get("Product", "Code"), "$$CVX50E55$$");
    EXPECT_EQ(get("On-Access", "OAAttScanMethod"), "0");
    EXPECT_EQ(get("On-Demand", "ODIncScanSince"), "7");
    EXPECT_EQ(get("On-Access", "OAAttScanAction"), "4660");
    EXPECT_EQ(get("Administration", "QuarantineLocation"), "Database");
    // Nothing in this test sets PR_MBSCANOPT, so TRUE is what an object exports as constructed.
    EXPECT_EQ(get("On-Access", "OAJokes"), "TRUE");
    // An empty extension list is filled from the engine's defaults first.
    std::string ext = get("On-Access", "OAExtensions");
    EXPECT_EQ(ext.substr(0, 12), "??_,00?,386,");
    // The fill stays in the object: exporting changes cfg, which was given no extensions here and
    // holds 84 afterwards.
    EXPECT_EQ(cfg.m_OAExtList.GetCount(), 84);
    EXPECT_EQ(cfg.m_OAExtList.GetTail(), "ZIP");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
    // What the export writes as numbers imports back as those numbers.
    CConfigObject full;
    Names(full);
    FillSampleConfig(full);
    full.SetProperty(PR_OA_ATT_SCANOPT, 0ul);
    // The message method is set along with the attachment method because the import checks the two
    // against each other, as the "methods" case above shows.
    full.SetProperty(PR_OA_MSG_SCANOPT, 0ul);
    full.SetProperty(PR_ODSCANINC, 7ul);
    full.SetProperty(PR_MBSCANACTION, 0x1234ul);
    std::string numbers = TempPath("cvx-numbers.ini");
    ASSERT_EQ(full.ExportToIni(numbers.c_str(), 0), S_OK);
    CConfigObject back;
    Names(back);
    CVX_IMPORT_ERROR err;
    ASSERT_TRUE(SUCCEEDED(back.ImportFromIni(numbers.c_str(), 0, err))) << static_cast<LPCSTR>(err.strKey);
    DeleteFileA(numbers.c_str());
    for (auto [tag, want] : {std::pair{PR_OA_ATT_SCANOPT, 0ul}, std::pair{PR_ODSCANINC, 7ul},
                             std::pair{PR_MBSCANACTION, 0x1234ul}}) {
        // One of the wanted values is 0, so v starts at 99; a property left unread would otherwise
        // pass as correct.
        ULONG v = 99;
        back.GetProperty(tag, &v);
        EXPECT_EQ(v, want) << std::hex << tag;
    }
    // A target folder that does not exist: the export fails with a Win32 code.
    HRESULT hr = cfg.ExportToIni("C:\\no\\such\\folder\\x.ini", 0);
    // A Win32 error turned into an HRESULT has 0x8007 in its upper half and the error code in its
    // lower half, as in 0x80070003 for a path not found. The mask leaves the exact code open.
    EXPECT_EQ(hr & 0xFFFF0000, 0x80070000);
    DeleteFileA(path.c_str());
}
