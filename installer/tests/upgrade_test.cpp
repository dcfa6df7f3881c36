// The upgrade from the earlier versions: the readers of the 4.5 and 4.0.4
// configurations over hand-built section blobs (values from the versions'
// position and tag tables), and the converters against the stand-in
// directory of this test's prefix, checked value by value in the Server.
#include "ConfigObj45.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "Conversion.h"
#include "CvxSetupApp.h"
#include "OldConfigRead.h"
#include "OldDirectory.h"
#include "OldFixtures.h"
#include "PropTags.h"
#include "SetupServer.h"
#include "StandInServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <dapi.h>

#include "AVSess.h"
#include "Edk.h"

#include <string>
#include <vector>

namespace {

using cvxold::Version;
using oldfix::Blob;

// The values are applied one after another to a configuration that already holds the version's
// preset numbers. Order matters when a section occurs twice, since a later number replaces an
// earlier one.
cvxold::Config Read(Version v, const std::vector<Blob>& values) {
    cvxold::Config c = cvxold::Constructed(v);
    for (const auto& b : values) cvxold::ApplyValue(v, b, c);
    return c;
}

// ---- the portable reader

TEST(OldConfigReader, Reads45EveryStoredValueIntoItsMemberAndRecord) {
    // The server name given to the fixture returns in the install path, so "SRV1" needs no real
    // machine. This test touches neither the directory nor the registry.
    cvxold::Config c = Read(Version::v45, oldfix::Config45("SRV1"));
    EXPECT_EQ(c.Text(PR_INSTALL_PATH), "\\\\SRV1\\C$\\Old Corvane");
    EXPECT_EQ(c.Text(PR_QTINEEID_NAME), "Old Quarantine");
    // The blob is optional. The ASSERT stops the test before the next line would dereference an
    // empty one.
    ASSERT_TRUE(c.adminBlob);
    EXPECT_EQ(*c.adminBlob, (Blob{0xEE, 1, 2, 3, 4, 5}));
    EXPECT_EQ(c.Long(PR_QTINE_TYPE), 1u);
    EXPECT_EQ(c.Text(PR_QTINE_DBNAME), "D:\\QDb");
    EXPECT_EQ(c.Long(PR_MSGOPTQTINE), 5u);
    EXPECT_EQ(c.Text(PR_MSGLOGCONT), "Log contents");
    EXPECT_EQ(c.Long(PR_MBSBLOCKSIZE), 2048u);
    EXPECT_EQ(c.Long(PR_ODSCANINCSINCE), 1700000000u);
    EXPECT_EQ(c.Long(PR_OA_ATT_SCANOPT), 1u);  // 0x00770003, the trust setting of 4.5
    EXPECT_EQ(c.Long(PR_LOG_SIZE), 4096u);
    // Lists are compared in their stored order here, whereas the package test sorts them because
    // saving and loading may turn them round.
    EXPECT_EQ(c.List(PR_UPD_SERVERS), (std::vector<std::string>{"UPD1", "UPD2"}));
    EXPECT_EQ(c.List(PR_MBSBLOCKNAME), (std::vector<std::string>{"LOVE-LETTER-FOR-YOU.TXT.VBS"}));

    ASSERT_EQ(c.notify.size(), 2u);
    // A notification record has its texts in the order site, display name, address type, address.
    // Later checks index into them, so a changed order would show here first.
    EXPECT_EQ(c.notify[1].text[0], "/o=Org/ou=Site");
    EXPECT_EQ(c.notify[1].text[1], "Bob Example");
    EXPECT_EQ(c.notify[1].text[2], "SMTP");
    EXPECT_EQ(c.notify[1].text[3], "bob@org.example");
    EXPECT_EQ(c.notify[1].eid, oldfix::Eid(0x12));
    // Trust records take their first two texts in swapped order.
    ASSERT_EQ(c.trust.size(), 1u);
    // After the swap a trust record reads like a notification record, with the site first and the
    // name second. Code that uses either kind can rely on the same positions.
    EXPECT_EQ(c.trust[0].text[0], "/o=Org/ou=Site");
    EXPECT_EQ(c.trust[0].text[1], "Erin Example");

    ASSERT_EQ(c.mailboxOA.size(), 1u);
    EXPECT_EQ(c.mailboxOA[0].name, "Carol Example");
    EXPECT_EQ(c.mailboxOA[0].type, 6u);
    ASSERT_EQ(c.folderOA.size(), 1u);
    // Type 3 marks a folder and type 6 a mailbox, the same numbers the package test expects in the
    // finished configuration. The reader passes them on unchanged.
    EXPECT_EQ(c.folderOA[0].type, 3u);
    EXPECT_EQ(c.folderOA[0].sub, 1u);
    ASSERT_EQ(c.onDemand.size(), 2u);
    EXPECT_EQ(c.onDemand[0].type, 6u);
    EXPECT_EQ(c.onDemand[1].name, "Public\\Sales");
    EXPECT_EQ(c.onDemand[1].sub, 1u);
    EXPECT_EQ(c.onDemand[1].type, 3u);

    ASSERT_EQ(c.events.size(), 2u);
    const cvxold::Event& nightly = c.events[0];  // short form, 19 properties
    EXPECT_EQ(nightly.name, "Nightly");
    EXPECT_EQ(nightly.scanFlags, 0x0800000Fu);
    EXPECT_EQ(nightly.scanAction, 0x200u);
    EXPECT_EQ(nightly.start, oldfix::kStart);
    EXPECT_EQ(nightly.until, oldfix::kUntil);
    EXPECT_EQ(nightly.untilFlag, 1u);
    EXPECT_EQ(nightly.setting70, 0x70u);
    EXPECT_EQ(nightly.extensions, (std::vector<std::string>{"ZIP", "EXE"}));
    // The short form has no room for targets. An empty list here shows that the reader did not
    // take the extensions or later properties for targets.
    EXPECT_TRUE(nightly.targets.empty());
    const cvxold::Event& weekly = c.events[1];  // long form, 22 properties
    ASSERT_EQ(weekly.targets.size(), 2u);
    EXPECT_EQ(weekly.targets[1].name, "Public\\Sales");
    EXPECT_EQ(weekly.targets[1].type, 3u);
    EXPECT_EQ(weekly.targets[1].sub, 1u);
    EXPECT_EQ(weekly.untilFlag, 1u);
    EXPECT_EQ(weekly.selectFiles, 1u);
    EXPECT_EQ(weekly.setting6F, 0x6Fu);
    EXPECT_TRUE(weekly.extensions.empty());
}

TEST(OldConfigReader, Reads404WithItsOwnTagsAndNoConstructedNumbers) {
    // A 4.5 configuration starts with preset numbers, which hold until a stored value replaces
    // them: PR_QTINE_TYPE is 0xFFFFFFFF at first and 1 after the fixture is read. A 4.0.4
    // configuration starts with none, so a number it lacks stays missing.
    EXPECT_EQ(cvxold::Constructed(Version::v45).Long(PR_QTINE_TYPE), 0xFFFFFFFFu);
    EXPECT_EQ(cvxold::Constructed(Version::v45).Long(PR_UPD_INSTALL), 0u);
    EXPECT_TRUE(cvxold::Constructed(Version::v404).longs.empty());
    // The 4.5 blobs read as 4.0.4: the tags 4.0.4 lacks are passed over.
    cvxold::Config c = Read(Version::v404, oldfix::Config45("SRV1"));
    EXPECT_FALSE(c.Long(PR_QTINE_TYPE));
    EXPECT_FALSE(c.Long(PR_MSGOPTSOAADMIN));
    EXPECT_EQ(c.Text(PR_MSGDELMSG), "");
    EXPECT_TRUE(c.List(PR_MBSBLOCKEXT).empty());
    // The reader reports 0x40 as stored. That this means 0x80 for 4.0.4 is applied later by the
    // converter, so reader and converter must not both translate it.
    EXPECT_EQ(c.Long(PR_MBSCANACTION), 0x40u);

    cvxold::Config d = Read(Version::v404, oldfix::Config404("SRV1"));
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].extensions, (std::vector<std::string>{"ZIP", "EXE"}));  // 16: short
    // A 4.0.4 scan carries its last run inside its record, in the short and in the long form. For
    // 4.5 the converter gets it from the registry.
    EXPECT_EQ(d.events[0].lastRun, oldfix::kLastRun);
    EXPECT_EQ(d.events[1].targets.size(), 2u);  // 19: long
    EXPECT_EQ(d.events[1].lastRun, oldfix::kLastRun);
    EXPECT_FALSE(d.events[1].setting6E);
}

