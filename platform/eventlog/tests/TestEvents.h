// The events the writer process reports and the tests expect back, and the
// names both sides use to meet in one prefix.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

namespace eventlog_test {

struct TestEvent {
    WORD type;
    WORD category;
    DWORD id;
    std::vector<const char*> strings;
    std::vector<std::uint8_t> data;
};

inline constexpr char kRoundTripSource[] = "CvxRoundTrip";
inline constexpr char kBurstSource[] = "CvxBurst";
inline constexpr DWORD kScanFoundId = 0x40000064;    // "Scan of %1 found %2."
inline constexpr DWORD kStoreFailedId = 0xC0000065;  // "The store %1 failed.%nReason: %3."

inline const std::vector<TestEvent>& RoundTripEvents()
{
    static const std::vector<TestEvent> events = [] {
        std::vector<std::uint8_t> counting(20);
        for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
        return std::vector<TestEvent>{
            {EVENTLOG_INFORMATION_TYPE, 0, kScanFoundId, {"a.txt", "EICAR"}, {}},
            {EVENTLOG_ERROR_TYPE, 0, kStoreFailedId, {"Priv.edb"}, {0xde, 0xad, 0xbe, 0xef}},
            {EVENTLOG_WARNING_TYPE, 5, 300, {"x", "y z", ""}, counting},
            {EVENTLOG_INFORMATION_TYPE, 0, 400, {}, {}},
        };
    }();
    return events;
}

// The burst writers' texts: "writer N" and "seq K".
inline constexpr DWORD kBurstId = 7;

}  // namespace eventlog_test
