// Fuzz target: scans any bytes as an Application log file. Every record the
// scan finds must lie inside the file and survive encoding and decoding.
#include "EventLogFormat.h"

#include <cstdlib>

using namespace cvx::eventlog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    LogScan scan = ScanLog(std::span<const std::uint8_t>(data, size));
    if (scan.validEnd > size) std::abort();
    for (const EventRecord& r : scan.records) {
        auto bytes = EncodeRecord(r);
        if (!bytes) std::abort();
        Decoded d = DecodeRecord(*bytes);
        if (d.status != DecodeStatus::Ok || d.size != bytes->size() || !(d.record == r)) std::abort();
    }
    return 0;
}
