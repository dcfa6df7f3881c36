// CNTEvent against the event log stand-in: what lands in the Application
// log, the string limit of __LogEvent, a failed registration, a refused
// report, and the trace lines of each (through the trace library).
#include "NTEvent.h"
#include "EventLogFile.h"
#include "TraceCatcher.h"
#include "TraceLib.h"

#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Stops the build if CNTEvent becomes copyable; each object makes a registration of its own.
static_assert(!std::is_copy_constructible_v<CNTEvent> && !std::is_copy_assignable_v<CNTEvent>);

// Widens byte by byte, which is right for the plain ASCII texts used here.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A failed read marks the test as failed but still returns what was read.
std::vector<cvx::eventlog::EventRecord> Events(const std::string& source) {
    std::vector<cvx::eventlog::EventRecord> records;
    EXPECT_EQ(cvx::eventlog::ReadSource(U16(source), records), 0u);
    return records;
}

std::u16string Computer() {
    char sz[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof sz;
    GetComputerNameA(sz, &n);
    return U16(sz);
}

// The log context is made before the catcher and removed after it, so the catcher lives wholly
// inside it. That is why the catcher is created in SetUp and not as a plain member.
class NTEvent : public ::testing::Test {
protected:
    void SetUp() override {
        CreateLogContextA("ntevent_test", "1");
        m_catcher = new cvxtest::TraceCatcher;
    }
    void TearDown() override {
        delete m_catcher;
        DeleteLogContext();
    }
    cvxtest::TraceCatcher* m_catcher = nullptr;
};

// Covers both ways of reporting, with an array of strings and with variable arguments. The inner
// block destroys the object before the log is read.
TEST_F(NTEvent, ReportsUnderItsSourceWithCategoryZero) {
    {
        CNTEvent ev("CvxNtEvTest1");
        LPCSTR strings[] = {"Mirlo32", "0x80004005"};
        BYTE data[] = {0xDE, 0xAD, 0xBE, 0xEF};
        EXPECT_EQ(ev.X_LogEvent(EVENTLOG_WARNING_TYPE, 1107, sizeof data, data, 2, strings), 0);
        EXPECT_EQ(ev.__LogEvent(EVENTLOG_INFORMATION_TYPE, 1108, 0, nullptr, 1, "one"), 0u);
    }
    auto events = Events("CvxNtEvTest1");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventId, 1107u);
    EXPECT_EQ(events[0].eventType, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(events[0].category, 0);
    EXPECT_EQ(events[0].computer, Computer());
    EXPECT_EQ(events[0].strings, (std::vector<std::u16string>{u"Mirlo32", u"0x80004005"}));
    EXPECT_EQ(events[0].data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(events[1].eventId, 1108u);
    EXPECT_EQ(events[1].eventType, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(events[1].strings, (std::vector<std::u16string>{u"one"}));
    EXPECT_TRUE(events[1].data.empty());
    // The whole list is compared: one line for the registration and one for each report, so
    // closing the source must add none.
    EXPECT_EQ(m_catcher->traces, (std::vector<std::string>{"CNTEvent::InitialiseEvents - Registered event source CvxNtEvTest1",
                                                  "CNTEvent::LogEvent - Reported Event 1107",
                                                  "CNTEvent::LogEvent - Reported Event 1108"}));
}

// Ten strings are announced and passed; the event is still reported, with the first eight.
TEST_F(NTEvent, VariableFormUsesAtMostEightStrings) {
    CNTEvent ev("CvxNtEvTest2");
    EXPECT_EQ(ev.__LogEvent(EVENTLOG_ERROR_TYPE, 7, 0, nullptr, 10, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"),
              0u);
    auto events = Events("CvxNtEvTest2");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].strings, (std::vector<std::u16string>{u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}));
}

TEST_F(NTEvent, WithoutARegistrationNothingIsReported) {
    size_t before = 0;
    {
        // The whole log is counted, since there is no source name to filter by.
        std::vector<cvx::eventlog::EventRecord> all;
        cvx::eventlog::ReadAll(all);
        before = all.size();
    }
    CNTEvent ev(nullptr);  // the platform refuses a source without a name
    LPCSTR strings[] = {"x"};
    EXPECT_EQ(ev.X_LogEvent(EVENTLOG_ERROR_TYPE, 1, 0, nullptr, 1, strings), -1);
    // The same -1 as above, seen through an unsigned return type.
    EXPECT_EQ(ev.__LogEvent(EVENTLOG_ERROR_TYPE, 1, 0, nullptr, 1, "x"), static_cast<DWORD>(-1));
    std::vector<cvx::eventlog::EventRecord> all;
    cvx::eventlog::ReadAll(all);
    EXPECT_EQ(all.size(), before);
    // Only the failed registration is traced, ending in a space where the name would stand; the
    // two refused calls add nothing.
    EXPECT_EQ(m_catcher->traces, (std::vector<std::string>{"CNTEvent::InitialiseEvents - Failed to registered event source "}));
}

TEST_F(NTEvent, RefusedReportIsTracedWithItsCode) {
    CNTEvent ev("CvxNtEvTest3");
    // Drops the registration line, so only the report's own trace is left to compare.
    m_catcher->traces.clear();
    // The result is 0 although nothing was logged, so the trace is the only sign of the refusal.
    // Its code 87 is ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ev.X_LogEvent(EVENTLOG_ERROR_TYPE, 5, 0, nullptr, 2, nullptr), 0);  // strings missing behind the count
    EXPECT_TRUE(Events("CvxNtEvTest3").empty());
    EXPECT_EQ(m_catcher->traces, (std::vector<std::string>{"CNTEvent::LogEvent - Failed to ReportEvent 87"}));
}

} // namespace
