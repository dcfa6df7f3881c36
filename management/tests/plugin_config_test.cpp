// The plug-in's read and write sides over a wrapper in this process: every
// section and key sent to the agent with its conversion and fixed English
// text, every property, list and registry value a policy writes, and the
// save's mode change. Expected values are written by hand from the keys the
// agent reads, never taken from the plug-in's output.
#include "AgentPolicy.h"
#include "ConfigRecords.h"
#include "ExchangeNames.h"
#include "ExeModule.h"
#include "FakeWrapper.h"
#include "MARLOConfig.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "UpdateKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

CExeModule _Module;

namespace {

using Lines = std::vector<std::string>;

const std::string kPest = exchange::kPestscanKey;

// The tests use the wrapper's own lower-casing for the registry keys they put into it, so both
// sides agree on the form. The wrapper's log keeps the case the plug-in used, which is why the
// expected "reg" lines are not lower-cased.
std::string Lower(std::string s) { return fake::Wrapper::Lower(s); }

// A plug-in object over the fake wrapper, with the agent installed.
struct Bridge {
    // The callback finds its agent through the global g_agent, so only one Bridge may be in use at
    // a time; a second would take over the first one's agent. The plug-in object gets the wrapper
    // by pointer, and AddRef counts that pointer to match the Release in the destructor.
    Bridge()
    {
        fake::g_agent = &agent;
        cfg.m_pICVXConfigWrapper = &wrapper;
        wrapper.AddRef();
    }
    // Runs before the members are destroyed. The global is cleared while the agent still exists,
    // and the wrapper pointer is set to null after its Release, so cfg, which is destroyed first
    // as the last member, no longer holds a wrapper.
    ~Bridge()
    {
        fake::g_agent = nullptr;
        cfg.m_pICVXConfigWrapper->Release();
        cfg.m_pICVXConfigWrapper = nullptr;
    }
    fake::Wrapper wrapper;
    fake::Agent agent;
    CMARLOConfig cfg;
};

// The sent lines of one section.
Lines Section(const Lines& sent, const std::string& section)
{
    // The slash belongs to the prefix, so "OnAccess" does not pick up a line of "OnAccess_SO". The
    // lines keep the order in which they were sent, which the comparison with the expected lists
    // relies on.
    Lines out;
    for (const std::string& s : sent)
        if (s.rfind(section + "/", 0) == 0) out.push_back(s.substr(section.size() + 1));
    return out;
}

// Returns the first match. The name is "section/key" for the agent's whole list, or the bare key
// for lines that Section has already cut. The fixed text for a missing line keeps it apart from a
// key sent with an empty value, such as nOANotify for recipients 0.
std::string Value(const Lines& sent, const std::string& name)
{
    for (const std::string& s : sent)
        if (s.rfind(name + "=", 0) == 0) return s.substr(name.size() + 1);
    return "<not sent>";
}

// The local time of a moment, formatted independently of the plug-in.
std::string LocalText(ULONG seconds)
{
    // Turns seconds since 1970 into the 100-nanosecond units since 1601 that FILETIME uses;
    // 11644473600 is the number of seconds between the two. The widening comes first because the
    // result needs 64 bits. For example, 1700000000 is 11/14/2023 22:13 in UTC. The local text
    // depends on the machine's time zone, so the expected value is computed and not written out.
    ULONGLONG t = (ULONGLONG(seconds) + 11644473600ULL) * 10000000ULL;
    FILETIME ft{DWORD(t), DWORD(t >> 32)}, local;
    FileTimeToLocalFileTime(&ft, &local);
    SYSTEMTIME st;
    FileTimeToSystemTime(&local, &st);
    char buf[64];
    snprintf(buf, sizeof buf, "%02u/%02u/%04u %02u:%02u (mm/dd/yyyy hh:mm)", st.wMonth, st.wDay, st.wYear, st.wHour,
             st.wMinute);
    return buf;
}

// Gives the wrapper a full set of server values, chosen so that the conversions show. Property
// tags ending in 0003 go into numbers and those ending in 001E into strings. The tests change or
// erase single entries afterwards, so a new property read by the plug-in needs an entry here too.
void FillServer(fake::Wrapper& w)
{
    w.versions[1] = "5.5.0.0";
    // Each value ends at its CR LF, the last one included, since VersionReplyValue gives the
    // default for a value without it. Reply 1 is the plain version sent as szSAdminVersion.
    w.versions[3] = "SRVVERSION=4.5.2\r\nAPIVERSION=4.1.60\r\nNDATS=4.0.4321\r\nDRVDATE=12/01/2026\r\nNVIRUSES=60000\r\n";
    // The unnamed entry in the middle stays as an empty field, so the mailboxes are sent as
    // "Ann||Bob". The extension, subject and server lists behave differently and drop their empty
    // entries: "EXE", "" and "COM" give "EXE|COM".
    w.notify.AddTail(new CNotifyObject("Org\\Site", "Ann", "EX", nullptr, 0, "ann"));
    w.notify.AddTail(new CNotifyObject("Org\\Site", "", "EX", nullptr, 0, "nobody"));
    w.notify.AddTail(new CNotifyObject("Org\\Site", "Bob", "EX", nullptr, 0, "bob"));
    // Several values test bit handling. In recipients, 1 is the sender, 2 the recipient and 4 the
    // administrator, so 7 names all three, and 9 gives only "Sender" because bit 8 is ignored. The
    // on-access options 0x08000009 have three bits and turn on three flags; the on-demand options
    // 0x0418000E have six and turn on six. The message action 0x440 has two action bits, 0x400 and
    // 0x40, and is therefore sent as "Unknown".
    w.numbers = {{0x00700003, 1},          {0x00660003, 7},          {0x000F0003, 4},          {0x000E0003, 9},
                 {0x000D0003, 0},          {0x000C0003, 2},          {0x00680003, 3},          {0x006A0003, 6},
                 {0x00770003, 1},          {0x00150003, 0x08000009}, {0x00610003, 2},          {0x00160003, 0x200},
                 {0x00780003, 3},          {0x00910003, 0x01000000}, {0x00790003, 0x400000},   {0x007A0003, 0x440},
                 {0x00730003, 0x26},       {0x00740003, 1023},       {0x001F0003, 0x11},       {0x006D0003, 1},
                 {0x00200003, 0x0418000E}, {0x00570003, 0},          {0x00210003, 0x40000},    {0x00930003, 0x03000000},
                 {0x007B0003, 0},          {0x007C0003, 0x4000},     {0x006B0003, 2},          {0x006C0003, 1700000000},
                 {0x00540003, 2},          {0x00400003, 2},          {0x00980003, 5},          {0x00460003, 1},
                 {0x00470003, 1},          {0x00480003, 0},          {0x00490003, 1},          {0x004C0003, 3},
                 {0x004B0003, 1},          {0x004D0003, 5000},       {0x004F0003, 1}};
    w.strings = {{0x0072001E, ""},           {0x0071001E, "C:\\Quarantine"},
                 {0x0014001E, "Line one\r\nLine two"},
                 {0x007D001E, ""},           {0x007E001E, ""},  {0x007F001E, ""}, {0x0080001E, "Body"},
                 {0x0081001E, ""},           {0x0082001E, ""},  {0x0083001E, ""},
                 {0x0013001E, "Cannot clean"}, {0x0012001E, ""}, {0x0011001E, ""}, {0x0010001E, "Quarantined"},
                 {0x0067001E, ""},           {0x0069001E, ""},  {0x0055001E, "\\\\server\\dats"}, {0x004E001E, "C:\\Logs"}};
    for (const char* s : {"EXE", "", "COM"}) w.oaExt.AddTail(s);
    w.oaSubjects.AddTail("Win now");
    w.abExt.AddTail("VBS");
    // The fourth argument separates folders, 3, from mailboxes, 6. The last one adds a '*' to a
    // folder, so "Public\Sales" is sent as "Public\Sales*" and "Archive" without it; the mailbox
    // "Alice" has it set and gets no '*'. The mailbox without a name is left out.
    w.targets.AddTail(new CScanObject("Public\\Sales", nullptr, 0, 3, 1));
    w.targets.AddTail(new CScanObject("Alice", nullptr, 0, 6, 1));
    w.targets.AddTail(new CScanObject("", nullptr, 0, 6, 0));
    w.targets.AddTail(new CScanObject("Archive", nullptr, 0, 3, 0));
    for (const char* s : {"a", "b"}) w.odSubjects.AddTail(s);
    for (const char* s : {"ftp.one", "", "ftp.two"}) w.servers.AddTail(s);
    w.trusted.AddTail(new CTrustObject("Org\\Site", "Carl", "EX", nullptr, 0, "carl"));
    w.trusted.AddTail(new CTrustObject("Org\\Site", "", "EX", nullptr, 0, "x"));
    const std::string update = Lower(CVX_UPDATE_KEY) + "\\";
    // Only one of the three keep times is present here, and then the log counts as limited by
    // records with nLogMaxDays at 1.
    w.regNumbers = {{Lower(CVX_PRODUCT_KEY) + "\\enginetimeout", 119999},
                    {Lower(kPest) + "\\backgroundscanning", 5},
                    {Lower(kPest) + "\\openretrydelay", 30},
                    {Lower(kPest) + "\\sendretries", 3},
                    {update + "useproxy", 1},
                    {Lower(CVX_LOGDB_KEY) + "\\appkeepminutes", 10}};
    // The last two values are the update credentials. They are here so that the read side could
    // send them; the count at the end of the section test shows that it does not.
    w.regStrings = {{update + "dbserver", "ftp.example"}, {update + "ftpproxy", "proxy"},
                    {update + "sourcedir", "\\\\s\\x"},  {update + "asf", "user"}, {update + "bsf", "secret"}};
}

// Calls the ten section readers in a fixed order on one object and stops at the first result other
// than S_OK, so even another success code would end the run and fail the caller's check.
HRESULT ReadAll(CMARLOConfig& cfg)
{
    HRESULT (CMARLOConfig::*const steps[])(ULONG, AgentPropertyCallback) = {
        &CMARLOConfig::ReadGeneralProperties,    &CMARLOConfig::ReadAdminProperties,    &CMARLOConfig::ReadNotificationProperties,
        &CMARLOConfig::ReadOnAccessProperties,   &CMARLOConfig::ReadOnDemandProperties, &CMARLOConfig::ReadUpdatingProperties,
        &CMARLOConfig::ReadEncryptionProperties, &CMARLOConfig::ReadLoggingProperties,  &CMARLOConfig::ReadAlertingProperties,
        &CMARLOConfig::ReadVersionProperties};
    for (auto step : steps) {
        HRESULT hr = (cfg.*step)(7, fake::Callback);
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

}  // namespace

TEST(PluginReadSide, SendsEverySectionKeyByKeyInTheExportsOrder)
{
    // ConfigDir and ProductVersion are set in the real registry, not in the fake wrapper, because
    // General reads them from there. Another test deletes ConfigDir, so every test that needs it
    // sets it first.
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", "C:\\Corvane"));
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ProductVersion", "4.52.0.0"));
    Bridge b;
    FillServer(b.wrapper);
    ASSERT_EQ(ReadAll(b.cfg), S_OK);
    const std::string mapi = "Microsoft Messaging API (MAPI)";
    const std::vector<std::pair<std::string, Lines>> expected = {
        {"General",
         {"szInstallDir=C:\\Corvane", "szProductVer=4.52.0.0", "szEngineVer=4.1.60", "szVirDefVer=4.0.4321",
          "szVirDefDate=12/01/2026", "szExtraDATNames=-"}},
        {"Administration",
         {"szMailboxes=Ann||Bob", "fQuarantineToDatabase=#0", "fQuarantineToDirectory=#1", "szDirectoryName=C:\\Quarantine",
          "nScanningTimeout=#1"}},
        {"Notification",
         {"szReplacedAttTextVirus=Line one|Line two", "szReplacedAttTextGeneral=", "szReplacedAttTextEncrypted=",
          "szReplacedAttTextUpdateFailure=", "szReplacedMsgTextVirus=Body", "szReplacedMsgTextGeneral=",
          "szReplacedMsgTextEncrypted=", "szReplacedMsgTextUpdateFailure=", "nOANotify=Sender|Recipient|Administrator",
          "szODCannotDisinfect=Cannot clean", "szODMsgQuarantined=Quarantined", "szODOptCannotDisinfect=Administrator",
          "szODOptDisinfected=Sender", "szODOptAttachQuarantined=", "szODOptMsgQuarantined=Recipient",
          "szODOptDeleted=Sender|Recipient", "szODOptNoActionTaken=Recipient|Administrator"}},
        {"OnAccess",
         {"szOASOScanningMethod=Microsoft Exchange Antivirus API (AVAPI)", "fOAFileHeuristics=#1", "fOAFindAllMacros=#0",
          "fOAMacroHeuristics=#0", "fOADeleteAllMacros=#0", "fOAExpandArchives=#1", "fOAExpandCompressed=#0",
          "fOAScanMalicious=#0", "fOAIgnoreJokes=#1", "nOAScanFilesType=#2", "szOAExtensions=EXE|COM",
          "szOASOScanAction=Quarantine attachment on failure to disinfect", "szOAMSScanningMethod=" + mapi,
          "fOAMSBlockMessages=#1", "fOAMSQuarantineMessages=#0", "szOAMSSubjectLines=Win now",
          "fOAMSScanMessageBodies=#1", "szOAMSScanAction=Unknown", "fBlockNone=#0", "fBlockAll=#0", "fBlockSome=#1",
          "fBlockNameBasedExt=#1", "szABExtensions=VBS", "fBlockNameBasedFile=#1", "fBlockSize=#0", "nBlockSize=#0",
          "fBlockEncryptedArchives=#0", "fQTBlockedAtt=#1", "fOAAVAPIBackground=#1", "szOAAVAPIOpenRetry=#30",
          "szOAAVAPISendRetries=#3"}},
        {"OnDemand",
         {"szScanMBType=Resolve only selected folders and mailboxes", "szFolders=Public\\Sales*|Archive",
          "szMailboxes=Alice", "fSendODReport=#1", "szODSOScanningMethod=" + mapi, "fODFileHeuristics=#0",
          "fODFindAllMacros=#1", "fODMacroHeuristics=#1", "fODDeleteAllMacros=#1", "fODExpandArchives=#1",
          "fODExpandCompressed=#1", "fODScanMalicious=#1", "fODIgnoreJokes=#0", "nODScanFilesType=#0",
          "szODScanAction=Log infection and continue without attempting to disinfect", "szODMSScanningMethod=" + mapi,
          "fODMSBlockMessages=#1", "fODMSQuarantineMessages=#1", "szODMSSubjectLines=a|b", "fODMSScanMessageBodies=#0",
          "szODMSScanAction=Delete message without attempting to disinfect", "fIncScanSinceLast=#0",
          "fIncScanSinceTime=#1", "szScanIncSinceTime=" + LocalText(1700000000)}},
        {"Updating",
         {"fUpdateMethodInternet=#0", "fUpdateMethodRemote=#0", "fUpdateMethodLocal=#1", "szLocalPath=\\\\server\\dats",
          "szUpdateServers=ftp.one|ftp.two", "szInternetServer=ftp.example", "fInternetUseProxy=#1",
          "szInternetProxyServer=proxy", "szRemoteDirectory=\\\\s\\x"}},
        {"Encryption", {"szTrustType=Listed mailboxes", "szSelectedMailboxes=Carl", "fTrustZYTPGP=#1"}},
        {"Logging",
         {"fLogSystemFailure=#1", "fLogErrors=#1", "fLogWarnings=#0", "fLogInformational=#1", "fLogAVServer=#3",
          "fLogServerAdmin=#1", "fLogEventLog=#1", "fLogLimitRecords=#1", "nLogMaxRecords=#5000", "fLogLimitDays=#0",
          "nLogMaxDays=#1", "szLogPath=C:\\Logs"}},
        {"Alerting", {"fEnableAlarion=#1"}},
        {"Version",
         {"szSAdminVersion=5.5.0.0", "szAVServerVersion=4.5.2", "szEngineVersion=4.1.60", "szDATVersion=4.0.4321",
          "szDriverDate=12/01/2026", "nVirusCount=60000", "nExtraVirusCount=0"}},
    };
    // Section looks only at names in the expected list, so a line sent under an unlisted section
    // would go unseen. Adding up the expected lines and comparing with all that was sent closes
    // that gap. Order is checked within a section, not between sections.
    size_t total = 0;
    for (const auto& [section, lines] : expected) {
        EXPECT_EQ(Section(b.agent.sent, section), lines) << section;
        total += lines.size();
    }
    EXPECT_EQ(b.agent.sent.size(), total);  // no other section and no credential
    EXPECT_TRUE(b.wrapper.log.empty());      // nothing of the server changed
}

// The computed values and fixed texts at their edges, one server value at a time.
TEST(PluginReadSide, ConvertsCodesAtTheirEdges)
{
    // The registry holds milliseconds and the agent gets whole minutes, never less than 1. The
    // server's 119999 is cut to 1, 30000 would give 0 and is raised to 1, and 3600000 gives 60.
    const std::string kTimeout = Lower(CVX_PRODUCT_KEY) + "\\enginetimeout";
    struct Case {
        const char* what;
        // Only this one section is read, so a case depends on no other section.
        HRESULT (CMARLOConfig::*read)(ULONG, AgentPropertyCallback);
        ULONG tag;  // 0: a registry number instead
        ULONG value;
        // The key is "section/key", as the agent records it. Texts stand for exact codes: the scan
        // scope 0x32 has both 0x10 and 0x20 set and gives "Unknown", as do two action bits
        // together, such as 0x280. For blocking, bit 0x20 does not count towards the mode, so 0x20
        // alone still means no blocking and 0x21 means all. Block sizes are whole units of 1024
        // bytes: 4096 gives 4, and 1023 gives 0.
        std::string key, expected;
    } cases[] = {
        {"scan what 0", &CMARLOConfig::ReadOnDemandProperties, 0x001F0003, 0, "OnDemand/szScanMBType", "Scan all folders and mailboxes"},
        {"scan what 0x22", &CMARLOConfig::ReadOnDemandProperties, 0x001F0003, 0x22, "OnDemand/szScanMBType",
         "Scan & Resolve folders and mailboxes except those selected"},
        {"scan what both bits", &CMARLOConfig::ReadOnDemandProperties, 0x001F0003, 0x32, "OnDemand/szScanMBType", "Unknown"},
        {"scan what 3", &CMARLOConfig::ReadOnDemandProperties, 0x001F0003, 3, "OnDemand/szScanMBType", "Unknown"},
        {"method 0", &CMARLOConfig::ReadOnAccessProperties, 0x00770003, 0, "OnAccess/szOASOScanningMethod", "None (Disabled)"},
        {"method 2", &CMARLOConfig::ReadOnAccessProperties, 0x00780003, 2, "OnAccess/szOAMSScanningMethod",
         "Direct Message Store scanning (ESE)"},
        {"method 4", &CMARLOConfig::ReadOnAccessProperties, 0x00770003, 4, "OnAccess/szOASOScanningMethod", "Unknown"},
        {"attachment delete", &CMARLOConfig::ReadOnAccessProperties, 0x00160003, 0x8000, "OnAccess/szOASOScanAction",
         "Delete attachment without attempting to disinfect"},
        {"attachment delete on failure", &CMARLOConfig::ReadOnDemandProperties, 0x00210003, 0x20000,
         "OnDemand/szODScanAction", "Delete attachment on failure to disinfect"},
        {"two actions", &CMARLOConfig::ReadOnDemandProperties, 0x00210003, 0x280, "OnDemand/szODScanAction", "Unknown"},
        {"message quarantine", &CMARLOConfig::ReadOnAccessProperties, 0x007A0003, 0x40, "OnAccess/szOAMSScanAction",
         "Quarantine message without attempting to disinfect"},
        {"message delete on failure", &CMARLOConfig::ReadOnDemandProperties, 0x007C0003, 0x10000,
         "OnDemand/szODMSScanAction", "Delete message on failure to disinfect"},
        {"blocking 0x20 alone", &CMARLOConfig::ReadOnAccessProperties, 0x00730003, 0x20, "OnAccess/fBlockNone", "#1"},
        {"blocking 0x21", &CMARLOConfig::ReadOnAccessProperties, 0x00730003, 0x21, "OnAccess/fBlockAll", "#1"},
        {"blocking 0x21 none", &CMARLOConfig::ReadOnAccessProperties, 0x00730003, 0x21, "OnAccess/fBlockNone", "#0"},
        {"size 4096", &CMARLOConfig::ReadOnAccessProperties, 0x00740003, 4096, "OnAccess/nBlockSize", "#4"},
        {"recipients 0", &CMARLOConfig::ReadNotificationProperties, 0x00660003, 0, "Notification/nOANotify", ""},
        {"trust 0", &CMARLOConfig::ReadEncryptionProperties, 0x00400003, 0, "Encryption/szTrustType", "Everyone"},
        {"trust 1", &CMARLOConfig::ReadEncryptionProperties, 0x00400003, 1, "Encryption/szTrustType", "No-one"},
        {"trust 3", &CMARLOConfig::ReadEncryptionProperties, 0x00400003, 3, "Encryption/szTrustType", "Unknown"},
        {"log destinations 1", &CMARLOConfig::ReadLoggingProperties, 0x004C0003, 1, "Logging/fLogEventLog", "#0"},
        {"log destinations 2", &CMARLOConfig::ReadLoggingProperties, 0x004C0003, 2, "Logging/fLogEventLog", "#1"},
        {"incremental since last", &CMARLOConfig::ReadOnDemandProperties, 0x006B0003, 1, "OnDemand/fIncScanSinceLast", "#1"},
        {"update source 1", &CMARLOConfig::ReadUpdatingProperties, 0x00540003, 1, "Updating/fUpdateMethodRemote", "#1"},
        {"timeout 30000", &CMARLOConfig::ReadAdminProperties, 0, 30000, "Administration/nScanningTimeout", "#1"},
        {"timeout 3600000", &CMARLOConfig::ReadAdminProperties, 0, 3600000, "Administration/nScanningTimeout", "#60"},
    };
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", "C:\\Corvane"));
    // Each case gets a new Bridge and a full server, then replaces a single value. Nothing carries
    // over from the case before, and the rest of the section can still be read to its end, which
    // the S_OK check requires.
    for (const Case& c : cases) {
        Bridge b;
        FillServer(b.wrapper);
        if (c.tag)
            b.wrapper.numbers[c.tag] = c.value;
        else
            b.wrapper.regNumbers[kTimeout] = c.value;
        EXPECT_EQ((b.cfg.*c.read)(7, fake::Callback), S_OK) << c.what;
        EXPECT_EQ(Value(b.agent.sent, c.key), c.expected) << c.what;
    }
}

TEST(PluginReadSide, KeepTimesUpdateSourceAndVersionsFallBackToTheirDefaults)
{
    {
        // All three keep times: limited by days.
        Bridge b;
        FillServer(b.wrapper);
        // FillServer already set the minutes to 10, so with these two all three keep times are
        // present. That alone switches the limit from records to days: the hours are 0 and still
        // count as present. The 30 days are then sent, where the section test with minutes only
        // sends 1.
        const std::string logdb = Lower(CVX_LOGDB_KEY) + "\\";
        b.wrapper.regNumbers[logdb + "appkeephours"] = 0;
        b.wrapper.regNumbers[logdb + "appkeepdays"] = 30;
        ASSERT_EQ(b.cfg.ReadLoggingProperties(7, fake::Callback), S_OK);
        const Lines log = Section(b.agent.sent, "Logging");
        EXPECT_EQ(Value(log, "fLogLimitRecords"), "#0");
        EXPECT_EQ(Value(log, "fLogLimitDays"), "#1");
        EXPECT_EQ(Value(log, "nLogMaxDays"), "#30");
    }
    {
        // No update source: it counts as the internet; no version replies: defaults.
        Bridge b;
        FillServer(b.wrapper);
        // A missing update source does not end the section, unlike the encryption property erased
        // in the failure test, which makes its section fail.
        b.wrapper.numbers.erase(0x00540003);
        b.wrapper.versions.clear();
        ASSERT_EQ(b.cfg.ReadUpdatingProperties(7, fake::Callback), S_OK);
        ASSERT_EQ(b.cfg.ReadGeneralProperties(7, fake::Callback), S_OK);
        ASSERT_EQ(b.cfg.ReadVersionProperties(7, fake::Callback), S_OK);
        EXPECT_EQ(Value(b.agent.sent, "Updating/fUpdateMethodInternet"), "#1");
        // The same missing reply has two defaults: General sends an empty engine version, while
        // the Version section sends "Unknown" for texts and 0 for the counts.
        EXPECT_EQ(Value(b.agent.sent, "General/szEngineVer"), "");
        EXPECT_EQ(Value(b.agent.sent, "General/szExtraDATNames"), "-");
        EXPECT_EQ(Section(b.agent.sent, "Version"),
                  (Lines{"szSAdminVersion=Unknown", "szAVServerVersion=Unknown", "szEngineVersion=Unknown",
                         "szDATVersion=Unknown", "szDriverDate=Unknown", "nVirusCount=0", "nExtraVirusCount=0"}));
    }
    // A value whose CR LF comes before its '=' is empty; a key without CR LF takes the default.
    EXPECT_EQ(std::string(VersionReplyValue("NDATS\r\n=4\r\n", "NDATS", "d")), "");
    // Without a CR LF the end of the value is not known, so "4" is not taken and the caller's
    // default "d" comes back. Both checks wrap the result in std::string to compare the characters
    // and not the pointers.
    EXPECT_EQ(std::string(VersionReplyValue("NDATS=4", "NDATS", "d")), "d");
}

TEST(PluginReadSide, StopsAtTheFirstFailureAndKeepsWhatWasSent)
{
    Bridge b;
    FillServer(b.wrapper);
    // A send the agent refuses ends the section there.
    b.agent.refused = {"OnAccess/nOAScanFilesType"};
    // The refused key is the tenth of the section: the scanning method and eight option flags go
    // before it, which gives the nine lines counted below. Nothing already sent is taken back.
    EXPECT_EQ(b.cfg.ReadOnAccessProperties(7, fake::Callback), E_UNEXPECTED);
    EXPECT_EQ(b.agent.sent.size(), 9u);
    EXPECT_EQ(Value(b.agent.sent, "OnAccess/szOAExtensions"), "<not sent>");
    // A property the server cannot read ends it with the wrapper's result.
    b.agent.sent.clear();
    // The list was emptied first, so the count starts at zero. The trust type and the selected
    // mailboxes are sent before the erased property is needed, which leaves two lines. The result
    // is the wrapper's E_FAIL, not the E_UNEXPECTED of a refused send.
    b.wrapper.numbers.erase(0x00980003);
    EXPECT_EQ(b.cfg.ReadEncryptionProperties(7, fake::Callback), E_FAIL);
    EXPECT_EQ(b.agent.sent.size(), 2u);
    // Without the product's ConfigDir, General fails.
    testkit::DeleteValue(CVX_PRODUCT_KEY, "ConfigDir");
    // General takes its install folder from ConfigDir in the real registry, so a filled wrapper
    // does not help here.
    EXPECT_EQ(b.cfg.ReadGeneralProperties(7, fake::Callback), E_UNEXPECTED);
    // Without a wrapper every section fails and sends nothing.
    CMARLOConfig none;
    // The agent of b is still installed as the global one, so anything the object without a
    // wrapper sent would show up in this list.
    b.agent.sent.clear();
    EXPECT_EQ(none.ReadAlertingProperties(7, fake::Callback), E_UNEXPECTED);
    EXPECT_EQ(none.ReadAdminMailboxes(7, fake::Callback), E_UNEXPECTED);
    EXPECT_TRUE(b.agent.sent.empty());
}

namespace {

// A whole policy at the agent: every key the write side reads.
void FillPolicy(fake::Agent& a)
{
    // The leading '#' decides the map: "#5" becomes the number 5 and any other value stays text.
    // Each key is stored as "section/key" in one of the two maps, the form the tests use when they
    // replace or erase a key.
    for (const agentpolicy::Entry& e : agentpolicy::kPolicy) {
        const std::string name = std::string(e.section) + "/" + e.key;
        if (e.value.rfind("#", 0) == 0)
            a.numbers[name] = ULONG(std::stoul(e.value.substr(1)));
        else
            a.strings[name] = e.value;
    }
}

// Both steps must run on the same object, because SaveConfig works out the mode from the scanning
// methods that the on-access section left in it. The save is skipped when a section fails.
HRESULT WriteAll(CMARLOConfig& cfg)
{
    HRESULT hr = cfg.WritePolicySections(7, fake::Callback);
    return FAILED(hr) ? hr : cfg.SaveConfig();
}

}  // namespace

TEST(PluginWriteSide, WritesEveryValueWithItsConversionThenSavesAndRestartsTheStore)
{
    Bridge b;
    FillPolicy(b.agent);
    const std::string product = CVX_PRODUCT_KEY, update = CVX_UPDATE_KEY, logdb = CVX_LOGDB_KEY;
    // Only these three keys are listed as present. The update key is not, and its values are still
    // expected in the log.
    for (const std::string& k : {product, kPest, logdb}) b.wrapper.regKeys.insert(Lower(k));
    // The policy's methods also give mode 2, so the save finds no change. Without this value the
    // mode would count as changed, and the log would go on with the new mode and a stop and start
    // of the store.
    b.wrapper.regNumbers[Lower(product) + "\\mode"] = 2;
    ASSERT_EQ(WriteAll(b.cfg), S_OK);
    // The whole log in order. Several numbers are the reverse of the read side's conversions:
    // EngineTimeout is five minutes as 300000 milliseconds, and the block size 65536 is 64 times
    // 1024. The flag words are written as sums so that each option can be seen. In the logging
    // part the keep times go to two registry keys, and the record limit is deleted from both
    // because the policy limits by days.
    const Lines expected = {
        // Administration: the database flag alone gives type 2 and the database path as location.
        "prop 0x00700003=2", "prop 0x0071001E=C:\\Q", "prop 0x0072001E=C:\\Q.mdb", "prop 0x0006001E=C:\\Q.mdb",
        "reg " + product + "\\EngineTimeout=300000", "SetNotifyList Ann|Bob",
        // Notification: '|' becomes CR LF in the replacement texts only; recipients keep three bits.
        "prop 0x0014001E=one\r\ntwo\r\nthree", "prop 0x007D001E=g", "prop 0x007E001E=e", "prop 0x007F001E=u",
        "prop 0x0080001E=mv", "prop 0x0081001E=mg", "prop 0x0082001E=me", "prop 0x0083001E=mu", "prop 0x00660003=5",
        "prop 0x0013001E=c|d", "prop 0x0012001E=d", "prop 0x0011001E=aq", "prop 0x0010001E=mq", "prop 0x0067001E=del",
        "prop 0x0069001E=none", "prop 0x000F0003=4", "prop 0x000E0003=1", "prop 0x000D0003=2", "prop 0x000C0003=3",
        "prop 0x00680003=7", "prop 0x006A0003=0",
        // On-access: methods 7 give 1 and 0; fBlockAll with fBlockNameBasedExt gives 2.
        "prop 0x00770003=1", "prop 0x00150003=" + std::to_string(0x1 | 0x2 | 0x8 | 0x8000000), "prop 0x00610003=2",
        "prop 0x00160003=" + std::to_string(0x20000), "prop 0x00780003=0", "prop 0x00910003=" + std::to_string(0x1000000),
        "prop 0x00790003=" + std::to_string(0x400000), "prop 0x007A0003=" + std::to_string(0x40000),
        "prop 0x00730003=" + std::to_string(2 | 0x8 | 0x20), "prop 0x00740003=65536",
        "reg " + kPest + "\\BackgroundScanning=1", "reg " + product + "\\UpdateVersion=0",
        "reg " + kPest + "\\OpenRetryDelay=30", "reg " + kPest + "\\SendRetryInterval=60", "reg " + kPest + "\\SendRetries=4",
        "SetOnAccessExtensionList EXE|COM", "SetOnAccessABExtensionList VBS", "SetOnAccessABFilenameList bad.exe",
        "SetOASubjectBlockList Win now|Free",
        // On-demand: scope 4 gives 0x11, action 9 the log action, both incremental flags give 2.
        "prop 0x001F0003=" + std::to_string(0x11), "prop 0x006D0003=1",
        "prop 0x00200003=" + std::to_string(0x80000 | 0x100000 | 0x4 | 0x4000000), "prop 0x00570003=1",
        "prop 0x00210003=" + std::to_string(0x40000), "prop 0x00930003=" + std::to_string(0x2000000), "prop 0x007B0003=0",
        "prop 0x007C0003=" + std::to_string(0x4000), "prop 0x006B0003=2", "prop 0x006C0003=1700000000",
        "SetOnDemandObjectList <PUBLIC_FOLDERS>* / Ann", "SetOnDemandExtensionList DOC", "SetODSubjectBlockList Hi",
        // Updating: method 1 is "O"; no credentials at the agent, so none are written.
        "prop 0x00540003=1", "reg " + update + "\\Source=O", "prop 0x0055001E=\\\\s\\dats", "SetServerList ftp.one|ftp.two",
        "reg " + update + "\\DBServer=ftp.example", "reg " + update + "\\ScriptLoc=/pub", "reg " + update + "\\Useproxy=1",
        "reg " + update + "\\Ftpproxy=proxy", "reg " + update + "\\Ftpport=8080", "reg " + update + "\\SourceDir=\\\\s\\x",
        // Encryption: trust 1 is written as 2.
        "prop 0x00400003=2", "prop 0x00980003=1", "SetTrustedList Carl",
        // Logging: both destinations give 2; limited by days on both keys.
        "prop 0x00460003=1", "prop 0x00470003=1", "prop 0x00480003=0", "prop 0x00490003=1", "prop 0x004B0003=0",
        "prop 0x004C0003=2", "prop 0x004D0003=2000", "prop 0x004E001E=C:\\Logs", "reg " + logdb + "\\AppKeepMinutes=0",
        "reg " + logdb + "\\AppKeepHours=0", "reg " + logdb + "\\AppKeepDays=30", "delete " + logdb + "\\MaxAppRecords",
        "reg " + product + "\\AppKeepMinutes=0", "reg " + product + "\\AppKeepHours=0", "reg " + product + "\\AppKeepDays=30",
        "delete " + product + "\\MaxAppRecords",
        "prop 0x004F0003=1",
        // Save: methods 1 (attachment) and 0 (message) give mode 2, as before: no restart.
        "SaveConfig"};
    // Comparing the complete log catches a write that is missing, extra, repeated or out of order,
    // so a new write in the plug-in needs its line here at the right place.
    EXPECT_EQ(b.wrapper.log, expected);
    // The write side only reads from the agent and must send nothing back.
    EXPECT_TRUE(b.agent.sent.empty());
}

TEST(PluginWriteSide, ConvertsAgentValuesAtTheirEdges)
{
    const std::string product = Lower(CVX_PRODUCT_KEY);
    struct Case {
        const char* what;
        // Values laid over the full policy before it is written. The quarantine case needs to add
        // just one flag, as the policy already has the database flag set; with both on, the
        // location becomes the folder.
        std::vector<std::pair<std::string, ULONG>> agent;
        // Values out of range fall back: scope 9 is written as 0, the code the read side names
        // "Scan all folders and mailboxes", while 8 gives 0x22. The on-access methods 0 and 2
        // become 1 and 3. Trust 2 becomes 1 and an unknown 5 becomes 0. For the update source,
        // methods 0 and 2 both give "W" and only 1 gives "O".
        std::string expected;  // one line of the wrapper's log
    } cases[] = {
        {"both quarantine flags: the folder", {{"Administration/fQuarantineToDirectory", 1}}, "prop 0x0006001E=C:\\Q"},
        {"scope 9", {{"OnDemand_MB/nScanMBType", 9}}, "prop 0x001F0003=0"},
        {"scope 8", {{"OnDemand_MB/nScanMBType", 8}}, "prop 0x001F0003=" + std::to_string(0x22)},
        {"trust 2", {{"Encryption/nTrustType", 2}}, "prop 0x00400003=1"},
        {"trust 5", {{"Encryption/nTrustType", 5}}, "prop 0x00400003=0"},
        {"server log only", {{"Logging/fLogAVServer", 3}, {"Logging/fLogEventLog", 0}}, "prop 0x004C0003=3"},
        {"event log only", {{"Logging/fLogAVServer", 0}, {"Logging/fLogEventLog", 1}}, "prop 0x004C0003=0"},
        {"method 0 on access", {{"OnAccess_SO/nOASOScanningMethod", 0}}, "prop 0x00770003=1"},
        {"method 2 on access", {{"OnAccess_SO/nOASOScanningMethod", 2}}, "prop 0x00770003=3"},
        {"attachment action 1", {{"OnAccess_SO/nOASOScanAction", 1}}, "prop 0x00160003=" + std::to_string(0x80)},
        {"message action 3", {{"OnAccess_MS/nOAMSScanAction", 3}}, "prop 0x007A0003=" + std::to_string(0x10000)},
        {"method 0 updating", {{"Updating/nUpdateMethodType", 0}}, "reg " + std::string(CVX_UPDATE_KEY) + "\\Source=W"},
        {"method 2 updating", {{"Updating/nUpdateMethodType", 2}}, "reg " + std::string(CVX_UPDATE_KEY) + "\\Source=W"},
        {"limited by records", {{"Logging/fLogLimitDays", 0}}, "reg " + std::string(CVX_LOGDB_KEY) + "\\MaxAppRecords=2000"},
    };
    // No "Mode" is set here, so each save also writes the mode and restarts the store. That does
    // not matter, because the expected line is searched for in the whole log and not at a fixed
    // place.
    for (const Case& c : cases) {
        Bridge b;
        FillPolicy(b.agent);
        for (const std::string& k : {std::string(CVX_PRODUCT_KEY), kPest, std::string(CVX_LOGDB_KEY)})
            b.wrapper.regKeys.insert(Lower(k));
        // Replaces the policy's number or adds it if the policy has none, so one case may change
        // several keys, as the two logging cases do.
        for (const auto& [key, value] : c.agent) b.agent.numbers[key] = value;
        ASSERT_EQ(WriteAll(b.cfg), S_OK) << c.what;
        EXPECT_NE(std::find(b.wrapper.log.begin(), b.wrapper.log.end(), c.expected), b.wrapper.log.end()) << c.what;
    }
}

TEST(PluginWriteSide, SaveWritesTheModeAndRestartsTheStoreOnlyWhenItChanged)
{
    const std::string mode = "reg " + std::string(CVX_PRODUCT_KEY) + "\\Mode=";
    struct Case {
        // Given as the agent sends them, before conversion. The pair 0 and 0 leads to mode 2, the
        // pair 2 and 1 to mode 5.
        ULONG attachment, message;  // agent's methods
        long current;               // "Mode" before; -1: none
        // The last lines of the log, compared at their exact number. A tail of "SaveConfig" alone
        // shows that nothing follows the save. The longer ones fix the order: the configuration is
        // saved, the mode is written, and only then is the store stopped and started, so that it
        // starts with the new mode in place.
        Lines tail;
    } cases[] = {
        {0, 0, 2, {"SaveConfig"}},
        {2, 1, 2, {"SaveConfig", mode + "5", "StopMSStore", "StartMSStore"}},
        {0, 0, -1, {"SaveConfig", mode + "2", "StopMSStore", "StartMSStore"}},  // unreadable: always changed
    };
    for (const Case& c : cases) {
        Bridge b;
        FillPolicy(b.agent);
        b.wrapper.regKeys.insert(Lower(CVX_PRODUCT_KEY));
        // With -1 nothing is stored, so the product key is present but its "Mode" value is not.
        // The check also keeps -1 from being turned into a large unsigned mode.
        if (c.current >= 0) b.wrapper.regNumbers[Lower(CVX_PRODUCT_KEY) + "\\mode"] = ULONG(c.current);
        b.agent.numbers["OnAccess_SO/nOASOScanningMethod"] = c.attachment;
        b.agent.numbers["OnAccess_MS/nOAMSScanningMethod"] = c.message;
        ASSERT_EQ(WriteAll(b.cfg), S_OK);
        const Lines tail(b.wrapper.log.end() - long(c.tail.size()), b.wrapper.log.end());
        EXPECT_EQ(tail, c.tail) << c.attachment << "/" << c.message;
    }
    // A failed save changes no mode and leaves the store alone.
    Bridge b;
    FillPolicy(b.agent);
    // No "Mode" is stored for this object, so a successful save would write one and restart the
    // store. Only the failed result holds that back, which makes "SaveConfig" the last line.
    b.wrapper.saveResult = E_FAIL;
    b.agent.numbers["OnAccess_SO/nOASOScanningMethod"] = 2;
    // Writing the on-access section is enough here, since it sets the methods from which the save
    // gets its mode.
    ASSERT_EQ(b.cfg.WriteOnAccessProperties(7, fake::Callback), S_OK);
    EXPECT_EQ(b.cfg.SaveConfig(), E_FAIL);
    EXPECT_EQ(b.wrapper.log.back(), "SaveConfig");
}

TEST(PluginWriteSide, MissingKeysEndTheSectionExceptWhereOnlyTraced)
{
    struct Case {
        // Both kinds of key are tried. Without the notification mailboxes, the on-demand
        // mailboxes, the trusted mailboxes or the internet path, only that one write is affected
        // and the section returns S_OK. The other keys end the section with E_UNEXPECTED at the
        // point where they are read, and what was written before stays written.
        const char* missing;
        HRESULT (CMARLOConfig::*write)(ULONG, AgentPropertyCallback);
        HRESULT result;
        // A part of the line is enough. It shows how far the section came: without nODDeleted the
        // last write is the property just before it, and without the trusted mailboxes
        // SetTrustedList is not called at all, so the server's list is not replaced by an empty
        // one.
        const char* lastLine;  // the wrapper's last change
    } cases[] = {
        {"Administration/szMailboxes", &CMARLOConfig::WriteAdminProperties, S_OK, "EngineTimeout"},
        {"Notification_OD/nODDeleted", &CMARLOConfig::WriteNotificationProperties, E_UNEXPECTED, "prop 0x000C0003=3"},
        {"OnDemand_MB/szMailboxes", &CMARLOConfig::WriteOnDemandProperties, S_OK, "SetODSubjectBlockList Hi"},
        {"OnDemand_SO/szODExtensions", &CMARLOConfig::WriteOnDemandProperties, E_UNEXPECTED, "SetOnDemandObjectList"},
        {"Encryption/szSelectedMailboxes", &CMARLOConfig::WriteEncryptionProperties, S_OK, "prop 0x00980003=1"},
        {"Updating/szInternetPath", &CMARLOConfig::WriteServerList, S_OK, "SourceDir"},
        {"Updating/szUpdateServers", &CMARLOConfig::WriteServerList, E_UNEXPECTED, "prop 0x0055001E"},
    };
    for (const Case& c : cases) {
        Bridge b;
        FillPolicy(b.agent);
        b.wrapper.regKeys.insert(Lower(CVX_PRODUCT_KEY));
        // The case does not say whether its key is a number or a text, so it is erased from both
        // maps; erasing a key that is not there does nothing.
        b.agent.strings.erase(c.missing);
        b.agent.numbers.erase(c.missing);
        EXPECT_EQ((b.cfg.*c.write)(7, fake::Callback), c.result) << c.missing;
        // Needed before back(), which must not be called on an empty log.
        ASSERT_FALSE(b.wrapper.log.empty()) << c.missing;
        EXPECT_NE(b.wrapper.log.back().find(c.lastLine), std::string::npos) << c.missing << ": " << b.wrapper.log.back();
        // Matters for the two server-list cases. A missing internet path leaves out only ScriptLoc
        // while the later values are still written, and a missing server list ends the section
        // before ScriptLoc is reached.
        for (const std::string& line : b.wrapper.log) EXPECT_EQ(line.find("ScriptLoc"), std::string::npos) << c.missing;
    }
}

// The plug-in DLL's own answers: the installed version, and a policy that
// is not applied while the outbreak service's event is signalled.
TEST(PluginExports, VersionCheckAndOutbreakGate)
{
    HMODULE dll = LoadLibraryA((testkit::BinDir() + "CvxPlug.dll").c_str());
    ASSERT_TRUE(dll);
    // The functions are looked up by their exported names, so this also checks that the DLL
    // exports them under exactly these names.
    auto installed = GetProcAddressAs<BOOL (*)()>(dll, "MRPLUGIN_IsSoftwareInstalled");
    auto enforce = GetProcAddressAs<BOOL (*)(ULONG, AgentPropertyCallback)>(dll, "MRPLUGIN_EnforcePolicy");
    ASSERT_TRUE(installed && enforce);
    const struct {
        const char* version;
        BOOL expected;
    } cases[] = {{"4.52.0.0", TRUE}, {"4.51.9999.0", FALSE}, {"4.60.0.0", TRUE}, {"10.0.0.0", TRUE},
                 {"4.52", FALSE},    {"", FALSE},            {"4.52.0.0.7", TRUE}};
    for (const auto& c : cases) {
        ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ProductVersion", c.version));
        EXPECT_EQ(installed(), c.expected) << c.version;
    }
    // A missing value gives the same answer as an empty one.
    testkit::DeleteValue(CVX_PRODUCT_KEY, "ProductVersion");
    EXPECT_FALSE(installed());

    // Manual-reset and signalled from the start, so it stays signalled however often the plug-in
    // tests it.
    HANDLE outbreak = CreateEventA(nullptr, TRUE, TRUE, "Torvane_Outbreak_Inprogress");
    ASSERT_TRUE(outbreak);
    fake::Agent agent;
    // The policy is complete, so a plug-in that went past the event would find everything it asks
    // for and the count of reads would not stay at 0.
    FillPolicy(agent);
    fake::g_agent = &agent;
    // The answer is TRUE although nothing was applied: a policy held back by an outbreak is not
    // reported to the agent as a failure.
    EXPECT_TRUE(enforce(7, fake::Callback));
    EXPECT_EQ(agent.reads, 0);  // the policy was not even read
    // There is no Bridge here to do this. The agent is a local object, and the global pointer must
    // not outlive it.
    fake::g_agent = nullptr;
    // Closing the last handle removes the named event, so later tests in this process do not find
    // an outbreak.
    CloseHandle(outbreak);
    // Must come after the last use of the two function pointers, which point into the DLL.
    FreeLibrary(dll);
}

// The rehearsal reads the whole policy and writes nothing; a key missing at
// the agent fails it, so the policy is refused before anything changes.
TEST(PluginWriteSide, RehearsalFindsAPolicyGivenInPartBeforeAnythingChanges)
{
    Bridge b;
    FillPolicy(b.agent);
    EXPECT_EQ(b.cfg.RehearsePolicy(7, fake::Callback), S_OK);
    EXPECT_TRUE(b.wrapper.log.empty());
    // The object must hold its own wrapper again after the rehearsal, since the real write that
    // follows goes through this pointer. The same is checked after the failed rehearsal below.
    EXPECT_EQ(b.cfg.m_pICVXConfigWrapper, &b.wrapper);
    // The rehearsal must also leave no scanning method behind, because SaveConfig would work out
    // the mode from it.
    EXPECT_EQ(b.cfg.m_ulAttachmentMethod, 0u);
    // In the full write this key's property comes last before the save, so the rehearsal gets
    // through the rest of the policy before it fails. The empty log then shows that none of those
    // earlier sections was written.
    b.agent.numbers.erase("Alerting/fEnableAlarion");
    EXPECT_EQ(b.cfg.RehearsePolicy(7, fake::Callback), E_UNEXPECTED);
    EXPECT_TRUE(b.wrapper.log.empty());
    EXPECT_EQ(b.cfg.m_pICVXConfigWrapper, &b.wrapper);
}
