// Reading zytevent's record file (see ZytEvent.h).
#include "ZytEvent.h"
#include <cstring>

std::vector<ZytEventEntry> ParseZytEventFile(std::span<const uint8_t> b)
{
    const size_t size = 16 + kZytEventRecordSize + kZytDetailsRecordSize + kZytSourceRecordSize;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    std::vector<ZytEventEntry> out;
    for (size_t pos = 0; b.size() - pos >= size; pos += size) {
        if (std::memcmp(b.data() + pos, "ZYTE", 4) != 0 || u32(pos + 12) != size) break;
        ZytEventEntry e;
        e.productCode = u32(pos + 4);
        e.alertId = u32(pos + 8);
        const uint8_t* p = b.data() + pos + 16;
        e.eventRecord.assign(p, p + kZytEventRecordSize);
        p += kZytEventRecordSize;
        e.detailsRecord.assign(p, p + kZytDetailsRecordSize);
        p += kZytDetailsRecordSize;
        e.sourceRecord.assign(p, p + kZytSourceRecordSize);
        out.push_back(std::move(e));
    }
    return out;
}
