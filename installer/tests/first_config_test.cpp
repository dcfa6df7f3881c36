// The first configuration against the stand-in server of this test's prefix:
// what a fresh installation saves, how the set-up's lists arrive, the
// scanning-mode bits, the registry limits, and a save that fails; and the
// default quarantine locations the set-up information gives.
#include "AVSess.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "CvxSetupApp.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "SetupServer.h"
#include "StandInServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <mapiutil.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Copies the list from head to tail, so comparing the result with a vector checks the order as
// well as the contents.
std::vector<std::string> Texts(const CStringList& l)
{
    std::vector<std::string> v;
    for (POSITION p = l.GetHeadPosition(); p;) v.emplace_back(l.GetNext(p).GetString());
    return v;
}

// The result of GetProperty is dropped. A read that fails without touching s gives an empty text,
// which then fails the caller's comparison.
std::string Text(CConfigObject& c, ULONG tag)
{
    CString s;
    c.GetProperty(tag, s);
    return s.GetString();
}

// Starts from 0 and drops the result of GetProperty. The numbers the tests expect through it are
// all non-zero, so a read that leaves n alone cannot pass for a match.
ULONG Number(CConfigObject& c, ULONG tag)
{
    ULONG n = 0;
    c.GetProperty(tag, &n);
    return n;
}

// A REG_DWORD of a key of this computer, or -1 when it is not there.
long long Dword(LPCSTR pszKey, LPCSTR pszValue)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &h) != ERROR_SUCCESS) return -1;
    // cb tells the query how much room v has. A value larger than a DWORD makes the query fail,
    // and so also ends as -1.
    DWORD v = 0, cb = sizeof v, type = 0;
    LONG r = RegQueryValueExA(h, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
    RegCloseKey(h);
    // The wider return type keeps -1 apart from every DWORD: a stored 0xFFFFFFFF comes back as
    // 4294967295. A value of another registry type counts as not there.
    return r == ERROR_SUCCESS && type == REG_DWORD ? (long long)v : -1;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, and the
// calling test runs on.
void SetDword(LPCSTR pszKey, LPCSTR pszValue, DWORD v)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(h, pszValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(h);
}

// A Server with the set-up's defaults for this computer's stand-in server.
struct FreshServer {
    // Path() below spells out the same folder as C$\Cvx, so the two have to change together.
    Server s{"C:\\Cvx"};
    FreshServer()
    {
        AVSess sess("");
        s.SiteDN = sess.GetSiteName();
        // Has to be set before GetInstallDirUNC, which builds the share from the server's name and
        // the folder. The share in turn goes into the quarantine location.
        s.m_strServer = testkit::ComputerName().c_str();
        CString share;
        s.GetInstallDirUNC(share);
        Server::GetDefaultQTineLocation(s.QTine, 2, s.m_strServer, share, "", nullptr);
    }
    // The long form of the share: for a computer PC it is \\?\UNC\PC\C$\Cvx. The stored install
    // path keeps this form, while the temp, log and quarantine paths are expected with the plain
    // \\PC\C$\Cvx.
    std::string Path() const { return "\\\\?\\UNC\\" + testkit::ComputerName() + "\\C$\\Cvx"; }
};

}  // namespace

// Type 2 gives a database file and leaves the site out. Type 1 gives a name made of site and
// server, here SITE#S, in the same Quarantine folder.
TEST(SetupInformation, TheDefaultQuarantineLocationsAndTheInstallShare)
{
    CString loc;
    Server::GetDefaultQTineLocation(loc, 2, "S", "\\\\S\\C$\\P", "SITE", nullptr);
    EXPECT_STREQ(loc, "\\\\S\\C$\\P\\i386\\Quarantine\\QTine.mdb");
    Server::GetDefaultQTineLocation(loc, 1, "S", "\\\\S\\C$\\P", "SITE", nullptr);
    EXPECT_STREQ(loc, "\\\\S\\C$\\P\\i386\\Quarantine\\SITE#S");

    Server s;
    s.m_strServer = "EXV";
    // With or without the closing backslash the share must be the same: the drive's colon becomes
    // a dollar sign, so D:\Cvx on EXV is \\EXV\D$\Cvx.
    for (const char* dir : {"D:\\Cvx", "D:\\Cvx\\"}) {
        s.Dir = dir;
        CString unc;
        s.GetInstallDirUNC(unc);
        EXPECT_STREQ(unc, "\\\\EXV\\D$\\Cvx") << dir;
    }
}

