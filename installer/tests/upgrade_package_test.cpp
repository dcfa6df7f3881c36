// An upgrade through the package: a fixture installation of an earlier
// version in this test's fresh prefix (its uninstall entry, its directory
// object, its run state and update settings), then Wine's msiexec /i /qn.
// The first phase detects it and converts its configuration; the later
// actions load what was converted, and the installation removes the 4.5
// administration extension (its objects and its add-in files), renames the
// agent and writes the carried run state and update settings. The
// configuration the installation wrote is read back from the directory and
// checked against each fixture's table of what it converts to.
#include "OldDirectory.h"

#include <afx.h>

#include "AVSess.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "OldFixtures.h"
#include "PropTags.h"
#include "StandInServer.h"
#include "PackageKit.h"
#include "TestKit.h"
#include "UpgradeNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// SetUp or a test seeds old run states below this key as REG_DWORD values, and LastRunOf later
// reads the same value names as 8-byte REG_BINARY. Old and new form share one name, so the type
// tells whether a value was rewritten.
const std::string kEvents = "SOFTWARE\\Torvane\\Corvane Exchange\\CurrentEvents";
// SetUp seeds the update settings below this old key, while the checks read them below the literal
// Torvane key at the end of the 4.5 and 4.0.4 tests. Keep both ends in step when a setting is
// added.
const std::string kOldUpdate = std::string(kOlderProductKey) + "\\Update";

using packagekit::RunMsiexec;

// The line CVXI_Install writes of the set-up archive it loaded.
std::string LoadedArchiveLine(const std::string& log) {
    // The line runs from the marker up to, but not including, the next newline. If the log ends
    // without one, find gives npos and the huge count is clamped by substr to the rest of the
    // text. A missing marker gives "", on which every later search for an expected part fails.
    size_t p = log.find("<CVXI_Install> set-up archive ");
    return p == std::string::npos ? "" : log.substr(p, log.find('\n', p) - p);
}

// EXPECT is used because a function that returns a value cannot hold a gtest ASSERT. A failed
// installation is therefore recorded with its log, and the calling test goes on to check the
// archive line and the configuration. The 4.5 and 4.0.4 tests call RunMsiexec under ASSERT
// themselves and stop there. pLog must not be null, since it is read here after the run.
std::string Install(std::string* pLog) {
    EXPECT_EQ(RunMsiexec("/i \"" + testkit::BinDir() + "Corvane.msi\"", pLog), 0) << *pLog;
    return LoadedArchiveLine(*pLog);
}

// The run state's bytes of the scan, when it is in the current 8-byte form.
DWORD LastRunOf(const std::string& name) {
    HKEY h = nullptr;
    // A result of 0 covers a missing key, a missing value, a wrong type or size, and a stored
    // zero. A test that expects 0 says only that no last run can be read in the current form.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEvents.c_str(), 0, KEY_READ, &h)) return 0;
    // Eight bytes is exactly the current form. A longer value makes the query fail with
    // ERROR_MORE_DATA, and a shorter one is refused through cb below, so neither is taken for a
    // run state.
    BYTE b[8] = {};
    DWORD cb = sizeof b, type = 0;
    LONG rc = RegQueryValueExA(h, name.c_str(), nullptr, &type, b, &cb);
    RegCloseKey(h);
    if (rc || type != REG_BINARY || cb != 8) return 0;
    // Only the low four bytes count, least significant first: 1780000000 is 0x6A18A500 and is
    // stored as 00 A5 18 6A. Each byte is widened to DWORD before its shift, so a top byte of 0x80
    // or more does not reach a sign bit.
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}

// ---- what the installation wrote: the configuration read back

using Strings = std::vector<std::string>;

// This type serves both as the expected target and as what TargetsOf rebuilds from a loaded
// object, so whole vectors can be compared at once. The types 6 and 3 are written out in each
// table.
struct WantTarget {
    std::string name;
    LONG type;  // 6 a mailbox, 3 a public folder
    ULONG sub;
    std::optional<oldfix::Blob> eid;  // none: resolved on this server (any id)
    // The comparison is memberwise and includes the id. An empty optional equals only another
    // empty optional, which is why Matched must turn an accepted actual id into an empty one
    // before the vectors are compared.
    bool operator==(const WantTarget&) const = default;
};
// Used for the notification recipients and for the trusted senders alike. An eid left out follows
// the same rule as in WantTarget: the id must be there, but its bytes are not known in advance.
struct WantRecipient {
    std::string name, type, email;
    std::optional<oldfix::Blob> eid;
    bool operator==(const WantRecipient&) const = default;
};
struct WantEvent {
    std::string name, description;
    uint64_t start, until;  // the stored forms; 0: not compared
    std::vector<std::pair<ULONG, ULONG>> numbers;  // of the record as the save packs it
    // The name of the unit, such as "Days", as the event object holds it. The unit's number is a
    // separate property and is checked only where numbers lists PR_EVT_UNIT.
    std::string unit;
    Strings extensions;
    std::vector<WantTarget> targets;
    // The value comes from the registry through LastRunOf and not from the event's record. It is
    // compared for each expected event that was found, so 0 here demands that no run state is
    // readable.
    DWORD lastRun;  // the run state under "CurrentEvents"
};
// One fixture's converted settings as the new configuration must hold them.
// Lists are compared as sets: their order carries no meaning, and the save
// and the load each turn some of them round.
struct Want {
    // Only the tags listed are compared, so a property that a table leaves out may hold anything.
    // The tests set these members with designated initializers, which must follow the order of
    // declaration.
    std::vector<std::pair<ULONG, ULONG>> numbers;
    std::vector<std::pair<ULONG, std::string>> texts;
    std::optional<oldfix::Blob> qtineEid;  // none: any non-empty id
    // The member pointer picks the list of the configuration object to compare. An entry with no
    // values demands an empty list, whereas a list that is not named is not looked at: the 4.0.4
    // table names m_BlockExtList as empty and leaves m_FolderExtList out.
    std::vector<std::pair<CStringList CConfigObject::*, Strings>> lists;
    std::vector<std::pair<CObList CConfigObject::*, std::vector<WantTarget>>> targets;
    // Unlike the lists above, these two are compared in every test. Leaving them empty demands
    // that the installation wrote no recipients or no trusted senders.
    std::vector<WantRecipient> recipients, trusted;
    // The names found must be exactly the names given here, so an additional scan fails the test
    // as surely as a missing one.
    std::vector<WantEvent> events;
};

