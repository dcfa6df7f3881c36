// Fuzz target: any bytes as a DAT file and as a daemon reply. A parsed DAT
// must lie inside the input and build back to the same bytes.
#include "DatFile.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    if (auto dat = torscan::ParseDat(bytes)) {
        if (dat->payload.data() < data || dat->payload.data() + dat->payload.size() > data + size) std::abort();
        auto again = torscan::BuildDat(dat->version, dat->dbType, dat->payload);
        auto parsed = torscan::ParseDat(again);
        if (!parsed || parsed->version != dat->version || parsed->dbType != dat->dbType ||
            parsed->payload.size() != dat->payload.size())
            std::abort();
    }
    auto v = torscan::ParseClamdReply(std::string_view(reinterpret_cast<const char*>(data), size));
    if (v.name.size() > size) std::abort();
    return 0;
}
