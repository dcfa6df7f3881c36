// Update archives from a server or share: the directory and every member of
// an arbitrary image, and the raw inflater on the same bytes with a small
// bound. Whatever a member gives must have its declared size.
#include "Inflate.h"
#include "ZipArchive.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> image(data, size);
    if (auto members = torarc::ReadDirectory(image)) {
        for (const auto& m : *members) {
            if (!torarc::IsPlainFileName(m.name)) std::abort();
            auto bytes = torarc::ReadMember(image, m);
            if (bytes && bytes->size() != m.size) std::abort();
        }
    }
    std::vector<uint8_t> out;
    if (torarc::Inflate(image, out, 1 << 16) == torarc::InflateResult::Ok && out.size() > (1 << 16)) std::abort();
    return 0;
}
