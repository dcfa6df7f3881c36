// The set-up archive: the schema-4 image byte for byte from the field table,
// hand-built images of schemas 1 to 3 read back, the converter record and
// its update settings, and the failures that must fail the load; the update
// settings' registry read and write; the logon rights read back from the
// policy. The routines are called directly in this process.
#include "ArchiveBytes.h"
#include "ConfigRecords.h"
#include "Conversion.h"
#include "CredentialKey.h"
#include "CvxSetupApp.h"
#include "CyclicXorCodec.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "SetupDefaults.h"
#include "SetupServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <memory>
#include <ntsecapi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Keeps embedded zeros, since the string is built from the byte range and not from a C string;
// images are compared and written whole, length included.
std::string AsString(const Bytes& b) { return std::string(b.b.begin(), b.b.end()); }

// Fixed-width text field: cut or zero-padded to n bytes with no length in front. Block(b, "U", 4)
// appends 55 00 00 00. The result is passed on so that the number behind a field can be chained to
// it.
Bytes& Block(Bytes& b, const std::string& text, size_t n)
{
    std::string s = text;
    s.resize(n, '\0');
    return b.raw(s);
}

// A scrambled block as the registry stores it, padded to 255 bytes.
std::string StoredBlock(const char* text)
{
    // The string returned holds just the n bytes that Encode reports. The zeros up to 255 are
    // added by Block where ExpectedSettings puts the value in a record.
    CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    uint8_t out[CCyclicXorCodec::kMaxBlock];
    size_t n = codec.Encode(text, out, sizeof out);
    return std::string(reinterpret_cast<char*>(out), n);
}

std::string Base64Of(const char* text)
{
    CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    char out[CCyclicXorCodec::kMaxBase64];
    codec.EncodeBase64(text, out, sizeof out);
    return out;
}

std::string Scrambled(const std::string& plain)
{
    // The key is entered at its second character: byte 0 is XORed with key[1], byte 1 with key[2],
    // and the index wraps at the key's end. XOR undoes itself, so the loader gets the plain text
    // back with the same walk.
    static const std::string key = CVX_ARCHIVE_KEY;
    std::string s = plain;
    for (size_t i = 0; i < s.size(); ++i) s[i] = char(s[i] ^ key[(i + 1) % key.size()]);
    return s;
}

// The routines under test work on theApp, g_MsgBox and MFC's resource handle, which are shared by
// the whole process. SetUp therefore gives them known values before each test, and a test that
// changes them again needs no clean-up of its own for the next Archive test.
class Archive : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = testkit::NewFolder("archive");
        // Mapped as data, so none of the library's code runs; it is there for its resources, which
        // MFC looks up through the handle set next.
        m_res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        AfxSetResourceHandle(m_res);
        theApp.m_strTempFolder = CString(m_folder.c_str());
        // The application's folder is held without the closing backslash, while m_folder keeps it
        // because Path() appends the file name directly.
        StripTrailingBackslash(theApp.m_strTempFolder);
        theApp.m_strCurConfigFile = "org$site$srv1.cvx";
        theApp.m_strConfigFiles.Empty();
        // Marker values: a load that brings a service account replaces them, and one that brings
        // none must leave them standing.
        theApp.m_strServiceUser = "KEEP\\user";
        theApp.m_strServicePassword = "keep";
        theApp.m_nUILevel = 2;
        g_MsgBox = new CMsgBox;
    }
    void TearDown() override
    {
        delete g_MsgBox;
        g_MsgBox = nullptr;
        // MFC is pointed back at the program's own resources before the library goes, so the
        // handle never refers to an unloaded module.
        AfxSetResourceHandle(AfxGetInstanceHandle());
        FreeLibrary(m_res);
    }
    std::string Path() { return m_folder + "org$site$srv1.cvx"; }
    // A failed ASSERT leaves this helper and not the test that called it; the test is marked as
    // failed but runs on.
    void WriteImage(const Bytes& b) { ASSERT_TRUE(testkit::WriteWholeFile(Path(), AsString(b))); }

    std::string m_folder;
    HMODULE m_res = nullptr;
};

// The fields of schema 4 that a Server given Fill holds, in the table's order.
void Fill(Server& s)
{
    s.SourceMachine = "SRC";
    s.m_strServer = "SRV1";
    s.Site = "Site";
    s.Org = "Org";
    s.Dir = "C:\\Corvane";
    s.UpdSource = 2;
    s.UpdSourceDir = "\\\\share\\upd";
    s.ServerList.AddTail("SRV1");
    s.ServerList.AddTail("SRV2");
    s.UpdInstall = 1;
    s.QTine = "Quarantine";
    s.cbQtine = 3;
    // The zero in the middle shows that the id is stored by its count, cbQtine, and not as text,
    // which would end after the first byte.
    s.eidQtine = new BYTE[3]{0xE1, 0x00, 0xE3};
    // A negative value checks that the sign survives the 32-bit field: ExpectedImage has
    // uint32_t(-2), which is FFFFFFFE.
    s.QTineType = -2;
    s.Extensions.AddTail("EXE");
    s.MBBlockFile.AddTail("evil.vbs");
    s.Account = "DOM\\svc";
    s.Role = "Admin";
    // Set so that the test can search the file for it; ExpectedImage has no field for it.
    s.m_strPassword = "never stored";
    s.Schedule = 3;
    s.SchedTime = CTime(time_t(1000000000));
    s.ODScanSince = CTime(time_t(999));
    // The one upgrade choice set to Yes among those left at No, so that a choice written in the
    // wrong place shows.
    s.m_nCvx50XUpgradeChoice = IDYES;
    s.ScanningTimeout = 1234;
    s.LogDays = 30;
}

