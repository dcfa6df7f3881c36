// Fuzz target: any bytes as a quarantine database file. Every item found must
// encode to a record that scans back to the same item.
#include <cstdlib>

#include "QtineDb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto scan = fernwick::ScanDb(std::span<const std::uint8_t>(data, size));
    if (scan.damagedBytes > size) std::abort();
    for (const auto& item : scan.items) {
        auto file = fernwick::DbFileHeader();
        auto record = fernwick::EncodeDbRecord(item);
        if (!record) std::abort();
        file.insert(file.end(), record->begin(), record->end());
        auto again = fernwick::ScanDb(file);
        if (again.items.size() != 1 || !(again.items[0] == item) || again.damagedBytes) std::abort();
    }
    return 0;
}