TEST(FirstConfig, AFreshInstallationSavesItsSetupInformationAndTheRegistryLimits)
{
    std::string why, publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    // Planted so that the -1 expected for this key further down shows that saving removes an old
    // age limit, and not just that none was ever written.
    SetDword(CVX_LOGDB_KEY, "AppKeepDays", 7);
    FreshServer f;
    Server& s = f.s;
    // The repeated A must be dropped: the stored list is expected as A, B.
    for (const char* t : {"A", "B", "A"}) s.ServerList.AddTail(t);
    // These come back in reverse, as DOC, COM, EXE, and the comparison below depends on that
    // order.
    for (const char* t : {"EXE", "COM", "DOC"}) s.MailboxExtensions.AddTail(t);
    // Made-up bytes, shared by both folders. Only the names are compared later, and both entries
    // must survive although their ids are equal.
    BYTE id[] = {1, 2, 3};
    s.FolderListOA.AddTail(new CEIDOb(reinterpret_cast<LPENTRYID>(id), 3, "Recipients\\Sales"));
    s.FolderListOA.AddTail(new CEIDOb(reinterpret_cast<LPENTRYID>(id), 3, "Public Folders\\Sales"));
    for (const char* name : {"one", "two"}) {
        auto* e = new CEventObject();
        e->SetName(name);
        s.ExtraSchedList.AddTail(e);
    }
    s.Schedule = 1;
    DWORD mode = 0;
    ASSERT_EQ(s.StoreConfig(f.Path().c_str(), &mode), S_OK);
    EXPECT_EQ(mode, 0x1u);  // both scanning methods 3
    // StoreConfig empties the lists it has converted, and the test frees none of the objects it
    // put there. A second save therefore needs a new FreshServer, as further down.
    EXPECT_TRUE(s.ServerList.IsEmpty() && s.FolderListOA.IsEmpty() && s.ExtraSchedList.IsEmpty());

    // Read back into a separate object, so the checks see what was stored and not what s still
    // holds.
    CConfigObject back;
    ASSERT_TRUE(LoadServerConfig(back));
    const std::string share = "\\\\" + testkit::ComputerName() + "\\C$\\Cvx";
    EXPECT_EQ(Text(back, PR_INSTALL_PATH), f.Path());
    EXPECT_EQ(Text(back, PR_TEMPPATH), share + "\\Temp");
    EXPECT_EQ(Text(back, PR_LOG_PATH), share + "\\Log\\logfile.mdb");
    EXPECT_EQ(Text(back, PR_QTINE_DBNAME), share + "\\i386\\Quarantine\\QTine.mdb");
    EXPECT_EQ(Text(back, PR_QTINEEID_NAME), share + "\\i386\\Quarantine\\QTine.mdb");
    // With a start position of 0, rfind can match only at the very beginning, so this is a test
    // for the prefix. The rest of the name is left open.
    EXPECT_EQ(Text(back, PR_QTINE_DIRNAME).rfind(share + "\\i386\\Quarantine\\", 0), 0u);
    EXPECT_EQ(Number(back, PR_QTINE_TYPE), 2u);
    EXPECT_EQ(Number(back, PR_MBSCANOPT), 0x0800000Fu);
    EXPECT_EQ(Number(back, PR_LOG_SIZE), 10000u);
    EXPECT_EQ(Number(back, PR_OA_MSG_SCANACTION), 0x400u);
    EXPECT_EQ(Texts(back.m_UpdateServerList), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Texts(back.m_OAExtList), (std::vector<std::string>{"DOC", "COM", "EXE"}));
    // (The stored lists come back in the configuration's own order.)
    std::multiset<std::string> targets, events;
    for (POSITION p = back.m_FolderList.GetHeadPosition(); p;)
        targets.insert(static_cast<CScanObject*>(back.m_FolderList.GetNext(p))->m_strName.GetString());
    EXPECT_EQ(targets, (std::multiset<std::string>{"Recipients\\Sales", "Public Folders\\Sales"}));
    for (POSITION p = back.m_EventList.GetHeadPosition(); p;)
        events.insert(static_cast<CEventObject*>(back.m_EventList.GetNext(p))->m_strName.GetString());
    // The converted two and the scan at installation.
    EXPECT_EQ(events.size(), 3u);
    // The third event is only counted; its name is not checked.
    EXPECT_EQ(events.count("one") + events.count("two"), 2u);

    EXPECT_EQ(Dword(CVX_PRODUCT_KEY, "EngineTimeout"), 900000);
    // The limits are expected alike under both keys, and -1 means that the value is absent.
    for (LPCSTR key : {CVX_LOGDB_KEY, CVX_PRODUCT_KEY}) {
        EXPECT_EQ(Dword(key, "MaxAppRecords"), 10000) << key;
        EXPECT_EQ(Dword(key, "AppKeepDays"), -1) << key;
    }

    // Keeping by age replaces the count.
    FreshServer byAge;
    // Runs on the registry the first save left behind, where MaxAppRecords is 10000. The -1
    // expected below therefore needs the old count to be deleted, not merely left unwritten.
    byAge.s.LogDays = 30;
    // A caller that does not want the mode bits may pass null for them.
    ASSERT_EQ(byAge.s.StoreConfig(byAge.Path().c_str(), nullptr), S_OK);
    for (LPCSTR key : {CVX_LOGDB_KEY, CVX_PRODUCT_KEY}) {
        EXPECT_EQ(Dword(key, "AppKeepDays"), 30) << key;
        EXPECT_EQ(Dword(key, "AppKeepHours"), 0) << key;
        EXPECT_EQ(Dword(key, "MaxAppRecords"), -1) << key;
    }
}