// Values set by Fill are mostly literals here, which checks the store against independent numbers.
// The others are read from s, so for them the image checks position and width but not what the
// default is. The schema number changes the class header alone; the caller must supply a converter
// record that fits it.
Bytes ExpectedImage(const Server& s, const Bytes& converter, uint16_t schema = 5)
{
    Bytes b;
    b.newClass("Server", schema);
    b.str("SRC").str("SRV1").str("Site").str("Org").str("C:\\Corvane").u32(2).str("\\\\share\\upd");
    // A list is a 16-bit count followed by its entries: 2, SRV1, SRV2. The 32-bit 1 behind them is
    // UpdInstall.
    b.u16(2).str("SRV1").str("SRV2").u32(1);
    b.u16(0).u16(0);  // OblList, QTineList
    // The count 3 is followed by exactly three bytes and then QTineType, with no padding between
    // them.
    b.str("Quarantine").u32(3).u8(0xE1).u8(0).u8(0xE3).u32(uint32_t(-2));
    for (const CString* t : {&s.qtinemsg, &s.disinfectmsg, &s.qtattachmsg, &s.replaceattachmsg, &s.disinfectqtmsg,
                             &s.delmsg, &s.logcontmsg})
        b.str(t->GetString());
    // The literal 999 stands at the place of ODScanSince, a time that is stored as a 32-bit number
    // like its neighbours.
    for (DWORD v : {s.MBScanOpts, s.MBScanAction, s.MBBlockOpt, s.MBBlockSize, s.ODScanOpts, s.ODScanAction,
                    s.ODScanWhat, s.ODDoReport, s.ODScanInc, DWORD(999), s.OAScanOpts, s.OAScanAction, s.AuthnRecip,
                    s.OAScanWhat, s.OAOptAdmin})
        b.u32(v);
    b.u16(0).u32(s.TrustType).u32(s.TrustPGP).u16(0);    // TrustList, TrustType, TrustPGP, ExtraSchedList
    b.u16(0).u16(0).u16(0).u16(0);                        // the four entry-id lists
    b.u32(s.MBScanSel).u32(s.ODScanSel).u32(s.FoldScanSel);
    // Five string lists in a row, of which the third is Extensions and the fifth MBBlockFile. The
    // empty ones still take their 16-bit zero.
    b.u16(0).u16(0).u16(1).str("EXE").u16(0).u16(1).str("evil.vbs");
    for (DWORD v : {s.LogSysFail, s.LogError, s.LogWarn, s.LogInfo, s.LogSAdmin, s.LogUAdmin, s.LogServer, s.LogSize,
                    s.Alerting})
        b.u32(v);
    b.u32(uint32_t(s.DefQtine)).str("").str("").str("DOM\\svc").str("Admin").u32(3).u32(1000000000);
    b.u32(uint32_t(s.DontAddEveryOne)).u32(IDNO).u32(IDNO).u32(IDYES);
    for (int i = 0; i < 13; ++i) b.u32(IDNO);  // Cvx45XUpgradeChoice .. SchedOnInstallChoice
    // The record goes in the middle of the image, without a length of its own. A reader that takes
    // one byte too few or too many gets wrong values for ScanningTimeout and LogDays right behind
    // it.
    b.b.insert(b.b.end(), converter.b.begin(), converter.b.end());
    b.u32(1234).u32(30);
    for (DWORD v : {s.ScanOptAtt, s.ScanOptMsg, s.MsgSubjBlocking, s.BodyScanFlags, s.BodyScanAction,
                    s.SubjBlockingOD, s.BodyScanFlagsOD, s.ActionOnMalBodyOD})
        b.u32(v);
    for (const CString* t : {&s.MsgReplacedTxtGen, &s.MsgReplacedTxtEncr, &s.MsgTxtOnUpdateFailure,
                             &s.MsgReplacedMsgonBdyVirus, &s.MsgReplacedMsgGen, &s.MsgReplacedIfEncr,
                             &s.MsgReplacedOnUpdateFailure})
        b.str(t->GetString());
    return b;
}

// The 30 fields of the update settings' record: ours (schema 5) with the
// secrets in their stored forms, then the read flag, Httpproxy, asf and bsf;
// the earlier version's (schemas 3 and 4) with the secrets plain.
Bytes ExpectedSettings(bool ours = true)
{
    Bytes b;
    // The server list comes first, as a 16-bit count and a string; the texts after it are
    // fixed-width blocks.
    b.u16(1).str("UPD1");
    Block(b, ours ? Base64Of("auth:pw") : "auth:pw", 255).u32(1).u32(0).u32(3);
    Block(b, "", 255).u32(21);
    Block(b, "ftp.proxy", 255).u32(8080);
    for (int i = 0; i < 2; ++i) Block(b, "", 255);
    b.u32(0).u32(0);
    Block(b, "", 255);
    Block(b, "", 255);
    Block(b, "", 260).u32(2);
    Block(b, "\\\\scripts", 255);
    Block(b, "db1", 255).u32(1);
    Block(b, "U", 4);
    Block(b, "C:\\Updates", 255).u32(0);
    Block(b, "", 255);
    Block(b, "", 255).u32(9);
    // Rdb comes before Rda in the record. The two test values differ, so a swap in the store or
    // the load would be seen.
    Block(b, ours ? StoredBlock("pw-b") : "pw-b", 255);
    Block(b, ours ? StoredBlock("user-a") : "user-a", 255);
    Block(b, "H", 4).u32(1);
    // The last four fields exist in our record alone. A reader that expected them in the earlier
    // version's record would take the Server fields behind it for them.
    if (ours) {
        b.u32(1);
        Block(b, "proxy:3128", 255);
        Block(b, "ftpuser", 255);
        Block(b, Base64Of("ftp-pw"), 255);
    }
    return b;
}