// The form follows the count alone; a field whose tag differs keeps its value.
TEST(OldConfigReader, EventFormFollowsThePropertyCountAndTaggedFieldsTheirTags) {
    // The cases sit on both sides of each version's limit: 19 and 20 properties for 4.5, 16 and 17
    // for 4.0.4. A limit moved by one would fail one of them.
    struct Case {
        Version v;
        size_t count;  // properties kept of the long 4.5 blob
        bool longForm;
    } cases[] = {{Version::v45, 19, false}, {Version::v45, 20, true}, {Version::v404, 16, false},
                 {Version::v404, 17, true}};
    for (const Case& k : cases) {
        cvxblob::Section blob;
        // Every case cuts the same long 4.5 blob, so only the count and the version differ. The
        // short cases therefore meet properties laid out for the long form, which tests that a
        // wrong tag is refused.
        cvxblob::Unpack(oldfix::Event45("E", true, true), blob);
        blob.props.resize(k.count);
        cvxold::Event e = cvxold::EventFromBlob(k.v, blob);
        // The long form reads the targets at 12 to 15; the short form reads
        // position 12 (the targets' ids here) as the until flag, and 14 is
        // not the select-files tag.
        EXPECT_EQ(e.targets.size(), k.longForm ? 2u : 0u) << k.count;
        // In the long form the until flag needs more than 16 properties, which puts it at position
        // 16 counted from 0. Both long cases, with 20 and 17, reach it; in the short cases the
        // flag must stay empty.
        EXPECT_EQ(e.untilFlag.has_value(), k.longForm && k.count > 16) << k.count;
        if (!k.longForm) EXPECT_FALSE(e.selectFiles) << k.count;
    }
    // A blob that ends early reads what it has.
    cvxblob::Section cut;
    cvxblob::Unpack(oldfix::Event45("Cut", false, false), cut);
    // Five properties reach as far as the description but not to the type or the until flag. Those
    // fields must stay empty, and nothing may be read past the end.
    cut.props.resize(5);
    cvxold::Event e = cvxold::EventFromBlob(Version::v45, cut);
    EXPECT_EQ(e.description, "Cut description");
    EXPECT_FALSE(e.type);
    EXPECT_FALSE(e.untilFlag);
}

TEST(OldConfigReader, SectionsTwiceAppendRecordsAndOnlyTheExactScheduleNameIsTheSchedule) {
    using namespace oldfix;
    Blob update = Pack(Named("TRSKUPDATE", {cvxblob::Prop::Long(0x00540003, 2), Texts(0x0056101E, {"A"})}));
    // The same section again with other values: the number 3 must replace the 2, and the server
    // list must be {"B"} and not {"A", "B"}.
    Blob update2 = Pack(Named("TRSKUPDATE", {cvxblob::Prop::Long(0x00540003, 3), Texts(0x0056101E, {"B"})}));
    // Element 5 of the fixture is its on-demand section. It is applied twice below, so its
    // extension and both its targets must appear twice.
    Blob od = Config45("S")[5];
    // Parallel lists shorter than the ids: the names are empty.
    Blob shortLists = Pack(Named("TRSKONDEMAND", {Bins(0x00221102, {Eid(1), Eid(2)}), Texts(0x0023101E, {"only"})}));
    // The section name differs from the schedule's only in its case. Its scan must be ignored,
    // while the plain number 9 beside it is still read.
    Blob lowerCase = Pack(Named("TRSKschedule", {Bins(0x00361102, {Event45("X", false, false)}),
                                                  cvxblob::Prop::Long(0x00400003, 9)}));
    // The on-demand records add up in this order: two from od, two more from its repetition and
    // two from shortLists. That makes six, with the short section's records at 4 and 5.
    cvxold::Config c = Read(Version::v45, {update, od, update2, od, shortLists, lowerCase});
    EXPECT_EQ(c.Long(0x00540003), 3u);
    EXPECT_EQ(c.List(PR_UPD_SERVERS), std::vector<std::string>{"B"});
    EXPECT_EQ(c.List(PR_ODSCANEXT), (std::vector<std::string>{"ZIP", "ZIP"}));
    ASSERT_EQ(c.onDemand.size(), 6u);
    EXPECT_EQ(c.onDemand[4].name, "only");
    EXPECT_EQ(c.onDemand[5].name, "");
    // The second id has neither a name nor a type in its parallel lists. The record is still
    // created, with an empty name and type 0, so no id is lost.
    EXPECT_EQ(c.onDemand[5].type, 0u);
    EXPECT_TRUE(c.events.empty());
    EXPECT_EQ(c.Long(0x00400003), 9u);

    // The clean-up empties the target records and the text lists checked here, but the numbers
    // stay. The 3 from the second update section must still be there.
    cvxold::CleanUpLists(c);
    EXPECT_TRUE(c.onDemand.empty());
    EXPECT_TRUE(c.List(PR_ODSCANEXT).empty());
    EXPECT_EQ(c.Long(0x00540003), 3u);
}

