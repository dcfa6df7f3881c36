// Test helper run as a child process in the test's prefix: reports events
// through the replaced ReportEventA.
//   eventlog_writer roundtrip               the events of TestEvents.h
//   eventlog_writer burst N COUNT READY GO  signals READY, waits for GO, then
//                                           reports COUNT events as writer N
// Exit code 0, or the Win32 error of the first call that failed.
#include "TestEvents.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

DWORD Report(HANDLE source, const eventlog_test::TestEvent& e)
{
    if (!ReportEventA(source, e.type, e.category, e.id, nullptr, static_cast<WORD>(e.strings.size()),
                      static_cast<DWORD>(e.data.size()), const_cast<LPCSTR*>(e.strings.data()),
                      e.data.empty() ? nullptr : const_cast<std::uint8_t*>(e.data.data())))
        return GetLastError();
    return ERROR_SUCCESS;
}

DWORD RoundTrip()
{
    HANDLE source = RegisterEventSourceA(nullptr, eventlog_test::kRoundTripSource);
    if (!source) return GetLastError();
    DWORD error = ERROR_SUCCESS;
    for (const auto& e : eventlog_test::RoundTripEvents())
        if ((error = Report(source, e))) break;
    DeregisterEventSource(source);
    return error;
}

DWORD Burst(const char* writer, int count, const char* ready, const char* go)
{
    HANDLE source = RegisterEventSourceA(nullptr, eventlog_test::kBurstSource);
    if (!source) return GetLastError();
    HANDLE readyEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE goEvent = OpenEventA(SYNCHRONIZE, FALSE, go);
    if (!readyEvent || !goEvent) return GetLastError();
    SetEvent(readyEvent);
    if (WaitForSingleObject(goEvent, 60000) != WAIT_OBJECT_0) return ERROR_TIMEOUT;
    std::string who = std::string("writer ") + writer;
    DWORD error = ERROR_SUCCESS;
    for (int i = 0; i < count && !error; ++i) {
        std::string seq = "seq " + std::to_string(i);
        eventlog_test::TestEvent e{EVENTLOG_INFORMATION_TYPE, 0, eventlog_test::kBurstId, {who.c_str(), seq.c_str()}, {}};
        error = Report(source, e);
    }
    DeregisterEventSource(source);
    return error;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "roundtrip")) return static_cast<int>(RoundTrip());
    if (argc == 6 && !std::strcmp(argv[1], "burst"))
        return static_cast<int>(Burst(argv[2], std::atoi(argv[3]), argv[4], argv[5]));
    return ERROR_BAD_ARGUMENTS;
}