// Puts in the object what ExpectedSettings describes as bytes; the two must be changed together.
// The secrets go in already encoded, since the object holds them in their stored forms.
void FillSettings(CUpdateSettings& u)
{
    u.m_ServerList.AddTail("UPD1");
    std::string auth = Base64Of("auth:pw"), rda = StoredBlock("user-a"), rdb = StoredBlock("pw-b");
    lstrcpyA(u.m_szAuthentication, auth.c_str());
    // Copies the encoded bytes without filling up the field. The image has zeros behind them, so
    // it matches only if the rest of the field is zero already.
    memcpy(u.m_Rda, rda.data(), rda.size());
    memcpy(u.m_Rdb, rdb.data(), rdb.size());
    u.m_dwAtSystemStartup = 1;
    u.m_dwDays = 3;
    u.m_dwFtpPort = 21;
    lstrcpyA(u.m_szFtpProxy, "ftp.proxy");
    u.m_dwHttpPort = 8080;
    u.m_dwSchedType = 2;
    lstrcpyA(u.m_szScriptLoc, "\\\\scripts");
    lstrcpyA(u.m_szDBServer, "db1");
    u.m_dwSilent = 1;
    lstrcpyA(u.m_szSource, "U");
    lstrcpyA(u.m_szSourceDir, "C:\\Updates");
    u.m_dwHours = 9;
    lstrcpyA(u.m_szUnitType, "H");
    u.m_dwUseProxy = 1;
    lstrcpyA(u.m_szHttpProxy, "proxy:3128");
    lstrcpyA(u.m_szAsf, "ftpuser");
    lstrcpyA(u.m_szBsf, Base64Of("ftp-pw").c_str());
    // Marks the proxy and the login as really read. It is stored as the 1 in front of Httpproxy,
    // and without it Write leaves those three registry values alone.
    u.m_bProxyLoginRead = TRUE;
}

TEST_F(Archive, SchemaFiveIsWrittenInTheTablesOrderWithTheConverterAndWithoutThePassword)
{
    Bytes converter;
    // The 1 says that a converter follows, and its class name tells the loader which one to
    // create. An image without a converter has a 0 here and nothing more, as in the trace test.
    converter.u32(1).str("ConversionCvx5X");
    Bytes settings = ExpectedSettings();
    converter.b.insert(converter.b.end(), settings.b.begin(), settings.b.end());
    Bytes expected;
    {
        Server s(theApp.m_strTempFolder);
        Fill(s);
        auto* c = new ConversionCvx5X(&s);
        FillSettings(c->m_UpdateSettings);
        s.m_pConverter = c;
        ASSERT_EQ(s.StoreConfiguration(), 0);
        // Built while s still exists, because the fields that Fill leaves alone are taken from it.
        expected = ExpectedImage(s, converter);
    }
    std::string file = testkit::ReadWholeFile(Path());
    EXPECT_EQ(file, AsString(expected));
    EXPECT_EQ(file.find("never stored"), std::string::npos);
    // The store adds the file's name to the list, closed by a semicolon; SetUp had emptied the
    // list.
    EXPECT_EQ(std::string(theApp.m_strConfigFiles), "org$site$srv1.cvx;");

    // Read back into a fresh Server: the same image again, the proxy and the
    // login with it.
    Server t(theApp.m_strTempFolder);
    ASSERT_EQ(t.LoadConfiguration(), 0);
    ASSERT_NE(t.m_pConverter, nullptr);
    EXPECT_STREQ(t.m_pConverter->ClassName(), "ConversionCvx5X");
    // The cast checks nothing itself, so the class name is compared first.
    auto& u = static_cast<ConversionCvx5X*>(t.m_pConverter)->m_UpdateSettings;
    EXPECT_STREQ(u.m_szHttpProxy, "proxy:3128");
    EXPECT_STREQ(u.m_szAsf, "ftpuser");
    EXPECT_EQ(std::string(u.m_szBsf), Base64Of("ftp-pw"));
    EXPECT_TRUE(u.m_bProxyLoginRead);
    // The account and the password are taken over separately: the archive names an account, so the
    // user changes, while the password marker from SetUp stays.
    EXPECT_EQ(std::string(theApp.m_strServiceUser), "DOM\\svc");
    EXPECT_EQ(std::string(theApp.m_strServicePassword), "keep");  // schema 4 holds none
    // A second name keeps the first file for the comparison. Equal bytes after a load and a store
    // show that no field was lost, even those that have no check of their own here.
    theApp.m_strCurConfigFile = "again.cvx";
    ASSERT_EQ(t.StoreConfiguration(), 0);
    EXPECT_EQ(testkit::ReadWholeFile(m_folder + "again.cvx"), file);
}