TEST(FirstConfig, TheScanningMethodsGiveTheModeBits)
{
    std::string why, publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    struct Case {
        // A 3 in either method gives 0x1, alone (0/3) or twice (3/3). The pair 1/2 gives 0x6,
        // which is the two bits 0x2 and 0x4 together, and 0/0 sets none.
        DWORD att, msg, mode;
    } cases[] = {{1, 2, 0x6}, {3, 3, 0x1}, {0, 3, 0x1}, {0, 0, 0}};
    for (const Case& c : cases) {
        FreshServer f;
        f.s.ScanOptAtt = c.att;
        f.s.ScanOptMsg = c.msg;
        DWORD mode = 0;
        ASSERT_EQ(f.s.StoreConfig(f.Path().c_str(), &mode), S_OK);
        EXPECT_EQ(mode, c.mode) << c.att << "/" << c.msg;
    }
}

// The names are spoilt after the constructor has filled in good ones, so only the server and site
// are wrong while the path stays valid. Any failing HRESULT will do.
TEST(FirstConfig, ASaveThatFailsIsTheStepsResult)
{
    std::string why, publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    FreshServer f;
    f.s.m_strServer = "NOSUCHSERVER";
    f.s.SiteDN = "/o=Nowhere/ou=Nothing";
    DWORD mode = 0;
    EXPECT_TRUE(FAILED(f.s.StoreConfig(f.Path().c_str(), &mode)));
}

// Without on-access targets of its own the first configuration scans the
// server's whole public store (its name and id, type 3, with sub-folders);
// a store it cannot open adds nothing and the save goes on.
TEST(FirstConfig, WithoutTargetsOfItsOwnThePublicStoreIsScanned)
{
    std::string why, publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    // The run with a session goes first, so the count of 0 in the second also shows that the
    // target stored by the first has been replaced.
    for (bool bSession : {true, false}) {
        FreshServer f;
        // The session outlives the temporary AVSess and is used again after the save to open the
        // store, so StoreConfig must not close it.
        if (bSession) ASSERT_EQ(AVSess(f.s.m_strServer).hrCreate(&f.s.m_pSession), S_OK);
        ASSERT_EQ(f.s.StoreConfig(f.Path().c_str(), nullptr), S_OK);
        CConfigObject back;
        ASSERT_TRUE(LoadServerConfig(back));
        // An assertion that stops the test, because GetHead below must not be called on an empty
        // list.
        ASSERT_EQ(back.m_FolderList.GetCount(), bSession ? 1 : 0) << bSession;
        if (!bSession) continue;
        // Points into back's list, so it is valid only as long as back lives.
        const auto* t = static_cast<CScanObject*>(back.m_FolderList.GetHead());
        EXPECT_EQ(t->m_nType, 3);
        EXPECT_EQ(t->m_bSubFolders, 1u);
        // The id opens the store the name is that of.
        LPMDB pStore = nullptr;
        ASSERT_EQ(f.s.m_pSession->OpenMsgStore(0, t->m_cbEntryID, reinterpret_cast<LPENTRYID>(t->m_pEntryID), nullptr,
                                               MAPI_BEST_ACCESS, &pStore),
                  S_OK);
        LPSPropValue pName = nullptr;
        ASSERT_EQ(HrGetOneProp(pStore, PR_DISPLAY_NAME, &pName), S_OK);
        EXPECT_STREQ(t->m_strName, pName->Value.lpszA);
        // Without this, two empty names would satisfy the comparison above.
        EXPECT_GT(t->m_strName.GetLength(), 0);
        MAPIFreeBuffer(pName);
        pStore->Release();
    }
}
