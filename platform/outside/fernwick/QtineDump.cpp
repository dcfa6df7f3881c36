// qtinedump.exe DATABASE: prints every item of a Fernwick quarantine database,
// one line each (tab-separated name=value fields, texts as UTF-8 with control
// characters and '\' written \xNN, the data in hex). Exit code 1 when the file
// cannot be read, is no quarantine database, or holds damaged bytes (the whole
// items are printed all the same).
#include <windows.h>

#include <cstdio>
#include <string>

#include "QtineDbFile.h"

namespace {

std::string Escaped(const std::u16string& text)
{
    std::string out;
    if (!text.empty()) {
        int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(text.data()), int(text.size()),
                                    nullptr, 0, nullptr, nullptr);
        std::string utf8(std::size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(text.data()), int(text.size()), utf8.data(), n,
                            nullptr, nullptr);
        for (unsigned char c : utf8) {
            if (c < 0x20 || c == 0x7F || c == '\\') {
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qtinedump DATABASE\n");
        return 2;
    }
    fernwick::DbRead read = fernwick::ReadDatabase(argv[1]);
    if (read.error) {
        std::fprintf(stderr, "qtinedump: cannot read the database (error %lu)\n", static_cast<unsigned long>(read.error));
        return 1;
    }
    if (!read.scan.headerOk) {
        std::fprintf(stderr, "qtinedump: not a quarantine database\n");
        return 1;
    }
    int n = 0;
    for (const fernwick::StoredItem& s : read.scan.items) {
        const fernwick::QuarantineItem& i = s.item;
        std::printf("item=%d\tsource=%s\tstored=%lu\tticket=%s\tvirus=%s\tfile=%s\tblocked=%u\textra=%s\tsenders=%s\t"
                    "recipients=%s\tbytes=%u\tdata=",
                    ++n, s.source == fernwick::ItemSource::Extent ? "extent" : "direct",
                    static_cast<unsigned long>(s.storedTime), Escaped(i.ticket).c_str(), Escaped(i.virusName).c_str(),
                    Escaped(i.fileName).c_str(), unsigned(i.blocked), Escaped(i.extraText).c_str(),
                    Escaped(i.senders).c_str(), Escaped(i.recipients).c_str(), unsigned(i.data.size()));
        for (std::uint8_t b : i.data) std::printf("%02x", b);
        std::printf("\n");
    }
    if (read.scan.damagedBytes) {
        std::fprintf(stderr, "qtinedump: %u damaged bytes skipped\n", unsigned(read.scan.damagedBytes));
        return 1;
    }
    return 0;
}