// The earlier version's schema 4: the three secrets plain in the record,
// taken into their stored forms; Httpproxy, asf and bsf are not in it, and
// the write leaves the live ones as they are.
TEST_F(Archive, TheEarlierVersionsPlainSecretsAreStoredAndItsMissingValuesAreNotWritten)
{
    Bytes converter;
    converter.u32(1).str("ConversionCvx5X");
    Bytes settings = ExpectedSettings(false);
    converter.b.insert(converter.b.end(), settings.b.begin(), settings.b.end());
    {
        Server s(theApp.m_strTempFolder);
        Fill(s);
        // The same Server fields under schema 4, around a record that ends at UseProxy. The
        // expected image serves as input this time, so our own store has no part in making it.
        WriteImage(ExpectedImage(s, converter, 4));
    }
    Server t(theApp.m_strTempFolder);
    ASSERT_EQ(t.LoadConfiguration(), 0);
    ASSERT_NE(t.m_pConverter, nullptr);
    auto& u = static_cast<ConversionCvx5X*>(t.m_pConverter)->m_UpdateSettings;
    EXPECT_EQ(std::string(u.m_szAuthentication), Base64Of("auth:pw"));
    // The first byte of the block counts the bytes behind it, so the whole block is that count
    // plus one long. Comparing just this part leaves out the padding.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(u.m_Rda), u.m_Rda[0] + 1u), StoredBlock("user-a"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(u.m_Rdb), u.m_Rdb[0] + 1u), StoredBlock("pw-b"));
    EXPECT_FALSE(u.m_bProxyLoginRead);
    EXPECT_EQ(t.LogDays, 30u);  // the fields behind the record read in place

    const std::string key = "SOFTWARE\\Torvane\\Corvane Exchange\\Update";
    testkit::SetString(key, "Httpproxy", "live-proxy");
    testkit::SetString(key, "asf", "live-user");
    testkit::SetString(key, "bsf", Base64Of("live-pw"));
    // With an empty list, Write puts in this computer's name, as the settings test further down
    // checks; the UPD1 from the record is not needed here.
    u.m_ServerList.RemoveAll();
    ASSERT_TRUE(u.Write(key.c_str()));
    // These three must still have the values set above and not the empty ones in the object,
    // because m_bProxyLoginRead is false. Authentication was in the record and is written.
    EXPECT_EQ(testkit::GetString(key, "Httpproxy"), "live-proxy");
    EXPECT_EQ(testkit::GetString(key, "asf"), "live-user");
    EXPECT_EQ(testkit::GetString(key, "bsf"), Base64Of("live-pw"));
    EXPECT_EQ(testkit::GetString(key, "Authentication"), Base64Of("auth:pw"));
}

TEST_F(Archive, ObjectListsComeBackWithTheirRecordsAndALoadEmptiesWhatWasHeld)
{
    {
        Server s(theApp.m_strTempFolder);
        s.OblList.AddTail(new CNotifyObject("/o=Org/ou=Site", "Admin One", "EX", (const BYTE*)"\1\2", 2, "a@x"));
        // No entry id at all: a null pointer with length 0, beside the two-byte id of the object
        // above.
        s.TrustList.AddTail(new CTrustObject("/o=Org/ou=Site", "Trusted", "SMTP", nullptr, 0, "t@x"));
        s.ExtraSchedList.AddTail(new CEventObject);
        BYTE id[] = {1, 2, 3};
        s.FolderListOD.AddTail(new CEIDOb(reinterpret_cast<LPENTRYID>(id), 3, "Public\\F"));
        s.m_pConverter = new ConversionTarsk(&s);  // not re-created from the archive
        s.LogDays = 77;
        ASSERT_EQ(s.StoreConfiguration(), 0);
    }
    Server t(theApp.m_strTempFolder);
    // Contents that the archive does not have. The load must drop them, or the lists would hold
    // old and new entries together and the old converter would outlive its configuration.
    t.OblList.AddTail(new CNotifyObject);
    t.Extensions.AddTail("OLD");
    t.m_pConverter = new ConversionCvx40X(&t);
    ASSERT_EQ(t.LoadConfiguration(), 0);
    // The count is asserted before GetHead, which must not be called on an empty list.
    ASSERT_EQ(t.OblList.GetCount(), 1);
    EXPECT_EQ(std::string(static_cast<CNotifyObject*>(t.OblList.GetHead())->m_strDisplayName), "Admin One");
    ASSERT_EQ(t.TrustList.GetCount(), 1);
    EXPECT_EQ(std::string(static_cast<CTrustObject*>(t.TrustList.GetHead())->m_strEmailAddress), "t@x");
    EXPECT_EQ(t.ExtraSchedList.GetCount(), 1);
    ASSERT_EQ(t.FolderListOD.GetCount(), 1);
    EXPECT_EQ(static_cast<CEIDOb*>(t.FolderListOD.GetHead())->GetEntryCB(), 3u);
    EXPECT_TRUE(t.Extensions.IsEmpty());
    EXPECT_EQ(t.m_pConverter, nullptr);  // an older product's converter: its name is read past
    EXPECT_EQ(t.LogDays, 77u);          // and the fields behind it are read in place
    // A stored count of 0 gives a null pointer and not a block of zero bytes.
    EXPECT_EQ(t.cbQtine, 0u);
    EXPECT_EQ(t.eidQtine, nullptr);
}

// The common head of schemas 3 and 2, up to OAOptAdmin.
Bytes OlderHead(uint16_t schema)
{
    Bytes b;
    b.newClass("Server", schema);
    b.str("SRC").str("OLD1").str("OldSite").str("OldOrg").str("C:\\Old").u32(1).str("").u16(0).u32(0);
    // Classes and objects share one index: Server 1, CNotifyObject 2, the record 3.
    b.u16(1).newClass("CNotifyObject", 1).u16(0x8002).str("").str("Old Admin").str("EX").str("")
        .u32(0);
    // The quarantine id has length 0, so no bytes follow it and the 1 is already QTineType.
    b.u16(0).str("Q").u32(0).u32(1);
    for (int i = 0; i < 7; ++i) b.str("msg");
    // Distinct numbers, 0 to 14, for the fields from MBScanOpts to OAOptAdmin. The head ends here
    // because schema 3 has TrustList and TrustType next and schema 2 goes straight on to TrustPGP.
    for (int i = 0; i < 15; ++i) b.u32(i);
    return b;
}

// Continues at TrustPGP; the caller has to add the two trust fields before it for schema 3. The
// image is taken by value, so the caller's own copy stays as it was.
Bytes OlderTail(Bytes b, const std::string& password, const std::string& account)
{
    b.u32(1).u16(0);                                   // TrustPGP, ExtraSchedList
    b.u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u32(0);
    b.u16(0).u16(0).u16(1).str("OLDEXT").u16(0).u16(0);
    for (int i = 0; i < 9; ++i) b.u32(1);
    // In these schemas the scrambled password stands between Alerting and DefQtine. Schema 5 has
    // nothing at that place.
    b.str(Scrambled(password));
    // The two sevens are the choices in front of the thirteen. The later schemas have a third one
    // there, m_nCvx50XUpgradeChoice, which is why the test below expects its own value to stay.
    b.u32(0).str("").str("").str(account).str("OldRole").u32(0).u32(0).u32(0).u32(7).u32(7);
    for (int i = 0; i < 13; ++i) b.u32(IDYES);
    return b;
}