// gtest finds this overload by argument-dependent lookup and uses it for failure messages. It
// prints whether an id is present but not its bytes, so two targets that differ only in their ids
// look the same in the message.
void PrintTo(const WantTarget& t, std::ostream* os) {
    *os << t.name << " type " << t.type << " sub " << t.sub << (t.eid ? " id" : " any id");
}
void PrintTo(const WantRecipient& r, std::ostream* os) { *os << r.name << " " << r.type << " " << r.email; }

// Takes a copy, so the caller's table stays as written. Duplicates are kept, which makes a value
// that was carried twice a mismatch even though the order is ignored.
Strings Sorted(Strings v) {
    std::sort(v.begin(), v.end());
    return v;
}
Strings TextsOf(const CStringList& l) {
    Strings v;
    // GetNext returns the current element and moves p on. p becomes null after the last element,
    // and it starts null for an empty list, so the loop then runs not at all.
    for (POSITION p = l.GetHeadPosition(); p;) v.emplace_back(l.GetNext(p));
    return v;
}
// A null pointer or a zero length gives an empty blob, so that no range is ever formed from a null
// pointer. An id that is absent and one of no length therefore compare alike.
oldfix::Blob BytesOf(const BYTE* p, ULONG cb) { return p && cb ? oldfix::Blob(p, p + cb) : oldfix::Blob(); }
// An actual id against a wanted one: a wanted "any" takes any non-empty id.
std::optional<oldfix::Blob> Matched(const oldfix::Blob& got, const std::optional<oldfix::Blob>& want) {
    // An open expectation is met only by two bytes or more, and the result is then empty like the
    // expectation. An actual id of 0 or 1 byte comes back as it is and differs from the empty
    // optional, so the comparison fails. With a wanted id the actual bytes are returned for an
    // exact comparison.
    if (!want && got.size() > 1) return std::nullopt;
    return got;
}
// The order depends on the name alone, and std::sort is not stable. Two entries of one list with
// the same name could land in either order, so the names within one expected list should be
// distinct.
template <class T> std::vector<T> SortedByName(std::vector<T> v) {
    std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.name < b.name; });
    return v;
}

// A list's scan targets, sorted, their ids matched against the wanted ones.
std::vector<WantTarget> TargetsOf(const CObList& list, const std::vector<WantTarget>& want) {
    std::vector<WantTarget> out;
    for (POSITION t = list.GetHeadPosition(); t;) {
        // The list stores plain CObject pointers and the cast is not checked at run time. Only
        // lists that hold CScanObject elements may be passed in.
        auto* s = static_cast<CScanObject*>(list.GetNext(t));
        // The id is filled in even when it is empty, so the optional always holds a value here and
        // dereferencing it below is valid.
        WantTarget got{std::string(s->m_strName), s->m_nType, s->m_bSubFolders, BytesOf(s->m_pEntryID, s->m_cbEntryID)};
        // The wanted entry is looked up by name only to learn whether its id is open. A target
        // that nobody expects keeps its id and stays in the result, where it makes the vectors
        // differ.
        auto w = std::find_if(want.begin(), want.end(), [&](const WantTarget& x) { return x.name == got.name; });
        if (w != want.end()) got.eid = Matched(*got.eid, w->eid);
        out.push_back(got);
    }
    return SortedByName(out);
}

// Notification recipients or trusted senders, likewise.
std::vector<WantRecipient> RecipientsOf(const CObList& list, const std::vector<WantRecipient>& want) {
    std::vector<WantRecipient> out;
    for (POSITION p = list.GetHeadPosition(); p;) {
        // Both the notification list and the trust list are read through this one type, which lets
        // one function serve both. The display name is the key for finding the wanted entry.
        auto* n = static_cast<CAddressRecord*>(list.GetNext(p));
        WantRecipient r{std::string(n->m_strDisplayName), std::string(n->m_strAddressType),
                        std::string(n->m_strEmailAddress), BytesOf(n->m_pEntryID, n->m_cbEntryID)};
        auto w = std::find_if(want.begin(), want.end(), [&](const WantRecipient& x) { return x.name == r.name; });
        if (w != want.end()) r.eid = Matched(*r.eid, w->eid);
        out.push_back(r);
    }
    return SortedByName(out);
}

