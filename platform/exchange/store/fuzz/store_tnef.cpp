// Fuzz target: any bytes as a TNEF stream. A body found is a part of the
// stream.
#include "Tnef.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (auto rtf = tnef::RtfBody({data, size}))
        if (rtf->empty() || rtf->size() > size) std::abort();
    return 0;
}
