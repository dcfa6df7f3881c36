// Fuzz target: any bytes as a directory database file. An image that parses
// must serialise back to the same bytes.
#include "DirDatabase.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto db = dir::DirDatabase::Parse(std::span<const uint8_t>(data, size));
    if (db && db->Serialize() != std::vector<uint8_t>(data, data + size)) std::abort();
    return 0;
}