TEST_F(Archive, OlderSchemasAreReadWithTheirPasswordsUnscrambled)
{
    // A password with a byte equal to its key byte scrambles to 0 and keeps its length.
    std::string password = std::string("p") + CVX_ARCHIVE_KEY[2] + "ss";
    struct Case {
        uint16_t schema;
        std::string account;
        bool trust;
        const char* expectUser;
        const char* expectPassword;
    };
    // The first two cases differ in the trust fields and the converter. The third has an empty
    // account: the password is still read into the Server, but the application's user and password
    // must both keep their markers.
    const Case cases[] = {{3, "OLD\\svc", true, "OLD\\svc", password.c_str()},
                          {2, "OLD\\svc", false, "OLD\\svc", password.c_str()},
                          {3, "", true, "KEEP\\user", "keep"}};
    for (const Case& c : cases) {
        Bytes b = OlderHead(c.schema);
        // The tag is 0x8004 because index 3 went to the notify object, which makes CTrustObject
        // the fourth entry. The final 5 is TrustType.
        if (c.trust) b.u16(1).newClass("CTrustObject", 1).u16(0x8004).str("").str("T").str("").str("")
            .u32(0).u32(5);
        b = OlderTail(b, password, c.account);
        if (c.schema == 3) b.u32(1).str("ConversionCvx45X").raw(AsString(ExpectedSettings(false)));
        WriteImage(b);
        theApp.m_strServiceUser = "KEEP\\user";
        theApp.m_strServicePassword = "keep";
        Server s(theApp.m_strTempFolder);
        // Values the archives do not use, so that a field that was read can be told from one that
        // was left alone. With schema 2 the type stays 99, yet the trust list is emptied all the
        // same.
        s.TrustType = 99;
        s.TrustList.AddTail(new CTrustObject);
        s.m_nCvx50XUpgradeChoice = 42;
        s.ScanningTimeout = 4321;
        ASSERT_EQ(s.LoadConfiguration(), 0) << c.schema;
        EXPECT_EQ(std::string(s.m_strServer), "OLD1");
        EXPECT_EQ(s.OblList.GetCount(), 1);
        EXPECT_EQ(s.Extensions.GetCount(), 1);
        // The scrambled form has a zero as its second byte: index 1 is XORed with key[2], which is
        // that very character. A reader that stopped at the zero would return one character
        // instead of four.
        EXPECT_EQ(s.m_strPassword.GetLength(), int(password.size()));
        EXPECT_EQ(std::string(s.m_strPassword.GetString(), s.m_strPassword.GetLength()), password);
        EXPECT_EQ(s.TrustList.GetCount(), c.trust ? 1 : 0) << c.schema;
        EXPECT_EQ(s.TrustType, c.trust ? 5u : 99u);
        EXPECT_EQ(s.m_nCvx50XUpgradeChoice, 42);  // not in these schemas
        EXPECT_EQ(s.m_nSchedOnInstallChoice, IDYES);
        EXPECT_EQ(s.ScanningTimeout, 4321u);
        EXPECT_EQ(s.m_pConverter != nullptr, c.schema == 3);
        EXPECT_EQ(std::string(theApp.m_strServiceUser), c.expectUser);
        EXPECT_EQ(std::string(theApp.m_strServicePassword), c.expectPassword);
    }
}

