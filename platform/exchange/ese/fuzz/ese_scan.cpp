// Fuzz target: scans any bytes as a stand-in ESE database file. Every frame
// found lies inside the file and re-frames to the same bytes; reading its
// payload stays in bounds.
#include "EseLog.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> file(data, size);
    ese::ScanResult scan = ese::ScanFile(file);
    if (scan.validEnd > size)
        std::abort();
    std::size_t pos = ese::kFileHeaderSize;
    for (auto payload : scan.payloads) {
        auto frame = ese::Frame(payload);
        if (pos + frame.size() > size || std::memcmp(data + pos, frame.data(), frame.size()) != 0)
            std::abort();
        pos += frame.size();
        ese::PayloadReader r(payload);
        while (r.Ok() && !r.AtEnd()) {
            r.U8();
            r.Bytes();
        }
    }
    if (scan.status == ese::ScanStatus::Ok && pos != scan.validEnd)
        std::abort();
    return 0;
}