// The result points into the record, so it is valid only while that record lives unchanged. Null
// means the tag is absent; with a repeated tag the first one wins.
const cvxblob::Prop* PropOf(const cvxblob::Section& record, ULONG tag) {
    for (const auto& p : record.props)
        if (p.tag == tag) return &p;
    return nullptr;
}

// The server's configuration object, loaded as the services load it,
// against the fixture's table.
void ExpectWritten(const Want& want) {
    // The configuration is read from the directory, so its service must be up first. A failed
    // ASSERT leaves this function only; the tests call it last, so nothing after it relies on the
    // outcome.
    ASSERT_TRUE(testkit::WaitServiceState("MSExchangeDS", SERVICE_RUNNING));
    CConfigObject cfg;
    ASSERT_TRUE(LoadServerConfig(cfg));
    // The installation's own configuration, not what a fixture left there.
    CString path;
    cfg.GetProperty(PR_INSTALL_PATH, path);
    EXPECT_NE(std::string(path).find("\\Torvane\\Corvane Exchange"), std::string::npos) << path;
    for (const auto& [tag, value] : want.numbers) {
        // The return code is checked as well as the value because 0 is a legitimate expectation,
        // as with PR_LOG_WARN. With the value alone, a property that could not be read might pass
        // for a stored 0.
        ULONG got = 0;
        EXPECT_EQ(cfg.GetProperty(tag, &got), S_OK) << std::hex << tag;
        EXPECT_EQ(got, value) << "property 0x" << std::hex << tag;
    }
    for (const auto& [tag, value] : want.texts) {
        CString got;
        cfg.GetProperty(tag, got);
        EXPECT_EQ(std::string(got), value) << "property 0x" << std::hex << tag;
    }
    const oldfix::Blob qtine = BytesOf(cfg.m_pQtineEID, cfg.m_cbQtineEID);
    // Passing the wanted id on both sides lets one line serve three cases: an open expectation
    // needs an id of at least two bytes, a given blob needs the same bytes, and a given but empty
    // blob needs no id at all, as for 4.0.4.
    EXPECT_EQ(Matched(qtine, want.qtineEid), want.qtineEid) << "quarantine folder id of " << qtine.size() << " bytes";
    for (const auto& [list, values] : want.lists) EXPECT_EQ(Sorted(TextsOf(cfg.*list)), Sorted(values));
    for (const auto& [list, values] : want.targets) EXPECT_EQ(TargetsOf(cfg.*list, values), SortedByName(values));

    EXPECT_EQ(RecipientsOf(cfg.m_NotifyList, want.recipients), SortedByName(want.recipients));
    EXPECT_EQ(RecipientsOf(cfg.m_TrustList, want.trusted), SortedByName(want.trusted));

    Strings names, wantNames;
    for (const auto& w : want.events) wantNames.push_back(w.name);
    for (POSITION p = cfg.m_EventList.GetHeadPosition(); p;) {
        auto* ev = static_cast<CEventObject*>(cfg.m_EventList.GetNext(p));
        names.emplace_back(ev->m_strName);
        auto w = std::find_if(want.events.begin(), want.events.end(),
                              [&](const WantEvent& x) { return x.name == names.back(); });
        // An unexpected event has no table to be held against, so its details are skipped. Its
        // name is already in names and makes the final comparison fail, just as an expected event
        // that never appeared does.
        if (w == want.events.end()) continue;
        SCOPED_TRACE("event " + w->name);
        EXPECT_EQ(std::string(ev->m_strDescription), w->description);
        // The loaded event is packed again so that dates and numbers are compared in their stored
        // form. This checks the load and the packing together, and the times need no conversion on
        // the test's side.
        const cvxblob::Section record = cfg.PackEvent(*ev);
        auto stored = [&](ULONG tag) { return PropOf(record, tag) ? PropOf(record, tag)->ft : 0; };
        // A wanted 0 switches the comparison off and does not demand that the date is missing. The
        // tests use it where the start or end is not fixed by what they seeded.
        if (w->start) {
            EXPECT_EQ(stored(PR_EVT_START), w->start);
        }
        if (w->until) {
            EXPECT_EQ(stored(PR_EVT_UNTILDATE), w->until);
        }
        for (const auto& [tag, value] : w->numbers) {
            const cvxblob::Prop* p = PropOf(record, tag);
            // A missing property counts as ~0u, a value that no event table expects. An absent
            // property therefore fails even where the table wants 0.
            EXPECT_EQ(p ? p->ul : ~0u, value) << "event property 0x" << std::hex << tag;
        }
        EXPECT_EQ(std::string(ev->m_strUnit), w->unit);
        EXPECT_EQ(Sorted(TextsOf(ev->m_ExtList)), Sorted(w->extensions));
        EXPECT_EQ(TargetsOf(ev->m_ScanList, w->targets), SortedByName(w->targets));
        EXPECT_EQ(LastRunOf(w->name), w->lastRun);
    }
    EXPECT_EQ(Sorted(names), Sorted(wantNames));
}

// SetUp seeds these for each test; the 4.5 test is the one that looks for all three under the new
// key, unchanged as text.
const std::pair<const char*, const char*> kProxyLogin[] = {
    {"Httpproxy", "proxy.old:8080"}, {"asf", "olduser"}, {"bsf", "c3RvcmVkLWZvcm0="}};

