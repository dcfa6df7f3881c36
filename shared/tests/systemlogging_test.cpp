// The logging front end with its three destinations in this process: the
// application log (a recording trace destination), the event log stand-in
// and the alert DLL stand-in (zytevent.dll beside this program, found
// through "szInstallDir"); which options let what through, and the alert
// records' bytes.
#include "SystemLogging.h"
#include "DiagTestUtil.h"
#include "ConfigObject.h"
#include "EventLogFile.h"
#include "LogSettings.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "TraceCatcher.h"
#include "TraceLib.h"
#include "ZytEvent.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cvxtest::AppRecord;

const char kAlertKey[] = CVX_QIMBLY_KEY;

// Null removes the value. The key is created when missing, so both branches have one to work on,
// and the stored size counts the terminating null, as REG_SZ data needs.
void SetInstallDir(const std::string* dir) {
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAlertKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (dir)
        RegSetValueExA(h, "szInstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir->c_str()),
                       static_cast<DWORD>(dir->size() + 1));
    else
        RegDeleteValueA(h, "szInstallDir");
    RegCloseKey(h);
}

std::vector<cvx::eventlog::EventRecord> Events(const char* source) {
    std::vector<cvx::eventlog::EventRecord> records;
    std::string s(source);
    cvx::eventlog::ReadSource(std::u16string(s.begin(), s.end()), records);
    return records;
}

std::string TextAt(const std::vector<uint8_t>& record, size_t offset) {
    return std::string(reinterpret_cast<const char*>(record.data() + offset));
}

// Raised before each source name is built, so tests and loop rounds do not share a source and
// Events() counts only what the current one wrote.
int g_sourceCounter = 0;

class SystemLogging : public ::testing::Test {
protected:
    // The context comes before the catcher; TearDown goes the other way round: logging system,
    // catcher, then context.
    void SetUp() override {
        CreateLogContextA("systemlogging_test", "1");
        m_catcher = new cvxtest::TraceCatcher;
        std::string dir = diagtest::BinDir() + "\\";  // one trailing backslash is taken off
        SetInstallDir(&dir);
        m_source = "CvxSysLog" + std::to_string(++g_sourceCounter);
        // Alert records are not kept apart by source name, so the count before the test marks
        // where its own records begin.
        m_alertsBefore = ReadZytEventRecords().size();
    }
    void TearDown() override {
        CSystemLogging::CloseLoggingSystem();
        delete m_catcher;
        DeleteLogContext();
    }
    // The CNTEvent is handed over: the fixture keeps no pointer to it and does not delete it. The
    // options follow InitializeLogSystem, since flags set on a closed system do not make it log.
    // The first SetglLogUse flag stays 1 even with allOn false.
    void Init(DWORD component, bool allOn = true) {
        CSystemLogging::InitializeLogSystem(new CNTEvent(m_source.c_str()), component);
        CSystemLogging::SetglLogUse(1, allOn, allOn);
        CSystemLogging::SetglEventOptions(allOn, allOn, allOn, allOn);
        CSystemLogging::SetglComponentOptions(allOn, allOn, allOn);
        CSystemLogging::SetglFileOptions("C:\\logs", 100);
    }
    // Relies on the record list only growing during a test: with 3 records before and 4 now, the
    // fourth alone is returned.
    std::vector<ZytEventEntry> NewAlerts() {
        auto all = ReadZytEventRecords();
        return std::vector<ZytEventEntry>(all.begin() + static_cast<long>(m_alertsBefore), all.end());
    }
    cvxtest::TraceCatcher* m_catcher = nullptr;
    std::string m_source;
    size_t m_alertsBefore = 0;
};