TEST_F(Archive, TracesNameEachFieldAndNeverASecret)
{
    std::string traces = testkit::NewFolder("traces");
    // The zeros after the head are an empty TrustList and TrustType 0, which schema 3 needs before
    // the tail.
    Bytes old = OlderTail(OlderHead(3).u16(0).u32(0), "Pw-Old-Secret", "OLD\\svc");
    old.u32(0);  // no converter
    ASSERT_TRUE(testkit::WriteWholeFile(m_folder + "old.cvx", AsString(old)));
    testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 1);
    testkit::SetString(CVX_PRODUCT_KEY, "DebugPath", traces);
    // The closing backslash is cut off because, in front of the quotation mark, it would escape
    // the mark and the argument would not end there.
    auto r = testkit::RunBuilt("cvxinst_archive_tracer.exe", "\"" + m_folder.substr(0, m_folder.size() - 1) + "\"");
    // Switched off before the exit code is asserted, so that a failure here does not leave tracing
    // on for the programs run later.
    testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 0);
    ASSERT_EQ(r.exitCode, 0);
    auto files = testkit::FilesIn(traces, "CVX*");
    ASSERT_EQ(files.size(), 1u);
    std::string text = testkit::ReadWholeFile(traces + files[0]);
    // The expected lines end in a bare line feed. Keeping that end in the search pins the whole
    // value: (=2) followed by the line end cannot match a longer number.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    for (const char* line :
         {"Server::Serialize5 - START\n", "Server::Serialize5 - storing...\n", "Server::Serialize5 - << Server(=SRV1)\n",
          "Server::Serialize5 - << ServerList(1 entries)\n", "Server::Serialize5 - << Server[0](=SRV1)\n",
          "Server::Serialize5 - << MBBlockFile(1 entries)\n", "Server::Serialize5 - << Extn[0](=evil.vbs)\n",
          "Server::Serialize5 - << cbQtine(=2)\n", "Server::Serialize5 - << eidQtine\n",
          "Server::Serialize5 - storing complete\n", "Server::Serialize5 - END\n", "Server::Serialize3 - loading...\n",
          "<Server::EmptyBeforeLoad> Mailbox block files list has 0 entries\n",
          "<Server::EmptyBeforeLoad> Quarantine Folder empty\n", "Server::Serialize3 - >> Account(=OLD\\svc)\n",
          "Server::Serialize3 - loading complete\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Pw-Old-Secret is scrambled in old.cvx, so it could appear in the trace only if the loader
    // wrote out what it had unscrambled. The field's name must be absent too, not just its value.
    for (const char* secret : {"Pw-Never-Traced", "Pw-Old-Secret", "U3RvcmVkRm9ybQ", "ServicePassword"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(Archive, SchemaOneReplacesOnlyItsTwoLists)
{
    Bytes b;
    b.newClass("Server", 1).str("SRC").str("ONE");
    // Schema 1 has 32-bit counts in front of its object lists, where the later schemas have 16-bit
    // ones.
    b.u32(1).newClass("CNotifyObject", 1).u16(0x8002).str("").str("N1").str("").str("").u32(0);
    b.u32(0);  // QTineList
    b.str(Scrambled("pw1")).str("C:\\One").str("Q1").u32(1).u32(0);
    // The last 2 is the length of the quarantine id and the 16-bit number is its content. The low
    // byte comes first in the file, 0B 0A, so eidQtine[1] is 0x0A.
    b.str("Site1").str("Org1").str("").str("").str("ONE\\svc").str("Role1").u32(2).u32(86400).u32(2).u16(0x0A0B);
    for (int i = 0; i < 12; ++i) b.u32(IDYES);
    WriteImage(b);
    Server s(theApp.m_strTempFolder);
    // Both lists start with an entry. This schema contains the quarantine list, which is emptied,
    // and has no extensions, so that entry must survive the load.
    s.QTineList.AddTail(new CNotifyObject);
    s.Extensions.AddTail("KEPT");
    ASSERT_EQ(s.LoadConfiguration(), 0);
    EXPECT_EQ(s.OblList.GetCount(), 1);
    EXPECT_TRUE(s.QTineList.IsEmpty());
    EXPECT_EQ(s.Extensions.GetCount(), 1);
    EXPECT_EQ(std::string(s.Org), "Org1");
    ASSERT_EQ(s.cbQtine, 2u);
    EXPECT_EQ(s.eidQtine[1], 0x0A);
    EXPECT_EQ(std::string(theApp.m_strServicePassword), "pw1");
}

TEST_F(Archive, AnObjectListedAgainIsLoadedOnceAndDeletedOnce)
{
    // Server 1, CNotifyObject 2, the record 3; then the record named again
    // in its own list and in the quarantine list.
    Bytes b;
    b.newClass("Server", 1).str("SRC").str("ONE");
    // The count is 2, but the second entry is the bare number 3, without the high bit: a reference
    // to the object already loaded. MFC returns the same pointer for it again.
    b.u32(2).newClass("CNotifyObject", 1).u16(0x8002).str("").str("N1").str("").str("").u32(0).u16(3);
    b.u32(1).u16(3);
    b.str(Scrambled("pw1")).str("C:\\One").str("Q1").u32(1).u32(0);
    b.str("Site1").str("Org1").str("").str("").str("ONE\\svc").str("Role1").u32(2).u32(86400).u32(2).u16(0x0A0B);
    for (int i = 0; i < 12; ++i) b.u32(IDYES);
    WriteImage(b);
    // Held by pointer so that the destructor runs inside the test. If the object stood in two
    // places, the second delete would hit freed memory at the reset.
    auto s = std::make_unique<Server>(theApp.m_strTempFolder);
    ASSERT_EQ(s->LoadConfiguration(), 0);
    EXPECT_EQ(s->OblList.GetCount(), 1);
    EXPECT_TRUE(s->QTineList.IsEmpty());
    s.reset();  // each object deleted once
}

TEST_F(Archive, AnArchiveThatDoesNotReadWholeFailsTheLoad)
{
    Bytes whole = OlderTail(OlderHead(2), "x", "A\\b");
    // With one-byte string lengths, the class header and the first four strings take 36 bytes, so
    // a cut at 40 falls inside the folder path. The load has to fail in the middle of a field, not
    // between two.
    std::string cut = AsString(whole).substr(0, 40);
    Bytes huge;
    // Correct up to the length of the quarantine id, which claims 0x7FFFFFF0 bytes while the file
    // ends right there. The load must fail and leave no buffer behind, which the check of eidQtine
    // covers.
    huge.newClass("Server", 4).str("").str("").str("").str("").str("").u32(0).str("").u16(0).u32(0).u16(0).u16(0)
        .str("").u32(0x7FFFFFF0);
    struct Case {
        const char* what;
        std::string image;
        bool box;
    };
    // Schemas 0 and 6 lie just outside the known range of 1 to 5. The third case has a known
    // number with no fields behind it, so it gets past the schema check and fails on the reading.
    const Case cases[] = {{"schema 0", AsString(Bytes().newClass("Server", 0)), true},
                          {"schema 6", AsString(Bytes().newClass("Server", 6)), true},
                          {"schema 5 without its fields", AsString(Bytes().newClass("Server", 5)), true},
                          {"another class", AsString(Bytes().newClass("CNotifyObject", 1)), true},
                          {"empty file", "", true},
                          {"cut short", cut, true},
                          {"a count beyond the file", AsString(huge), true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(testkit::WriteWholeFile(Path(), c.image));
        Server s(theApp.m_strTempFolder);
        EXPECT_EQ(s.LoadConfiguration(), kArchiveLoadFailed) << c.what;
        EXPECT_EQ(s.eidQtine, nullptr) << c.what;
    }
    DeleteFileA(Path().c_str());
    Server s(theApp.m_strTempFolder);
    EXPECT_EQ(s.LoadConfiguration(), kArchiveLoadFailed);
    // The Server was made with the good folder, so this failure also shows that the store takes
    // its path from theApp at the time of the call.
    theApp.m_strTempFolder = "C:\\no\\such\\folder";
    EXPECT_EQ(s.StoreConfiguration(), kArchiveStoreFailed);
}

TEST_F(Archive, TheFirstConverterAnsweredYesIsTheOneThatRuns)
{
    Server s(theApp.m_strTempFolder);
    // No choice is Yes yet, so there is nothing to run: success, and no converter is created.
    EXPECT_EQ(s.DoUpgrades(), S_OK);
    EXPECT_EQ(s.m_pConverter, nullptr);
    s.m_nTarskUpgradeChoice = IDYES;
    s.m_nCvx45XUpgradeChoice = IDYES;
    // S_FALSE also counts as success for the SUCCEEDED macro, so the exact value is compared. The
    // Tarsk choice is Yes as well, but the 4.5 converter is asked first and its empty result does
    // not pass the turn on.
    EXPECT_EQ(s.DoUpgrades(), S_FALSE);  // the 4.5 converter found no stored configuration
    ASSERT_NE(s.m_pConverter, nullptr);
    EXPECT_STREQ(s.m_pConverter->ClassName(), "ConversionCvx45X");
}

// ---- the update settings in the registry

const std::string kOld = "SOFTWARE\\Quellant\\Corvane Exchange\\Update";
const std::string kNew = "SOFTWARE\\Torvane\\Corvane Exchange\\Update";

TEST(UpdateSettings, ReadFillsTheGapsOfAnOldKeyAndWriteStoresEveryValueInItsForm)
{
    // Read reports the missing key by its result, yet the object holds usable defaults afterwards.
    CUpdateSettings missing;
    EXPECT_FALSE(missing.Read("SOFTWARE\\No\\Such\\Key"));
    EXPECT_EQ(missing.m_dwDays, 7u);
    EXPECT_STREQ(missing.m_szSource, "O");

    // A stored 0 for Days or Hours counts as a gap just like a missing value: the read turns them
    // into 7 and 9.
    testkit::SetDword(kOld, "Days", 0);
    testkit::SetDword(kOld, "Hours", 0);
    testkit::SetString(kOld, "UnitType", "D");
    testkit::SetString(kOld, "Authentication", Base64Of("u:p"));
    std::string rda = StoredBlock("share-user");
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOld.c_str(), 0, KEY_SET_VALUE, &h), 0);
    RegSetValueExA(h, "Rda", 0, REG_BINARY, reinterpret_cast<const BYTE*>(rda.data()), DWORD(rda.size()));
    // The first byte promises 200 more bytes, but the value has two, so the length does not fit.
    BYTE damaged[] = {200, 1, 2};
    RegSetValueExA(h, "Rdb", 0, REG_BINARY, damaged, sizeof damaged);
    RegCloseKey(h);
    CUpdateSettings u;
    ASSERT_TRUE(u.Read(kOld.c_str()));
    EXPECT_EQ(u.m_dwDays, 7u);
    EXPECT_EQ(u.m_dwHours, 9u);
    EXPECT_STREQ(u.m_szAsf, "anonymous");
    EXPECT_EQ(std::string(u.m_szBsf), Base64Of(CVX_ANONYMOUS_PASSWORD));
    EXPECT_EQ(std::string(u.m_szAuthentication), Base64Of("u:p"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(u.m_Rda), rda.size()), rda);
    EXPECT_EQ(u.m_Rdb[0], 0);  // not a block of the codec: not carried

    ASSERT_TRUE(u.Write(kNew.c_str()));
    // The list was empty, since the old key named no server; Write has added this computer to the
    // object's own list.
    EXPECT_EQ(std::string(u.m_ServerList.GetHead()), testkit::ComputerName());
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kNew.c_str(), 0, KEY_QUERY_VALUE, &h), 0);
    // Returns the raw bytes, the closing zero of a text included, so that the stored length is
    // checked too. It uses h by reference and works only until the key is closed.
    auto value = [&](const char* name, DWORD* pType) {
        BYTE buf[512];
        DWORD cb = sizeof buf;
        if (RegQueryValueExA(h, name, nullptr, pType, buf, &cb)) return std::string("<none>");
        return std::string(reinterpret_cast<char*>(buf), cb);
    };
    struct Expect {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // The bytes in memory order, as REG_DWORD stores them: 7 becomes 07 00 00 00.
    auto dw = [](DWORD v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    // Texts with zeros are given with their length, because a plain literal would end at the first
    // one. Source is stored as its letter and one zero, UnitType as its whole four-byte field, and
    // an empty Rdb as the single count byte 0.
    const Expect expected[] = {{"DBServer", REG_SZ, std::string("\0", 1)},
                               {"Source", REG_SZ, std::string("O\0", 2)},
                               {"Rda", REG_BINARY, rda},
                               {"Rdb", REG_BINARY, std::string("\0", 1)},
                               {"Httpport", REG_DWORD, dw(0)},
                               {"asf", REG_SZ, std::string("anonymous\0", 10)},
                               {"bsf", REG_SZ, Base64Of(CVX_ANONYMOUS_PASSWORD) + '\0'},
                               {"Authentication", REG_SZ, Base64Of("u:p") + '\0'},
                               {"UseProxy", REG_DWORD, dw(0)},
                               {"Days", REG_DWORD, dw(7)},
                               {"Hours", REG_DWORD, dw(9)},
                               {"UnitType", REG_SZ, std::string("D\0\0\0", 4)},
                               {"AtSystemStartup", REG_DWORD, dw(0)}};
    for (const Expect& e : expected) {
        DWORD type = 0;
        EXPECT_EQ(value(e.name, &type), e.bytes) << e.name;
        EXPECT_EQ(type, e.type) << e.name;
    }
    RegCloseKey(h);
}

// ---- the logon rights

TEST(LogonRights, TheServiceAccountHoldsTheRightAfterwards)
{
    char user[256];
    DWORD cch = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &cch));
    Server s;
    // The account is the one running the test, which must be allowed to change the local security
    // policy. The computer's own name and an empty one both lead to the local account.
    EXPECT_TRUE(s.GrantServiceLogonRight(testkit::ComputerName().c_str(), user));
    EXPECT_TRUE(s.GrantBatchLogonRight("", user));
    EXPECT_TRUE(s.GrantServiceLogonRight("", user));  // held already
    EXPECT_FALSE(s.GrantServiceLogonRight("OTHERSERVER", user));
    EXPECT_FALSE(s.GrantServiceLogonRight("", "nosuchaccount42"));

    BYTE sid[128];
    char domain[64];
    DWORD cbSid = sizeof sid, cchDomain = sizeof domain;
    SID_NAME_USE use;
    ASSERT_TRUE(LookupAccountNameA(nullptr, user, sid, &cbSid, domain, &cchDomain, &use));
    // LsaOpenPolicy does not use these attributes but requires them to be zeroed.
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &policy), 0);
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    ASSERT_EQ(LsaEnumerateAccountRights(policy, sid, &rights, &count), 0);
    std::vector<std::wstring> held;
    // Length is in bytes and the text need not end in a zero, so the string is built from the
    // count: 34 bytes for SeBatchLogonRight are 17 characters.
    for (ULONG i = 0; i < count; ++i) held.emplace_back(rights[i].Buffer, rights[i].Length / 2);
    // Compares the full list, in the order returned; the account must hold no other right assigned
    // to it directly.
    EXPECT_EQ(held, (std::vector<std::wstring>{L"SeServiceLogonRight", L"SeBatchLogonRight"}));
    LsaFreeMemory(rights);
    LsaClose(policy);
}

}  // namespace