// Each test first gets a server prepared for the import and the old update settings, then adds the
// traces of one earlier product itself. The server name and the site are kept for the checks after
// the installation.
class UpgradePackage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why, publicPath;
        // The order counts: the server is prepared before its site is read. A fatal failure in
        // SetUp makes gtest skip the test body, so no test runs msiexec against a half-prepared
        // prefix.
        ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
        server = testkit::ComputerName();
        site = ReadSite(server);
        ASSERT_FALSE(site.container.empty());
        testkit::SetDword(kOldUpdate, "Days", 3);
        testkit::SetString(kOldUpdate, "SourceDir", "\\\\old\\dats");
        // The proxy and the login (bsf in its stored form, carried as it is).
        for (auto [name, value] : kProxyLogin) testkit::SetString(kOldUpdate, name, value);
    }
    std::string server;
    Site site;
};

TEST_F(UpgradePackage, From45TheConvertedSettingsReachTheInstallationAndThe45ExtensionGoes) {
    WriteOldObject(server, "ZytSAdm", oldfix::Config45(server));
    Install45Leftovers(server, site);
    testkit::SetString(std::string(kUninstallKey) + "\\" + kCvx45XProductCodes[0], "DisplayName", "Corvane 4.5");
    testkit::SetString(kOlderProductKey, "ProductVersion", "4.5.120");
    // A 4.5 run state is a plain DWORD. Only Nightly gets one, so the table below expects this
    // number for Nightly and 0 for Weekly.
    testkit::SetDword(kEvents, "Nightly", 1780000000);
    // The extension's files on the server's add-in share, one read-only.
    const std::string oldAddIns = "\\\\" + server + "\\Add-ins\\ZytSAdm";
    // CreateDirectory makes one level at a time, so the add-in folder comes before the machine
    // folders and these before their files.
    ASSERT_TRUE(CreateDirectoryA(oldAddIns.c_str(), nullptr));
    for (const char* machine : {"\\i386", "\\alpha"}) {
        const std::string folder = oldAddIns + machine;
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
        for (const char* file : {"\\ZYTSADM.DLL", "\\ZYTSADM.HLP"}) {
            // CREATE_NEW fails if the file already exists, so this step also proves that the share
            // held no such files before. The files stay empty, as only their presence and removal
            // matter.
            HANDLE h = CreateFileA((folder + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << folder + file;
            CloseHandle(h);
        }
        // Windows refuses to delete a file while it is read-only. The removal must clear the
        // attribute first, or the file and the folders above it would remain.
        ASSERT_TRUE(SetFileAttributesA((folder + "\\ZYTSADM.HLP").c_str(), FILE_ATTRIBUTE_READONLY));
    }

    std::string log;
    ASSERT_EQ(RunMsiexec("/i \"" + testkit::BinDir() + "Corvane.msi\"", &log), 0) << log;
    // A folder can be removed only once it is empty, so this one check covers both machine folders
    // and all four files, the read-only ones included.
    EXPECT_EQ(GetFileAttributesA(oldAddIns.c_str()), INVALID_FILE_ATTRIBUTES);
    // The new add-in lives in a folder of its own beside the old one. The removal must take
    // ZytSAdm away and leave ZytSAdm5 alone.
    EXPECT_TRUE(testkit::FileExists("\\\\" + server + "\\Add-ins\\ZytSAdm5\\i386\\ZytSAdm.dll"));
    std::string line = LoadedArchiveLine(log);
    // The counts match the table below: two recipients, one trusted sender, two scans and two
    // blocked extensions. The line is compared as text, so 0x8000003 here is the same value as the
    // table's 0x08000003, and a changed number format would break the match.
    EXPECT_NE(line.find("converter=ConversionCvx45X, QTine=Old Quarantine, MBScanOpts=0x8000003, ODScanAction=0x200, "
                        "OblList=2, TrustList=1, ExtraSchedList=2, MBBlockExt=2"),
              std::string::npos)
        << line;
    EXPECT_EQ(ReadAttribute(server, site.serverDN + "/cn=ZytSAdm", "Object-Class"), "");
    EXPECT_TRUE(RegistrationsGone(server, site));
    EXPECT_EQ(ReadAttribute(server, AgentDN(server, site), "Display-Name"), "Corvane for Exchange (" + server + ")");
    EXPECT_EQ(ReadAttribute(server, AgentDN(server, site), "Hide-From-Address-Book"), "1");
    // LastRunOf accepts only the 8-byte binary form. The DWORD seeded under this name must
    // therefore have been replaced, with the seconds unchanged.
    EXPECT_EQ(LastRunOf("Nightly"), 1780000000u);
    EXPECT_EQ(testkit::GetDword("SOFTWARE\\Torvane\\Corvane Exchange\\Update", "Days"), 3u);
    EXPECT_EQ(testkit::GetString("SOFTWARE\\Torvane\\Corvane Exchange\\Update", "SourceDir"), "\\\\old\\dats");
    for (auto [name, value] : kProxyLogin)
        EXPECT_EQ(testkit::GetString("SOFTWARE\\Torvane\\Corvane Exchange\\Update", name), value) << name;

    // These are the targets of the Weekly scan. Within a scan the sub-folder flag survives, so
    // Sales has 1 here but 0 in the on-demand list below.
    const WantTarget dave{"Dave Example", 6, 0, oldfix::MailboxEid(0x41)}, sales{"Public\\Sales", 3, 1, oldfix::Eid(0x42)};
    // The on-demand list's targets keep their kind; their sub-folder flags
    // are not carried (the set-up's lists hold ids and names only).
    const std::vector<WantTarget> od = {{"Dave Example", 6, 0, oldfix::MailboxEid(0x41)},
                                        {"Public\\Sales", 3, 0, oldfix::Eid(0x42)}};
    // The weekend flag becomes the current form's days, 0xC1.
    const std::vector<std::pair<ULONG, ULONG>> kEvent45 = {
        {PR_EVT_SCANFLAGS, 0x0800000F}, {PR_EVT_SCANACTION, 0x200}, {PR_EVT_SCANTYPE, 1}, {PR_EVT_TYPE, 1},
        {PR_EVT_EXCLDAYS, 0xC1},        {PR_EVT_INTERVAL, 2},       {PR_EVT_UNIT, 1},     {PR_EVT_UNTIL, 1},
        {PR_EVT_SELFILE, 1},            {PR_EVT_SETTING6E, 0x6E},   {PR_EVT_SETTING6F, 0x6F}, {PR_EVT_SETTING70, 0x70}};
    // Both scans share one table of numbers and differ in their extensions, targets and last run.
    // The update servers are the two carried names plus this server, which the old configuration
    // did not list.
    ExpectWritten({.numbers = {{PR_QTINE_TYPE, 1}, {PR_MBSCANOPT, 0x08000003}, {PR_MBSCANACTION, 0x40},
                               {PR_MBSBLOCKOPT, 0x20}, {PR_MBSBLOCKSIZE, 2048}, {PR_ODSCANOPT, 0x0800000F},
                               {PR_ODSCANACTION, 0x200}, {PR_MSGOPTQTINE, 5}, {PR_MSGOPTSLOGCONT, 5},
                               {PR_MSGOPTSOAADMIN, 4}, {PR_FLDSCANOPT, 7}, {PR_FLDSCANACTION, 0x100},
                               {PR_ODSCANINCSINCE, 1700000000}, {PR_TRUST_TYPE, 2}, {PR_TRUST_PGP, 1},
                               {PR_LOG_WARN, 0}, {PR_LOG_SIZE, 4096}, {PR_UPD_SOURCE, 2}},
                   .texts = {{PR_QTINEEID_NAME, "Old Quarantine"}, {PR_QTINE_DIRNAME, "Old Quarantine"},
                             {PR_MSGQTINE, "Quarantined: %s"}, {PR_MSGREPLACEATTACH, "Attachment replaced"},
                             {PR_MSGDELMSG, "Message deleted"}, {PR_MSGLOGCONT, "Log contents"},
                             {PR_UPD_SOURCEDIR, "\\\\updates\\dat"}},
                   .qtineEid = oldfix::Blob{0xEE, 1, 2, 3, 4, 5},
                   .lists = {{&CConfigObject::m_BlockExtList, {"VBS", "SCR"}},
                             {&CConfigObject::m_BlockNameList, {"LOVE-LETTER-FOR-YOU.TXT.VBS"}},
                             {&CConfigObject::m_OAExtList, {"EXE", "COM"}},
                             {&CConfigObject::m_FolderExtList, {"DOC"}},
                             {&CConfigObject::m_ODExtList, {"ZIP"}},
                             {&CConfigObject::m_UpdateServerList, {"UPD1", "UPD2", server}}},
                   .targets = {{&CConfigObject::m_ODList, od},
                               {&CConfigObject::m_OAMailboxList, {{"Carol Example", 6, 0, oldfix::MailboxEid(0x21)}}}},
                   .recipients = {{"Alice Example", "EX", "alice@org.example", oldfix::Eid(0x11)},
                                  {"Bob Example", "SMTP", "bob@org.example", oldfix::Eid(0x12)}},
                   .trusted = {{"Erin Example", "EX", "erin@org.example", oldfix::Eid(0x51)}},
                   // A scan without a 4.5 run state has never run.
                   .events = {{"Nightly", "Nightly description", oldfix::kStart, oldfix::kUntil, kEvent45, "Days",
                               {"ZIP", "EXE"}, {}, 1780000000},
                              {"Weekly", "Weekly description", oldfix::kStart, oldfix::kUntil, kEvent45, "Days", {},
                               {dave, sales}, 0}}});
}

// Here the last runs are part of the stored configuration and no registry run state is seeded.
// Both scans are therefore expected to have one afterwards, while in the 4.5 test Weekly has none.
TEST_F(UpgradePackage, From404TheConvertedSettingsAndTheStoredLastRunsReachTheInstallation) {
    WriteOldObject(server, "TRSKSAdm", oldfix::Config404(server));
    testkit::SetString(std::string(kUninstallKey) + "\\" + kCvx40XUninstallName, "DisplayName", "Corvane 4.0");
    testkit::SetString(kOlderProductKey, "ProductVersion", "4.0.4");

    std::string log;
    ASSERT_EQ(RunMsiexec("/i \"" + testkit::BinDir() + "Corvane.msi\"", &log), 0) << log;
    std::string line = LoadedArchiveLine(log);
    // The line is checked in two parts, which leaves the quarantine name between them open. This
    // version brings no folder of its own, so there is no carried name to expect.
    EXPECT_NE(line.find("converter=ConversionCvx40X, "), std::string::npos) << line;
    EXPECT_NE(line.find("MBScanOpts=0x8000003, ODScanAction=0x200, OblList=2, TrustList=1, ExtraSchedList=2, MBBlockExt=0"),
              std::string::npos)
        << line;
    // The stored last run (2026-05-31 22:00 local) is written in the current form.
    CTime stored(2026, 5, 31, 22, 0, 0);
    // The expected seconds are worked out from local clock fields by the same CTime arithmetic, so
    // they follow the time zone of the machine and are not a fixed number.
    EXPECT_EQ(LastRunOf("Nightly"), DWORD(stored.GetTime()));
    EXPECT_EQ(LastRunOf("Weekly"), DWORD(stored.GetTime()));
    EXPECT_EQ(testkit::GetDword("SOFTWARE\\Torvane\\Corvane Exchange\\Update", "Days"), 3u);

    // 4.0.4 had no quarantine folder, blocking or size limit of its own:
    // those stay the new installation's; the mailbox action 0x40 is 0x80.
    const WantTarget dave{"Dave Example", 6, 0, oldfix::MailboxEid(0x41)}, sales{"Public\\Sales", 3, 1, oldfix::Eid(0x42)};
    // The on-demand list's targets keep their kind; their sub-folder flags
    // are not carried (the set-up's lists hold ids and names only).
    const std::vector<WantTarget> od = {{"Dave Example", 6, 0, oldfix::MailboxEid(0x41)},
                                        {"Public\\Sales", 3, 0, oldfix::Eid(0x42)}};
    // Its scans are taken as they were, weekend flag and all.
    const std::vector<std::pair<ULONG, ULONG>> kEvent404 = {
        {PR_EVT_SCANFLAGS, 0x0800000F}, {PR_EVT_SCANACTION, 0x200}, {PR_EVT_SCANTYPE, 1}, {PR_EVT_TYPE, 1},
        {PR_EVT_EXCLDAYS, 1},           {PR_EVT_INTERVAL, 2},       {PR_EVT_UNIT, 1},     {PR_EVT_UNTIL, 1},
        {PR_EVT_SELFILE, 1}};
    // The empty quarantine blob and the two empty block lists are real expectations: no id and no
    // entries may appear. The event table ends at PR_EVT_SELFILE, as this version's scans have no
    // settings 6E to 70 to compare.
    ExpectWritten({.numbers = {{PR_MBSCANOPT, 0x08000003}, {PR_MBSCANACTION, 0x80}, {PR_ODSCANOPT, 0x0800000F},
                               {PR_ODSCANACTION, 0x200}, {PR_MSGOPTQTINE, 5}, {PR_TRUST_TYPE, 2}, {PR_LOG_WARN, 0},
                               {PR_LOG_SIZE, 10000}, {PR_UPD_SOURCE, 2}},
                   .texts = {{PR_MSGQTINE, "Quarantined: %s"}, {PR_MSGDISINFECTQT, "Disinfected and quarantined"},
                             {PR_UPD_SOURCEDIR, "\\\\updates\\dat"}},
                   .qtineEid = oldfix::Blob{},
                   .lists = {{&CConfigObject::m_BlockExtList, {}},
                             {&CConfigObject::m_BlockNameList, {}},
                             {&CConfigObject::m_OAExtList, {"EXE", "COM"}},
                             {&CConfigObject::m_ODExtList, {"ZIP"}},
                             {&CConfigObject::m_UpdateServerList, {"UPD1", "UPD2", server}}},
                   .targets = {{&CConfigObject::m_ODList, od}, {&CConfigObject::m_OAMailboxList, {}}},
                   .recipients = {{"Alice Example", "EX", "alice@org.example", oldfix::Eid(0x11)},
                                  {"Bob Example", "SMTP", "bob@org.example", oldfix::Eid(0x12)}},
                   .trusted = {{"Erin Example", "EX", "erin@org.example", oldfix::Eid(0x51)}},
                   .events = {{"Nightly", "Nightly description", oldfix::kStart, oldfix::kUntil, kEvent404, "Days",
                               {"ZIP", "EXE"}, {}, DWORD(stored.GetTime())},
                              {"Weekly", "Weekly description", oldfix::kStart, oldfix::kUntil, kEvent404, "Days", {},
                               {dave, sales}, DWORD(stored.GetTime())}}});
}

// The earlier configuration is built with the current CConfigObject and saved by it, not assembled
// from old blobs. What is tested is that the upgrade passes values on without translating them.
TEST_F(UpgradePackage, From5xTheCurrentConfigurationReachesTheInstallationAsItIs) {
    AVSess sess("");
    CConfigObject cfg;
    cfg.m_strSiteDN = sess.GetSiteName();
    cfg.m_strServerName = server.c_str();
    cfg.SetProperty(PR_QTINEEID_NAME, CString("Current Quarantine"));
    cfg.SetProperty(PR_QTINE_TYPE, 1);
    const oldfix::Blob qtine = oldfix::Eid(0x70);
    // The bytes given here are the quarantine folder's id: the final check reads them back from
    // m_pQtineEID and wants them equal to qtine.
    cfg.SetInstallBlob(qtine.data(), ULONG(qtine.size()));
    // The older configurations end up with 0x08000003 for this property. Here 0x3 must come back
    // as 0x3, which shows that no bit was added on the way.
    cfg.SetProperty(PR_MBSCANOPT, 0x3);
    cfg.SetProperty(PR_ODSCANACTION, 0x80);
    cfg.SetProperty(PR_MBSBLOCKSIZE, 4096);
    const oldfix::Blob eid = oldfix::Eid(1);
    cfg.m_NotifyList.AddTail(new CNotifyObject("Org\\Site", "Alice Example", "EX", eid.data(), ULONG(eid.size()), "alice"));
    cfg.m_BlockExtList.AddTail("VBS");
    cfg.m_BlockNameList.AddTail("INVOICE.PDF.EXE");
    cfg.SetProperty(PR_MBSOABLOCKFLAGS, 0x02000021);
    cfg.m_OASubjectList.AddTail("FREE MONEY");
    cfg.m_OASubjectList.AddTail("ILOVEYOU");
    cfg.m_ODSubjectList.AddTail("WINNER");
    const oldfix::Blob bob = oldfix::MailboxEid(0x72), sales = oldfix::Eid(0x73), carol = oldfix::MailboxEid(0x74);
    // Both on-demand targets are saved with the sub-folder flag 1 and expected back with 0. The
    // same folder as a target of the scan below keeps its 1.
    cfg.m_ODList.AddTail(new CScanObject("Bob Example", bob.data(), ULONG(bob.size()), 6, 1));
    cfg.m_ODList.AddTail(new CScanObject("Public\\Sales", sales.data(), ULONG(sales.size()), 3, 1));
    cfg.m_OAMailboxList.AddTail(new CScanObject("Carol Example", carol.data(), ULONG(carol.size()), 6, 0));
    // The pointer is kept because the last run is set on this object after the configuration is
    // saved.
    auto* ev = new CEventObject();
    ev->SetName("Nightly5");
    ev->SetDescription("Every night");
    ev->m_nType = 1;
    ev->m_nInterval = 3;
    // Only the unit's name is set, not its number, so the table checks "Hours" and does not list
    // PR_EVT_UNIT.
    ev->SetUnitName("Hours");
    ev->m_dwExcludeDays = 0xC1;
    ev->m_ExtList.AddTail("ZIP");
    const oldfix::Blob folder = oldfix::Eid(0x71);
    ev->m_ScanList.AddTail(new CScanObject("Public\\Sales", folder.data(), ULONG(folder.size()), 3, 1));
    cfg.m_EventList.AddTail(ev);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    // Its run state is already in the current form.
    ASSERT_EQ(ev->SetLastRunTime(CTime(__time64_t(1790000000))), ERROR_SUCCESS);
    testkit::SetString(std::string(kUninstallKey) + "\\" + kCvx5XProductCode, "DisplayName", "Corvane 5.0");

    std::string log;
    const std::string line = Install(&log);
    EXPECT_NE(line.find("converter=ConversionCvx5X, QTine=Current Quarantine, MBScanOpts=0x3, ODScanAction=0x80, "
                        "OblList=1, TrustList=0, ExtraSchedList=1, MBBlockExt=1"),
              std::string::npos)
        << line;
    // The scan's start and end were never set, so their expectation is 0 and they are not
    // compared. Its last run must be the number that SetLastRunTime wrote, untouched by the
    // installation.
    ExpectWritten({.numbers = {{PR_QTINE_TYPE, 1}, {PR_MBSCANOPT, 0x3}, {PR_ODSCANACTION, 0x80},
                               {PR_MBSBLOCKSIZE, 4096}, {PR_MBSOABLOCKFLAGS, 0x02000021}},
                   .texts = {{PR_QTINEEID_NAME, "Current Quarantine"}, {PR_QTINE_DIRNAME, "Current Quarantine"}},
                   .qtineEid = qtine,
                   .lists = {{&CConfigObject::m_BlockExtList, {"VBS"}},
                             {&CConfigObject::m_BlockNameList, {"INVOICE.PDF.EXE"}},
                             {&CConfigObject::m_OASubjectList, {"FREE MONEY", "ILOVEYOU"}},
                             {&CConfigObject::m_ODSubjectList, {"WINNER"}}},
                   .targets = {{&CConfigObject::m_ODList, {{"Bob Example", 6, 0, bob}, {"Public\\Sales", 3, 0, sales}}},
                               {&CConfigObject::m_OAMailboxList, {{"Carol Example", 6, 0, carol}}}},
                   .recipients = {{"Alice Example", "EX", "alice", eid}},
                   .trusted = {},
                   .events = {{"Nightly5", "Every night", 0, 0, {{PR_EVT_TYPE, 1}, {PR_EVT_INTERVAL, 3}, {PR_EVT_EXCLDAYS, 0xC1}},
                               "Hours", {"ZIP"}, {{"Public\\Sales", 3, 1, folder}}, 1790000000}}});
}

// This product kept its settings in the registry, so no old directory object is written. The three
// keys hold the product's own settings, the on-access scan and one task, whose subkey name is
// Nightly.
TEST_F(UpgradePackage, FromTheOlderScannerItsRegistrySettingsReachTheInstallation) {
    const std::string product = kTorvaneProductKey, oa = product + "\\" + kTorvaneOnAccessKey,
                      task = product + "\\" + kTorvaneTasksKey + "\\Nightly";
    testkit::SetString(product, "VrnPollEXE", "C:\\Torvane\\CVXXPP.EXE");
    // The folder and the administrator are given by name only. Their ids come from looking them up
    // on this server, so the table leaves both ids open.
    testkit::SetString(product, "szQuarantineFolder", "Sales");
    testkit::SetString(product, "szAdminName", "Alice Example");
    // The on-access scan has action 3 and the task below has action 1. The table nevertheless
    // expects 0x200 for every scan action it lists.
    testkit::SetDword(oa, "uScanAction", 3);
    testkit::SetDword(task, "wTaskType", 10);
    testkit::SetDword(task, "uScanAction", 1);
    // The task has no description of its own; its name is expected both as the scan's name and as
    // its description.
    testkit::SetString(task, "szTaskName", "Nightly");
    testkit::SetString(std::string(kUninstallKey) + "\\" + kTorvaneUninstallName, "DisplayName", "Corvane");

    std::string log;
    const std::string line = Install(&log);
    // The converter itself is not carried; what it converted is.
    EXPECT_NE(line.find("converter=none, QTine=Sales, MBScanOpts=0x8000003, ODScanAction=0x200, OblList=1, TrustList=0, "
                        "ExtraSchedList=1, MBBlockExt=0"),
              std::string::npos)
        << line;

    // The folder and the administrator resolved on this server; the task
    // scans everything (no "bScanAllFolders"), so its scan has no targets.
    ExpectWritten({.numbers = {{PR_QTINE_TYPE, 0}, {PR_MBSCANOPT, 0x08000003}, {PR_MBSCANACTION, 0x200},
                               {PR_FLDSCANOPT, 0x08000003}, {PR_FLDSCANACTION, 0x200}, {PR_ODSCANACTION, 0x200}},
                   .texts = {{PR_QTINEEID_NAME, "Sales"}},
                   .qtineEid = std::nullopt,
                   .lists = {},
                   .targets = {},
                   .recipients = {{"Alice Example", "EX", "Alice Example", std::nullopt}},
                   .trusted = {},
                   .events = {{"Nightly", "Nightly", 0, 0,
                               {{PR_EVT_INTERVAL, 1}, {PR_EVT_UNTIL, 0}, {PR_EVT_SCANFLAGS, 0x08000003},
                                {PR_EVT_SCANACTION, 0x200}, {PR_EVT_SCANTYPE, 0}, {PR_EVT_SELFILE, 0}},
                               "", {}, {}, 0}}});
}

TEST_F(UpgradePackage, FromTheOtherBrandsProductItsAddInRecordReachesTheInstallation) {
    WriteOldObject(server, "Ulvex", {oldfix::TarskRecord()});
    testkit::SetString(std::string(kUninstallKey) + "\\" + kTarskUninstallName, "DisplayName", "Tarsk");

    std::string log;
    const std::string line = Install(&log);
    EXPECT_NE(line.find("converter=none, "), std::string::npos) << line;
    // The hexadecimal digits are matched in lower case, exactly as the log prints them, so
    // 0x800000e stands for the table's 0x0800000E. The quarantine part of the line is skipped
    // between the two searches.
    EXPECT_NE(line.find("MBScanOpts=0x800000e, ODScanAction=0x200, OblList=2, TrustList=0, ExtraSchedList=1"),
              std::string::npos)
        << line;

    // Its times are seconds of a zone-free clock; the scan's targets are the
    // on-demand folders, a mailbox as type 6.
    auto stored = [](uint32_t t) { return (uint64_t(t) + 11644473600ull) * 10000000ull; };
    // The lambda turns Unix seconds into a FILETIME: 11644473600 seconds lie between 1601 and
    // 1970, and each second has 10000000 units of 100 ns. Second 0 would thus be stored as
    // 116444736000000000. The recipients were names only, so their ids stay open and the name also
    // serves as the address.
    ExpectWritten({.numbers = {{PR_MBSCANOPT, 0x0800000E}, {PR_MBSCANACTION, 0x100}, {PR_ODSCANOPT, 0x0800000F},
                               {PR_ODSCANACTION, 0x200}, {PR_FLDSCANOPT, 0xF}, {PR_FLDSCANACTION, 0x100},
                               {PR_MSGOPTQTINE, 5}, {PR_FLDSCANWHAT, 3}, {PR_ODSCANWHAT, 1}},
                   .texts = {{PR_MSGQTINE, "Found"}, {PR_MSGDISINFECT, "Repaired"}, {PR_MSGQTATTACH, "Deleted"},
                             {PR_MSGDISINFECTQT, "Deleted"}},
                   .qtineEid = oldfix::Eid(0x64),
                   .lists = {},
                   .targets = {{&CConfigObject::m_FolderList, {{"Public\\Sales", 3, 0, oldfix::Eid(0x61)}}},
                               {&CConfigObject::m_ODList,
                                {{"Recipients\\Alice Example", 6, 0, oldfix::Eid(0x62)},
                                 {"Public\\Sales", 3, 0, oldfix::Eid(0x63)}}}},
                   .recipients = {{"Alice Example", "EX", "Alice Example", std::nullopt},
                                  {"Bob Example", "EX", "Bob Example", std::nullopt}},
                   .trusted = {},
                   .events = {{"Carried-over scan", "The scheduled scan of the replaced anti-virus product",
                               stored(oldfix::kTarskStart), stored(oldfix::kTarskUntil),
                               {{PR_EVT_TYPE, 1}, {PR_EVT_INTERVAL, 2}, {PR_EVT_UNIT, 2}, {PR_EVT_EXCLDAYS, 1},
                                {PR_EVT_UNTIL, 0}, {PR_EVT_SCANFLAGS, 0x0800000F}, {PR_EVT_SCANACTION, 0x200},
                                {PR_EVT_SCANTYPE, 1}, {PR_EVT_SELFILE, 0}},
                               "Weeks", {},
                               {{"Recipients\\Alice Example", 6, 0, oldfix::Eid(0x62)},
                                {"Public\\Sales", 3, 0, oldfix::Eid(0x63)}},
                               0}}});
}

}  // namespace