// ---- the converters against the stand-in directory

const std::string kEvents = "SOFTWARE\\Torvane\\Corvane Exchange\\CurrentEvents";

// The value's type and bytes under CurrentEvents.
std::pair<DWORD, std::vector<BYTE>> RunState(const std::string& name) {
    HKEY h = nullptr;
    std::pair<DWORD, std::vector<BYTE>> r{REG_NONE, {}};
    // A missing key gives REG_NONE and no bytes. The raw type is returned, unlike in the package
    // test's LastRunOf, so that a test can tell an old DWORD from the current binary form.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEvents.c_str(), 0, KEY_READ, &h)) return r;
    BYTE b[64];
    DWORD cb = sizeof b;
    if (!RegQueryValueExA(h, name.c_str(), nullptr, &r.first, b, &cb)) r.second.assign(b, b + cb);
    RegCloseKey(h);
    return r;
}

// Each test gets a fresh Server with leftovers in its lists, then runs a converter on it. The
// prefix itself is shared: directory objects and registry values written by one test are still
// there for the next.
class Upgrade : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory service is started once for all tests of this fixture, since the
        // converters read the old configuration from it.
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    }
    void SetUp() override {
        theApp.m_strTempFolder = CString(testkit::NewFolder("upgrade").c_str());
        m_server = testkit::ComputerName();
        s = std::make_unique<Server>(theApp.m_strTempFolder);
        s->m_strServer = m_server.c_str();
        // What the Server held before: every list but QTineList is emptied.
        s->ServerList.AddTail("stale");
        // The leftovers are of each kind a converter has to deal with: texts, recipients and
        // folder ids. QTineList is the exception, and its single entry must survive each
        // conversion.
        s->Extensions.AddTail("stale");
        s->OblList.AddTail(new CNotifyObject());
        s->FolderListOA.AddTail(new CEIDOb());
        s->QTineList.AddTail(new CNotifyObject());
        // From the second test on the folder exists already and the call fails; the result is not
        // checked, as only its existence matters.
        CreateDirectoryA("C:\\Old Corvane", nullptr);
        // The converter finds this file through the install path it read from the old
        // configuration. The account in it must reach Server::Account, so the file has to lie in
        // the folder that Dir will name.
        WritePrivateProfileStringA("PERMISSIONS", "Account1", "OLDDOM\\corvsvc", "C:\\Old Corvane\\uninstll.ini");
    }
    // The old scan's start as the converted record holds it.
    static CTime Converted(int y, int mo, int d, int h) {
        CEventObject e;
        // The expected time passes through the same setter as the converted one. Whatever
        // SetStartTime does to a time is then on both sides, and the comparison stays exact.
        e.SetStartTime(CTime(y, mo, d, h, 0, 0));
        return e.m_tStart;
    }
    // Holds what the 4.5 and 4.0.4 conversions have in common; each test checks its version's
    // differences itself. A failed ASSERT ends only this function, and the calling test continues
    // with its own checks.
    void ExpectCommon() {
        // The old configuration stores the path in the form \\SERVER\C$\Old Corvane. The converter
        // must turn that into the local path.
        EXPECT_EQ(std::string(s->Dir), "C:\\Old Corvane");
        EXPECT_EQ(std::string(s->Account), "OLDDOM\\corvsvc");
        EXPECT_EQ(s->UpdSource, 2u);
        EXPECT_EQ(std::string(s->UpdSourceDir), "\\\\updates\\dat");
        // Two entries mean that "stale" was removed before the carried names were added. This
        // server's own name, which the package test finds as a third entry, is not added by the
        // converter.
        ASSERT_EQ(s->ServerList.GetCount(), 2);
        EXPECT_EQ(std::string(s->ServerList.GetHead()), "UPD1");
        EXPECT_EQ(s->UpdInstall, 1u);
        ASSERT_EQ(s->OblList.GetCount(), 2);
        auto* alice = static_cast<CNotifyObject*>(s->OblList.GetHead());
        EXPECT_EQ(std::string(alice->m_strDisplayName), "Alice Example");
        EXPECT_EQ(std::string(alice->m_strEmailAddress), "alice@org.example");
        EXPECT_EQ(std::string(s->qtinemsg), "Quarantined: %s");
        EXPECT_EQ(std::string(s->disinfectmsg), "Disinfected");
        EXPECT_EQ(std::string(s->qtattachmsg), "Attachment quarantined");
        EXPECT_EQ(std::string(s->disinfectqtmsg), "Disinfected and quarantined");
        EXPECT_EQ(s->MBScanOpts, 0x08000003u);
        EXPECT_EQ(s->ODScanOpts, 0x0800000Fu);
        EXPECT_EQ(s->ODScanAction, 0x200u);
        EXPECT_EQ(s->ODScanWhat, 1u);
        EXPECT_EQ(s->AuthnRecip, 5u);
        ASSERT_EQ(s->TrustList.GetCount(), 1);
        EXPECT_EQ(std::string(static_cast<CTrustObject*>(s->TrustList.GetHead())->m_strDisplayName), "Erin Example");
        EXPECT_EQ(s->TrustType, 2u);
        // Both on-demand targets, the mailbox and the public folder, end up in this one list. That
        // is why MailBoxListOD is expected to be empty below.
        ASSERT_EQ(s->FolderListOD.GetCount(), 2);
        EXPECT_EQ(std::string(static_cast<CEIDOb*>(s->FolderListOD.GetTail())->GetFolderName()), "Public\\Sales");
        // The stale entry must be gone and nothing may replace it, although the 4.5 reader does
        // find an on-access folder record in this configuration.
        EXPECT_EQ(s->FolderListOA.GetCount(), 0);
        EXPECT_EQ(s->MailBoxListOD.GetCount(), 0);
        EXPECT_EQ(s->MBScanSel, 1u);
        EXPECT_EQ(s->ODScanSel, 1u);
        EXPECT_EQ(s->MailboxExtensions.GetCount(), 2);
        ASSERT_EQ(s->Extensions.GetCount(), 1);
        EXPECT_EQ(std::string(s->Extensions.GetHead()), "ZIP");
        EXPECT_EQ(s->LogSysFail, 1u);
        EXPECT_EQ(s->LogWarn, 0u);
        EXPECT_EQ(s->LogSAdmin, 0u);
        EXPECT_EQ(s->LogUAdmin, 1u);
        EXPECT_EQ(s->Alerting, 1u);
        // The one entry is the one SetUp put there. The converters clear the other seeded lists
        // but must leave this one alone.
        EXPECT_EQ(s->QTineList.GetCount(), 1);
        ASSERT_EQ(s->ExtraSchedList.GetCount(), 2);
        auto* nightly = static_cast<CEventObject*>(s->ExtraSchedList.GetHead());
        EXPECT_EQ(std::string(nightly->m_strName), "Nightly");
        // The expected value goes through Converted, as the event's setter is applied to the old
        // start time too.
        EXPECT_EQ(nightly->m_tStart, Converted(2026, 3, 1, 2));
        EXPECT_EQ(nightly->m_nInterval, 2);
        EXPECT_EQ(std::string(nightly->m_strUnit), "Days");
        EXPECT_EQ(nightly->m_nSelectFiles, 1);
        EXPECT_EQ(nightly->m_ExtList.GetCount(), 2);
        auto* weekly = static_cast<CEventObject*>(s->ExtraSchedList.GetTail());
        EXPECT_EQ(weekly->m_ScanList.GetCount(), 2);
    }
    std::string m_server;
    // The converters receive the bare pointer from s.get() and keep working on this object. As a
    // fixture member it outlives any converter declared inside a test.
    std::unique_ptr<Server> s;
};

