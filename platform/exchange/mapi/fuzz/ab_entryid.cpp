// Fuzz target: any bytes as an address-book entry id. A directory id or
// one-off that decodes names the same entry as itself and as its own
// re-encoding; comparison with a fixed id never fails on a decodable one.
#include "AddrBookEntryId.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> id(data, size);
    static const std::vector<uint8_t> alice = ab::EncodeDirEntryId(ab::kDtMailUser, "/o=O/ou=S/cn=Recipients/cn=a");
    auto dir = ab::DecodeDirEntryId(id);
    auto one = ab::DecodeOneOff(id);
    if (dir && one) std::abort();
    if (!dir && !one) {
        if (size && ab::SameEntry(id, alice)) std::abort();
        return 0;
    }
    auto again = dir ? ab::EncodeDirEntryId(dir->displayType, dir->dn) : ab::EncodeOneOff(*one);
    if (ab::SameEntry(id, id) != true || ab::SameEntry(id, again) != true) std::abort();
    if (!ab::SameEntry(id, alice)) std::abort();
    return 0;
}