TEST_F(SystemLogging, OneCallReachesAllThreeDestinations) {
    Init(kComponentServices);
    GeneralLogData items;
    items << "mail.txt" << CString("EICAR") << static_cast<DWORD>(42);
    // One class takes two forms: kLogWarning arrives as 102 in the application log and as
    // EVENTLOG_WARNING_TYPE in the event log. The items go to the event log, the data text to the
    // application log and the alert.
    CSystemLogging::glSysLog(kLogWarning, 1800, 3001, "Virus found", "in mailbox Ann", items);
    EXPECT_EQ(m_catcher->app, (std::vector<AppRecord>{{102, "Virus found", "in mailbox Ann"}}));
    auto events = Events(m_source.c_str());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, 3001u);
    EXPECT_EQ(events[0].eventType, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(events[0].strings, (std::vector<std::u16string>{u"mail.txt", u"EICAR", u"42"}));
    // An alert id outside the item layouts: the version and the data text only.
    auto alerts = NewAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].productCode, 4u);
    EXPECT_EQ(alerts[0].alertId, 1800u);
    EXPECT_EQ(TextAt(alerts[0].eventRecord, 20), "5.0.1218.1");
    std::vector<uint8_t> expected(kZytDetailsRecordSize, 0);
    std::memcpy(expected.data() + 140, "in mailbox Ann", 14);
    EXPECT_EQ(alerts[0].detailsRecord, expected);
    EXPECT_EQ(alerts[0].sourceRecord, std::vector<uint8_t>(kZytSourceRecordSize, 0));
}

TEST_F(SystemLogging, OptionsDecideWhatIsLogged) {
    struct Case {
        const char* name;
        DWORD component;
        int messageClass;
        bool allOn;
        bool logged;
    } cases[] = {
        {"class 104", kComponentServices, 104, true, false},
        {"component 203", 203, kLogError, true, false},
        {"installer with every flag off but its class", kComponentInstaller, kLogError, false, true},
        {"administration extension", kComponentAdmin, kLogInformation, true, true},
    };
    for (const auto& c : cases) {
        m_catcher->app.clear();
        // Replaces the name from SetUp, so events of an earlier round cannot count in this one.
        m_source = "CvxSysLog" + std::to_string(++g_sourceCounter);
        Init(c.component, c.allOn);
        // Init has just cleared these switches, so this must follow it. The second event option
        // belongs to kLogError. The component options stay 0, so a logged message shows that the
        // installer does not depend on them.
        if (!c.allOn) {
            CSystemLogging::SetglLogUse(0, 1, 0);
            CSystemLogging::SetglEventOptions(0, 1, 0, 0);
        }
        GeneralLogData items;
        items << "x";
        CSystemLogging::glSysLog(c.messageClass, 0, 77, "t", "d", items);
        EXPECT_EQ(m_catcher->app.size(), c.logged ? 1u : 0u) << c.name;
        EXPECT_EQ(Events(m_source.c_str()).size(), c.logged ? 1u : 0u) << c.name;
        CSystemLogging::CloseLoggingSystem();
    }
}

TEST_F(SystemLogging, ZeroIdsSkipTheirDestinationsAndEventsTakeEightItems) {
    Init(kComponentServices);
    GeneralLogData items;
    for (int i = 1; i <= 10; ++i) items << static_cast<DWORD>(i);
    // Alert id and event id are both 0, which shuts out those two destinations. The application
    // log has no id of its own and still gets its record.
    CSystemLogging::glSysLog(kLogError, 0, 0, "no ids", "", items);
    EXPECT_TRUE(Events(m_source.c_str()).empty());
    EXPECT_TRUE(NewAlerts().empty());
    EXPECT_EQ(m_catcher->app.size(), 1u);

    // With event id 5 the same ten items give the strings 1 to 8; 9 and 10 are dropped. A system
    // failure is written with the event type for errors.
    CSystemLogging::glSysLog(kLogSystemFailure, 0, 5, "ten items", "", items);
    auto events = Events(m_source.c_str());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(events[0].strings, (std::vector<std::u16string>{u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}));
}

