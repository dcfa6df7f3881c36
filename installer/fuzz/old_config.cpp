// Fuzz target: one "Extension-Data" value read as 4.5 and as 4.0.4, twice
// into the same configuration (a second load appends its records again).
// Every record comes from a value of the blob, so none may appear from
// nothing, and an event is read for each blob that unpacked.
#include "OldConfigRead.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (auto v : {cvxold::Version::v45, cvxold::Version::v404}) {
        cvxold::Config c = cvxold::Constructed(v);
        auto first = cvxold::ApplyValue(v, {data, size}, c);
        size_t events = c.events.size(), notify = c.notify.size(), od = c.onDemand.size();
        size_t ok = 0;
        for (int32_t hr : first.events) ok += hr == cvxblob::kOk;
        if (ok != events) std::abort();
        auto second = cvxold::ApplyValue(v, {data, size}, c);
        if (second.section != first.section || c.events.size() != 2 * events || c.notify.size() != 2 * notify ||
            c.onDemand.size() != 2 * od)
            std::abort();
        cvxold::CleanUpLists(c);
        if (!c.events.empty() || !c.notify.empty()) std::abort();
    }
    return 0;
}
