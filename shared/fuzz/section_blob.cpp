// Fuzz target: the section-blob reader. Whatever unpacks with properties
// must pack again to a blob that unpacks to the same section (a section of
// no properties packs to a bare header, which by rule does not unpack).
#include "SectionBlob.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cvxblob::Section s;
    if (cvxblob::Unpack({data, size}, s) != cvxblob::kOk || s.props.empty()) return 0;
    std::vector<uint8_t> again;
    if (cvxblob::Pack(s, again) != cvxblob::kOk) std::abort();
    cvxblob::Section t;
    if (cvxblob::Unpack(again, t) != cvxblob::kOk || t.name != s.name || t.props.size() != s.props.size()) std::abort();
    for (size_t i = 0; i < s.props.size(); ++i) {
        const auto &a = s.props[i], &b = t.props[i];
        if (a.tag != b.tag || a.ul != b.ul || a.ft != b.ft || a.str != b.str || a.longs != b.longs ||
            a.texts != b.texts || a.bins != b.bins)
            std::abort();
    }
    return 0;
}
