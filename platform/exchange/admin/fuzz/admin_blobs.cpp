// The host's blob-name reader and replacement over arbitrary bytes: the
// input is split into a stored value list and a blob to put into it.
#include "AdminBlobs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> all(data, size);
    std::vector<adminhost::Blob> values;
    size_t pos = 0;
    // Each stored value: one length byte, then that many bytes.
    while (pos < size && values.size() < 16) {
        size_t n = data[pos++];
        if (n == 0) break;
        if (n > size - pos) n = size - pos;
        values.emplace_back(data + pos, data + pos + n);
        pos += n;
    }
    auto blob = all.subspan(pos);
    adminhost::BlobName(blob);
    auto before = values.size();
    auto r = adminhost::PutBlob(values, blob, size % 2 == 0);
    if (r == adminhost::PutResult::appended && values.size() != before + 1) __builtin_trap();
    if (r != adminhost::PutResult::appended && values.size() != before) __builtin_trap();
    return 0;
}
