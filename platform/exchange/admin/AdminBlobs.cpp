// Named blobs of the Administrator host (see AdminBlobs.h).
#include "AdminBlobs.h"

namespace adminhost {

// BlobName decodes a blob's leading UTF-16LE name, FindBlob compares it exactly, case included,
// and PutBlob uses both to pick the slot to overwrite. With duplicate names only the first is
// found or replaced.
std::optional<std::u16string> BlobName(std::span<const uint8_t> blob) {
    std::u16string name;
    for (size_t i = 0; i + 1 < blob.size(); i += 2) {
        char16_t c = static_cast<char16_t>(blob[i] | (blob[i + 1] << 8));
        if (c == 0) {
            if (name.empty()) return std::nullopt;
            return name;
        }
        // Tested after the NUL check, so 256 characters followed by a NUL pass, while a 257th
        // character rejects the blob.
        if (name.size() == kMaxNameChars) return std::nullopt;
        name.push_back(c);
    }
    return std::nullopt;  // no terminator inside the blob
}

int FindBlob(const std::vector<Blob>& values, std::u16string_view name) {
    for (size_t i = 0; i < values.size(); ++i) {
        auto n = BlobName(values[i]);
        if (n && *n == name) return static_cast<int>(i);
    }
    return -1;
}

PutResult PutBlob(std::vector<Blob>& values, std::span<const uint8_t> blob, bool bCreate) {
    auto name = BlobName(blob);
    if (!name) return PutResult::unnamed;
    int at = FindBlob(values, *name);
    if (at >= 0) {
        values[static_cast<size_t>(at)].assign(blob.begin(), blob.end());
        return PutResult::replaced;
    }
    if (!bCreate) return PutResult::missing;
    // Appending keeps the existing values at their indexes.
    values.emplace_back(blob.begin(), blob.end());
    return PutResult::appended;
}

}  // namespace adminhost