// For alert 1704 an item's position in the list decides its offset, and the offsets do not rise
// with it: item 0 goes to 1292, item 1 to 140. Item 6 turns up nowhere in the expected record.
TEST_F(SystemLogging, ItemLayoutPutsEachItemAtItsOffset) {
    Init(kComponentServices);
    GeneralLogData items;
    items << "item0" << "item1" << "item2" << "item3" << "item4" << "item5" << "item6" << "1234" << "item8" << "9.1"
          << "item10";
    CSystemLogging::glSysLog(kLogWarning, 1704, 0, "t", "the data", items);
    auto alerts = NewAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    std::vector<uint8_t> expected(kZytDetailsRecordSize, 0);
    auto put = [&](size_t at, const char* s) { std::memcpy(expected.data() + at, s, std::strlen(s)); };
    put(1292, "item0");
    put(140, "item1");
    put(44, "item2");
    put(2120, "item3");
    put(2376, "item4");
    put(4424, "item5");
    // Item 7 is stored as a number, low byte first: 1234 is 0x04D2, so D2 stands at 40 and 04 at
    // 41.
    expected[40] = 1234 & 0xFF;
    expected[41] = 1234 >> 8;
    put(8, "item8");
    put(24, "4.0.9.1");
    put(1164, "item10");
    EXPECT_EQ(alerts[0].detailsRecord, expected);
}

// Mail data from outside: each copy stops at its field's room, and a call
// with fewer items than the layout reads leaves the rest empty.
TEST_F(SystemLogging, ItemLayoutCopiesAreBoundedAndMissingItemsEmpty) {
    Init(kComponentServices);
    GeneralLogData items;
    // Each text is longer than its field. Uncut, the 5000 characters would run from 1292 over the
    // fields at 2120 and 2376 to past 4424.
    items << std::string(5000, 'S').c_str() << std::string(2000, 'D').c_str() << std::string(200, 'R').c_str();
    CSystemLogging::glSysLog(kLogWarning, 1702, 0, "t", "data", items);
    auto alerts = NewAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    std::vector<uint8_t> expected(kZytDetailsRecordSize, 0);
    // Each length is the distance to the next field less one byte for the terminating zero: 2120 -
    // 1292 - 1 = 827, 1164 - 140 - 1 = 1023 and 140 - 44 - 1 = 95.
    std::memset(expected.data() + 1292, 'S', 827);   // up to the field at 2120
    std::memset(expected.data() + 140, 'D', 1023);   // up to the field at 1164
    std::memset(expected.data() + 44, 'R', 95);      // up to the field at 140
    std::memcpy(expected.data() + 24, "4.0.", 4);    // item 9 missing: empty
    EXPECT_EQ(alerts[0].detailsRecord, expected);
}

TEST_F(SystemLogging, WithoutTheInstallFolderAlertingIsSkipped) {
    SetInstallDir(nullptr);  // zytevent.dll still lies beside this program: it is not loaded by name
    Init(kComponentServices);
    GeneralLogData items;
    items << "x";
    CSystemLogging::glSysLog(kLogError, 1800, 9, "t", "d", items);
    EXPECT_TRUE(NewAlerts().empty());
    EXPECT_EQ(m_catcher->app.size(), 1u);
    EXPECT_EQ(Events(m_source.c_str()).size(), 1u);
}

// The install folder is set and the alert id is not 0, so the component given to Init is what
// keeps the alert back. An empty item list still gives an application log record.
TEST_F(SystemLogging, OnlyTheServicesLoadTheAlertDll) {
    Init(kComponentAdmin);
    GeneralLogData items;
    CSystemLogging::glSysLog(kLogError, 1800, 0, "t", "d", items);
    EXPECT_TRUE(NewAlerts().empty());
    EXPECT_EQ(m_catcher->app.size(), 1u);
}