// First: the prefix's directory holds no old object yet.
TEST_F(Upgrade, WithoutAStoredConfigurationTheListsAreStillEmptied) {
    ConversionCvx45X conv(s.get());
    // S_FALSE is a success code, so SUCCEEDED would not tell this case from a finished conversion.
    // The exact value has to be compared.
    EXPECT_EQ(conv.DoUpgrade(), S_FALSE);
    EXPECT_EQ(s->ServerList.GetCount(), 0);
    EXPECT_EQ(s->OblList.GetCount(), 0);
    EXPECT_EQ(s->FolderListOA.GetCount(), 0);
    EXPECT_EQ(s->QTineList.GetCount(), 1);
    EXPECT_EQ(std::string(s->Account), "");  // Dir names no old removal record
}

TEST_F(Upgrade, From45EveryValueReachesItsServerFieldAndTheRunStateWaitsForTheInstallation) {
    WriteOldObject(m_server, "ZytSAdm", oldfix::Config45(m_server));
    // Nightly gets a run state in the old DWORD form and Weekly an 8-byte binary one. Only the
    // first counts as a 4.5 run state, so Weekly must come out with a last run of 0.
    testkit::SetDword(kEvents, "Nightly", 1780000000);
    BYTE current[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // the current form reads as never run
    HKEY h;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kEvents.c_str(), &h), 0);
    RegSetValueExA(h, "Weekly", 0, REG_BINARY, current, sizeof current);
    RegCloseKey(h);
    testkit::SetDword("SOFTWARE\\Quellant\\Corvane Exchange", "EngineTimeout", 90);
    testkit::SetString("SOFTWARE\\Quellant\\Vendra\\Shared Components\\LogDB", "AppKeepDays", "12");  // not a number
    // The old AppKeepDays is stored as a string and must be ignored. The preset 7 shows that the
    // field was left alone and not set to 12 or to 0.
    s->LogDays = 7;

    ConversionCvx45X conv(s.get());
    ASSERT_EQ(conv.DoUpgrade(), S_OK);
    // Called only after DoUpgrade returned S_OK, since it reads the heads of lists that the
    // conversion fills.
    ExpectCommon();
    EXPECT_EQ(std::string(s->QTine), "Old Quarantine");
    ASSERT_EQ(s->cbQtine, 6u);
    EXPECT_EQ(s->eidQtine[0], 0xEE);
    EXPECT_EQ(s->QTineType, 1);
    EXPECT_EQ(std::string(s->replaceattachmsg), "Attachment replaced");
    EXPECT_EQ(std::string(s->delmsg), "Message deleted");
    EXPECT_EQ(std::string(s->logcontmsg), "Log contents");
    // For 4.5 the value 0x40 is carried as it is. The 4.0.4 test stores the same number and
    // expects 0x80.
    EXPECT_EQ(s->MBScanAction, 0x40u);
    EXPECT_EQ(s->MBBlockOpt, 0x20u);
    EXPECT_EQ(s->MBBlockSize, 2048u);
    EXPECT_EQ(s->ODDoReport, 1u);
    EXPECT_EQ(s->ODScanInc, 1u);
    EXPECT_EQ(s->ODScanSince.GetTime(), 1700000000);
    EXPECT_EQ(s->OAScanOpts, 7u);
    EXPECT_EQ(s->OAScanAction, 0x100u);
    EXPECT_EQ(s->OAScanWhat, 2u);
    EXPECT_EQ(s->OAOptAdmin, 4u);
    EXPECT_EQ(s->TrustPGP, 1u);
    ASSERT_EQ(s->ExclListOA.GetCount(), 1);
    EXPECT_EQ(std::string(static_cast<CEIDOb*>(s->ExclListOA.GetHead())->GetFolderName()), "Carol Example");
    EXPECT_EQ(s->FoldScanSel, 1u);
    EXPECT_EQ(s->FoldExtensions.GetCount(), 1);
    EXPECT_EQ(s->MBBlockExt.GetCount(), 2);
    ASSERT_EQ(s->MBBlockFile.GetCount(), 1);
    EXPECT_EQ(std::string(s->MBBlockFile.GetHead()), "LOVE-LETTER-FOR-YOU.TXT.VBS");
    EXPECT_EQ(s->LogSize, 4096u);
    EXPECT_EQ(s->ScanningTimeout, 90u);
    EXPECT_EQ(s->LogDays, 7u);
    auto* nightly = static_cast<CEventObject*>(s->ExtraSchedList.GetHead());
    auto* weekly = static_cast<CEventObject*>(s->ExtraSchedList.GetTail());
    // The expected end is built through SetUntilTime for the same reason as the start: the
    // comparison is with the value the setter leaves behind.
    EXPECT_EQ(nightly->m_tUntil, [] { CEventObject e; e.SetUntilTime(CTime(2027, 1, 1, 12, 0, 0)); return e.m_tUntil; }());
    EXPECT_EQ(nightly->m_dwExcludeDays, 0xC1u);
    EXPECT_EQ(nightly->m_dwSetting70, 0x70u);
    EXPECT_EQ(nightly->m_tLastRun.GetTime(), 1780000000);
    EXPECT_EQ(weekly->m_tLastRun.GetTime(), 0);
    // Nothing was written to the run state in this phase.
    EXPECT_EQ(RunState("Nightly").first, DWORD(REG_DWORD));

    // The installation's end writes it in the current form.
    conv.SaveExtraInformation();
    auto after = RunState("Nightly");
    EXPECT_EQ(after.first, DWORD(REG_BINARY));
    // The size is asserted before the copy, so the four bytes read next are surely there. They
    // hold the seconds, least significant byte first.
    ASSERT_EQ(after.second.size(), 8u);
    DWORD run = 0;
    memcpy(&run, after.second.data(), 4);
    EXPECT_EQ(run, 1780000000u);
}