namespace {

// ---- the alert product's service at the stop of the services

TEST(AlertService, StopsWhenItsPartsAreInstalledOrAnOlderVersionIsConvertedOnAFirstInstallation)
{
    std::string folder = testkit::NewFolder("alert");
    std::string msi = folder + "AlertParts.msi";
    // The test opens a copy, so the package in the build folder stays untouched.
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "AlertParts.msi").c_str(), msi.c_str(), FALSE));
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MSIHANDLE h = 0;
    ASSERT_EQ(MsiOpenPackageA(msi.c_str(), &h), 0u);
    // Feature states can be set only after costing, and the three actions must run in this order.
    for (const char* action : {"CostInitialize", "FileCost", "CostFinalize"}) ASSERT_EQ(MsiDoActionA(h, action), 0u);
    theApp.m_hInstall = h;
    theApp.m_nProductState = -1;
    Server s;
    // Both parts are being installed.
    EXPECT_TRUE(s.ShouldStopAlarionService(FALSE));
    // Neither: only a chosen older version on a first installation stops it.
    ASSERT_EQ(MsiSetFeatureStateA(h, "CENTRAL", INSTALLSTATE_ABSENT), 0u);
    // With both features absent, the argument decides together with the product state: TRUE stops
    // the service at -1, but not at 5 with a current configuration file.
    ASSERT_EQ(MsiSetFeatureStateA(h, "SERVICE", INSTALLSTATE_ABSENT), 0u);
    EXPECT_FALSE(s.ShouldStopAlarionService(FALSE));
    EXPECT_TRUE(s.ShouldStopAlarionService(TRUE));
    theApp.m_nProductState = 5;
    theApp.m_strCurConfigFile = "a.cvx";
    EXPECT_FALSE(s.ShouldStopAlarionService(TRUE));
    // The communication library alone.
    ASSERT_EQ(MsiSetFeatureStateA(h, "SERVICE", INSTALLSTATE_LOCAL), 0u);
    EXPECT_TRUE(s.ShouldStopAlarionService(FALSE));
    // Cleared before the handle is closed, so that theApp does not keep a dead session for later
    // tests.
    theApp.m_hInstall = 0;
    MsiCloseHandle(h);
}

}  // namespace

