// Fuzz target: any bytes as an extent file from a record's offset, and as a
// ".fin" file. A decoded record must encode back to exactly its own bytes.
#include <cstdlib>

#include "ExtentRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    auto r = fernwick::DecodeExtentRecord(bytes);
    if (r.error == fernwick::ExtentError::None) {
        if (r.size > size) std::abort();
        auto back = fernwick::EncodeExtentRecord(r.item);
        if (!back || back->size() != r.size || !std::equal(back->begin(), back->end(), data)) std::abort();
    }
    auto entries = fernwick::DecodeFinEntries(bytes);
    if (entries.size() != size / fernwick::kFinEntryBytes) std::abort();
    fernwick::FinEntriesCover(entries, size);
    return 0;
}
