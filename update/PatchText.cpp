// The portable rules of incremental DAT patching: see PatchText.h.
#include "PatchText.h"

#include "ArchiveName.h"

#include <array>

namespace updpatch {

std::uint32_t PatchCrc(std::span<const std::uint8_t> bytes, std::uint32_t seed)
{
    static const std::array<std::uint32_t, 256> kTable = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = seed;
    for (std::uint8_t b : bytes) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c;
}

bool IsPatchName(std::string_view name)
{
    return name.size() <= kMaxPatchName && wendo::IsPlainFileName(name) && name.find("..") == std::string_view::npos;
}

std::size_t ChainLength(long first, long latest)
{
    return latest < first ? 1 : static_cast<std::size_t>(static_cast<unsigned long>(latest - first)) + 1;
}

}  // namespace updpatch
