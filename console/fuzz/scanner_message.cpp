// Fuzz target: any bytes as one progress message of the scanner. The fields
// found lie inside the message, hold no bracket that ended them, and their
// lengths with their brackets never pass the message's length.
#include "ScannerMessage.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copied so that the message ends where the sanitizer checks.
    std::vector<char> bytes(data, data + size);
    std::span<const char> span(bytes.data(), bytes.size());
    scannermsg::Message m = scannermsg::Split(span);
    size_t total = 0;
    for (size_t i = 0; i < scannermsg::kFieldCount; ++i) {
        const std::string& f = m[i];
        if (i >= m.found && !f.empty()) std::abort();
        if (f.find('>') != std::string::npos) std::abort();
        total += f.size() + 2;
    }
    if (total - 2 * (scannermsg::kFieldCount - m.found) > size) std::abort();
    (void)scannermsg::IsEndMarker(span);
    for (size_t i = 0; i < m.found; ++i) {
        long n = scannermsg::Number(m[i]);
        (void)n;
    }
    return 0;
}
