// Fuzz target: any bytes as a store entry id. One that decodes is exactly
// the encoding of what it names, in its own form, and decodes again to the
// same object.
#include "EntryIdFormat.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> id(data, size);
    auto o = eid::Decode(id);
    if (!o) return 0;
    if (!eid::IsStoreEntryID(id)) std::abort();
    auto again = o->shortForm ? eid::EncodeShort(*o) : eid::Encode(*o);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    auto back = eid::Decode(again);
    if (!back || back->kind != o->kind || back->store != o->store || back->Id() != o->Id() ||
        back->mailboxDN != o->mailboxDN)
        std::abort();
    return 0;
}