// 5.x: the current configuration's object, written by the current writer,
// carries every value as it is (no bits added, no translated words).
TEST_F(Upgrade, From5xEveryStoredValueReachesItsServerFieldAsItIs) {
    // The session serves to learn the site's name, which the configuration object needs together
    // with the server name before it is saved.
    AVSess sess("");
    CConfigObject cfg;
    cfg.m_strSiteDN = sess.GetSiteName();
    cfg.m_strServerName = m_server.c_str();
    // One table drives both halves of the test: each value is set under its tag before the save
    // and expected in the named field after the conversion. A new carried number needs one more
    // row and no further code.
    const struct {
        ULONG tag;
        DWORD value;
        DWORD Server::*field;
    } numbers[] = {
        {PR_UPD_SOURCE, 2, &Server::UpdSource},          {PR_UPD_INSTALL, 1, &Server::UpdInstall},
        {PR_MBSCANOPT, 0x3, &Server::MBScanOpts},        {PR_MBSCANACTION, 0x40, &Server::MBScanAction},
        {PR_MBSBLOCKOPT, 0x11, &Server::MBBlockOpt},     {PR_MBSBLOCKSIZE, 4096, &Server::MBBlockSize},
        {PR_ODSCANOPT, 0x5, &Server::ODScanOpts},        {PR_ODSCANACTION, 0x80, &Server::ODScanAction},
        {PR_ODSCANWHAT, 3, &Server::ODScanWhat},         {PR_ODSCANDOREPORT, 0, &Server::ODDoReport},
        {PR_ODSCANINC, 1, &Server::ODScanInc},           {PR_FLDSCANOPT, 6, &Server::OAScanOpts},
        {PR_FLDSCANACTION, 0x100, &Server::OAScanAction}, {PR_MSGOPTQTINE, 5, &Server::AuthnRecip},
        {PR_FLDSCANWHAT, 1, &Server::OAScanWhat},        {PR_MSGOPTSOAADMIN, 9, &Server::OAOptAdmin},
        {PR_TRUST_TYPE, 3, &Server::TrustType},          {PR_TRUST_PGP, 0, &Server::TrustPGP},
        {PR_MBSCANSELFILE, 1, &Server::MBScanSel},       {PR_ODSCANSELFILE, 1, &Server::ODScanSel},
        {PR_FOLDSCANSELFILE, 1, &Server::FoldScanSel},   {PR_LOG_SYS, 0, &Server::LogSysFail},
        {PR_LOG_ERROR, 0, &Server::LogError},            {PR_LOG_WARN, 0, &Server::LogWarn},
        {PR_LOG_INFO, 0, &Server::LogInfo},              {PR_LOG_SERV, 0, &Server::LogSAdmin},
        {PR_LOG_USER, 0, &Server::LogUAdmin},            {PR_LOG_SERVER, 0, &Server::LogServer},
        {PR_LOG_SIZE, 2048, &Server::LogSize},           {PR_ALERTING, 0, &Server::Alerting},
        {PR_OA_ATT_SCANOPT, 7, &Server::ScanOptAtt},     {PR_OA_MSG_SCANOPT, 6, &Server::ScanOptMsg},
        {PR_MBSOABLOCKFLAGS, 3, &Server::MsgSubjBlocking}, {PR_OA_MSG_BDYFLAGS, 5, &Server::BodyScanFlags},
        {PR_OA_MSG_SCANACTION, 0x80, &Server::BodyScanAction}, {PR_MBSODBLOCKFLAGS, 2, &Server::SubjBlockingOD},
        {PR_OD_MSG_BDYFLAGS, 4, &Server::BodyScanFlagsOD}, {PR_OD_MSG_SCANACTION, 0x40, &Server::ActionOnMalBodyOD},
    };
    // Works like the table of numbers. The texts all differ, so two messages that were swapped
    // between fields would be noticed.
    const struct {
        ULONG tag;
        const char* value;
        CString Server::*field;
    } texts[] = {
        {PR_UPD_SOURCEDIR, "\\\\updates\\dat", &Server::UpdSourceDir},
        {PR_QTINEEID_NAME, "Current Quarantine", &Server::QTine},
        {PR_MSGQTINE, "Q5", &Server::qtinemsg},
        {PR_MSGDISINFECT, "D5", &Server::disinfectmsg},
        {PR_MSGQTATTACH, "QA5", &Server::qtattachmsg},
        {PR_MSGREPLACEATTACH, "RA5", &Server::replaceattachmsg},
        {PR_MSGDISINFECTQT, "DQ5", &Server::disinfectqtmsg},
        {PR_MSGDELMSG, "DEL5", &Server::delmsg},
        {PR_MSGLOGCONT, "LOG5", &Server::logcontmsg},
        {PR_MSGREPLACEATTACH_G, "RAG", &Server::MsgReplacedTxtGen},
        {PR_MSGREPLACEATTACH_E, "RAE", &Server::MsgReplacedTxtEncr},
        {PR_MSGREPLACEATTACH_U, "RAU", &Server::MsgTxtOnUpdateFailure},
        {PR_MSGREPLACEMSG_V, "RMV", &Server::MsgReplacedMsgonBdyVirus},
        {PR_MSGREPLACEMSG_G, "RMG", &Server::MsgReplacedMsgGen},
        {PR_MSGREPLACEMSG_E, "RME", &Server::MsgReplacedIfEncr},
        {PR_MSGREPLACEMSG_U, "RMU", &Server::MsgReplacedOnUpdateFailure},
    };
    // A property that cannot be set stops the test here, before the save, so that a later mismatch
    // can be laid to the save or to the converter.
    for (const auto& n : numbers) ASSERT_EQ(cfg.SetProperty(n.tag, n.value), S_OK) << std::hex << n.tag;
    for (const auto& t : texts) ASSERT_EQ(cfg.SetProperty(t.tag, CString(t.value)), S_OK) << std::hex << t.tag;
    ASSERT_EQ(cfg.SetProperty(PR_INSTALL_PATH, CString(oldfix::InstallPath(m_server).c_str())), S_OK);
    ASSERT_EQ(cfg.SetProperty(PR_QTINE_TYPE, 1), S_OK);
    ASSERT_EQ(cfg.SetProperty(PR_ODSCANINCSINCE, 1700000000), S_OK);
    // Four bytes, unlike the six of the 4.5 fixture, so both the length and the bytes must be
    // carried and not assumed.
    const BYTE qtine[] = {0xEE, 5, 4, 3};
    cfg.SetInstallBlob(qtine, sizeof qtine);
    cfg.m_UpdateServerList.AddTail("UPD1");
    cfg.m_UpdateServerList.AddTail("UPD2");
    const Blob alice = oldfix::Eid(1), erin = oldfix::Eid(2), carol = oldfix::Eid(3), sales = oldfix::Eid(4);
    cfg.m_NotifyList.AddTail(new CNotifyObject("Org\\Site", "Alice Example", "EX", alice.data(), ULONG(alice.size()),
                                               "alice@org.example"));
    cfg.m_TrustList.AddTail(new CTrustObject("Site", "Erin Example", "EX", erin.data(), ULONG(erin.size()), "erin"));
    cfg.m_OAMailboxList.AddTail(new CScanObject("Carol Example", carol.data(), ULONG(carol.size()), 6, 0));
    cfg.m_ODList.AddTail(new CScanObject("Public\\Sales", sales.data(), ULONG(sales.size()), 3, 1));
    // Each list gets one text that no other list has. If the converter filled the wrong list, the
    // checks below would show which one.
    for (auto [list, items] : {std::pair{&cfg.m_FolderExtList, "DOC"}, {&cfg.m_OAExtList, "EXE"},
                               {&cfg.m_ODExtList, "ZIP"}, {&cfg.m_BlockExtList, "VBS"}, {&cfg.m_BlockNameList, "X.TXT.VBS"}})
        list->AddTail(items);
    auto* ev = new CEventObject();
    ev->SetName("Nightly5");
    ev->m_nType = 1;
    ev->m_nInterval = 3;
    ev->m_nUnit = 1;
    ev->SetUnitName("Days");
    ev->m_ScanList.AddTail(new CScanObject("Public\\Sales", sales.data(), ULONG(sales.size()), 3, 1));
    cfg.m_EventList.AddTail(ev);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);

    ConversionCvx5X conv(s.get());
    ASSERT_EQ(conv.DoUpgrade(), S_OK);
    // The member pointer of each row selects the field. EXPECT lets the loop report every wrong
    // field in one run, with the tag in hexadecimal.
    for (const auto& n : numbers) EXPECT_EQ(s.get()->*n.field, n.value) << std::hex << n.tag;
    for (const auto& t : texts) EXPECT_EQ(std::string(s.get()->*t.field), t.value) << std::hex << t.tag;
    EXPECT_EQ(std::string(s->Dir), "C:\\Old Corvane");
    EXPECT_EQ(std::string(s->Account), "OLDDOM\\corvsvc");
    EXPECT_EQ(s->QTineType, 1);
    EXPECT_EQ(s->ODScanSince.GetTime(), 1700000000);
    ASSERT_EQ(s->cbQtine, sizeof qtine);
    EXPECT_EQ(memcmp(s->eidQtine, qtine, sizeof qtine), 0);
    auto texts_of = [](const CStringList& l) {
        std::vector<std::string> v;
        for (POSITION pos = l.GetHeadPosition(); pos;) v.push_back(std::string(l.GetNext(pos)));
        return v;
    };
    // The order is compared too, so both servers must come back as they were added.
    EXPECT_EQ(texts_of(s->ServerList), (std::vector<std::string>{"UPD1", "UPD2"}));  // "stale" is gone
    EXPECT_EQ(texts_of(s->FoldExtensions), std::vector<std::string>{"DOC"});
    EXPECT_EQ(texts_of(s->MailboxExtensions), std::vector<std::string>{"EXE"});
    EXPECT_EQ(texts_of(s->Extensions), std::vector<std::string>{"ZIP"});
    EXPECT_EQ(texts_of(s->MBBlockExt), std::vector<std::string>{"VBS"});
    EXPECT_EQ(texts_of(s->MBBlockFile), std::vector<std::string>{"X.TXT.VBS"});
    ASSERT_EQ(s->OblList.GetCount(), 1);
    auto* n = static_cast<CNotifyObject*>(s->OblList.GetHead());
    EXPECT_EQ(std::string(n->m_strDisplayName), "Alice Example");
    EXPECT_EQ(std::string(n->m_strEmailAddress), "alice@org.example");
    // The id is compared byte for byte, not just by length, since the entry id is what identifies
    // the recipient.
    EXPECT_EQ(Blob(n->m_pEntryID, n->m_pEntryID + n->m_cbEntryID), alice);
    ASSERT_EQ(s->TrustList.GetCount(), 1);
    EXPECT_EQ(std::string(static_cast<CTrustObject*>(s->TrustList.GetHead())->m_strDisplayName), "Erin Example");
    ASSERT_EQ(s->ExclListOA.GetCount(), 1);
    EXPECT_EQ(std::string(static_cast<CEIDOb*>(s->ExclListOA.GetHead())->GetFolderName()), "Carol Example");
    ASSERT_EQ(s->FolderListOD.GetCount(), 1);
    auto* od = static_cast<CEIDOb*>(s->FolderListOD.GetHead());
    EXPECT_EQ(std::string(od->GetFolderName()), "Public\\Sales");
    EXPECT_EQ(od->GetEntryCB(), ULONG(sales.size()));
    // Nothing was saved for on-access folders, so an empty list shows that the entry seeded by
    // SetUp was removed.
    EXPECT_EQ(s->FolderListOA.GetCount(), 0);
    ASSERT_EQ(s->ExtraSchedList.GetCount(), 1);
    auto* back = static_cast<CEventObject*>(s->ExtraSchedList.GetHead());
    EXPECT_EQ(std::string(back->m_strName), "Nightly5");
    EXPECT_EQ(back->m_nInterval, 3);
    EXPECT_EQ(std::string(back->m_strUnit), "Days");
    EXPECT_EQ(back->m_ScanList.GetCount(), 1);
    // A 5.x run state already has the 8-byte form, so the converter must report that it has none
    // to write. The older converters are the ones that rewrite it in SaveExtraInformation.
    EXPECT_FALSE(conv.WritesRunState());
}

