// Fuzz target: the older product's add-in record. Whatever unpacks reads
// into the record; a folder list never holds more folders than its
// property has values, and the defaults of texts the blob lacks stay.
#include "OldConfigRead.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cvxblob::Section s;
    if (cvxblob::Unpack({data, size}, s) != cvxblob::kOk) return 0;
    cvxold::TarskRecord r = cvxold::TarskDefaults();
    cvxold::ReadTarsk(s, r);
    size_t bins = 0;
    for (const auto& p : s.props) bins += p.bins.size();
    if (r.lists[0].size() + r.lists[1].size() + r.lists[2].size() > bins) std::abort();
    if (r.texts.count(0x000A) != 1 || r.longs.count(0x1023) != 1) std::abort();
    return 0;
}
