// Fuzz target: any bytes as a sender column, a recipient column and a
// recipient's payload. The first byte, when below 9, puts the head of one of
// the nine sender layouts before the rest, so that every layout's checks are
// reached. Lines stay within their limits; an address is made of address
// characters only.
#include "ColumnReaders.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t kHeads[9][3] = {{0xB0, 0xB4, 0x08}, {0xB1, 0x34, 0}, {0xE4, 0x34, 0},
                              {0xAD, 0x0F, 0},    {0xFF, 0x0E, 0}, {0xB0, 0xB4, 0xC8},
                              {0xB0, 0x84, 0x18}, {0xB0, 0x84, 0x1D}, {0xB0, 0xA4, 0x1D}};

void CheckAddress(const std::string& a)
{
    if (a.size() > 512)
        std::abort();
    for (unsigned char c : a)
        if (!IsAddressChar(c))
            std::abort();
    if (a.find('@') == std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copied so that the value ends where the sanitizer checks.
    std::vector<std::uint8_t> sender;
    if (size && data[0] < 9) {
        const uint8_t* h = kHeads[data[0]];
        size_t n = (data[0] == 1 || data[0] == 2 || data[0] == 3 || data[0] == 4) ? 2 : 3;
        sender.assign(h, h + n);
        sender.insert(sender.end(), data + 1, data + size);
    } else {
        sender.assign(data, data + size);
    }
    std::vector<std::uint8_t> value(sender);
    std::string s;
    SenderParse r = ParseSender(std::span<const std::uint8_t>(value), s);
    if (s.size() >= 512 || (r != SenderParse::Ok && !s.empty()))
        std::abort();

    std::vector<std::uint8_t> list(data, data + size);
    int lines = 0;
    int read = ParseRecipientList(std::span<const std::uint8_t>(list), [&](const char* l) {
        if (std::strlen(l) > kMaxColumnLine)
            std::abort();
        ++lines;
    });
    if (read != lines || static_cast<size_t>(read) > size / 5 + 1)
        std::abort();

    std::vector<std::uint8_t> payload(data, data + size);
    std::string address;
    if (ExtractSmtpAddress(std::span<const std::uint8_t>(payload), address) == 0)
        CheckAddress(address);
    else if (!address.empty())
        std::abort();
    return 0;
}