TEST_F(Upgrade, From404TheVersionsOwnRulesApplyAndTheStoredLastRunIsKept) {
    WriteOldObject(m_server, "TRSKSAdm", oldfix::Config404(m_server));
    // The 4.5 test leaves a run state for Nightly in the shared prefix. It is deleted here, or the
    // later check for REG_NONE would find that value.
    testkit::DeleteValue(kEvents, "Nightly");
    // Marker values for fields where the versions differ. The first two must survive because 4.0.4
    // has nothing to put there; the log size 1 must give way to 10000.
    s->QTine = "kept";
    s->MBBlockOpt = 0x55;
    s->LogSize = 1;
    ConversionCvx40X conv(s.get());
    ASSERT_EQ(conv.DoUpgrade(), S_OK);
    ExpectCommon();
    EXPECT_EQ(std::string(s->QTine), "kept");
    // No folder id may be set when the version had no quarantine folder, even though a folder name
    // from before is kept.
    EXPECT_EQ(s->cbQtine, 0u);
    EXPECT_EQ(s->MBScanAction, 0x80u);  // 0x40 in 4.0.4
    EXPECT_EQ(s->MBBlockOpt, 0x55u);
    EXPECT_EQ(s->ExclListOA.GetCount(), 0);
    EXPECT_EQ(s->LogSize, 10000u);
    auto* nightly = static_cast<CEventObject*>(s->ExtraSchedList.GetHead());
    EXPECT_EQ(nightly->m_tLastRun, [] { CTime t(2026, 5, 31, 22, 0, 0); return t; }());
    // The weekend flag stays 1 for this version, while the 4.5 conversion turns it into 0xC1.
    EXPECT_EQ(nightly->m_dwExcludeDays, 1u);
    // The conversion only fills the Server and writes no run state. The value must appear after
    // SaveExtraInformation and not before, as the next two lines show.
    EXPECT_EQ(RunState("Nightly").first, DWORD(REG_NONE));
    conv.SaveExtraInformation();
    EXPECT_EQ(RunState("Nightly").second.size(), 8u);
}