TEST_F(SystemLogging, CallsOutsideTheLoggingSystemDoNothing) {
    GeneralLogData items;
    items << "x";
    CSystemLogging::glSysLog(kLogError, 1800, 9, "before", "d", items);  // never initialised
    Init(kComponentServices);
    CSystemLogging::CloseLoggingSystem();
    // Turning the flags on again after the close must not bring logging back.
    CSystemLogging::SetglLogUse(1, 1, 1);
    CSystemLogging::glSysLog(kLogError, 1800, 9, "after", "d", items);
    EXPECT_TRUE(m_catcher->app.empty());
    EXPECT_TRUE(Events(m_source.c_str()).empty());
    EXPECT_TRUE(NewAlerts().empty());
}

TEST_F(SystemLogging, ConfigurationSettingsReachTheFrontEndInTheCallersComponentOrder) {
    // Class and component switches start off, so a TRUE found later was put there by
    // ApplyLogSettings. The second round also has to turn component 201 off again.
    Init(kComponentServices, false);
    CConfigObject cfg;
    cfg.SetProperty(PR_LOG_PATH, CString("D:\\logs"));
    const struct {
        ULONG tag, value;
    } numbers[] = {{PR_LOG_SIZE, 500}, {PR_LOG_SYS, 1}, {PR_LOG_ERROR, 0},  {PR_LOG_WARN, 1},   {PR_LOG_INFO, 0},
                   {PR_LOG_USER, 1},   {PR_LOG_SERV, 0}, {PR_LOG_SERVER, 2}, {PR_ALERTING, 1}};
    for (const auto& n : numbers) cfg.SetProperty(n.tag, n.value);
    const CLogSettings s = ReadLogSettings(cfg);
    EXPECT_STREQ(s.strPath, "D:\\logs");
    // Components 200, 201, 202: USER, SERVER, SERV for most programs; USER,
    // SERV, SERVER for the update service.
    const struct {
        LogComponentOrder order;
        // With USER 1, SERVER 2 and SERV 0, the first order gives TRUE, TRUE, FALSE and the second
        // TRUE, FALSE, TRUE: the 2 counts as on and is stored as TRUE.
        BOOL components[3];
    } cases[] = {{LogComponentOrder::UserServerServ, {TRUE, TRUE, FALSE}},
                 {LogComponentOrder::UserServServer, {TRUE, FALSE, TRUE}}};
    for (const auto& c : cases) {
        ApplyLogSettings(s, "D:\\logs\\EXCHANGE.LOG", c.order);
        const CSystemLogging::SysLogInfo* info = CSystemLogging::gl_SysInfo;
        ASSERT_NE(info, nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(info->m_abComponent[i], c.components[i]) << i;
        EXPECT_STREQ(info->m_strLogFile, "D:\\logs\\EXCHANGE.LOG");
        EXPECT_EQ(info->m_dwSizeLimit, 500u);
        EXPECT_EQ(std::vector<BOOL>(info->m_abClass, info->m_abClass + 4), (std::vector<BOOL>{1, 0, 1, 0}));
        EXPECT_TRUE(info->m_bFirstUse);  // PR_LOG_SERVER above 1
        EXPECT_TRUE(info->m_bAppLog);
        EXPECT_TRUE(info->m_bAlert);
    }
}

// The same item goes in through operator<< and through Add and takes up two places, as duplicates
// are kept. An index equal to the size gives null.
TEST(GeneralLogData, KeepsCopiesInOrder) {
    GeneralLogData data;
    LogItemString item("kept");
    data << item << "text" << static_cast<DWORD>(0xFFFFFFFF);
    data.Add(item);
    ASSERT_EQ(data.GetSize(), 4);
    EXPECT_STREQ(data.GetElement(0), "kept");
    EXPECT_STREQ(data.GetElement(1), "text");
    EXPECT_STREQ(data.GetElement(2), "-1");  // "%d"
    EXPECT_STREQ(data.GetElement(3), "kept");
    EXPECT_EQ(data.GetElement(4), nullptr);
}

} // namespace
