// The portable rules of incremental DAT patching: see PatchText.h.
#include "PatchText.h"

#include "ArchiveName.h"

#include "../platform/exchange/Crc32Table.h"

namespace updpatch {

std::uint32_t PatchCrc(std::span<const std::uint8_t> bytes, std::uint32_t seed)
{
    return exchange::Crc32Raw(bytes, seed);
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