namespace {

// ---- the uninstall script's folder forms and its copy

TEST_F(Archive, TheUninstallScriptIsMadeAnewInEitherFolderFormAndCopiedOverAnOlderOne)
{
    std::string a = testkit::NewFolder("scriptA"), b = testkit::NewFolder("scriptB");
    Server s(theApp.m_strTempFolder);
    // The folder is given once with its closing backslash and once without. Both must lead to the
    // same file, and each pass starts with old content, so an empty file afterwards proves that it
    // was made anew.
    for (std::string folder : {a, a.substr(0, a.size() - 1)}) {
        ASSERT_TRUE(testkit::WriteWholeFile(a + "Uninstll.ini", "[OLD]\r\nKey=1\r\n"));
        ASSERT_TRUE(s.CreateUninstallFile(CString(folder.c_str())));
        EXPECT_EQ(std::string(s.m_strUninstallFile), a + "Uninstll.ini");
        EXPECT_EQ(testkit::ReadWholeFile(a + "Uninstll.ini"), "");
    }
    s.WriteUninstallInt("SERVERS", "Count", -1);
    ASSERT_TRUE(testkit::WriteWholeFile(b + "Uninstll.ini", "[OLD]\r\n"));
    // Here the two forms are mixed: the source has the backslash, the target does not. The [OLD]
    // section in the target must be gone, so the copy replaces the file and does not merge into
    // it.
    EXPECT_TRUE(s.CopyUninstallFile(CString(a.c_str()), CString(b.substr(0, b.size() - 1).c_str())));
    EXPECT_EQ(testkit::ReadWholeFile(b + "Uninstll.ini"), "[SERVERS]\r\nCount=-1\r\n");
    EXPECT_FALSE(s.CopyUninstallFile(CString((a + "missing").c_str()), CString(b.c_str())));
}

}  // namespace