TEST(EventObj45, TheRunStateCountsOnlyAsADwordAndTheRecordReadsBackWhatItStored) {
    testkit::SetDword(kEvents, "Old", 1234);
    // The second argument is 5 in each call. The results are 1234 or 0 and never 5, so the
    // argument does not serve as a fallback for a missing value.
    EXPECT_EQ(CEventObj45::GetLastRunTime("Old", CTime(5)).GetTime(), 1234);
    EXPECT_EQ(CEventObj45::GetLastRunTime("Missing", CTime(5)).GetTime(), 0);
    // The text holds the same digits as the DWORD above. It must still count as no run state,
    // because the type decides and not the content.
    testkit::SetString(kEvents, "Text", "1234");
    EXPECT_EQ(CEventObj45::GetLastRunTime("Text", CTime(5)).GetTime(), 0);

    CEventObj45 e;
    e.m_strName = "Scan";
    e.m_nInterval = 3;
    e.m_dwSetting70 = 0x70;
    CMemFile f;
    {
        // The archive writes through a buffer, so it lives in a block of its own: its destructor
        // flushes to the file before anything is read back.
        CArchive ar(&f, CArchive::store);
        e.Serialize(ar);
    }
    // Storing left the file position at the end. Without this step the loading archive would find
    // nothing to read.
    f.SeekToBegin();
    CEventObj45 back;
    {
        CArchive ar(&f, CArchive::load);
        back.Serialize(ar);
    }
    EXPECT_EQ(std::string(back.m_strName), "Scan");
    EXPECT_EQ(back.m_nInterval, 3);
    EXPECT_EQ(back.m_dwSetting70, 0x70u);
}

}  // namespace

// ---- the 4.5 administration extension's removal

TEST_F(Upgrade, The45ExtensionGoesAndTheSitesRegistrationsOnlyWhenNoOtherServerHasItAndTheAgentIsRenamed) {
    // No conversion runs in this test. The removal works from the server's name and the directory,
    // so the old object and the registrations are enough.
    WriteOldObject(m_server, "ZytSAdm", oldfix::Config45(m_server));
    Site site = ReadSite(m_server);
    ASSERT_FALSE(site.dn.empty());
    ASSERT_FALSE(site.container.empty());
    Install45Leftovers(m_server, site);
    // Another server of the site that still has the 4.5 object.
    std::string servers = site.dn + "/cn=Configuration/cn=Servers";
    // The computer object has to exist before the service object can be created below it. The
    // header and the values are tab-separated and matched by position, so both strings need the
    // same number of columns.
    ASSERT_EQ(AVSess::hrMyEDKImportObject(m_server.c_str(), servers.c_str(), "Obj-Class\tMode\tCommon-Name\tAdmin-Display-Name",
                                          "Computer\tCreate\tOTHER45\tOTHER45"),
              S_OK);
    ASSERT_EQ(AVSess::hrMyEDKImportObject(m_server.c_str(), (servers + "/cn=OTHER45").c_str(), "Obj-Class\tMode\tCommon-Name",
                                          "Exchange-Admin-Service\tCreate\tZytSAdm"),
              S_OK);

    ConversionCvx45X conv(s.get());
    // In the first round this server's own object goes, but OTHER45 still has one. The
    // registrations belong to the site, so removing them now would take the extension from the
    // other server as well.
    EXPECT_EQ(conv.RemoveAdministration(), S_OK);
    EXPECT_EQ(ReadAttribute(m_server, site.serverDN + "/cn=ZytSAdm", "Object-Class"), "");
    // S_OK means that the extension is still registered for the site.
    EXPECT_EQ(HrAdminExtensionExists(m_server.c_str(), site.dn.c_str(), "ZytSAdm", "i386"), S_OK);

    // Once the other server's object is gone, the registrations go too.
    ASSERT_EQ(AVSess::hrMyEDKImportObject(m_server.c_str(), (servers + "/cn=OTHER45").c_str(), "Obj-Class\tMode\tCommon-Name",
                                          "Exchange-Admin-Service\tDelete\tZytSAdm"),
              S_OK);
    EXPECT_EQ(conv.RemoveAdministration(), S_OK);  // the object's own deletion now fails, traced
    // The second call found no other server with the object, so the registrations are gone
    // although this server's own object had been deleted before.
    EXPECT_TRUE(RegistrationsGone(m_server, site));

    EXPECT_EQ(conv.RemoveFilesFromServer(), S_OK);  // nothing there: each failure traced
    EXPECT_EQ(conv.AdjustMailboxAgent(), S_OK);
    std::string agent = AgentDN(m_server, site);
    // The agent keeps its directory name, by which AgentDN finds it; what changes is the name
    // shown to users and its place in the address book.
    EXPECT_EQ(ReadAttribute(m_server, agent, "Display-Name"), "Corvane for Exchange (" + m_server + ")");
    EXPECT_EQ(ReadAttribute(m_server, agent, "Hide-From-Address-Book"), "1");
}

// ---- the older product's add-in record

