// A test-only record reader with a planted fault: it trusts the length byte
// of a record and copies that many bytes into a fixed buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
int ReadRecord(const uint8_t* data, size_t size)
{
    if (size < 2 || data[0] != 'R') return -1;
    uint8_t buf[8];
    size_t len = data[1];
    if (size < 2 + len) return -1;
    std::memcpy(buf, data + 2, len);   // the fault: len may exceed sizeof buf
    return buf[0];
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadRecord(data, size);
    return 0;
}
