// The host's named blobs: the values of a configuration object's
// "Extension-Data", each a packed section that opens with its UTF-16LE name.
// Portable C++ over byte spans (fuzz target fuzz/admin_blobs); stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adminhost {

using Blob = std::vector<uint8_t>;

// Longest blob name the host accepts, in characters.
constexpr size_t kMaxNameChars = 256;

// The name a blob opens with (UTF-16LE up to its NUL); none when the blob
// holds no complete, non-empty name of at most kMaxNameChars characters.
std::optional<std::u16string> BlobName(std::span<const uint8_t> blob);

// Index of the first value named name, or -1.
int FindBlob(const std::vector<Blob>& values, std::u16string_view name);

enum class PutResult { replaced, appended, missing, unnamed };
// Replaces the value of the blob's name by the blob, or appends it when
// bCreate is set and no value has that name; missing: no such value and no
// bCreate; unnamed: the blob has no name (values unchanged in both cases).
PutResult PutBlob(std::vector<Blob>& values, std::span<const uint8_t> blob, bool bCreate);

}  // namespace adminhost
