// A patch file as ZORVIKAL.DLL reads it: the reader never reads outside the
// bytes, and an accepted patch applied to any source gives a result of
// exactly its named size or none.
#include "ZorvikalPatch.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const std::uint8_t> patch(data, size);
    auto files = zorvikal::ReadPatch(patch);
    if (!files) return 0;
    for (const zorvikal::FilePatch& f : *files) {
        if (!zorvikal::IsPlainName(f.name)) std::abort();
        // The source the patch asks for: the patch's own first bytes when it
        // is long enough, else zeros of the size.
        std::vector<std::uint8_t> source(f.sourceSize > 1u << 16 ? 0 : f.sourceSize);
        for (std::size_t i = 0; i < source.size() && i < size; ++i) source[i] = data[i];
        std::vector<std::uint8_t> out;
        if (zorvikal::ApplyFile(f, patch, source, out) == zorvikal::Applied::Ok && out.size() != f.resultSize) std::abort();
    }
    return 0;
}
