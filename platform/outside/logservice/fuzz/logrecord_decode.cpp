// Fuzz target: any bytes as one log pipe record; a decoded record must come
// back unchanged through its text line.
#include "LogRecord.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto r = zytlog::DecodeLogRecord(std::span<const uint8_t>(data, size));
    if (!r) return 0;
    std::string line = zytlog::FormatLogLine(*r);
    auto back = zytlog::ParseLogLine(line);
    if (!back || zytlog::FormatLogLine(*back) != line) std::abort();
    return 0;
}