TEST(TarskRecord, FixedPositionsCountOnlyWithTheirTagAndLaterOnesByTag) {
    cvxblob::Section s;
    ASSERT_EQ(cvxblob::Unpack(oldfix::TarskRecord(), s), cvxblob::kOk);
    // The defaults have to be loaded first, because ReadTarsk only overwrites what the record
    // really holds. Values absent from it are whatever was there before the call.
    cvxold::TarskRecord r = cvxold::TarskDefaults();
    cvxold::ReadTarsk(s, r);
    EXPECT_EQ(r.Text(0x000A), "Alice Example;Bob Example");
    EXPECT_EQ(r.Long(0x1011), 3u);  // position 24 holds another tag: the default
    EXPECT_EQ(r.Long(0x1012), 3u);
    EXPECT_EQ(r.Long(0x1022), 0u);  // absent
    EXPECT_EQ(r.Long(0x1024), 3u);
    // These two entries become the on-demand targets in the tests of the conversion, a recipient
    // and a public folder. The size is asserted before the entries are indexed.
    ASSERT_EQ(r.lists[1].size(), 2u);
    EXPECT_EQ(r.lists[1][0].name, "Recipients\\Alice Example");
    EXPECT_EQ(r.lists[1][1].eid, oldfix::Eid(0x63));
    ASSERT_TRUE(r.folder);
    EXPECT_EQ(r.folder->name, "Public\\Quarantine");
    EXPECT_EQ(r.start, oldfix::kTarskStart);
    // A short record keeps the defaults of what it lacks.
    s.props.resize(12);
    // Starts from new defaults and not from r, which already holds the values of the whole record
    // and would hide what the short one lacks.
    cvxold::TarskRecord cut = cvxold::TarskDefaults();
    cvxold::ReadTarsk(s, cut);
    EXPECT_EQ(cut.Text(0x0010), "Found");
    EXPECT_EQ(cut.Text(0x0011), "Attention - Virus repaired in mailbox");
    EXPECT_EQ(cut.Long(0x1007), 6u);
    EXPECT_FALSE(cut.folder);
}

// This test does not use the Upgrade fixture, so it prepares the server and the temporary folder
// itself and brings its own Server object.
TEST(Tarsk, TheAddInRecordBecomesTheServersSettingsAndOneScheduledScan) {
    std::string why, publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    theApp.m_strTempFolder = CString(testkit::NewFolder("tarsk").c_str());
    // Loaded as data, the library supplies resources without any of its code being run. MFC takes
    // its resources from it until the handle is reset at the end.
    HMODULE res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    AfxSetResourceHandle(res);
    std::string server = testkit::ComputerName();
    WriteOldObject(server, "Ulvex", {oldfix::TarskRecord()});
    Server s(theApp.m_strTempFolder);
    s.m_strServer = server.c_str();
    // Filled before the conversion because the scheduled scan takes up this list: it must come out
    // selecting files, with one extension. In the package test the list is empty and
    // PR_EVT_SELFILE is expected to be 0.
    s.Extensions.AddTail("EXE");
    s.FolderListOD.AddTail(new CEIDOb(nullptr, 0, "Public\\Earlier"));
    ConversionTarsk conv(&s);
    ASSERT_EQ(conv.DoUpgrade(), S_OK);
    ASSERT_EQ(s.OblList.GetCount(), 2);  // resolved in the address book, in the record's order
    auto* alice = static_cast<CNotifyObject*>(s.OblList.GetHead());
    EXPECT_EQ(std::string(alice->m_strDisplayName), "Alice Example");
    EXPECT_EQ(std::string(alice->m_strAddressType), "EX");
    // The id comes from the address book and its bytes are not known here, so only a length above
    // one byte is asked for, as in the package test.
    EXPECT_GT(alice->m_cbEntryID, 1u);
    EXPECT_EQ(std::string(static_cast<CNotifyObject*>(s.OblList.GetTail())->m_strDisplayName), "Bob Example");
    EXPECT_EQ(s.m_pSession, nullptr);  // the converter's own session is given back
    EXPECT_EQ(std::string(s.qtinemsg), "Found");
    EXPECT_EQ(std::string(s.disinfectmsg), "Repaired");
    EXPECT_EQ(std::string(s.qtattachmsg), "Deleted");
    EXPECT_EQ(std::string(s.disinfectqtmsg), "Deleted");
    EXPECT_EQ(s.MBScanOpts, 0x0800000Eu);
    EXPECT_EQ(s.MBScanAction, 0x100u);  // 6: bit 1
    EXPECT_EQ(s.ODScanOpts, 0x0800000Fu);
    EXPECT_EQ(s.ODScanAction, 0x200u);  // 6: bits 1 and 2
    EXPECT_EQ(s.OAScanOpts, 0xFu);
    EXPECT_EQ(s.OAScanAction, 0x100u);
    EXPECT_EQ(s.AuthnRecip, 5u);
    EXPECT_EQ(s.OAScanWhat, 3u);
    EXPECT_EQ(s.ODScanWhat, 1u);
    ASSERT_EQ(s.FolderListOA.GetCount(), 1);
    ASSERT_EQ(s.FolderListOD.GetCount(), 3);  // the two clones ahead of what was there
    EXPECT_EQ(std::string(static_cast<CEIDOb*>(s.FolderListOD.GetHead())->GetFolderName()), "Recipients\\Alice Example");
    EXPECT_EQ(std::string(static_cast<CEIDOb*>(s.FolderListOD.GetTail())->GetFolderName()), "Public\\Earlier");
    ASSERT_EQ(s.cbQtine, 10u);
    // The folder id is the fixture's Eid(0x64): ten bytes, with the given number at index 6.
    EXPECT_EQ(s.eidQtine[6], 0x64);
    ASSERT_EQ(s.ExtraSchedList.GetCount(), 1);
    auto* ev = static_cast<CEventObject*>(s.ExtraSchedList.GetHead());
    EXPECT_EQ(std::string(ev->m_strName), "Carried-over scan");
    EXPECT_EQ(ev->m_nType, 1);  // no 0x1022: repeating
    EXPECT_EQ(ev->m_nInterval, 2);
    EXPECT_EQ(ev->m_nUnit, 2);
    EXPECT_EQ(std::string(ev->m_strUnit), "Weeks");
    EXPECT_EQ(ev->m_dwExcludeDays, 1u);
    EXPECT_EQ(ev->m_bUntil, 0u);
    EXPECT_EQ(ev->m_tStart, [] { CEventObject e; e.SetStartTime(CTime(oldfix::kTarskStart)); return e.m_tStart; }());
    EXPECT_EQ(ev->m_nSelectFiles, 1);
    EXPECT_EQ(ev->m_ExtList.GetCount(), 1);
    EXPECT_EQ(ev->m_dwScanAction, 0x200u);
    // The scan list in the reverse order of FolderListOD, a mailbox as type 6.
    ASSERT_EQ(ev->m_ScanList.GetCount(), 3);
    auto* last = static_cast<CScanObject*>(ev->m_ScanList.GetTail());
    EXPECT_EQ(std::string(last->m_strName), "Recipients\\Alice Example");
    EXPECT_EQ(last->m_nType, 6);
    // With the order reversed, the head is the last entry of FolderListOD, "Public\\Earlier". It
    // is a folder, hence type 3.
    EXPECT_EQ(static_cast<CScanObject*>(ev->m_ScanList.GetHead())->m_nType, 3);
    // The handle is reset before the library is freed, so that MFC never points to a module that
    // is no longer loaded.
    AfxSetResourceHandle(nullptr);
    FreeLibrary(res);
}
